#pragma once

#include "dorediz/Listening/AudioBuffer.h"
#include "dorediz/Listening/AudioChannel.h"

namespace dorediz::listening {

// Where a recorded call's audio tracks take their buffers (in trackFormat), one track per
// channel. The call recorder makes one when a call is recorded and hands it to the capture.
class CallAudioTrackSink {
  public:
    virtual ~CallAudioTrackSink() = default;
    // `at`: the buffer's position in seconds on the run's timeline ("audio.pcm"'s).
    virtual void append(const AudioBuffer& buffer, AudioChannel channel, double at) = 0;
    // Ends every track, waiting at most `timeout` seconds.
    virtual void finish(double timeout) = 0;
};

}  // namespace dorediz::listening
