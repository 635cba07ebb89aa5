// The app's direct edits of single cues: each reads the cue, takes its snapshot, changes the
// workspace, records who did it, then refreshes, composes and tells the sync. A failure is
// shown in lastError and writes nothing.

#include "dorediz/Session/AgentSession.h"
#include "platform/system/Uuid.h"

namespace dorediz::session {

namespace {

// Changes single cues on behalf of the user or the app, and takes in picture files. User edits go
// through snapshotted and app edits through setByApp. Both take the undo token before the change
// and finish with refreshComposeSync, which publishes the new workspace state. A compose that
// succeeds clears lastError, so a failing edit returns before that step, or puts its message back
// afterwards with keepFailure.
constexpr std::int64_t duplicateOffset = 40;

}  // namespace

void AgentSession::setVisible(const std::string& id, bool on) {
    const std::optional<agent::CueRecord> cue = workspace_.cue(id);
    // Compares with the published set, which is as old as the last refresh. A request that already
    // holds ends here and leaves no event.
    if (!cue || (published.onCamera().count(id) > 0) == on) {
        return;
    }
    const std::string verb = on ? "Showed" : "Hid";
    // A cue held by the slide skips snapshotted, so its event carries no undo token.
    if (workspace_.slideHolds(id)) {
        // Only for the slide on camera: the next slide decides again, so there is nothing to undo.
        try {
            workspace_.setOnCamera(id, on);
        } catch (...) {
            published.lastError.set(described(std::current_exception()));
            return;
        }
        recordUserEvent(verb + " " + cue->name + " until the next slide", id, std::nullopt);
        refreshComposeSync();
        return;
    }
    snapshotted(id, verb + " " + cue->name, [&] { workspace_.setOnCamera(id, on); });
}

void AgentSession::setNextCallCue(const std::string& id, bool onCamera) {
    setByApp(id, onCamera, [onCamera](const std::string& name) {
        return onCamera ? "Showed " + name + ", to see it before the call"
                        : "Hid " + name + " until it is shown on the call";
    });
}

// The app's counterpart of snapshotted: line turns the cue's name into the sentence for the log,
// and is called only once the change has succeeded.
void AgentSession::setByApp(const std::string& id, bool onCamera,
                            const std::function<std::string(const std::string&)>& line) {
    const std::optional<agent::CueRecord> cue = workspace_.cue(id);
    if (!cue || (published.onCamera().count(id) > 0) == onCamera) {
        return;
    }
    std::optional<agent::UndoToken> token;
    try {
        token = workspace_.snapshotCue(id);
        workspace_.setOnCamera(id, onCamera);
    } catch (...) {
        published.lastError.set(described(std::current_exception()));
        return;
    }
    recordAppEvent(line(cue->name), id, token);
    refreshComposeSync();
}

// The snapshot has to come before change, or the token would hold the new state. The event comes
// last, so a change that throws is not logged as done. change runs before this returns, so callers
// may capture their locals by reference.
void AgentSession::snapshotted(const std::string& id, const std::string& text, const std::function<void()>& change) {
    try {
        const agent::UndoToken token = workspace_.snapshotCue(id);
        change();
        recordUserEvent(text, id, token);
    } catch (...) {
        published.lastError.set(described(std::current_exception()));
        return;
    }
    refreshComposeSync();
}

// Builds a sentence naming the decks that reference the cue, or returns nullopt when none does. A
// deck is named once however many of its slides use the cue. It only reports: deleteCue does not
// consult it.
std::optional<std::string> AgentSession::deleteHeld(const std::string& id) const {
    std::vector<std::string> names;
    for (const agent::Deck& deck : published.decks()) {
        const auto ids = deck.referencedIDs();
        if (std::find(ids.begin(), ids.end(), id) != ids.end()) {
            names.push_back(deck.name);
        }
    }
    if (names.empty()) {
        return std::nullopt;
    }
    std::string text = "On ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            // With three decks A, B and C, i = 1 adds a comma and i = 2 adds "and", which gives
            // "On A, B and C".
            text += i + 1 == names.size() ? " and " : ", ";
        }
        text += names[i];
    }
    return text;
}

