#pragma once

#include <functional>
#include <string>

#include "dorediz/Listening/AudioBuffer.h"
#include "dorediz/Listening/LiveTranscriberResult.h"
#include "platform/runtime/Task.h"

namespace dorediz::listening {

// A transcriber of one channel. The owner sets the handlers before start(), feeds only after
// start() returned, and calls finish() at most once.
class LiveTranscribing {
  public:
    virtual ~LiveTranscribing() = default;

    // Connects or prepares; returns when audio is accepted, throws when it cannot be.
    virtual platform::Task<void> start() = 0;
    // Takes pcmFormat audio in order and returns at once. Called on the main thread (held audio
    // and silence) and on the source's queue (live audio).
    virtual void feed(const AudioBufferPtr& buffer) = 0;
    // Ends the stream, lets the last results arrive and closes.
    virtual platform::Task<void> finish() = 0;

    // Every partial and final result, on the main thread.
    std::function<void(const LiveTranscriberResult&)> onResult;
    // A user-readable text when the transcriber meets an error, on the main thread.
    std::function<void(const std::string&)> onError;
};

}  // namespace dorediz::listening
