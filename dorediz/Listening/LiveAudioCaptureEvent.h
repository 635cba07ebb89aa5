#pragma once

#include <variant>

#include "DoredizCore/Listening/LiveCaptureHealth.h"

namespace dorediz::listening {

// A health event of an audio source, sent through onHealth.
struct LiveAudioCaptureEvent {
    enum class Kind { stalled, recovered, failed };

    Kind kind = Kind::stalled;
    core::LiveCaptureHealth::StallReason reason = core::LiveCaptureHealth::StallReason::noCallbacks;
    core::LiveCaptureHealth::Recovery recovery;  // recovered only
    int attempts = 0;                            // failed only

    // The first stall of an incident.
    static LiveAudioCaptureEvent stalled(core::LiveCaptureHealth::StallReason reason) {
        return {Kind::stalled, reason, {}, 0};
    }
    // The first audio after a successful rebuild.
    static LiveAudioCaptureEvent recovered(const core::LiveCaptureHealth::Recovery& recovery) {
        return {Kind::recovered, recovery.reason, recovery, 0};
    }
    // Given up, or a write to "audio.pcm" failed (then with 0 attempts).
    static LiveAudioCaptureEvent failed(core::LiveCaptureHealth::StallReason reason, int attempts) {
        return {Kind::failed, reason, {}, attempts};
    }
    bool operator==(const LiveAudioCaptureEvent&) const = default;
};

}  // namespace dorediz::listening
