#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "DoredizCore/Imaging/PixelBuffer.h"
#include "DoredizCore/Imaging/PixelBufferPool.h"
#include "DoredizCore/Recording/MovieSegment.h"
#include "platform/system/Clock.h"
#include "platform/system/SerialQueue.h"

namespace dorediz::core {

// Records the clean camera picture (after the background effect, before the strip and the
// overlay) while the app holds a call-recording lease: "clean" movie segments in the
// call's video folder inside the calls folder. The frame path only copies each frame into
// a pooled buffer; all file work runs on the recorder's own queue, at most 4 frames are in
// flight, and frames beyond that are dropped and counted in the next segment's sidecar.
// Recording for a call stops after 3 failures or when the disk runs low.
class CleanVideoRecorder {
  public:
    // Free bytes of the volume holding a folder; none when unknown.
    using FreeBytes = std::function<std::optional<std::int64_t>(const std::filesystem::path&)>;
    // Writes one log line.
    using LogLine = std::function<void(std::string_view)>;

    static constexpr double requestCheckInterval = 1.0;  // seconds
    static constexpr int maxFramesInFlight = 4;
    static constexpr double spaceCheckInterval = 30.0;  // seconds
    static constexpr std::int64_t minimumFreeBytes = 5'000'000'000;
    static constexpr int maxFailures = 3;
    // Least time between a failed segment and the next attempt.
    static constexpr double retryInterval = 1.0;  // seconds
    static constexpr std::string_view prefix = "clean";
    static constexpr const char* queueLabel = "com.revudizer.dorediz.clean-video";

    // `directory` is the calls folder (CallRecordingRequest::directoryURL()). `clock` gives
    // the wall time the lease is judged by. An empty `log` writes to the system log.
    explicit CleanVideoRecorder(std::filesystem::path directory,
                                FreeBytes freeBytes = &CleanVideoRecorder::freeBytes,
                                LogLine log = {},
                                platform::Clock& clock = platform::Clock::system(),
                                MovieSegment::Encoding encoding = {});
    // Finishes the open segment and waits for the queue.
    ~CleanVideoRecorder();
    CleanVideoRecorder(const CleanVideoRecorder&) = delete;
    CleanVideoRecorder& operator=(const CleanVideoRecorder&) = delete;

    // One new camera frame, at host uptime `uptime` seconds, from the one thread that
    // composes frames. Returns quickly: copies the frame when it is wanted, queues the rest.
    // A frame that is not `whole` (drawn only where the stream shows it) is never recorded:
    // offered while recording, it counts as dropped.
    void noteFrame(const PixelBuffer& frame, double uptime, bool whole = true);
    // Whether frames are being recorded, as the last request check found.
    bool wantsFrames();
    // The stream stopped: the open segment is finished; the call and its failure count are
    // kept, and the first frame after a restart checks the lease at once.
    void streamStopped();

    // Waits until the work queued so far has run.
    void waitUntilIdle();

    // The default free-space probe: the volume's space available to the user.
    static std::optional<std::int64_t> freeBytes(const std::filesystem::path& folder);

  private:
    void refreshRequest(double uptime);
    void write(const PixelBuffer& copy, double uptime);
    void failed(const std::string& reason, double uptime);
    void finishSegment();
    PixelBufferRef copy(const PixelBuffer& frame);
    void log(const std::string& line) const;

    static constexpr double minusInfinity = -std::numeric_limits<double>::infinity();

    const std::filesystem::path directory_;
    const FreeBytes freeBytes_;
    const LogLine log_;
    platform::Clock& clock_;
    const MovieSegment::Encoding encoding_;

    // Shared between the frame thread and the queue.
    std::mutex mutex_;
    double lastRequestCheck_ = minusInfinity;
    bool wanted_ = false;
    int pending_ = 0;
    std::int64_t dropped_ = 0;

    // The frame thread's own.
    std::unique_ptr<PixelBufferPool> pool_;
    std::optional<std::pair<int, int>> poolSize_;

    // The queue's own.
    std::optional<std::string> call_;
    std::unique_ptr<MovieSegment> segment_;
    int failures_ = 0;
    double nextAttemptAt_ = minusInfinity;
    double lastSpaceCheck_ = minusInfinity;
    long lastNumber_ = 0;

    // Last, so that it stops before the fields its work uses go.
    platform::SerialQueue queue_;
};

}  // namespace dorediz::core