void AgentSession::deleteCue(const std::string& id) {
    const std::optional<agent::CueRecord> cue = workspace_.cue(id);
    if (!cue) {
        return;
    }
    // The sentence is built before the call, while the record is at hand, so the event can still
    // name the deleted cue.
    snapshotted(id, "Deleted " + cue->name, [&] { workspace_.deleteCue(id); });
}

// Returns the new cue's id, or nullopt when the cue or its HTML is missing or the write throws.
std::optional<std::string> AgentSession::duplicateCue(const std::string& id) {
    const std::optional<agent::CueRecord> cue = workspace_.cue(id);
    const std::optional<std::string> html = workspace_.cueHTML(id);
    if (!cue || !html) {
        return std::nullopt;
    }
    const std::string copy = workspace_.copyID(id, {});
    // The copy sits 40 lower, or 40 higher when its bottom would pass the canvas, and never above
    // 0. From y = 300 it goes to 340, or to 260 if that does not fit; from y = 20 the upward move
    // gives -20, which becomes 0. An unknown height counts as 0.
    std::int64_t y = cue->y + duplicateOffset;
    if (y + cue->height.value_or(0) > agent::Workspace::canvasHeight) {
        y = std::max<std::int64_t>(0, cue->y - duplicateOffset);
    }
    const platform::Clock::WallTime now = clock_->now();
    agent::CueRecord record(copy, cue->name + " copy", cue->summary, cue->x, y, true, cue->source, cue->liveTask,
                            now, now);
    record.scale = cue->scale;
    // The baseline wins over the current data, which is copied only when there is no baseline.
    std::optional<agent::JSONValue> data = workspace_.cueBaseline(id);
    if (!data) {
        data = workspace_.cueData(id);
    }
    try {
        // The snapshot is taken under the copy's id, before anything is written there, so the
        // token belongs to the new cue and not to the one it came from.
        const agent::UndoToken token = workspace_.snapshotCue(copy);
        workspace_.writeCue(record, agent::Workspace::rescoped(*html, id, copy), data);
        if (cue->width && cue->height) {
            workspace_.recordSize(copy, *cue->width, *cue->height);
        }
        recordUserEvent("Duplicated " + cue->name, copy, token);
    } catch (...) {
        published.lastError.set(described(std::current_exception()));
        return std::nullopt;
    }
    refreshComposeSync();
    return copy;
}

void AgentSession::resetCue(const std::string& id) {
    const std::optional<agent::CueRecord> cue = workspace_.cue(id);
    // Without progress there is nothing to reset, and no event is written.
    if (!cue || !workspace_.cueHasProgress(id)) {
        return;
    }
    snapshotted(id, "Reset " + cue->name, [&] { workspace_.resetCueData(id); });
}

void AgentSession::addPictures(const std::vector<agent::GoogleDownload::Picture>& pictures) {
    std::optional<std::string> failure;
    for (const agent::GoogleDownload::Picture& picture : pictures) {
        // Each picture has its own try, so one that fails does not stop the rest. With several
        // failures the last message is the one kept.
        try {
            workspace_.writeFile(picture.name, picture.data);
        } catch (...) {
            failure = described(std::current_exception());
            published.lastError.set(failure);
        }
    }
    refreshComposeSync();
    keepFailure(failure);
}

// Call it after refreshComposeSync, whose compose may have cleared the message. An error set in
// the meantime, such as one from compose itself, is not overwritten.
void AgentSession::keepFailure(const std::optional<std::string>& failure) {
    if (failure && !published.lastError()) {
        published.lastError.set(failure);
    }
}

void AgentSession::recordAppEvent(const std::string& text, const std::optional<std::string>& cueID,
                                  const std::optional<agent::UndoToken>& undo) {
    recordEvent(text, agent::ConversationEntry::Source::app, cueID, std::nullopt, undo);
}

}  // namespace dorediz::session
