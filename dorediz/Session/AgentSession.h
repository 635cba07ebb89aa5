#pragma once

// The app's owner of the agent: the workspace, conversation log, chat agent, live follower,
// cue-library sync, slide thumbnails and overlay composer. It republishes what the views show
// and ends every change with a refresh, a new overlay page and a word to the cue sync.
// Main thread only; every delay runs on the injected clock.

#include <QUrl>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DoredizAgent/Calls/PracticeCues.h"
#include "DoredizAgent/Canvas/CueRenderer.h"
#include "DoredizAgent/Chat/ChatAgent.h"
#include "DoredizAgent/Chat/ConversationLog.h"
#include "DoredizAgent/Chat/TurnSummary.h"
#include "DoredizAgent/Cues/CueRecord.h"
#include "DoredizAgent/Cues/FileEntry.h"
#include "DoredizAgent/Decks/DeckEdit.h"
#include "DoredizAgent/Google/GoogleDownload.h"
#include "DoredizAgent/Live/LiveFollower.h"
#include "DoredizAgent/Live/LiveSuggestion.h"
#include "DoredizAgent/Overlay/OverlayComposer.h"
#include "DoredizAgent/Protocol/ConversationEntry.h"
#include "DoredizAgent/Services/ToolServices.h"
#include "DoredizAgent/Sync/CueSync.h"
#include "DoredizAgent/Sync/SyncChange.h"
#include "DoredizAgent/Transport/BackendTransport.h"
#include "DoredizAgent/Workspace/CueScale.h"
#include "DoredizAgent/Workspace/Deck.h"
#include "DoredizAgent/Workspace/SlideOnCamera.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "dorediz/Model/Observable.h"
#include "dorediz/Model/Services.h"
#include "dorediz/Model/StageAgent.h"
#include "dorediz/OverlayPage/OverlayLayoutWatcher.h"
#include "dorediz/OverlayPage/WorkspaceWatcher.h"
#include "dorediz/Session/SlideThumbnails.h"
#include "dorediz/Telemetry/TelemetryEnums.h"
#include "dorediz/Telemetry/TelemetryEvent.h"
#include "dorediz/Telemetry/TurnStats.h"
#include "platform/runtime/Sleep.h"
#include "platform/system/Clock.h"
#include "platform/system/Defaults.h"

namespace dorediz::model {
class DriveImportAgent;
class GoogleDriveImport;
}

namespace dorediz::session {

class AgentSession final : public model::AgentSession {
  public:
    using ChatPending = agent::PendingMessage;
    using Recordable = std::function<void(const std::string& kind, const model::Properties& fields)>;

    // What the app lends beyond the Part's three arguments; every member has a default.
    struct Environment {
        platform::Clock* clock = nullptr;         // default Clock::system()
        platform::Defaults* defaults = nullptr;   // none: no stored choices, counters not kept
        model::Telemetry* telemetry = nullptr;    // none: nothing is sent
        // The agent resource folder; none: agentDirectory().
        std::optional<std::filesystem::path> agentResources;
        // The maker's endpoints; empty: DoredizBackend::shared().
        QUrl agentTurnURL;
        QUrl signInOrigin;
        std::string appVersion;
        std::string appBuild;
        model::GoogleDriveImport* driveImport = nullptr;
        // The system log lines; default the "AgentSession" log.
        std::function<void(const std::string&)> log;
        // A workspace never used before starts with the sample cues (the app's own session).
        bool sampleCuesOnFirstStart = false;
    };

    // The card the live follower suggested, as the studio and the call widget show it.
    struct SuggestionChip {
        agent::LiveSuggestion suggestion;
        bool shown = false;             // the user put the card on camera from the chip
        std::vector<std::string> hid;   // cards the shown one covered; they come back on hide
        std::optional<std::int64_t> slideBefore;  // a backup's: the open deck's slide before it
        // "suggestion_cue" or "suggestion_slide", sent with the chip's telemetry.
        std::string_view kind() const;
        friend bool operator==(const SuggestionChip&, const SuggestionChip&) = default;
    };

