// Start, stop, refresh, composition, the two watchers, synced changes and the call hooks.

#include <chrono>
#include <filesystem>
#include <string>

#include "DoredizAgent/Calls/CallCheck.h"
#include "DoredizAgent/Overlay/OverlayLayoutSync.h"
#include "DoredizAgent/Workspace/SampleCues.h"
#include "dorediz/OverlayPage/OverlayPageLock.h"
#include "dorediz/Session/AgentSession.h"

namespace dorediz::session {

namespace {

// Keeps the published values and the overlay page in step with the workspace, from start to stop
// and through calls. refresh copies the workspace into published, compose writes the page, and
// refreshComposeSync runs both and then localChanged for the sync. Watchers on the workspace and
// on the overlay layout lead back into that path through short timers, while synced changes
// refresh and compose without localChanged. The call hooks keep a callOpen flag in the workspace
// state, which start reads to finish a call that was left open.
constexpr auto workspaceQuiet = std::chrono::milliseconds(300);
constexpr auto layoutQuiet = std::chrono::milliseconds(80);

}  // namespace

void AgentSession::start() {
    std::error_code error;
    // Only a workspace never used before: one whose user removed every cue stays empty.
    const bool firstStart = environment_.sampleCuesOnFirstStart &&
                            !std::filesystem::exists(workspace_.cuesURL(), error) && !error;
    // firstStart is already settled here, because prepare may create the very folder whose absence
    // it tests. A failure is noted and the start goes on with the steps below.
    try {
        workspace_.prepare();
        if (firstStart && agent::SampleCues::addIfEmpty(workspace_, clock())) {
            log("AgentSession: a new workspace; wrote the sample cues");
        }
    } catch (const std::filesystem::filesystem_error& error) {
        // The detail, with its paths, for the log; the note says it in words.
        log(std::string("AgentSession: the workspace could not be prepared: ") + error.what());
        published.lastError.set("Could not create the workspace: " + described(std::current_exception()));
    } catch (...) {
        published.lastError.set("Could not create the workspace: " + described(std::current_exception()));
    }
    // A failed theme migration goes to the log only and does not stop the start.
    try {
        if (workspace_.migrateTheme()) {
            log("AgentSession: theme.css migrated to the brand tokens");
        }
    } catch (...) {
        log("AgentSession: theme migration failed: " + described(std::current_exception()));
    }
    published.entries.set(log_.entries());
    // The flag is still set when the last run ended between callStarted and callOver, so the
    // cleanup of that call is done now.
    if (workspace_.state().callOpen) {
        callOver();
    }
    // Takes in card moves left in the layout file before compose writes the page. It passes false
    // because refresh and compose follow directly.
    absorbOverlayLayout(false);
    refresh();
    compose();

    // The callbacks hold the anchor weakly, so one that arrives after the session is gone fails to
    // lock it and does nothing.
    std::weak_ptr<Anchor> anchor = anchor_;
    directoryWatch_ = std::make_unique<overlay::WorkspaceWatcher>(
        workspace_.root(),
        [anchor] {
            if (auto strong = anchor.lock()) {
                strong->self->watchWorkspace();
            }
        },
        *clock_);
    layoutWatch_ = std::make_unique<overlay::OverlayLayoutWatcher>(
        composer_.directory(),
        [anchor] {
            if (auto strong = anchor.lock()) {
                strong->self->watchOverlayLayout();
            }
        },
        *clock_);
    // Watches the same folder as layoutWatch_, but for the set-aside file, and needs no timer
    // because refreshSetAside publishes only a changed set.
    setAsideWatch_ = std::make_unique<overlay::OverlayLayoutWatcher>(
        composer_.directory(),
        [anchor] {
            if (auto strong = anchor.lock()) {
                strong->self->refreshSetAside();
            }
        },
        *clock_, composer_.setAsideURL().filename().string());
    started_ = true;
    if (syncWanted_) {
        sync_.start();
    } else {
        sync_.stop();
    }
}

// Each watcher is dropped before the timer it arms is cancelled; the other way round, a late
// callback could arm the timer again.
void AgentSession::stop() {
    sync_.stop();
    directoryWatch_.reset();
    externalChangeTask_.cancel();
    layoutWatch_.reset();
    layoutChangeTask_.cancel();
    setAsideWatch_.reset();
}

// Rereads the whole workspace and publishes it. The order matters: the selection and onCamera are
// worked out from the cues just published, the open deck is checked against the new decks, and the
// reports run last, on the finished state.
void AgentSession::refresh() {
    std::vector<agent::CueRecord> cues = workspace_.cues();
    std::set<std::string> progress;
    for (const agent::CueRecord& cue : cues) {
        if (workspace_.cueHasProgress(cue.id)) {
            progress.insert(cue.id);
        }
    }
    // cues is moved from here on, so the code below reads published.cues().
    published.cues.set(std::move(cues));
    published.cuesWithProgress.set(std::move(progress));
    published.files.set(workspace_.files());
    published.styleBase.set(workspace_.styleBase());
    published.styleMD.set(workspace_.styleMD());
    published.themeCSS.set(workspace_.themeCSS());

    // A selected cue that no longer exists is deselected.
    if (const std::optional<std::string> selected = published.selectedCueID()) {
        const std::vector<agent::CueRecord>& now = published.cues();
        if (std::none_of(now.begin(), now.end(),
                         [&](const agent::CueRecord& cue) { return cue.id == *selected; })) {
            published.selectedCueID.set(std::nullopt);
        }
    }

    auto findDeck = [](const std::vector<agent::Deck>& decks,
                       const std::optional<std::string>& id) -> std::optional<agent::Deck> {
        if (!id) {
            return std::nullopt;
        }
        for (const agent::Deck& deck : decks) {
            if (deck.id == *id) {
                return deck;
            }
        }
        return std::nullopt;
    };
    // Copied before the new decks replace the old ones, since slideMoved needs the open deck as it
    // was and as it is.
    const std::optional<agent::Deck> before = findDeck(published.decks(), openDeckID());
    published.decks.set(workspace_.decks());
    if (openDeckID()) {
        const std::optional<agent::Deck> fresh = findDeck(published.decks(), openDeckID());
        if (!fresh) {
            openDeckID.set(std::nullopt);
        } else if (const std::optional<std::int64_t> shown = published.lastShownSlide()) {
            const auto count = static_cast<std::int64_t>(fresh->slides.size());
            // The index is forgotten when it is out of range or its slide has moved. With three
            // slides, 0 to 2 are valid and a remembered 3 is cleared.
            if (*shown < 0 || *shown >= count || agent::Workspace::slideMoved(*shown, before, fresh)) {
                published.lastShownSlide.set(std::nullopt);
            }
        }
    }

    const std::optional<agent::SlideOnCamera> slide = slideShown();
    published.slide.set(slide);
    publishSlideLayout();
    // A slide on camera decides which deck is open, even if another one was open before.
    if (slide && openDeckID() != slide->deck) {
        openDeckID.set(slide->deck);
    }
    published.onCamera.set(workspace_.onCamera(published.cues()));
    refreshAvailableSnapshots();
    clearSuggestionLeftCamera();
    reportNewCues();
    reportVisibility();
    reportNewDecks();
}

// Writes the overlay page from the current state. Success clears lastError, whoever set it, so a
// caller with a message to keep must set it again afterwards. When the page folder belongs to
// another overlay, lastError stays as it is and onComposed is not called.
void AgentSession::compose() {
    // Another overlay owns the page folder (scripts/run-cues): its cards stay.
    if (!overlay::OverlayPageLock::mayWrite(composer_.directory())) {
        return;
    }
    std::optional<std::vector<agent::OverlayComposer::Extra>> only;
    if (published.testCard()) {
        only = agent::CallCheck::cards();
    }
    try {
        composer_.compose(upcoming(), only, callAppHolds_);
    } catch (...) {
        const std::string error = described(std::current_exception());
        published.lastError.set("Could not update the overlay: " + error);
        log("AgentSession: compose failed: " + error);
        return;
    }
    published.lastError.set(std::nullopt);
    refreshSetAside();
    if (onComposed) {
        onComposed();
    }
}

void AgentSession::refreshSetAside() {
    std::set<std::string> ids = composer_.setAside();
    if (ids != published.setAside()) {
        published.setAside.set(std::move(ids));
    }
}

// For changes made on this side. compose catches its own failures, so localChanged runs even when
// the page could not be written.
void AgentSession::refreshComposeSync() {
    refresh();
    compose();
    localChanged();
}

void AgentSession::showTestCard(bool on) {
    if (published.testCard() == on) {
        return;
    }
    published.testCard.set(on);
    compose();
}

// Brings card moves from the overlay's layout file into the workspace and records each as a user
// event with its own undo token. notify says whether to refresh, compose and sync here; start
// passes false and does the first two itself.
void AgentSession::absorbOverlayLayout(bool notify) {
    if (!overlay::OverlayPageLock::mayWrite(composer_.directory())) {
        return;
    }
    const std::vector<agent::OverlayLayoutSync::Move> moves = agent::OverlayLayoutSync::absorb(
        composer_.directory() / agent::OverlayLayoutSync::fileName, workspace_);
    for (const agent::OverlayLayoutSync::Move& move : moves) {
        recordUserEvent("Moved " + move.name, move.id, move.undo);
    }
    // Without a move nothing is composed, so a change in the watched folder that moves no card
    // ends here.
    if (!moves.empty() && notify) {
        refreshComposeSync();
    }
}

// Puts off the refresh by 300 ms through externalChangeTask_, which stop cancels. If the chat is
// busy when the timer fires, this change causes no refresh.
void AgentSession::watchWorkspace() {
    std::weak_ptr<Anchor> anchor = anchor_;
    externalChangeTask_ = platform::MainTimer::after(
        workspaceQuiet,
        [anchor] {
            const std::shared_ptr<Anchor> strong = anchor.lock();
            if (strong && !strong->self->chat_.isBusy()) {
                strong->self->refreshComposeSync();
            }
        },
        *clock_);
}

// As with the workspace, but after 80 ms and without asking whether the chat is busy.
void AgentSession::watchOverlayLayout() {
    std::weak_ptr<Anchor> anchor = anchor_;
    layoutChangeTask_ = platform::MainTimer::after(
        layoutQuiet,
        [anchor] {
            if (const std::shared_ptr<Anchor> strong = anchor.lock()) {
                strong->self->absorbOverlayLayout(true);
            }
        },
        *clock_);
}

// Takes changes that are already in the workspace, records them as remote events and publishes the
// result.
void AgentSession::applySynced(const std::vector<agent::SyncChange>& changes) {
    for (const agent::SyncChange& change : changes) {
        if (change.kind == agent::SyncChange::Kind::style) {
            // Must run before refresh: published still holds the old theme while the workspace has
            // the new one. The break keeps it to one report for the whole batch.
            reportBrandChange(published.themeCSS(), workspace_.themeCSS(), Telemetry::BrandPlace::sync);
            break;
        }
    }
    for (const agent::SyncChange& change : changes) {
        recordEvent(change.text(), agent::ConversationEntry::Source::remote, change.cueID, change.deckID,
                    change.undo);
    }
    // One notice for the batch, showing the last event. The check also matters because back() on
    // an empty list is undefined.
    if (!changes.empty()) {
        showNotice(published.entries().back());
    }
    // Adds the cues to the known ids before refresh runs reportNewCues.
    if (knownCueIDs_) {
        for (const agent::CueRecord& cue : workspace_.cues()) {
            knownCueIDs_->insert(cue.id);
        }
    }
    refresh();
    compose();
}

// Resets the live cues that have progress, each with its own undo token and event. For a cue named
// Agenda and the reason "for this call", the event reads "Agenda: reset for this call". A cue that
// fails is skipped and the others go on; the page is composed once at the end, and only if
// something was reset.
void AgentSession::resetLiveCues(const std::string& reason) {
    bool any = false;
    for (const agent::CueRecord& cue : workspace_.cues()) {
        if (!cue.isLive() || !workspace_.cueHasProgress(cue.id)) {
            continue;
        }
        agent::UndoToken token;
        try {
            token = workspace_.snapshotCue(cue.id);
            workspace_.resetCueData(cue.id);
        } catch (...) {
            published.lastError.set(described(std::current_exception()));
            continue;
        }
        recordAppEvent(cue.name + ": reset " + reason, cue.id, token);
        showNotice(published.entries().back());
        any = true;
    }
    if (any) {
        refreshComposeSync();
    }
}

// Writes the state only when the flag changes. A failed write is swallowed and does not reach
// lastError.
void AgentSession::setCallOpen(bool open) {
    agent::Workspace::State state = workspace_.state();
    if (state.callOpen == open) {
        return;
    }
    state.callOpen = open;
    try {
        workspace_.writeState(state);
    } catch (...) {
    }
}

// Clears what the previous call left behind: live cue progress, the remembered transcript,
// dismissed cards and the suggestion. live_ is reset in any case but prepared only when the app
// listens.
void AgentSession::callStarted(bool listening) {
    chat_.markCall(std::string(agent::ConversationEntry::callStarted));
    resetLiveCues("for this call");
    setCallOpen(true);
    overTranscript_.reset();
    live_.reset();
    if (listening) {
        live_.prepare();
    }
    dismissedCards_.clear();
    clearSuggestion();
    published.entries.set(log_.entries());
}

// Marks the end in the chat but leaves callOpen, the live cues and the call's slide as they are;
// callOver deals with those.
void AgentSession::callEnded() {
    chat_.markCall(std::string(agent::ConversationEntry::callEnded));
    published.entries.set(log_.entries());
    if (callAppHolds_) {
        slideAfterCall_.released(workspace_.slide());
    }
    // A card shown from the chip stays until it leaves the camera.
    if (!published.suggestion() || !published.suggestion()->shown) {
        clearSuggestion();
    }
}

// Full cleanup after a call, also run by start for one that was left open.
void AgentSession::callOver() {
    // transcript may be unset and may return no store; the id is remembered only when there is
    // one.
    if (transcript) {
        if (const std::shared_ptr<agent::TranscriptStore> store = transcript()) {
            overTranscript_ = store->id();
        }
    }
    live_.reset();
    dismissedCards_.clear();
    clearSuggestion();
    resetLiveCues("after the call");
    takeCallsSlideOff();
    // Comes last, so if the app ends halfway through the cleanup, the flag is still set and the
    // next start runs it again.
    setCallOpen(false);
}

void AgentSession::setCallAppHolds(bool holds) {
    if (holds == callAppHolds_) {
        return;
    }
    callAppHolds_ = holds;
    if (holds) {
        slideAfterCall_.forget();
    } else {
        slideAfterCall_.released(workspace_.slide());
    }
    // compose takes callAppHolds_ as an argument, so the page has to be written again whenever it
    // changes.
    compose();
}

}  // namespace dorediz::session
