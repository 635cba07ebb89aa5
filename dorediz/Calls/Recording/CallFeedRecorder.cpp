/*
 * Polls the monitor copy of the overlay channel and appends each new frame to a movie segment.
 * start() and stop() send the monitor request on the caller's thread, then hand the state change
 * to a serial queue, which alone touches the timer, segment, pixel pool and flags, so no lock is
 * needed. look() is the loop: it rearms the timer, reads the latest frame, then opens, feeds or
 * closes the segment. A segment ends on a size change, a stale feed, a refused append, stop() or
 * destruction.
 */
#include "dorediz/Calls/Recording/CallFeedRecorder.h"

#include <cstring>
#include <system_error>

#include "DoredizCore/Channels/OverlayMonitor.h"
#include "DoredizCore/Imaging/PixelBufferPool.h"
#include "DoredizCore/Recording/MovieSegment.h"
#include "platform/system/Log.h"

namespace dorediz::calls {

namespace {

const platform::Log& feedLog() {
    static const platform::Log log("com.revudizer.dorediz", "CallFeedRecorder");
    return log;
}

double seconds(platform::Clock::TimePoint uptime) {
    return std::chrono::duration<double>(uptime.time_since_epoch()).count();
}

}  // namespace

CallFeedRecorder::CallFeedRecorder(std::filesystem::path folder, const std::filesystem::path& channel,
                                   platform::Clock& clock)
    : folder_(std::move(folder)),
      monitor_(core::OverlayMonitor::directoryURL(channel)),
      clock_(clock),
      reader_(core::OverlayMonitor::channelURL(monitor_)),
      queue_(queueLabel, platform::QueuePriority::utility, clock) {}

CallFeedRecorder::~CallFeedRecorder() {
    // Blocks queued earlier, such as the one stop() leaves, run before this one, so the segment is
    // finished after their work and before the queue shuts down.
    queue_.sync([this] {
        running_ = false;
        timer_.cancel();
        endSegment();
    });
    queue_.shutdown();
}

void CallFeedRecorder::start() {
    core::OverlayMonitor::setRequested(true, monitor_, interval);
    queue_.async([this] {
        // Without this test a second start would run look() out of turn and replace the pending
        // timer.
        if (running_) {
            return;
        }
        running_ = true;
        look();
    });
}

void CallFeedRecorder::stop() {
    core::OverlayMonitor::setRequested(false, monitor_, 0.05);
    queue_.async([this] {
        running_ = false;
        timer_.cancel();
        endSegment();
    });
}

void CallFeedRecorder::flush() {
    queue_.sync([] {});
}

void CallFeedRecorder::schedule() {
    timer_ = queue_.after(std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(interval)),
                          [this] {
                              if (running_) {
                                  look();
                              }
                          });
}

void CallFeedRecorder::endSegment() {
    if (segment_) {
        segment_->finish();
        segment_.reset();
    }
}

void CallFeedRecorder::look() {
    // Rearmed before anything else, so that none of the early returns below can end the polling.
    schedule();
    const double now = seconds(clock_.uptime());
    std::optional<core::OverlayFrame> frame = reader_.latest(clock_.now());
    if (!frame || (lastSeq_ && frame->seq == *lastSeq_)) {
        // With the last new frame at 100.0, a poll at 103.0 keeps the segment open and the next
        // one, near 103.07, closes it.
        if (segment_ && now - lastFrameAt_ > staleAfter) {
            endSegment();
        }
        return;
    }
    lastSeq_ = frame->seq;
    lastFrameAt_ = now;
    const int width = static_cast<int>(frame->width);
    const int height = static_cast<int>(frame->height);
    if (segment_ && (segment_->info().width != width || segment_->info().height != height)) {
        endSegment();
    }
    std::error_code missing;
    // Frames are dropped until the folder exists. One failed open sets failed_ for the life of
    // this object, so the error is logged once and not at each poll.
    if (!segment_ && !failed_ && std::filesystem::is_directory(folder_, missing)) {
        try {
            segment_ = std::make_unique<core::MovieSegment>(folder_, "feed", width, height, now);
        } catch (const std::exception& error) {
            failed_ = true;
            feedLog().write(platform::LogLevel::error, std::string("CallFeedRecorder: could not open: ") + error.what());
        }
    }
    if (!segment_) {
        return;
    }
    if (!pool_ || pool_->width() != width || pool_->height() != height) {
        pool_ = std::make_unique<core::PixelBufferPool>(width, height, core::pixelFormatBGRA, 2);
    }
    core::PixelBufferRef buffer;
    try {
        buffer = pool_->makeBuffer();
    } catch (const std::exception&) {
        return;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    // Copied row by row because the source stride, bytesPerRow, may be wider than the pixels: a
    // 480 pixel row holds 1920 bytes whatever the stride.
    for (int row = 0; row < height; ++row) {
        std::memcpy(buffer->row(row), frame->data->data() + static_cast<std::size_t>(row) * frame->bytesPerRow,
                    rowBytes);
    }
    if (!segment_->append(*buffer, now)) {
        endSegment();
    }
}

}  // namespace dorediz::calls
