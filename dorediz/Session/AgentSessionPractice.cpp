// The onboarding's practice call and the next call's preparation change cues only through
// these: canned cues, cues shown or hidden with a sentence saying why, the practice agenda's
// moves, and clearing and restoring the camera around the practice. None shows the notice.

#include "DoredizAgent/Calls/AgendaMove.h"
#include "DoredizAgent/Calls/NameTagCue.h"
#include "dorediz/Session/AgentSession.h"

namespace dorediz::session {

namespace {

// Puts cues on and off camera for a practice call and logs each step as the app's. Changes to a
// single cue, such as writing a canned one or moving the agenda, carry an undo token, while the
// sweeps over several cues log one event without a token. clearCameraForPractice returns the ids
// it took off; nothing here stores them, so the caller must keep them for
// restoreCameraAfterPractice. ownOnCamera changes nothing and reads published state only.
constexpr std::int64_t rightEdge = 1860;
constexpr std::int64_t top = 64;

// "1 cue" or "N cues".
std::string counted(std::size_t count) {
    return count == 1 ? std::string("1 cue") : std::to_string(count) + " cues";
}

}  // namespace

// Returns the agenda cue only when it can be moved: it exists, is live, is on camera as of the
// last refresh, and its data can be read as agenda items.
std::optional<agent::CueRecord> AgentSession::practiceAgenda() const {
    const std::string& id = agent::PracticeCues::agenda().id;
    std::optional<agent::CueRecord> cue = workspace_.cue(id);
    if (!cue || !cue->isLive() || !published.onCamera().count(id)) {
        return std::nullopt;
    }
    const std::optional<agent::JSONValue> data = workspace_.cueData(id);
    if (!data || !agent::AgendaMove::items(*data, cue->liveTask)) {
        return std::nullopt;
    }
    return cue;
}

bool AgentSession::writePracticeCue(const agent::PracticeCues::Canned& canned) {
    // Read before the write, after which the cue would exist either way and the event would say
    // "Rewrote" for a new one.
    const bool existed = workspace_.cue(canned.id).has_value();
    // A live cue is placed by its right side: at a width of 400, x is 1860 - 400 = 1460, with y at
    // 64. Other cues get their place from position, which is also given the current agenda, if
    // there is one.
    std::pair<std::int64_t, std::int64_t> at{rightEdge - canned.width, top};
    if (!canned.liveTask) {
        at = agent::PracticeCues::position(canned, practiceAgenda());
    }
    const agent::CueRecord record = canned.record(at.first, at.second, *clock_);
    agent::UndoToken token;
    try {
        // Refused before the snapshot, so a cue the workspace would not take leaves none.
        agent::Workspace::validateCue(record, canned.html, canned.data);
        token = workspace_.snapshotCue(canned.id);
        workspace_.writeCue(record, canned.html, canned.data);
    } catch (...) {
        published.lastError.set(described(std::current_exception()));
        return false;
    }
    recordAppEvent(std::string(existed ? "Rewrote" : "Added") + " " + canned.name + " for the practice call",
                   canned.id, token);
    // The practice source is set only while refresh and its reports run, then goes back to agent.
    writingSource_ = Telemetry::CueSource::practice;
    refreshComposeSync();
    writingSource_ = Telemetry::CueSource::agent;
    return true;
}

void AgentSession::setPracticeCue(const std::string& id, bool onCamera) {
    setByApp(id, onCamera, [onCamera](const std::string& name) {
        return onCamera ? "Showed " + name + " in the practice call"
                        : "Hid " + name + " until it is shown in the practice call";
    });
}

// Returns true only when the move was written. Each false leaves the agenda as it was and logs
// nothing.
bool AgentSession::movePracticeAgenda(const std::vector<std::string>& words, std::int64_t position) {
    const std::optional<agent::CueRecord> agenda = practiceAgenda();
    if (!agenda) {
        return false;
    }
    // practiceAgenda hands back only the record, so data and items are read again and checked
    // again.
    const std::optional<agent::JSONValue> data = workspace_.cueData(agenda->id);
    if (!data) {
        return false;
    }
    const std::optional<std::vector<std::string>> items = agent::AgendaMove::items(*data, agenda->liveTask);
    if (!items) {
        return false;
    }
    // target is worked out against the same items that the event text indexes below.
    const std::int64_t target = agent::AgendaMove::index(words, position, *items);
    const std::optional<agent::JSONValue> moved = agent::AgendaMove::moved(*data, agenda->liveTask, target);
    if (!moved) {
        return false;
    }
    agent::UndoToken token;
    try {
        token = workspace_.snapshotCue(agenda->id);
        workspace_.writeCueProgress(agenda->id, *moved);
    } catch (...) {
        published.lastError.set(described(std::current_exception()));
        return false;
    }
    recordAppEvent(agenda->name + ": now on " + (*items)[static_cast<std::size_t>(target)] + " (practice call)",
                   agenda->id, token);
    refreshComposeSync();
    return true;
}

std::vector<std::string> AgentSession::clearCameraForPractice(const std::set<std::string>& keeping) {
    // The slide goes first, so the camera set read below no longer counts on it. The slide is not
    // part of the returned list.
    if (workspace_.slide()) {
        takeSlideOff();
    }
    const std::vector<agent::CueRecord> cues = workspace_.cues();
    const std::set<std::string> onCamera = workspace_.onCamera(cues);
    std::vector<std::string> taken;
    for (const agent::CueRecord& cue : cues) {
        if (!onCamera.count(cue.id) || keeping.count(cue.id)) {
            continue;
        }
        try {
            // Only cues that really changed are listed; one that throws is left out, so it is
            // neither counted in the event nor returned to the caller.
            if (workspace_.setOnCamera(cue.id, false)) {
                taken.push_back(cue.id);
            }
        } catch (...) {
        }
    }
    if (taken.empty()) {
        return taken;
    }
    // Two cues give "Took 2 cues off camera for the practice call; they come back after it", and
    // one gives "1 cue" with "it comes".
    recordAppEvent("Took " + counted(taken.size()) + " off camera for the practice call; " +
                       (taken.size() == 1 ? "it comes" : "they come") + " back after it",
                   std::nullopt, std::nullopt);
    refreshComposeSync();
    return taken;
}

void AgentSession::restoreCameraAfterPractice(const std::vector<std::string>& ids) {
    std::size_t restored = 0;
    for (const std::string& id : ids) {
        // A cue deleted during the practice is skipped. Only cues whose state changed are counted,
        // and with none there is no event and no refresh.
        if (!workspace_.cue(id)) {
            continue;
        }
        try {
            if (workspace_.setOnCamera(id, true)) {
                ++restored;
            }
        } catch (...) {
        }
    }
    if (restored == 0) {
        return;
    }
    recordAppEvent("Put " + counted(restored) + " back on camera after the practice call", std::nullopt,
                   std::nullopt);
    refreshComposeSync();
}

void AgentSession::putAwayPracticeCues(const std::vector<std::string>& ids) {
    std::vector<std::string> names;
    for (const std::string& id : ids) {
        const std::optional<agent::CueRecord> cue = workspace_.cue(id);
        if (!cue) {
            continue;
        }
        // Progress is reset before the camera check, so a cue that is already hidden is cleared as
        // well.
        if (workspace_.cueHasProgress(id)) {
            try {
                workspace_.resetCueData(id);
            } catch (...) {
            }
        }
        if (!published.onCamera().count(id)) {
            continue;
        }
        try {
            if (workspace_.setOnCamera(id, false)) {
                names.push_back(cue->name);
            }
        } catch (...) {
        }
    }
    if (!names.empty()) {
        std::string listed;
        for (const std::string& name : names) {
            listed += (listed.empty() ? "" : ", ") + name;
        }
        recordAppEvent("Took the practice call\u2019s cues off camera (" + listed + "); they stay in the library",
                       std::nullopt, std::nullopt);
    }
    // Runs even when no cue was hidden, since progress may have been reset above.
    refreshComposeSync();
}

// Tells whether something other than practice material is on camera. The test card rules it out
// first, then a slide settles it; otherwise one on-camera cue is enough, if it is not the name tag
// and its source is not the practice one. A cue without a source counts.
bool AgentSession::ownOnCamera() const {
    if (published.testCard()) {
        return false;
    }
    if (published.slide()) {
        return true;
    }
    const std::set<std::string>& onCamera = published.onCamera();
    for (const agent::CueRecord& cue : published.cues()) {
        if (onCamera.count(cue.id) && cue.id != agent::NameTagCue::id &&
            cue.source != std::optional<std::string>(agent::PracticeCues::source)) {
            return true;
        }
    }
    return false;
}

}  // namespace dorediz::session