    // The published state the views observe.
    struct Published {
        model::Observable<std::vector<agent::ConversationEntry>> entries;
        model::Observable<std::optional<std::string>> status;
        model::Observable<std::vector<ChatPending>> pending;
        model::Observable<std::vector<agent::CueRecord>> cues;
        model::Observable<std::vector<agent::Deck>> decks;
        model::Observable<std::set<std::string>> cuesWithProgress;
        model::Observable<std::set<std::string>> availableSnapshots;
        model::Observable<std::vector<agent::FileEntry>> files;
        model::Observable<std::string> styleBase{std::string("glass")};
        model::Observable<std::string> styleMD{std::string(agent::Workspace::defaultStyleMD)};
        model::Observable<std::string> themeCSS;
        model::Observable<std::optional<std::string>> selectedCueID;
        // openDeckID is the model interface's own.
        model::Observable<std::optional<std::int64_t>> lastShownSlide;
        model::Observable<std::optional<agent::SlideOnCamera>> slide;
        model::Observable<std::set<std::string>> onCamera;
        model::Observable<std::optional<std::string>> conversationTargetID;
        model::Observable<std::optional<std::string>> lastError;
        model::Observable<std::optional<std::string>> turnError;
        model::Observable<std::optional<agent::ConversationEntry>> notice;
        model::Observable<std::string> transportLabel{std::string("backend")};
        model::Observable<std::optional<model::AgentModelChoice>> pickedModel;
        model::Observable<int> readingFiles{0};
        model::Observable<std::set<std::string>> quickEdits;
        model::Observable<std::optional<std::string>> practiceCueWanted;
        model::Observable<bool> testCard{false};
        // Cues the overlay renderer set aside because they kept ending its page; changing or
        // deleting one lifts it.
        model::Observable<std::set<std::string>> setAside;
        model::Observable<std::optional<SuggestionChip>> suggestion;
    };

    struct TransportChoice {
        std::shared_ptr<const agent::BackendTransport> transport;
        std::shared_ptr<const agent::LiveTransport> live;
        std::string label;
        std::optional<model::AgentModelChoice> picked;
    };

    AgentSession(std::filesystem::path controlDirectory, std::filesystem::path workspaceDirectory,
                 agent::BackendTransport::TokenProvider tokenProvider, Environment environment);
    AgentSession(std::filesystem::path controlDirectory, std::filesystem::path workspaceDirectory,
                 agent::BackendTransport::TokenProvider tokenProvider)
        : AgentSession(std::move(controlDirectory), std::move(workspaceDirectory),
                       std::move(tokenProvider), Environment{}) {}
    ~AgentSession() override;
    AgentSession(const AgentSession&) = delete;
    AgentSession& operator=(const AgentSession&) = delete;

    Published published;

    // ---- Where the files are and what the resources hold
    // $XDG_DATA_HOME/dorediz/workspace (or DOREDIZ_WORKSPACE); computed once.
    static const std::filesystem::path& workspaceDirectory();
    // The resources' "agent" folder; none when the app has no resource folder.
    static std::optional<std::filesystem::path> agentDirectory();
    static std::optional<std::string> presetCSS(std::string_view name,
                                                const std::optional<std::filesystem::path>& agent);
    // The base sheet; empty, with a log line, when it cannot be read.
    static std::string baseCSS(const std::optional<std::filesystem::path>& agent,
                               const std::function<void(const std::string&)>& log);
    static constexpr std::string_view baseMissingLine =
        "AgentSession: agent/presets/base.css is not bundled; cues render unstyled";
    // The stored model choice in effect: internal accounts only; haiku and unknown give none.
    static std::optional<model::AgentModelChoice> picked(const platform::Defaults* defaults);
    // Who a pushed change is said to come from.
    static std::string syncSource(const agent::SyncSubject& subject,
                                  const std::vector<agent::ConversationEntry>& entries);

