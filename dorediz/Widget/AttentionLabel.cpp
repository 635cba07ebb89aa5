/*
 * Gathers what the app model and the agent session say into one snapshot, then picks at most one
 * short warning from it. The choice reads nothing but the snapshot, so it gives the same answer
 * for the same facts. Its checks run in order of precedence and the first match returns, so moving
 * one changes which trouble wins.
 */
#include "dorediz/Widget/AttentionLabel.h"

#include <algorithm>

#include "dorediz/Model/AppModel.h"
#include "dorediz/Session/AgentSession.h"

namespace dorediz::widget {

using Kind = listening::ListeningSession::Status::Kind;
using Health = core::LiveCaptureHealth::Status;

AttentionFacts AttentionFacts::of(model::AppModel& model, session::AgentSession& agent) {
    AttentionFacts facts;
    facts.listening = model.listening().status();
    facts.cuesStopped = model.cuesStopped().has_value();
    facts.overlayEnabled = model.config().overlayEnabled;
    facts.cameraActive = model.activity().active;
    facts.liveCueOnCamera = liveOnCamera(agent.published.cues(), agent.published.onCamera());
    return facts;
}

bool AttentionFacts::liveOnCamera(const std::vector<agent::CueRecord>& cues, const std::set<std::string>& onCamera) {
    return std::any_of(cues.begin(), cues.end(),
                       [&](const agent::CueRecord& cue) { return cue.isLive() && onCamera.count(cue.id) > 0; });
}

std::optional<std::string> attentionLabel(const AttentionFacts& facts) {
    const listening::ListeningSession::Status& status = facts.listening;
    if (status.kind == Kind::failed) {
        return "Listening failed";
    }
    if (status.kind == Kind::listening && status.health == Health::reconnecting) {
        return "Reconnecting\u2026";
    }
    if (status.kind == Kind::listening && status.health == Health::degraded) {
        return "Mic only";
    }
    if (facts.cuesStopped) {
        return "Cues unavailable";
    }
    // Listening trouble outranks this one: with degraded capture and the overlay off, the answer
    // is "Mic only", not "Cues hidden".
    if (!facts.overlayEnabled) {
        return "Cues hidden";
    }
    // Below this line listening is neither running nor starting, and a call application has the
    // camera.
    if (!facts.cameraActive || status.kind == Kind::listening || status.kind == Kind::starting) {
        return std::nullopt;
    }
    if (status.kind == Kind::idle && facts.liveCueOnCamera) {
        return "Listening off";
    }
    return std::nullopt;
}

}  // namespace dorediz::widget
