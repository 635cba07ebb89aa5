#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "dorediz/Listening/AudioBuffer.h"
#include "dorediz/Listening/AudioChannel.h"
#include "dorediz/Listening/LiveAudioCaptureEvent.h"
#include "dorediz/Listening/LiveAudioCaptureStats.h"
#include "platform/runtime/Task.h"

namespace dorediz::listening {

// An audio source of a listening run: the live capture or a replay. The owner sets every
// handler before start() and calls stop() at most once, after start() returned or threw.
// Every handler runs on the main thread except onBuffer, which runs on the source's own queue.
class LiveAudioSource {
  public:
    virtual ~LiveAudioSource() = default;

    // A copy of the statistics, repeatedly while the source runs.
    std::function<void(const LiveAudioCaptureStats&)> onStats;
    // Each converted buffer of one channel (pcmFormat). A source without call audio delivers only
    // mic, except the silence that fills an outage, which goes to both channels.
    std::function<void(const AudioBufferPtr&, AudioChannel)> onBuffer;
    // A short note for the user.
    std::function<void(const std::string&)> onNote;
    // Stalls, recoveries and giving up.
    std::function<void(const LiveAudioCaptureEvent&)> onHealth;
    // The name of each step of the source's start-up.
    std::function<void(const std::string&)> onStep;

    // Returns once delivery has begun; a capturing source appends what it writes to the file at
    // `appendingTo`. Throws when the source cannot start.
    virtual platform::Task<void> start(std::filesystem::path appendingTo) = 0;
    // Stops delivery and releases what the source holds.
    virtual void stop() = 0;
};

}  // namespace dorediz::listening
