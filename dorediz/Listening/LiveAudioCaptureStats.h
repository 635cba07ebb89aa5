#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/system/Clock.h"

namespace dorediz::listening {

// What every audio source reports through onStats.
struct LiveAudioCaptureStats {
    bool separated = false;     // the tap has been heard: mic and call audio arrive apart
    double sampleRate = 0;      // the rate before conversion; 0 until the first graph runs
    std::vector<float> levels;  // RMS per input stream, microphone first, the tap last
    int callbacks = 0;          // input callbacks handled since start
    double secondsWritten = 0;  // 16 kHz audio queued for "audio.pcm", padding included
    std::string label;          // "mic + system", "mic only", empty before the first graph
    std::optional<platform::Clock::WallTime> lastBufferAt;
    int dropped = 0;           // callbacks discarded because the write backlog was full
    double paddedSeconds = 0;  // silence inserted over outages
    bool operator==(const LiveAudioCaptureStats&) const = default;
};

}  // namespace dorediz::listening
