#pragma once

// The Drive import's fetching against both stand-ins: the sign-in stand-in's picker and token
// exchange, and Google's (Drive, Slides thumbnails, Sheets) whose token the exchange hands
// out; a session that records what it is handed over a real workspace; the app's temporary
// folder and the slide-original store in a fresh folder; virtual time.
#include <QImage>
#include <QNetworkAccessManager>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "DoredizAgent/Google/GoogleClient.h"
#include "DoredizAgent/Google/GoogleHosts.h"
#include "DoredizAgent/Google/GoogleTransport.h"
#include "DoredizAgent/Presentation/PictureCodec.h"
#include "DoredizAgent/Presentation/SlideOriginals.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "dorediz/Drive/tests/DriveImportTesting.h"
#include "platform/runtime/BlockingPool.h"
#include "platform/system/AppTemp.h"
#include "tools/google-standin/GoogleStandin.h"
#include "tools/google-standin/SlidesSheetsStandin.h"

namespace dorediz::model::testing {

namespace fs = std::filesystem;
using tools::GoogleStandin;
using tools::SlidesSheetsStandin;
using tools::StandinAnswer;
using tools::StandinFile;

// A fresh folder of the test's own, removed with everything in it.
class ScratchFolder {
  public:
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "drive-fetch-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// The session's part: files copied into the workspace before send returns, pictures written
// there at once, and the workspace's names for downloads to avoid.
class RecordingSession final : public DriveImportAgent {
  public:
    struct Message {
        std::string text;
        std::vector<std::string> files;   // the names handed over
        std::vector<std::string> stored;  // the names the workspace gave them
        bool needsFile = true;
        std::optional<std::string> interview;
    };

    explicit RecordingSession(fs::path root) : workspace(std::move(root)) { workspace.prepare(); }

    void send(const std::string& text, const std::vector<fs::path>& files, bool needsFile,
              const std::optional<std::string>& interview) override {
        Message message{text, {}, {}, needsFile, interview};
        for (const fs::path& file : files) {
            message.files.push_back(file.filename().string());
            message.stored.push_back(workspace.addFile(file));
        }
        messages.push_back(std::move(message));
    }
    void addPictures(const std::vector<agent::GoogleDownload::Picture>& pictures) override {
        for (const agent::GoogleDownload::Picture& picture : pictures) {
            workspace.writeFile(picture.name, picture.data);
            pictureNames.push_back(picture.name);
        }
    }
    std::set<std::string> workspaceFileNames() const override {
        std::set<std::string> names;
        for (const agent::FileEntry& entry : workspace.files()) {
            names.insert(entry.name);
        }
        return names;
    }

    agent::Workspace workspace;
    std::vector<Message> messages;
    std::vector<std::string> pictureNames;
};

inline StandinFile driveFile(std::string id, std::string name, std::string mimeType, std::string content) {
    StandinFile file;
    std::tie(file.id, file.name, file.mimeType, file.content) = std::tie(id, name, mimeType, content);
    return file;
}

// A real picture of the size given, as Google's thumbnails are.
inline std::string pictureOf(int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return agent::PictureCodec::png(image).value_or("");
}

// PowerPoint bytes as far as the client checks them.
inline std::string pptxOf(const std::string& what) {
    return "PK\x03\x04" + what;
}

// A Slides structure of `slides` pages "p1"… with a chart linked on slide n from spreadsheet
// s for each (n, s) of `charts` (chart ids 1, 2, … in that order).
inline std::string deckJSON(const std::string& title, int slides,
                            const std::vector<std::pair<int, std::string>>& charts) {
    std::string json = R"({"title": ")" + title + R"(", "slides": [)";
    for (int n = 1; n <= slides; ++n) {
        json += (n > 1 ? "," : "") + std::string(R"({"objectId": "p)") + std::to_string(n) + R"(", "pageElements": [)";
        bool first = true;
        for (std::size_t c = 0; c < charts.size(); ++c) {
            if (charts[c].first == n) {
                json += (first ? "" : ",") + std::string(R"({"objectId": "c)") + std::to_string(c + 1) +
                        R"(", "sheetsChart": {"spreadsheetId": ")" + charts[c].second + R"(", "chartId": )" +
                        std::to_string(c + 1) + "}}";
                first = false;
            }
        }
        json += "]}";
    }
    return json + "]}";
}

// A spreadsheet whose one sheet "Data" holds pie charts 1… `charts` over A1:B3.
inline std::string spreadsheetJSON(int charts) {
    std::string list;
    for (int c = 1; c <= charts; ++c) {
        list += (c > 1 ? "," : "") + std::string(R"({"chartId": )") + std::to_string(c) +
                R"(, "spec": {"title": "Chart )" + std::to_string(c) +
                R"(", "pieChart": {"domain": {"sourceRange": {"sources": [{"sheetId": 0, "endRowIndex": 3, "endColumnIndex": 2}]}}}}})";
    }
    return R"({"properties": {"title": "Sales"}, "sheets": [{"properties": {"sheetId": 0, "title": "Data", "index": 0,)"
           R"( "gridProperties": {"rowCount": 100, "columnCount": 5}}, "charts": [)" + list + "]}]}";
}

