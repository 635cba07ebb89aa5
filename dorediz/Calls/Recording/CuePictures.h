#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "DoredizCore/Channels/OverlayFrameReader.h"
#include "platform/system/Clock.h"
#include "platform/system/SerialQueue.h"

namespace dorediz::agent {
class CallRecord;
}

namespace dorediz::calls {

// Takes a picture of what the overlay frame channel shows and hands it to a call record as
// "shown/NNNN.png". The work runs on a queue of its own, so the main thread never encodes.
class CuePictures {
  public:
    static constexpr const char* queueLabel = "com.revudizer.dorediz.call-pictures";

    explicit CuePictures(std::filesystem::path channel, platform::Clock& clock = platform::Clock::system());
    ~CuePictures();

    // Returns at once; the picture of `state` goes to `record` when the channel has a live
    // frame, else the audio log says so.
    void take(const std::string& state, std::shared_ptr<agent::CallRecord> record);
    // Waits for the pictures asked for so far.
    void flush();

  private:
    platform::Clock& clock_;
    core::OverlayFrameReader reader_;
    // Last: drained before the reader goes.
    platform::SerialQueue queue_;
};

}  // namespace dorediz::calls
