#pragma once

// The short label the folded pill (and the widget's status group) shows when something needs
// the user's eye: listening trouble, cues unavailable or hidden, or a live cue on camera
// with listening off.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DoredizAgent/Cues/CueRecord.h"
#include "dorediz/Listening/ListeningSession.h"

namespace dorediz::model {
class AppModel;
}
namespace dorediz::session {
class AgentSession;
}

namespace dorediz::widget {

struct AttentionFacts {
    listening::ListeningSession::Status listening;
    bool cuesStopped = false;   // the overlay host gave up
    bool overlayEnabled = true;
    bool cameraActive = false;  // a call application uses the camera
    bool liveCueOnCamera = false;

    static AttentionFacts of(model::AppModel& model, session::AgentSession& agent);
    // Whether some live cue is among those on camera.
    static bool liveOnCamera(const std::vector<agent::CueRecord>& cues, const std::set<std::string>& onCamera);
};

// The first rule that applies, or none.
std::optional<std::string> attentionLabel(const AttentionFacts& facts);

}  // namespace dorediz::widget
