#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "DoredizCore/Channels/ChannelFile.h"
#include "DoredizCore/Channels/OverlayFrameWriter.h"
#include "DoredizCore/Imaging/PixelBuffer.h"
#include "DoredizCore/Imaging/Resampler.h"
#include "platform/system/Clock.h"
#include "platform/system/Log.h"
#include "platform/system/SerialQueue.h"

namespace dorediz::core {

// The camera service's monitor publisher, one per camera frame source. It looks at the
// app's request at most every 3 s and, while a monitor is requested, publishes a reduced,
// opaque copy of a composed output frame at most every requested interval, with a heartbeat
// at least every second in between. All file and pixel work runs on its own utility queue;
// noteFrame() only takes a short lock, and at most one capture is in flight.
class OverlayMonitorWriter {
  public:
    explicit OverlayMonitorWriter(std::filesystem::path directoryURL,
                                  platform::Clock& clock = platform::Clock::system());
    // Finishes queued work, then closes the channel (the file stays for its readers).
    ~OverlayMonitorWriter();
    OverlayMonitorWriter(const OverlayMonitorWriter&) = delete;
    OverlayMonitorWriter& operator=(const OverlayMonitorWriter&) = delete;

    // Offers a composed output frame; returns at once.
    void noteFrame(const PixelBufferRef& frame);

    // Waits until the work queued so far has run (for orderly hand-overs and tests).
    void waitForPendingWork();

    const std::filesystem::path& directoryURL() const { return directoryURL_; }
    const std::filesystem::path& channelURL() const { return channelURL_; }

  private:
    void checkChannel(bool requested);
    void heartbeat(platform::Clock::WallTime at);
    void capture(const PixelBufferRef& frame, platform::Clock::WallTime at);
    bool ensureChannel(int width, int height);
    // False when the frame could not be scaled; nothing is then published.
    bool render(const PixelBuffer& frame);

    std::filesystem::path directoryURL_;
    std::filesystem::path channelURL_;
    platform::Clock& clock_;
    platform::Log log_;

    // Decisions, under lock_. Times are uptime, so a wall-clock change never stalls them.
    std::mutex lock_;
    std::optional<platform::Clock::TimePoint> lastRequestCheck_;
    std::optional<platform::Clock::Duration> interval_;
    std::optional<platform::Clock::TimePoint> lastCapture_;
    std::optional<platform::Clock::TimePoint> lastHeartbeat_;
    bool publishing_ = false;

    // Queue only.
    std::unique_ptr<OverlayFrameWriter> channel_;
    std::optional<channel::FileIdentity> channelIdentity_;
    Resampler resampler_;
    PixelBufferRef staging_;
    bool loggedFailure_ = false;

    // Last, so that it is joined before the members its work uses go away.
    platform::SerialQueue queue_;
};

}  // namespace dorediz::core
