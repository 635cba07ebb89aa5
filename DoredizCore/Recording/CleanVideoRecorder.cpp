/*
 * Writes incoming frames into movie segments for as long as a call's recording request stands. On
 * the caller's side noteFrame() only decides, copies and queues; the queue's tasks poll the
 * request and use call_, segment_ and the failure state without a lock. mutex_ guards what both
 * sides touch, such as wanted_, pending_ and dropped_. Control flows back through wanted_:
 * refreshRequest() sets it, and noteFrame() reads it to skip the copy. A segment ends when the
 * call or frame size changes, space runs low, an append fails or the stream stops.
 */
#include "DoredizCore/Recording/CleanVideoRecorder.h"

#include <sys/statvfs.h>


#include <fmt/format.h>

#include "DoredizCore/Control/CallRecordingRequest.h"
#include "platform/system/Log.h"

namespace dorediz::core {

namespace {

const platform::Log& recorderLog() {
    static const platform::Log log("com.revudizer.dorediz", "clean-video");
    return log;
}

}  // namespace

CleanVideoRecorder::CleanVideoRecorder(std::filesystem::path directory, FreeBytes freeBytes,
                                       LogLine log, platform::Clock& clock,
                                       MovieSegment::Encoding encoding)
    : directory_(std::move(directory)),
      freeBytes_(std::move(freeBytes)),
      log_(std::move(log)),
      clock_(clock),
      encoding_(std::move(encoding)),
      queue_(queueLabel, platform::QueuePriority::utility) {}

CleanVideoRecorder::~CleanVideoRecorder() {
    // Queued behind any writes still waiting, which the drain then runs, so the last frames reach
    // the segment before it is closed.
    queue_.async([this] { finishSegment(); });
    queue_.shutdown(platform::SerialQueue::Shutdown::drain);
}

bool CleanVideoRecorder::wantsFrames() {
    std::lock_guard lock(mutex_);
    return wanted_;
}

// copy() uses the pool on the caller's thread without the lock, so calls must not overlap.
void CleanVideoRecorder::noteFrame(const PixelBuffer& frame, double uptime, bool whole) {
    {
        // The check is queued under the lock, so this frame is judged by the answer before it.
        std::lock_guard lock(mutex_);
        if (uptime - lastRequestCheck_ >= requestCheckInterval) {
            lastRequestCheck_ = uptime;
            queue_.async([this, uptime] { refreshRequest(uptime); });
        }
        if (!wanted_) {
            return;
        }
        if (!whole || pending_ >= maxFramesInFlight) {
            ++dropped_;
            return;
        }
        // Claims a slot before the copy, which is made outside the lock. The queued task gives it
        // back after writing; when nothing was queued, the branch at the end does, and counts the
        // frame as dropped.
        ++pending_;
    }
    PixelBufferRef copied = copy(frame);
    const bool queued = copied && queue_.async([this, copied, uptime] {
        write(*copied, uptime);
        std::lock_guard lock(mutex_);
        --pending_;
    });
    if (!queued) {
        std::lock_guard lock(mutex_);
        --pending_;
        ++dropped_;
    }
}

void CleanVideoRecorder::streamStopped() {
    queue_.async([this] { finishSegment(); });
    std::lock_guard lock(mutex_);
    // Makes the next frame queue a request check, whatever its uptime.
    lastRequestCheck_ = minusInfinity;
    wanted_ = false;
}

void CleanVideoRecorder::waitUntilIdle() {
    queue_.sync([] {});
}

std::optional<std::int64_t> CleanVideoRecorder::freeBytes(const std::filesystem::path& folder) {
    struct statvfs volume {};
    if (::statvfs(folder.c_str(), &volume) != 0) {
        return std::nullopt;
    }
    // f_bavail counts blocks in units of f_frsize: 1,000 blocks of 4,096 bytes give 4,096,000.
    return static_cast<std::int64_t>(volume.f_bavail) * static_cast<std::int64_t>(volume.f_frsize);
}

void CleanVideoRecorder::refreshRequest(double uptime) {
    const auto current = CallRecordingRequest::current(directory_, clock_.now());
    bool wanted = false;
    // A change, also to or from no call, closes the old segment and gives the new call a full set
    // of attempts, an immediate space check and numbering from 1.
    if (current != call_) {
        finishSegment();
        call_ = current;
        failures_ = 0;
        nextAttemptAt_ = minusInfinity;
        lastSpaceCheck_ = minusInfinity;
        lastNumber_ = 0;
    }
    if (call_ && failures_ < maxFailures) {
        wanted = true;
        if (uptime - lastSpaceCheck_ >= spaceCheckInterval) {
            lastSpaceCheck_ = uptime;
            const auto free = freeBytes_ ? freeBytes_(directory_) : std::nullopt;
            // An unknown amount of free space doesn't stop recording. Too little does, for the
            // rest of this call: failures_ is put at its limit, and only a changed call resets it.
            if (free && *free < minimumFreeBytes) {
                log(fmt::format("Clean video: {} MB free; not recording", *free / 1'000'000));
                finishSegment();
                failures_ = maxFailures;
                wanted = false;
            }
        }
    }
    std::lock_guard lock(mutex_);
    wanted_ = wanted;
}

void CleanVideoRecorder::write(const PixelBuffer& copy, double uptime) {
    if (!call_ || failures_ >= maxFailures) {
        return;
    }
    if (segment_ &&
        (segment_->info().width != copy.width() || segment_->info().height != copy.height())) {
        finishSegment();
    }
    if (!segment_) {
        // After a failure the next segment waits a while: a burst of queued frames must not
        // use up every attempt at once.
        if (uptime < nextAttemptAt_) {
            return;
        }
        const auto folder = CallRecordingRequest::videoDirectory(*call_, directory_);
        std::error_code error;
        // The app makes the folder when it starts recording; we never do, and never follow a
        // link put in its place.
        if (!folder ||
            !std::filesystem::is_directory(std::filesystem::symlink_status(*folder, error))) {
            return;
        }
        try {
            segment_ = std::make_unique<MovieSegment>(*folder, prefix, copy.width(), copy.height(),
                                                      uptime, encoding_, lastNumber_ + 1);
            lastNumber_ = segment_->number();
        } catch (const std::exception& e) {
            failed(std::string("could not open: ") + e.what(), uptime);
            return;
        }
    }
    std::int64_t dropped = 0;
    {
        std::lock_guard lock(mutex_);
        // Drops counted while no segment was open stay in dropped_ until here, so they are charged
        // to the next one that opens.
        dropped = std::exchange(dropped_, 0);
    }
    segment_->noteDropped(dropped);
    if (!segment_->append(copy, uptime)) {
        finishSegment();
        failed("the file stopped taking frames", uptime);
    }
}

void CleanVideoRecorder::failed(const std::string& reason, double uptime) {
    ++failures_;
    nextAttemptAt_ = uptime + retryInterval;
    log(fmt::format("Clean video: {} ({} of {})", reason, failures_, maxFailures));
    // Clears wanted_ at once, so frames stop being copied without waiting for the next request
    // check.
    if (failures_ >= maxFailures) {
        std::lock_guard lock(mutex_);
        wanted_ = false;
    }
}

void CleanVideoRecorder::finishSegment() {
    if (segment_) {
        segment_->finish();
        segment_.reset();
    }
}

PixelBufferRef CleanVideoRecorder::copy(const PixelBuffer& frame) {
    if (frame.pixelFormat() != pixelFormatBGRA) {
        return nullptr;
    }
    const std::pair size{frame.width(), frame.height()};
    if (!pool_ || poolSize_ != size) {
        pool_.reset();
        poolSize_.reset();
        try {
            pool_ = std::make_unique<PixelBufferPool>(size.first, size.second, pixelFormatBGRA, 3);
        } catch (const std::exception&) {
            return nullptr;
        }
        // Set only once the pool exists, so a failed creation is tried again on the next frame.
        poolSize_ = size;
    }
    PixelBufferRef buffer;
    try {
        buffer = pool_->makeBuffer();
    } catch (const std::exception&) {
        return nullptr;
    }
    if (!buffer || !buffer->data() || !frame.data()) {
        return nullptr;
    }
    buffer->copyPixels(frame);
    return buffer;
}

void CleanVideoRecorder::log(const std::string& line) const {
    if (log_) {
        log_(line);
    } else {
        recorderLog().info("{}", line);
    }
}

}  // namespace dorediz::core