    // ---- The model's interface
    // The open deck's slide on camera; none when "slide.json" names another deck.
    std::optional<int> slideOnCamera() const override;
    // The deck edit of the open deck's slide.
    void setLayout(int slide, model::DeckLayout layout) override;
    bool isStarted() const override { return started_; }
    void setCueSyncWanted(bool wanted) override { syncWanted_ = wanted; }
    void startCueSync() override { sync_.start(); }
    void stopCueSync() override { sync_.stop(); }
    void reloadTransport() override;
    std::vector<model::AgentCue> cues() const override;
    void livePrepare() override { live_.prepare(); }
    void liveConsider(const std::shared_ptr<agent::TranscriptStore>& store,
                      platform::Clock::WallTime now) override;
    void callStarted(bool listening) override;
    void callEnded() override;
    void callOver() override;
    void setCallAppHolds(bool holds) override;
    void markCall(const std::string& text) override;
    void reloadEntries() override;
    model::Properties entries() const override;
    std::set<std::string> onCamera() const override { return published.onCamera(); }
    std::optional<std::string> cueHTML(const std::string& id) const override;
    void start() override;
    void stop() override;
    bool isBusy() const override { return chat_.isBusy(); }
    bool isBuildingDeck() const override { return chat_.isBuildingDeck(); }
    int readingFiles() const override { return published.readingFiles(); }
    std::optional<std::string> selectedCueID() const override { return published.selectedCueID(); }
    void setPracticeCueWanted(std::optional<std::string> text) override {
        published.practiceCueWanted.set(std::move(text));
    }

    // The model's analytics client and Drive import, lent once the model has made them; the
    // import hands what it fetched to this session.
    void lend(model::Telemetry* telemetry, model::GoogleDriveImport* driveImport);
    // The Drive import lent, or none before the model lends it.
    model::GoogleDriveImport* driveImport() const { return driveImport_; }
    // The session as the Drive import's agent; it goes with the session.
    std::shared_ptr<model::DriveImportAgent> driveAgent() const { return driveAgent_; }

    // ---- For the views
    // Applies the selection rule: an id no cue has becomes none.
    void selectCue(std::optional<std::string> id);
    // A change the user made outside a chat turn, as a conversation entry.
    void recordUserEvent(const std::string& text, const std::optional<std::string>& cueID,
                         const std::optional<agent::UndoToken>& undo);
    std::function<void()> onLiveChange;
    // The slide of deck `deckID` on camera; and that slide, else the last shown one, as the
    // slide the deck's views call current.
    std::optional<std::int64_t> deckSlideOnCamera(const std::string& deckID) const {
        const std::optional<agent::SlideOnCamera>& slide = published.slide();
        return slide && slide->deck == deckID ? std::optional<std::int64_t>(slide->index) : std::nullopt;
    }
    std::optional<std::int64_t> currentSlide(const std::string& deckID) const {
        const std::optional<std::int64_t> shown = deckSlideOnCamera(deckID);
        return shown ? shown : published.lastShownSlide();
    }

    // ---- Sending messages
    // Hands a message to the agent behind earlier sends; false when there was nothing to
    // send (or `needsFile` and no file could be stored). File URLs are local files.
    bool send(std::string text, const std::vector<QUrl>& fileURLs = {}, bool needsFile = false,
              std::optional<agent::CallInterview::Turn> interview = std::nullopt);
    // The starter the user picked last; its first line marks the turn that sends it.
    void setPickedStarterPrompt(std::optional<std::string> prompt) {
        lastPickedStarterPrompt_ = std::move(prompt);
    }
    int sends() const { return sends_; }
    // Whether a message's turn has started; Retry runs that message again as it was sent
    // (its files already stored), and does nothing without one.
    bool hasLastSend() const { return lastSend_.has_value(); }
    // After the conversation is cleared Retry has nothing left to repeat.
    void forgetLastSend() { lastSend_.reset(); }
    void runLastSend();
    // The newest error event after the newest user message.
    static std::optional<std::string> turnError(const std::vector<agent::ConversationEntry>& entries);

