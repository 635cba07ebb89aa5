/*
 * Publishes reduced copies of offered frames in two stages. noteFrame() runs on the caller's
 * thread and decides under lock_ whether a request check, a heartbeat or a capture is due; the
 * serial queue then does the channel and pixel work, so the channel and staging buffer need no
 * lock. publishing_ links the stages: noteFrame() sets it and the end of capture() clears it.
 */
#include "DoredizCore/Channels/OverlayMonitorWriter.h"

#include <cstring>

#include "DoredizCore/Channels/OverlayMonitor.h"

namespace dorediz::core {

namespace {

using Clock = platform::Clock;
// A new or withdrawn request can go unnoticed for about this long, and is noticed only when a
// frame arrives.
constexpr Clock::Duration requestCheckInterval = std::chrono::seconds(3);
constexpr Clock::Duration heartbeatInterval = std::chrono::seconds(1);

bool due(const std::optional<Clock::TimePoint>& last, Clock::TimePoint now,
         Clock::Duration interval) {
    // An empty time means it has not happened yet, so the first call is due at once.
    return !last || now - *last >= interval;
}

}  // namespace

OverlayMonitorWriter::OverlayMonitorWriter(std::filesystem::path directoryURL,
                                           platform::Clock& clock)
    : directoryURL_(std::move(directoryURL)),
      channelURL_(OverlayMonitor::channelURL(directoryURL_)),
      clock_(clock),
      log_("com.revudizer.dorediz.Extension", "camera"),
      queue_("com.revudizer.dorediz.overlay-monitor", platform::QueuePriority::utility, clock) {}

OverlayMonitorWriter::~OverlayMonitorWriter() {
    queue_.shutdown(platform::SerialQueue::Shutdown::drain);
}

void OverlayMonitorWriter::waitForPendingWork() {
    (void)queue_.sync([] {});
}

void OverlayMonitorWriter::noteFrame(const PixelBufferRef& frame) {
    if (!frame) {
        return;
    }
    // Uptime spaces the work; wall time is only passed on as the heartbeat stamp.
    const Clock::TimePoint t = clock_.uptime();
    const Clock::WallTime wall = clock_.now();
    std::optional<bool> checkRequested;
    enum class Work { none, heartbeat, capture } work = Work::none;
    {
        std::lock_guard lock(lock_);
        if (due(lastRequestCheck_, t, requestCheckInterval)) {
            lastRequestCheck_ = t;
            const auto seconds = OverlayMonitor::requestedInterval(directoryURL_);
            interval_.reset();
            if (seconds) {
                // parseRequest() accepts any positive finite number, so 1e300 is cut to one day
                // here to keep the conversion to clock ticks in range.
                interval_ = std::chrono::duration_cast<Clock::Duration>(
                    std::chrono::duration<double>(std::min(*seconds, 86400.0)));
            }
            checkRequested = interval_.has_value();
        }
        if (interval_) {
            // With a 50 ms interval and frames at 0, 33 and 66 ms, the first and third are
            // captured if the first is finished by then. A frame that comes during a capture is
            // skipped, not queued, and leaves lastCapture_ alone, so the next frame after it can
            // be taken.
            if (publishing_ || !due(lastCapture_, t, *interval_)) {
                if (due(lastHeartbeat_, t, heartbeatInterval)) {
                    lastHeartbeat_ = t;
                    work = Work::heartbeat;
                }
            } else {
                lastCapture_ = t;
                lastHeartbeat_ = t;
                publishing_ = true;
                work = Work::capture;
            }
        }
    }
    // Queued ahead of any capture from the same frame, so an outdated channel is dropped before
    // that capture needs one.
    if (checkRequested) {
        queue_.async([this, requested = *checkRequested] { checkChannel(requested); });
    }
    if (work == Work::heartbeat) {
        queue_.async([this, wall] { heartbeat(wall); });
    } else if (work == Work::capture) {
        // If the queue refuses the job, capture() never runs to clear the flag, and no later frame
        // would be captured.
        if (!queue_.async([this, frame, wall] { capture(frame, wall); })) {
            std::lock_guard lock(lock_);
            publishing_ = false;
        }
    }
}

void OverlayMonitorWriter::checkChannel(bool requested) {
    if (!channel_) {
        return;  // the next capture opens one
    }
    channel::FileIdentity current;
    // A request withdrawn and renewed between two checks still leaves the old file deleted.
    // Comparing identities catches this; otherwise frames would go on into a file that the path no
    // longer names.
    const bool same = requested && channelIdentity_ && channel::identityOf(channelURL_, current) &&
                      current == *channelIdentity_;
    if (!same) {
        // Dropping never deletes the file: the app does that when it withdraws its request.
        channel_.reset();
        channelIdentity_.reset();
    }
}

void OverlayMonitorWriter::heartbeat(platform::Clock::WallTime at) {
    if (channel_) {
        channel_->heartbeat(at);
    }
}

bool OverlayMonitorWriter::ensureChannel(int width, int height) {
    if (channel_ && channel_->width() == width && channel_->height() == height) {
        return true;
    }
    // A frame size change also lands here. If opening fails, channel_ stays empty and the next
    // capture tries again, with only the first of a run of failures logged.
    channel_.reset();
    channelIdentity_.reset();
    try {
        channel_ = std::make_unique<OverlayFrameWriter>(channelURL_, width, height, 1000, clock_);
    } catch (const std::system_error& error) {
        if (!loggedFailure_) {
            log_.error("monitor channel {} unavailable: {}", channelURL_.string(), error.what());
            loggedFailure_ = true;
        }
        return false;
    }
    loggedFailure_ = false;
    channelIdentity_ = channel_->fileIdentity();
    return true;
}

bool OverlayMonitorWriter::render(const PixelBuffer& frame) {
    PixelBuffer& out = *staging_;
    if (frame.width() == out.width() && frame.height() == out.height()) {
        // Copied row by row because the two buffers may differ in bytes per row.
        for (int y = 0; y < out.height(); ++y) {
            std::memcpy(out.row(y), frame.row(y), static_cast<std::size_t>(out.width()) * 4);
        }
    } else {
        // Each axis has its own factor because stillSize() rounds the sides separately: 1366x768
        // to 480x270 gives about 0.3514 and 0.3516.
        const ResampleMapping mapping{static_cast<double>(out.width()) / frame.width(),
                                      static_cast<double>(out.height()) / frame.height(), 0, 0};
        if (!resampler_.resample(frame, out, mapping, {0, 0, out.width(), out.height()})) {
            return false;  // the staging buffer still holds an older frame: publish nothing
        }
    }
    // Over opaque black: premultiplied colour stays as it is, alpha becomes 255.
    for (int y = 0; y < out.height(); ++y) {
        std::uint32_t* row = out.pixelRow(y);
        for (int x = 0; x < out.width(); ++x) {
            row[x] |= 0xFF000000u;
        }
    }
    return true;
}

void OverlayMonitorWriter::capture(const PixelBufferRef& frame, platform::Clock::WallTime at) {
    // Clears publishing_ on every way out, early returns included.
    struct Done {
        OverlayMonitorWriter& writer;
        ~Done() {
            std::lock_guard lock(writer.lock_);
            writer.publishing_ = false;
        }
    } done{*this};

    const auto [width, height] = OverlayMonitor::stillSize(frame->width(), frame->height());
    if (!ensureChannel(width, height)) {
        return;
    }
    // Reused from one capture to the next and replaced only when the size changes.
    if (!staging_ || staging_->width() != width || staging_->height() != height) {
        staging_ = PixelBuffer::create(width, height);
        if (!staging_) {
            return;
        }
    }
    if (!render(*frame)) {
        return;
    }
    channel_->publish(staging_->data(), staging_->bytesPerRow());
    channel_->heartbeat(at);
}

}  // namespace dorediz::core
