#pragma once

#include <QPointer>
#include <QUrl>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Google/GoogleChartData.h"
#include "DoredizAgent/Google/GoogleClient.h"
#include "DoredizAgent/Google/GoogleFile.h"
#include "DoredizAgent/Google/GoogleSlidesDeck.h"
#include "dorediz/Account/UrlOpener.h"
#include "dorediz/Drive/DriveImportAgent.h"
#include "dorediz/Model/Observable.h"
#include "dorediz/Model/Services.h"
#include "platform/runtime/BlockingPool.h"
#include "platform/runtime/CancelToken.h"
#include "platform/runtime/Lifetime.h"
#include "platform/runtime/Task.h"
#include "platform/system/Clock.h"
#include "platform/system/Log.h"

class QNetworkAccessManager;

namespace dorediz::agent {
class SlideOriginals;
}

namespace dorediz::model {

// Brings files from the user's Google Drive into the app, for a deck (one presentation the
// agent makes a deck from) or as attachments of the next message (up to ten files). The app
// shows no picker of its own: the backend's picker page opens in the user's browser, which
// comes back through "dorediz://slides" with a one-time code and the picked ids; the code is
// traded for a Google access token at the backend. One instance per agent session; main
// thread only, every wait on the injected clock.
//
// Order of a deck flow: start → browser → handleCallback → fetchDeck → offeringSheets →
// shareSheets (or skipSheets) → browser → handleCallback → readSheets → send → idle. An attach
// flow: start → browser → handleCallback → fetchAttachments → idle or failed. cancel() and
// abandon() may come at any point.
class GoogleDriveImport : public DriveImport {
  public:
    enum class Purpose { deck, attach };
    static std::string_view rawValue(Purpose purpose);  // "deck", "attach"
    static std::optional<Purpose> purposeFromRaw(std::string_view raw);

    // The linked charts of a fetched deck and the spreadsheets they come from.
    struct Offer {
        int charts = 0;
        int sheets = 0;
        bool operator==(const Offer&) const = default;
    };

    // The flow's state; equal when the case and that case's payload are equal.
    struct Phase {
        enum class Kind { idle, picking, fetching, offeringSheets, pickingSheets, failed };
        Kind kind = Kind::idle;
        std::string text;  // fetching: the progress text; failed: the message
        Offer offer;       // offeringSheets, pickingSheets

        static Phase idle() { return {}; }
        static Phase picking() { return {Kind::picking, {}, {}}; }
        static Phase fetching(std::string text) { return {Kind::fetching, std::move(text), {}}; }
        static Phase offeringSheets(Offer offer) { return {Kind::offeringSheets, {}, offer}; }
        static Phase pickingSheets(Offer offer) { return {Kind::pickingSheets, {}, offer}; }
        static Phase failed(std::string message) { return {Kind::failed, std::move(message), {}}; }
        bool operator==(const Phase& other) const;
        // fetching, offeringSheets or pickingSheets: a flow that start() leaves alone.
        bool busy() const;
    };

    // The import's own failures: the token exchange was refused (the HTTP status, 0 when the
    // answer was not HTTP, and the backend's error text), or no picked file could be read.
    class ImportError : public std::runtime_error {
      public:
        enum class Kind { exchange, nothingRead };
        static ImportError exchange(int status, std::string text);
        static ImportError nothingRead();
        Kind kind() const { return kind_; }
        int status() const { return status_; }
        const std::string& text() const { return text_; }

      private:
        ImportError(Kind kind, int status, std::string text);
        Kind kind_;
        int status_ = 0;
        std::string text_;
    };

    // The open picker whose answer is awaited.
    struct Pending {
        std::string state;
        bool forSheets = false;
        bool operator==(const Pending&) const = default;
    };

    struct Environment {
        TokenProvider tokenProvider;  // the signed-in user's ID token; required
        // The backend's sign-in origin; default DoredizBackend::shared().signInOrigin().
        std::optional<QUrl> signInOrigin;
        account::UrlOpener* opener = nullptr;       // default: xdg-open
        Telemetry* telemetry = nullptr;             // none: nothing is reported
        platform::Clock* clock = nullptr;           // default Clock::system()
        QNetworkAccessManager* network = nullptr;   // default HTTP::session()
        // Where the error lines go; default the journal ("drive-import").
        std::function<void(const std::string&)> log;
        // The store of original slide pictures; default SlideOriginals::shared().
        agent::SlideOriginals* originals = nullptr;
        // Where the pictures are stored, off the main thread; default BlockingPool::shared().
        platform::BlockingPool* pool = nullptr;
    };