    // ---- Cue edits from the app
    void setVisible(const std::string& id, bool on);
    // Shows or hides a card the person prepares for the next call, as the app's own change.
    void setNextCallCue(const std::string& id, bool onCamera);

    // ---- The practice call and the next call's preparation; each change is the app's own
    // entry, and none of them shows the change notice.
    // The canned agenda when it is live, on camera and its data reads as an agenda.
    std::optional<agent::CueRecord> practiceAgenda() const;
    // Writes (or rewrites) a canned cue beside the agenda; false with lastError on failure.
    bool writePracticeCue(const agent::PracticeCues::Canned& canned);
    void setPracticeCue(const std::string& id, bool onCamera);
    // Moves the agenda to the first item one of the words names, else to `position` (clamped).
    bool movePracticeAgenda(const std::vector<std::string>& words, std::int64_t position);
    // Takes the slide and every cue not kept off camera, without snapshots; the ids taken off.
    std::vector<std::string> clearCameraForPractice(const std::set<std::string>& keeping);
    void restoreCameraAfterPractice(const std::vector<std::string>& ids);
    // Resets the cues' progress and takes them off camera; always refreshes.
    void putAwayPracticeCues(const std::vector<std::string>& ids);
    // The person's own material is on camera: a slide, or a cue beside the name tag and
    // the practice cues; never while the test card is up.
    bool ownOnCamera() const override;
    // "On A", "On A and B", "On A, B and C": the decks that hold the cue; none for no deck.
    std::optional<std::string> deleteHeld(const std::string& id) const;
    void deleteCue(const std::string& id);
    std::optional<std::string> duplicateCue(const std::string& id);
    void resetCue(const std::string& id);
    void addPictures(const std::vector<agent::GoogleDownload::Picture>& pictures);
    platform::Task<std::vector<agent::CanvasRender::Measurement>> measure(std::vector<std::string> ids);
    // A quick turn about one card; `keep` holds its outer edges where they were; `done` gets
    // the elapsed whole milliseconds.
    void quickEdit(std::string text, std::string cueID, bool compact,
                   std::optional<agent::CueScale::Box> keep = std::nullopt,
                   std::function<void(std::int64_t)> done = nullptr);
    // The quick turns still running, for tests and the app's quit.
    bool quickEditsRunning() const;

    // ---- Decks and slides on camera (the open deck is the model interface's openDeckID; each
    // change of it, from a view or a refresh, opens or leaves a deck)
    using Via = SlideVia;
    static std::string_view rawValue(Via via);
    // Closes the deck when it is open, else opens it.
    void toggleDeck(const std::string& id);
    std::optional<agent::Deck> openDeck() const override;
    // Any slide of the open deck by index, backups too.
    void goToSlide(std::int64_t index, Via via) override;
    // The next or previous main slide; the first main slide when none was shown yet.
    void nextSlide(Via via) override;
    void previousSlide(Via via) override;
    // lastShownSlide is kept, so the next step continues after the slide taken off.
    void takeSlideOff();
    // Per deck, the cues it alone claims (its cards, spares and merged originals), without
    // its always-on cues; decks owning nothing have no entry.
    std::map<std::string, std::vector<agent::CueRecord>> deckCues() const;
    static std::optional<agent::Deck::Layout> layout(const std::optional<agent::SlideOnCamera>& slide,
                                                     const std::vector<agent::Deck>& decks);

