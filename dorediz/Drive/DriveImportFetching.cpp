// What the Drive import does once the picker answered: a deck fetched with its original slide
// pictures and the numbers behind its charts and handed to the agent, or picked files fetched
// as attachments of the next message.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "DoredizAgent/Presentation/SlideOriginals.h"
#include "DoredizAgent/Text/Unicode.h"
#include "dorediz/Drive/GoogleDriveImport.h"
#include "platform/runtime/MainThread.h"
#include "platform/system/AppTemp.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/Uuid.h"

namespace dorediz::model {

namespace {

using Kind = GoogleDriveImport::Phase::Kind;
using agent::GoogleAPIError;
namespace fs = std::filesystem;

// Writes `bytes` under `path`, replacing atomically; the error names the file, never the
// folder it went to.
void writeFile(const fs::path& path, std::string_view bytes) {
    if (const std::error_code error = platform::AtomicFile::write(path, bytes)) {
        throw std::system_error(error, "could not write " + path.filename().string());
    }
}

std::string fetchingText(std::int64_t done, std::int64_t total) {
    return "Getting its slides\u2026 " + std::to_string(done) + " of " + std::to_string(total);
}

// A flow's own folder, with what is in it; links inside are removed, never followed.
void removeFolder(const fs::path& folder) {
    std::error_code ignored;
    if (!folder.empty()) {
        fs::remove_all(folder, ignored);
    }
}

}  // namespace

std::string_view GoogleDriveImport::kindName(agent::GoogleFile::Kind kind) {
    using FileKind = agent::GoogleFile::Kind;
    switch (kind) {
        case FileKind::slides: return "slides";
        case FileKind::pptx: return "pptx";
        case FileKind::doc: return "doc";
        case FileKind::sheet: return "sheet";
        case FileKind::pdf: return "pdf";
        case FileKind::image: return "image";
        case FileKind::text: return "text";
        case FileKind::other: break;
    }
    return "other";
}

fs::path GoogleDriveImport::temporaryDirectory() {
    std::error_code error;
    const std::optional<fs::path> base = platform::AppTemp::folder(&error);
    if (!base) {
        throw std::system_error(error ? error : std::make_error_code(std::errc::permission_denied),
                                "the temporary folder cannot be used");
    }
    const fs::path folder = *base / (folderPrefix + platform::makeUuid());
    // mkdir refuses a name that exists, a link included.
    if (::mkdir(folder.c_str(), 0700) != 0) {
        throw std::system_error(errno, std::generic_category(), "could not make a temporary folder");
    }
    // Whatever the umask, the folder is the user's alone.
    if (::chmod(folder.c_str(), 0700) != 0) {
        const int failed = errno;
        removeFolder(folder);
        throw std::system_error(failed, std::generic_category(), "could not make a temporary folder");
    }
    return folder;
}

agent::GoogleClient GoogleDriveImport::client(std::string accessToken) const {
    agent::GoogleClient made(std::move(accessToken), agent::GoogleClient::urlSession());
    made.clock = &clock_;
    return made;
}

void GoogleDriveImport::failFetch(std::exception_ptr error, const std::string& line,
                                  const platform::CancelToken& cancel) {
    if (cancel.isCancelled() || isCancellation(error)) {
        return;
    }
    logError(line + describe(error));
    fail(message(error), reason(error));
}

// --- Progress.

void GoogleDriveImport::progress(std::int64_t done, std::int64_t total) {
    if (phase().kind != Kind::fetching || total < 1 || done < shownProgress_) {
        return;
    }
    shownProgress_ = static_cast<int>(std::min<std::int64_t>(done, INT32_MAX));
    phase.set(Phase::fetching(fetchingText(done, total)));
}

// --- A deck.

void GoogleDriveImport::fetchDeck(const std::string& code, const std::string& fileID) {
    phase.set(Phase::fetching("Getting your deck from Google Drive\u2026"));
    const platform::CancelToken token = newWork();
    keepWork(deckWork(code, fileID, token));
}

platform::Task<void> GoogleDriveImport::deckWork(std::string code, std::string fileID,
                                                 platform::CancelToken cancel) {
    const platform::Lifetime::Guard alive = guard();
    std::exception_ptr failure;
    try {
        const std::string googleToken = co_await accessToken(std::move(code), cancel);
        if (!alive) {
            co_return;
        }
        const agent::GoogleClient google = client(googleToken);
        const agent::GoogleFile file = co_await google.file(fileID, cancel);
        if (!alive) {
            co_return;
        }
        auto pptx = std::make_shared<const std::string>(co_await google.pptx(file, cancel));
        if (!alive) {
            co_return;
        }
        Kept kept = co_await keepOriginals(file, pptx, google, cancel);
        if (!alive || cancel.isCancelled()) {
            co_return;
        }
        const fs::path folder = temporaryDirectory();
        const fs::path written = folder / file.pptxName();
        try {
            writeFile(written, *pptx);
        } catch (...) {
            // Not yet the flow's folder, so discard() would leave it behind.
            removeFolder(folder);
            throw;
        }
        fetched_ = Fetched{folder, written, std::move(kept.deck), kept.originals};
        if (fetched_->deck && !fetched_->deck->linkedCharts.empty()) {
            phase.set(Phase::offeringSheets({static_cast<int>(fetched_->deck->linkedCharts.size()),
                                             static_cast<int>(fetched_->deck->spreadsheetIDs.size())}));
        } else {
            send(std::nullopt, "none");
        }
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive) {
        failFetch(failure, "Deck import failed: ", cancel);
    }
}

platform::Task<GoogleDriveImport::Kept> GoogleDriveImport::keepOriginals(
    agent::GoogleFile file, std::shared_ptr<const std::string> pptx, agent::GoogleClient google,
    platform::CancelToken cancel) {
    if (file.kind != agent::GoogleFile::Kind::slides) {
        co_return Kept{};
    }
    const platform::Lifetime::Guard alive = guard();
    std::optional<agent::GoogleSlidesDeck> deck;
    try {
        deck = co_await google.presentation(file.id, cancel);
    } catch (...) {
        // Without the structure the deck still goes, without original pictures.
        co_return Kept{};
    }
    if (!alive || cancel.isCancelled()) {
        co_return Kept{};
    }
    shownProgress_ = 0;
    progress(0, static_cast<std::int64_t>(deck->slides.size()));
    // Reports may come from any thread; each goes to the main thread on its own.
    agent::GoogleClient::ThumbnailProgress report = [this, alive, cancel](std::int64_t done, std::int64_t total) {
        platform::MainThread::post([this, alive, cancel, done, total] {
            if (alive && !cancel.isCancelled()) {
                progress(done, total);
            }
        });
    };
    std::map<std::int64_t, std::string> pictures;
    try {
        pictures = co_await google.thumbnails(*deck, file.id, thumbnailConcurrency, report, cancel);
    } catch (...) {
        // The client never fails here; a cancellation shows below.
    }
    if (!alive || cancel.isCancelled()) {
        co_return Kept{std::move(deck), 0};
    }
    // Scaling a picture takes longer than fetching one, so several store at once; each job
    // writes its own slides' files into the same deck folder.
    const std::size_t jobCount = std::min<std::size_t>(storeJobs, pictures.size());
    std::vector<std::shared_ptr<std::map<int, std::string>>> shares;
    for (std::size_t i = 0; i < jobCount; ++i) {
        shares.push_back(std::make_shared<std::map<int, std::string>>());
    }
    std::size_t position = 0;
    for (auto& [slide, png] : pictures) {
        if (slide >= 1 && slide <= INT32_MAX) {
            shares[position++ % jobCount]->emplace(static_cast<int>(slide), std::move(png));
        }
    }
    pictures.clear();
    agent::SlideOriginals* store = originals_;
    std::vector<platform::Task<int>> jobs;
    for (const auto& share : shares) {
        // Made before the wait: g++ 12 mishandles a lambda built inside a co_await.
        std::function<int()> job = [store, pptx, share] { return store->store(*pptx, *share); };
        jobs.push_back(pool_->run(std::move(job), cancel));
    }
    int stored = 0;
    for (platform::Task<int>& job : jobs) {
        try {
            stored += co_await std::move(job);
        } catch (...) {
            // A share that could not be stored counts nothing.
        }
    }
    if (!alive) {
        co_return Kept{};
    }
    co_return Kept{std::move(deck), stored};
}

// --- The chart numbers.

void GoogleDriveImport::shareSheets() {
    const Phase now = phase();
    if ((now.kind != Kind::offeringSheets && now.kind != Kind::pickingSheets) || !fetched_ ||
        !fetched_->deck) {
        return;
    }
    const std::vector<std::string>& ids = fetched_->deck->spreadsheetIDs;
    openPicker("sheets", true, ids.size() <= maxPreselectedSheets ? ids : std::vector<std::string>{});
    phase.set(Phase::pickingSheets(now.offer));
}

void GoogleDriveImport::readSheets(const std::string& code, const std::vector<std::string>& picked) {
    if (!fetched_ || !fetched_->deck) {
        send(std::nullopt, "skipped");
        return;
    }
    phase.set(Phase::fetching("Reading the numbers behind the charts\u2026"));
    const platform::CancelToken token = newWork();
    keepWork(sheetsWork(code, picked, token));
}

platform::Task<void> GoogleDriveImport::sheetsWork(std::string code, std::vector<std::string> picked,
                                                   platform::CancelToken cancel) {
    const platform::Lifetime::Guard alive = guard();
    std::string googleToken;
    try {
        googleToken = co_await accessToken(std::move(code), cancel);
    } catch (...) {
        // Without a token the deck goes without chart numbers; nothing fails.
    }
    if (!alive || cancel.isCancelled()) {
        co_return;
    }
    if (googleToken.empty() || !fetched_ || !fetched_->deck) {
        send(std::nullopt, "shared");
        co_return;
    }
    std::optional<agent::GoogleChartData> data;
    try {
        data = co_await client(googleToken)
                   .chartData(*fetched_->deck, fetched_->pptx.filename().string(),
                              std::set<std::string>(picked.begin(), picked.end()), cancel);
    } catch (...) {
        // Reading was attempted: the deck goes with its pictures only.
    }
    if (!alive || cancel.isCancelled()) {
        co_return;
    }
    if (data && data->charts < 1) {
        data.reset();
    }
    send(data, "shared");
}

// --- The deck to the agent.

void GoogleDriveImport::send(const std::optional<agent::GoogleChartData>& chartData, const std::string& sheets) {
    const std::shared_ptr<DriveImportAgent> session = agent.lock();
    if (!fetched_ || !session) {
        // Nothing takes the deck: its folder goes now rather than at the next start.
        discard();
        phase.set(Phase::idle());
        return;
    }
    // Nothing here waits, so the work is done before this returns; an earlier task of the
    // flow has nothing left to do.
    std::vector<fs::path> files{fetched_->pptx};
    std::string text = deckText;
    std::int64_t chartsRead = 0;
    if (chartData) {
        const fs::path chartFile =
            fetched_->directory / (fetched_->pptx.stem().string() + " chart data.md");
        // A chart file that cannot be written leaves the deck with its pictures only.
        if (!platform::AtomicFile::write(chartFile, chartData->markdown)) {
            files.push_back(chartFile);
            text += chartDataSentence;
            chartsRead = chartData->charts;
        }
    }
    session->send(text, files, false, std::nullopt);

    const std::optional<agent::GoogleSlidesDeck>& deck = fetched_->deck;
    Properties properties = {{"outcome", "imported"}};
    properties["slides"] = deck ? deck->slides.size() : 0;
    properties["originals"] = fetched_->originals;
    properties["linked_charts"] = deck ? deck->linkedCharts.size() : 0;
    properties["sheets"] = sheets;
    properties["charts_read"] = chartsRead;
    properties["seconds"] = secondsSinceStart();
    report("slides_import_finished", std::move(properties));
    discard();
    phase.set(Phase::idle());
}

// --- Attachments.

void GoogleDriveImport::fetchAttachments(const std::string& code, const std::vector<std::string>& fileIDs) {
    phase.set(Phase::fetching(fileIDs.size() == 1 ? "Getting your file from Google Drive\u2026"
                                                  : "Getting your files from Google Drive\u2026"));
    const platform::CancelToken token = newWork();
    keepWork(attachWork(code, fileIDs, token));
}

platform::Task<void> GoogleDriveImport::attachWork(std::string code, std::vector<std::string> fileIDs,
                                                   platform::CancelToken cancel) {
    const platform::Lifetime::Guard alive = guard();
    fs::path folder;
    std::set<std::string> taken;
    std::vector<fs::path> written;
    std::set<std::string> kinds;
    std::int64_t pictures = 0;
    std::exception_ptr firstError;
    // The model or its session went away: the run ends without a word.
    bool gone = false;

    try {
        const std::string googleToken = co_await accessToken(std::move(code), cancel);
        // The session is only looked at, never kept, so it may go while the files come.
        std::shared_ptr<DriveImportAgent> session = alive ? agent.lock() : nullptr;
        if (!session) {
            co_return;
        }
        for (const std::string& name : session->workspaceFileNames()) {
            taken.insert(text::lowercased(name));
        }
        session.reset();
        const agent::GoogleClient google = client(googleToken);
        folder = temporaryDirectory();

        for (std::size_t i = 0; i < fileIDs.size(); ++i) {
            if (cancel.isCancelled()) {
                break;
            }
            if (fileIDs.size() > 1) {
                phase.set(Phase::fetching("Getting file " + std::to_string(i + 1) + " of " +
                                          std::to_string(fileIDs.size()) + "\u2026"));
            }
            try {
                const agent::GoogleFile file = co_await google.file(fileIDs[i], cancel);
                if (!alive) {
                    gone = true;
                    break;
                }
                agent::GoogleDownload download = co_await google.download(file, taken, cancel);
                if (!alive) {
                    gone = true;
                    break;
                }
                const auto bytes = std::make_shared<const std::string>(std::move(download.data));
                if (file.kind == agent::GoogleFile::Kind::slides) {
                    co_await keepOriginals(file, bytes, google, cancel);
                    if (!alive) {
                        gone = true;
                        break;
                    }
                }
                if (cancel.isCancelled()) {
                    break;
                }
                writeFile(folder / download.name, *bytes);
                const std::shared_ptr<DriveImportAgent> owner = agent.lock();
                if (!owner) {
                    gone = true;
                    break;
                }
                if (!download.pictures.empty()) {
                    owner->addPictures(download.pictures);
                }
                taken.insert(text::lowercased(download.name));
                for (const agent::GoogleDownload::Picture& picture : download.pictures) {
                    taken.insert(text::lowercased(picture.name));
                }
                written.push_back(folder / download.name);
                kinds.insert(std::string(kindName(file.kind)));
                pictures += static_cast<std::int64_t>(download.pictures.size());
            } catch (const GoogleAPIError& e) {
                if (e.kind() == GoogleAPIError::Kind::unauthorized) {
                    // The token is spent: the rest would fail the same way.
                    if (!firstError) {
                        firstError = std::current_exception();
                    }
                    break;
                }
                if (!alive || cancel.isCancelled()) {
                    gone = !alive;
                    break;
                }
                logError(std::string("A Drive file was not attached: ") + e.what());
                if (!firstError) {
                    firstError = std::current_exception();
                }
            } catch (const platform::CancelledError&) {
                break;
            } catch (...) {
                if (!alive || cancel.isCancelled()) {
                    gone = !alive;
                    break;
                }
                const std::exception_ptr error = std::current_exception();
                logError("A Drive file was not attached: " + describe(error));
                if (!firstError) {
                    firstError = error;
                }
            }
        }
    } catch (...) {
        // The token or the folder: nothing was fetched.
        firstError = std::current_exception();
    }

    if (gone || !alive || cancel.isCancelled() || written.empty()) {
        // Nothing is delivered, so nothing needs the folder.
        removeFolder(folder);
    }
    if (gone || !alive || cancel.isCancelled()) {
        co_return;
    }
    if (written.empty()) {
        failFetch(firstError ? firstError : std::make_exception_ptr(ImportError::nothingRead()),
                  "Drive attach failed: ", cancel);
        co_return;
    }

    std::vector<fs::path> files = attached();
    files.insert(files.end(), written.begin(), written.end());
    attached.set(std::move(files));
    std::set<std::string> ids = settled();
    ids.insert(fileIDs.begin(), fileIDs.end());
    settled.set(std::move(ids));
    if (offered() && settled().count(offered()->id)) {
        offered.set(std::nullopt);
    }

    std::string kindList;
    for (const std::string& kind : kinds) {
        kindList += (kindList.empty() ? "" : ",") + kind;
    }
    Properties properties = {{"outcome", "attached"}};
    if (firstError) {
        properties["reason"] = reason(firstError).substr(0, 100);
    }
    properties["files"] = written.size();
    properties["kinds"] = kindList;
    properties["pictures"] = pictures;
    properties["seconds"] = secondsSinceStart();
    report("drive_attach_finished", std::move(properties));
    discard();
    if (written.size() == fileIDs.size()) {
        phase.set(Phase::idle());
    } else {
        const std::exception_ptr error = firstError ? firstError : std::make_exception_ptr(ImportError::nothingRead());
        phase.set(Phase::failed(std::to_string(fileIDs.size() - written.size()) + " of " +
                                std::to_string(fileIDs.size()) + " files could not be attached. " +
                                message(error)));
    }
}

}  // namespace dorediz::model