    static constexpr std::chrono::seconds exchangeTimeout{30};
    // A token answer is a few hundred bytes; a longer one is not read.
    static constexpr std::size_t maxExchangeBytes = 1 << 20;
    static constexpr std::size_t maxAttachments = 10;
    static constexpr const char* droppedCallbackLine =
        "Dropped a Drive callback whose state matched no pick this app opened";
    // Slide pictures fetched at once (the client's own limit is the same).
    static constexpr int thumbnailConcurrency = 4;
    // Pool jobs the slide pictures are stored in, side by side.
    static constexpr std::size_t storeJobs = 4;
    // More spreadsheets than this are not preselected in the sheets picker.
    static constexpr std::size_t maxPreselectedSheets = 20;
    static constexpr const char* deckText = "Make a deck from this presentation.";
    static constexpr const char* chartDataSentence =
        " The numbers behind its charts, from Google Sheets, are in the attached chart data file.";
    // The name a flow's temporary folder starts with.
    static constexpr const char* folderPrefix = "dorediz-drive-";

    explicit GoogleDriveImport(Environment environment);
    ~GoogleDriveImport() override;
    GoogleDriveImport(const GoogleDriveImport&) = delete;
    GoogleDriveImport& operator=(const GoogleDriveImport&) = delete;

    // --- Published; the views observe these, the composer empties `attached`.
    Observable<Phase> phase;
    Observable<Purpose> purpose{Purpose::deck};
    Observable<std::vector<std::filesystem::path>> attached;
    Observable<std::optional<agent::GoogleFileLink>> offered;
    Observable<std::set<std::string>> settled;
    // The owning agent session, held weakly.
    std::weak_ptr<DriveImportAgent> agent;

    // --- Operations.
    // Starts a flow and opens the picker; ignored while a fetch or the sheets offer runs.
    void start(Purpose purpose, const std::optional<agent::GoogleFileLink>& preselected);
    // The "slides" callback's query items.
    void handleCallback(const std::vector<URLQueryItem>& items) override;
    // The user stops the flow.
    void cancel();
    // The app stops the flow (quit, restart); only while one runs.
    void abandon(const std::string& reason) override;
    // "slides_import" or "drive_attach" while a flow runs; none while idle or failed.
    std::optional<std::string> runningFlow() const override;
    // The agent suggests a link: false (and nothing changes) when its id is settled.
    bool offer(const agent::GoogleFileLink& link);
    // The link the status view offers for the message being written.
    std::optional<agent::GoogleFileLink> offer(std::string_view text) const;
    void dismissOffer(const agent::GoogleFileLink& link);
    // The status view's "Use the pictures": only while the sheets are offered or picked.
    void skipSheets();

    // --- Texts and telemetry words of a failure.
    static std::string reason(const std::exception& error);
    static std::string message(const std::exception& error);
    static std::string reason(std::exception_ptr error);
    static std::string message(std::exception_ptr error);

    // --- Steps shared with the fetching and the status views.
    // Opens the backend's picker in the browser with a fresh state that replaces any earlier
    // pick. Nothing opens when no address can be formed.
    void openPicker(const std::string& kind, bool forSheets, const std::vector<std::string>& files);
    // The picker's address for a state, kind and files; none without a usable origin.
    std::optional<QUrl> pickerURL(const std::string& state, const std::string& kind,
                                  const std::vector<std::string>& files) const;
    // The Google access token for a picker's code. Throws ImportError::exchange, the ID-token
    // provider's errors, NetworkError, TimeoutError and CancelledError.
    platform::Task<std::string> accessToken(std::string code, platform::CancelToken cancel = {});
    void fail(const std::string& message, const std::string& reason);
    void discard();
    void reportCancelled();
    // Opens the picker for the fetched deck's spreadsheets.
    void shareSheets();
    virtual void fetchDeck(const std::string& code, const std::string& fileID);
    virtual void fetchAttachments(const std::string& code, const std::vector<std::string>& fileIDs);
    virtual void readSheets(const std::string& code, const std::vector<std::string>& picked);
    virtual void send(const std::optional<agent::GoogleChartData>& chartData, const std::string& sheets);
    // The progress text while slide pictures arrive; a count shown never goes back.
    void progress(std::int64_t done, std::int64_t total);