    // ---- Deck editing (slides from 0; the open deck unless a deck id is given). Each edit is
    // snapshotted for undo and logged as the user's; failures end in lastError.
    // `before` none: after the last main slide, or at the very end for a backup.
    void moveSlide(std::int64_t index, std::optional<std::int64_t> before, bool hidden);
    void setBackup(std::int64_t index, bool backup);
    void setLayout(std::int64_t index, agent::Deck::Layout layout);
    void duplicateSlide(std::int64_t index);
    void deleteSlide(std::int64_t index);
    void setNotes(std::int64_t index, const std::string& text, const std::string& deckID);
    std::vector<agent::DeckEdit::Showing> showingChoices(std::int64_t index) const;
    void showSlide(std::int64_t index, agent::DeckEdit::Showing showing);
    // The deck with the cards only it claims, and their files no other card shows. No undo.
    void deleteDeck(const std::string& id);

    // ---- Look and brand (each change is the user's, undoable, then refreshed, composed and synced)
    // Nothing for the current base; a failure only sets lastError.
    void setStyleBase(const std::string& name);
    // Nothing when theme.css holds no brand.
    void removeBrand();
    // Asks the agent for the site's brand; nothing for a blank address or while it works.
    void importBrand(const std::string& from);
    // "BASE#HASH": tells thumbnails the look changed. Stable within one run only; never stored.
    std::string lookKey() const;
    // Rereads the workspace into the published state.
    void refresh();
    // What every change ends with (refreshed, composed and synced), for views that write the
    // workspace themselves.
    void refreshComposeSync();
    // The call check's test cards on or off the camera picture; the page is composed again
    // only when that changes.
    void showTestCard(bool on);

    // ---- The stage's scale changes
    using ScaleChange = model::StageAgent::ScaleChange;
    // Snapshots the cue, writes its scale and origin and records "Made NAME bigger", "Made NAME
    // smaller" or "Resized NAME"; false when the cue is gone or the write failed (lastError).
    bool setCueScale(const std::string& id, ScaleChange kind, double scale, std::int64_t x, std::int64_t y);
    void report(const Telemetry::Event& event) { send(event); }
    platform::Clock& clock() const { return *clock_; }

    // ---- Live suggestions: the cards the follower may offer, and the chip of the one it did
    // The library cards not on camera and on no deck, newest first, behind the open deck's
    // backup slides (its last backup first); at most 24, dismissed ones left out.
    agent::LiveCards offerableCards() const;
    static constexpr std::size_t maxOfferedCards = 24;
    static constexpr std::size_t offeredDataCharacters = 300;
    static constexpr std::chrono::seconds suggestionLifetime{60};
    void suggest(const agent::LiveSuggestion& suggestion);
    // Shows the chip's card, or hides it when it is shown already.
    void showSuggestion() override;
    void hideSuggestion();
    void dismissSuggestion();
    const std::set<std::string>& dismissedCards() const { return dismissedCards_; }

    // ---- Undo and the change notice
    void undo(const agent::ConversationEntry& entry);
    void undoLast() override;
    bool canUndoLast() const override;
    bool callInProgress() const;
    bool canClearConversation() const;
    void dismissNotice();
    // Holds (or releases) the notice under `owner`; ignored for another notice than `noticeID`.
    void holdNotice(bool hold, const std::string& owner, const std::string& noticeID);
    static constexpr std::chrono::seconds noticeLifetime{8};

    // The change handlers of the workspace and layout watchers: each restarts its quiet wait.
    void watchWorkspace();
    void watchOverlayLayout();
    // The set-aside watcher's: the cues the overlay page leaves off, as the renderer's record
    // and the card list say.
    void refreshSetAside();

    // ---- Parts, reachable for the app's own wiring and the tests
    agent::ChatAgent& chat() { return chat_; }
    agent::LiveFollower& live() { return live_; }
    agent::CueSync& sync() { return sync_; }
    const agent::Workspace& workspace() const { return workspace_; }
    const agent::OverlayComposer& composer() const { return composer_; }
    SlideThumbnails& thumbnails() { return thumbnails_; }
    const agent::ChatToolExecutor& executor() const { return chat_.executor; }
    // The cue renderer has been made (by the first canvas render).
    bool hasRenderer() const { return renderer_ != nullptr; }
    const agent::CueRenderer* renderer() const { return renderer_.get(); }
    platform::Task<std::optional<agent::CanvasRender>> renderCanvas(
        std::optional<std::set<std::string>> pictures, std::optional<std::vector<std::string>> only);
    // Chat-turn statistics; counts chat turns under "telemetry.chatTurns".
    Telemetry::TurnStats stats(const agent::TurnSummary& summary);

