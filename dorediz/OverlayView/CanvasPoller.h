#pragma once

#include <QImage>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "DoredizCore/Channels/OverlayFrameReader.h"
#include "DoredizCore/Imaging/PixelBufferPool.h"
#include "platform/system/Clock.h"
#include "platform/system/SerialQueue.h"

namespace dorediz::overlayview {

// Reads the overlay frame channel about thirty times a second on a queue of its own and copies
// each new frame, once, into a pooled BGRA buffer. At most one result is on its way to the owner
// at a time: after a result nothing is read until delivered(). Every field but the queue is
// touched only on the queue; start, stop and delivered are queued in the order they are made.
class CanvasPoller {
  public:
    static constexpr const char* queueLabel = "com.revudizer.dorediz.canvas";
    static constexpr std::chrono::milliseconds interval{33};
    static constexpr int poolMinimum = 3;

    struct Result {
        enum class Kind { frame, gone };
        Kind kind = Kind::gone;
        // For a frame: the copy, over a pooled buffer that goes back to the pool when the last
        // copy of the image is dropped, tagged sRGB.
        QImage frame;
    };
    using Callback = std::function<void(Result)>;

    // `url`: the frame channel (default OverlayFrameChannel::defaultURL()); `clock` paces the
    // ticks and dates the reads.
    explicit CanvasPoller(std::optional<std::filesystem::path> url = std::nullopt,
                          platform::Clock& clock = platform::Clock::system());
    ~CanvasPoller();
    CanvasPoller(const CanvasPoller&) = delete;
    CanvasPoller& operator=(const CanvasPoller&) = delete;

    // A new run: the first tick at once, then every 33 ms; `callback` runs on the queue.
    void start(Callback callback);
    void stop();
    // The owner has taken the last result: reading may go on.
    void delivered();
    // Waits until the work queued so far has run (for tests and benchmarks).
    void waitIdle();
    // The queue every poller operation runs on.
    platform::SerialQueue& queue() { return queue_; }

    // One read of the channel, on the queue: the frame when it is new, gone when there is no
    // live frame after one was shown (or at a run's start), else none. A tick is this, paced
    // and held back while a result is in flight.
    std::optional<Result> poll();

  private:
    struct Key {
        std::uint32_t seq = 0;
        std::uint32_t writerPid = 0;
        friend bool operator==(const Key&, const Key&) = default;
    };
    void schedule(std::uint64_t run, Callback callback, platform::Clock::Duration delay);
    void tick(const Callback& callback);
    std::optional<std::pair<Key, QImage>> copy(const core::OverlayFrameGeometry& geometry,
                                               const std::uint8_t* pixels);
    core::PixelBufferRef makeBuffer(int width, int height);

    platform::Clock& clock_;
    core::OverlayFrameReader reader_;
    platform::TimerHandle timer_;
    std::uint64_t run_ = 0;  // the run the timer belongs to; a tick of an older one does nothing
    std::optional<Key> lastKey_;
    bool reportedSinceStart_ = false;
    bool inFlight_ = false;
    std::unique_ptr<core::PixelBufferPool> pool_;
    int poolWidth_ = 0;
    int poolHeight_ = 0;
    // Last, so that it stops (and its thread is joined) before the fields its work touches go.
    platform::SerialQueue queue_;
};

}  // namespace dorediz::overlayview