class DriveFetchFixture : public DriveImportFixture {
  protected:
    static constexpr const char* slidesMime = "application/vnd.google-apps.presentation";

    DriveFetchFixture() {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.addCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(google.caPEM())));
        QSslConfiguration::setDefaultConfiguration(config);
        google.addToken(standin.driveAccessToken());
        agent::GoogleHosts hosts = savedHosts;
        hosts.drive = hosts.slides = hosts.sheets = google.apiOrigin();
        agent::GoogleHosts::setCurrent(hosts);
        agent::GoogleClient::urlSession() = agent::GoogleTransport::fetch(clock);
        // Connections kept from an earlier test's stand-in may name this one's port.
        agent::GoogleTransport::session().clearConnectionCache();
        if (const char* runtime = std::getenv("DOREDIZ_RUNTIME_FOLDER")) {
            savedRuntime = runtime;
        }
        ::setenv("DOREDIZ_RUNTIME_FOLDER", (scratch.path() / "runtime").c_str(), 1);
    }
    ~DriveFetchFixture() override {
        // The import goes before the pool and the store it lends work to.
        import.reset();
        agent::GoogleHosts::setCurrent(savedHosts);
        agent::GoogleClient::urlSession() = savedSession;
        agent::GoogleTransport::session().clearConnectionCache();
        if (savedRuntime) {
            ::setenv("DOREDIZ_RUNTIME_FOLDER", savedRuntime->c_str(), 1);
        } else {
            ::unsetenv("DOREDIZ_RUNTIME_FOLDER");
        }
    }

    GoogleDriveImport& makeFetching() {
        GoogleDriveImport::Environment env = environment();
        env.originals = &originals;
        env.pool = &pool;
        import = std::make_unique<GoogleDriveImport>(std::move(env));
        import->agent = session;
        return *import;
    }

    // A Slides deck at Google, its structure and a real picture of each slide.
    void addSlidesDeck(const std::string& id, const std::string& title, int slides,
                       const std::vector<std::pair<int, std::string>>& charts = {}) {
        StandinFile file;
        file.id = id;
        file.name = title;
        file.mimeType = slidesMime;
        file.exports[std::string(agent::GoogleClient::pptxMime)] = pptxOf(title);
        google.addFile(file);
        sheets.addPresentation(id, deckJSON(title, slides, charts));
        for (int n = 1; n <= slides; ++n) {
            sheets.addThumbnail(id, "p" + std::to_string(n), pictureOf(64, 36, QColor::fromHsv(n * 7 % 360, 200, 200)));
        }
    }

    // The browser's trip for `files`, then the fetch to the phase it settles in.
    void pick(Purpose purpose, const std::string& files) {
        standin.setPick({files, ""});
        import->start(purpose, std::nullopt);
        import->handleCallback(followPicker());
        settleFetch();
    }
    // A 150-slide deck takes seconds of real work, many more under the sanitizers.
    void settleFetch() {
        EXPECT_TRUE(platform::testing::spinUntil(
            [&] {
                const Phase::Kind kind = import->phase().kind;
                return !import->working() && kind != Phase::Kind::fetching && kind != Phase::Kind::picking;
            },
            std::chrono::seconds(60)))
            << import->phase().text;
    }

    // The flows' folders now in the app's temporary folder.
    std::vector<fs::path> flowFolders() const {
        std::vector<fs::path> out;
        std::error_code error;
        for (fs::directory_iterator it(platform::AppTemp::location(), error), end; !error && it != end;
             it.increment(error)) {
            if (it->path().filename().string().rfind(GoogleDriveImport::folderPrefix, 0) == 0) {
                out.push_back(it->path());
            }
        }
        return out;
    }

    std::vector<std::string> phaseTexts(const std::vector<Phase>& seen) const {
        std::vector<std::string> out;
        for (const Phase& p : seen) {
            out.push_back(std::to_string(static_cast<int>(p.kind)) + " " + p.text);
        }
        return out;
    }

    ScratchFolder scratch;
    GoogleStandin google;
    SlidesSheetsStandin sheets{google};
    agent::SlideOriginals originals{scratch.path() / "originals"};
    platform::BlockingPool pool{2};
    std::shared_ptr<RecordingSession> session = std::make_shared<RecordingSession>(scratch.path() / "workspace");
    agent::GoogleHosts savedHosts = agent::GoogleHosts::current();
    agent::GoogleFetch savedSession = agent::GoogleClient::urlSession();
    std::optional<std::string> savedRuntime;
};

}  // namespace dorediz::model::testing