  private:
    struct Anchor {
        AgentSession* self;
    };

    static agent::BackendTransport::TokenProvider forwardedToken(std::weak_ptr<Anchor> anchor);
    static TransportChoice makeTransport(const Environment& environment,
                                         const agent::BackendTransport::TokenProvider& token);
    void log(const std::string& line) const;
    void send(const Telemetry::Event& event);
    void appendEntry(const agent::ConversationEntry& entry);
    // An event entry of the session's own, written to the log (a failure only loses the
    // durable copy) and shown.
    void recordEvent(const std::string& text, std::string_view source,
                     const std::optional<std::string>& cueID, const std::optional<std::string>& deckID,
                     const std::optional<agent::UndoToken>& undo);
    static std::string described(const std::exception_ptr& error);
    void localChanged() { sync_.localChanged(); }
    void compose();
    void absorbOverlayLayout(bool notify);
    void applySynced(const std::vector<agent::SyncChange>& changes);
    void resetLiveCues(const std::string& reason);
    void run(std::string text, std::vector<agent::Attachment> attachments,
             std::optional<agent::CallInterview::Turn> interview);
    static std::string firstLine(std::string_view text);
    static platform::Task<void> sendTask(std::weak_ptr<Anchor> anchor, std::vector<std::string> stored,
                                         std::optional<platform::Task<void>> previous, std::string text,
                                         std::optional<agent::CallInterview::Turn> interview);
    static platform::Task<void> turnTask(std::weak_ptr<Anchor> anchor, platform::Task<void> turn);
    static platform::Task<void> quickTask(std::weak_ptr<Anchor> anchor, std::string text, std::string cueID,
                                          bool compact, agent::CallState call,
                                          std::optional<agent::CueScale::Box> keep,
                                          std::pair<std::int64_t, std::int64_t> placedAt,
                                          platform::Clock::TimePoint started,
                                          std::function<void(std::int64_t)> done);
    static platform::Task<void> keepEdges(std::weak_ptr<Anchor> anchor, std::string id, agent::CueScale::Box box,
                                          std::pair<std::int64_t, std::int64_t> placedAt);
    void keepTask(platform::Task<void> task);
    // Snapshot, change, the user's entry, then the follow-up; a failure only sets lastError.
    void snapshotted(const std::string& id, const std::string& text, const std::function<void()>& change);
    // The app's own change, as an event entry of source "app".
    void recordAppEvent(const std::string& text, const std::optional<std::string>& cueID,
                        const std::optional<agent::UndoToken>& undo);
    // Puts a cue on or off camera for the app with an undo snapshot; `line` words the entry
    // from the cue's name.
    void setByApp(const std::string& id, bool onCamera,
                  const std::function<std::string(const std::string&)>& line);
    void clearSuggestion();
    // A shown chip whose card has left the camera goes, silently; run by every refresh.
    void clearSuggestionLeftCamera();
    // The cues on camera whose rectangle overlaps the card's; none while its size is unknown.
    std::vector<std::string> covered(const agent::CueRecord& card) const;
    void noteOffer(const SuggestionChip& chip, std::string_view action);
    void showNotice(const agent::ConversationEntry& entry);
    // Puts a failure back in lastError when the follow-up's composition cleared it.
    void keepFailure(const std::optional<std::string>& failure);
    void scheduleNoticeDismissal();
    void setCallOpen(bool open);
    void refreshAvailableSnapshots();
    void reportNewCues();
    void reportVisibility();
    void reportNewDecks();
    void reportBrandChange(const std::string& before, const std::string& after,
                           Telemetry::BrandPlace place);
    void wireCallbacks();
    agent::ToolServices toolServices();
    // Decks: the change rule of openDeckID, the slide on camera as the composer sees it (a
    // readable "slide.json" naming a slide of a deck that exists), and what comes next.
    void openDeckChanged(const std::optional<std::string>& now);
    std::optional<agent::SlideOnCamera> slideShown() const;
    void stepSlide(Via via, bool forward);
    void takeCallsSlideOff();
    std::optional<std::vector<std::string>> upcoming() const;
    void publishSlideLayout();
    // Old slide index to its new one; none: the slide is gone.
    using SlideMoves = std::function<std::optional<std::int64_t>(std::int64_t)>;
    void editDeck(const agent::Deck& deck, const std::optional<std::string>& edit, const std::string& text,
                  const SlideMoves& slideMoves, const std::function<void(agent::Deck&)>& change);
    // The open deck and its slide at `index`, when both exist.
    std::optional<agent::Deck> openDeckWith(std::int64_t index) const;
    bool inCall() const;
    // The deck's backup slides.
    static std::int64_t backups(const agent::Deck& deck);

