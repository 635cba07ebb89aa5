#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "DoredizCore/Channels/OverlayFrameReader.h"
#include "platform/system/Clock.h"
#include "platform/system/SerialQueue.h"

namespace dorediz::core {
class MovieSegment;
class PixelBufferPool;
}  // namespace dorediz::core

namespace dorediz::calls {

// Writes what the call application receives from the camera, reduced (the camera service's
// monitor copy of its output, at most 480 pixels on the longer side), as "feed-N.mov" segments
// in a call's "video" folder. Polls the monitor 15 times a second on its own queue and takes a
// frame only when its sequence number changed.
class CallFeedRecorder {
  public:
    static constexpr const char* queueLabel = "com.revudizer.dorediz.call-feed";
    static constexpr double interval = 1.0 / 15;
    // A segment ends when the monitor shows nothing new for longer than this.
    static constexpr double staleAfter = 3.0;

    // `channel`: the overlay frame channel, beside which the monitor folder lives.
    CallFeedRecorder(std::filesystem::path folder, const std::filesystem::path& channel,
                     platform::Clock& clock = platform::Clock::system());
    ~CallFeedRecorder();
    CallFeedRecorder(const CallFeedRecorder&) = delete;
    CallFeedRecorder& operator=(const CallFeedRecorder&) = delete;

    // Asks the camera service for the monitor and starts polling; a second start does nothing.
    void start();
    // Takes the monitor request back, stops polling and finishes the open segment.
    void stop();
    // Waits for the work queued so far (and so for a poll the clock has fired).
    void flush();

    const std::filesystem::path& monitor() const { return monitor_; }

  private:
    void look();
    void schedule();
    void endSegment();

    const std::filesystem::path folder_;
    const std::filesystem::path monitor_;
    platform::Clock& clock_;
    core::OverlayFrameReader reader_;

    // Queue side.
    bool running_ = false;
    platform::TimerHandle timer_;
    std::unique_ptr<core::MovieSegment> segment_;
    std::unique_ptr<core::PixelBufferPool> pool_;
    std::optional<std::uint32_t> lastSeq_;
    double lastFrameAt_ = 0;
    bool failed_ = false;

    // Last: drained before the state its work touches goes away.
    platform::SerialQueue queue_;
};

}  // namespace dorediz::calls