    // The deck structure of a Google Slides file and how many of its slide pictures were
    // stored; none and 0 for any other file or when the structure cannot be read.
    struct Kept {
        std::optional<agent::GoogleSlidesDeck> deck;
        int originals = 0;
    };
    // Never throws. Progress reports go to the main thread while the model lives.
    platform::Task<Kept> keepOriginals(agent::GoogleFile file, std::shared_ptr<const std::string> pptx,
                                       agent::GoogleClient client, platform::CancelToken cancel = {});
    // A new private folder "dorediz-drive-<UUID>" in the app's temporary folder; throws
    // std::system_error when it cannot be made or the name exists already.
    static std::filesystem::path temporaryDirectory();
    // The kind word of telemetry: "slides", "pptx", "doc", "sheet", "pdf", "image", "text", "other".
    static std::string_view kindName(agent::GoogleFile::Kind kind);

    const std::optional<Pending>& pending() const { return pending_; }
    platform::Clock::WallTime startedAt() const { return startedAt_; }
    int shownProgress() const { return shownProgress_; }
    bool working() const;

  protected:
    // A fetched deck: the flow's temporary folder, the presentation in it, its Slides
    // structure (none for an uploaded PowerPoint file) and the original pictures stored.
    struct Fetched {
        std::filesystem::path directory;
        std::filesystem::path pptx;
        std::optional<agent::GoogleSlidesDeck> deck;
        int originals = 0;
    };

    // The token of a new flow task; the earlier task is cancelled. The task that gets it is
    // then kept as the flow's one task with keepWork.
    platform::CancelToken newWork();
    void keepWork(platform::Task<void> task);
    // Error lines go out on one line, control characters as spaces.
    void logError(const std::string& line) const;
    platform::Lifetime::Guard guard() const { return lifetime_.guard(); }

    std::optional<Fetched> fetched_;

  private:
    // The token exchange of a fetch; a failure is logged after `failureLine` and ends the flow.
    platform::Task<void> deckWork(std::string code, std::string fileID, platform::CancelToken cancel);
    platform::Task<void> attachWork(std::string code, std::vector<std::string> fileIDs,
                                    platform::CancelToken cancel);
    platform::Task<void> sheetsWork(std::string code, std::vector<std::string> picked,
                                    platform::CancelToken cancel);
    // One client per flow, with the token and the default transport, waiting on our clock.
    agent::GoogleClient client(std::string accessToken) const;
    // A fetch that failed: logged after `line`, then the flow fails, unless it was cancelled.
    void failFetch(std::exception_ptr error, const std::string& line, const platform::CancelToken& cancel);
    std::int64_t secondsSinceStart() const;
    // What an error says, and whether it is a cancellation.
    static std::string describe(std::exception_ptr error);
    static bool isCancellation(std::exception_ptr error);
    void reportFinished(const std::string& outcome, const std::optional<std::string>& reason);
    void report(const std::string& name, Properties properties);
    void cancelWork();

    platform::Clock& clock_;
    TokenProvider tokenProvider_;
    std::optional<QUrl> signInOrigin_;
    account::UrlOpener* opener_;
    std::unique_ptr<account::UrlOpener> ownOpener_;
    Telemetry* telemetry_;
    QNetworkAccessManager* network_;
    std::function<void(const std::string&)> log_;
    agent::SlideOriginals* originals_;
    platform::BlockingPool* pool_;
    platform::Log logger_{"com.revudizer.dorediz", "drive-import"};

    std::optional<Pending> pending_;
    platform::Clock::WallTime startedAt_;
    int shownProgress_ = 0;
    std::unique_ptr<platform::CancelSource> workCancel_;
    // The flow's task; a replaced one runs on detached until it sees its cancellation.
    std::optional<platform::Task<void>> work_;
    // Last: ends before the state the tasks touch goes away.
    platform::Lifetime lifetime_;
};

}  // namespace dorediz::model