    // Private state, in the order the session keeps it.
    Environment environment_;
    platform::Clock* clock_;
    std::function<void(const std::string&)> logLine_;
    std::optional<std::filesystem::path> agentResources_;
    std::shared_ptr<Anchor> anchor_;
    agent::BackendTransport::TokenProvider tokenProvider_;
    agent::Workspace workspace_;
    agent::ConversationLog log_;
    SlideThumbnails thumbnails_;
    agent::OverlayComposer composer_;
    std::unique_ptr<agent::CueRenderer> renderer_;
    agent::ChatAgent chat_;
    agent::LiveFollower live_;
    agent::CueSync sync_;
    bool syncWanted_ = false;
    bool started_ = false;
    model::GoogleDriveImport* driveImport_ = nullptr;
    std::shared_ptr<model::DriveImportAgent> driveAgent_;
    std::unique_ptr<overlay::WorkspaceWatcher> directoryWatch_;
    platform::MainTimer externalChangeTask_;
    std::unique_ptr<overlay::OverlayLayoutWatcher> layoutWatch_;
    platform::MainTimer layoutChangeTask_;
    std::unique_ptr<overlay::OverlayLayoutWatcher> setAsideWatch_;
    struct LastSend {
        std::string text;
        std::vector<agent::Attachment> attachments;
        std::optional<agent::CallInterview::Turn> again;
    };
    std::optional<LastSend> lastSend_;
    std::optional<std::set<std::string>> knownCueIDs_;
    std::optional<std::map<std::string, bool>> knownVisible_;
    std::optional<std::set<std::string>> knownDeckIDs_;
    std::map<std::string, std::string> deckMadeBy_;
    Telemetry::CueSource writingSource_ = Telemetry::CueSource::agent;
    bool nextTurnIsStarter_ = false;
    std::optional<std::string> lastPickedStarterPrompt_;
    bool brandImportPending_ = false;
    bool callAppHolds_ = false;
    agent::SlideAfterCall slideAfterCall_;
    // The transcript of the call last over: a line of it heard late (the transcriber's last words
    // after the stop) would have the follower take the whole call again onto cues just reset.
    std::optional<std::string> overTranscript_;
    int sends_ = 0;
    std::set<std::string> dismissedCards_;
    platform::MainTimer suggestionExpiry_;
    std::optional<platform::Task<void>> sendChain_;
    std::vector<platform::Task<void>> tasks_;
    platform::MainTimer noticeTask_;
    std::set<std::string> noticeHolds_;
    // The open deck the change rule last saw, and its watch of openDeckID.
    std::optional<std::string> openDeckSeen_;
    model::Subscription openDeckWatch_;
};

}  // namespace dorediz::session
