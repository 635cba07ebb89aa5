#include "dorediz/OverlayView/CanvasPoller.h"

#include <algorithm>
#include <cstring>

#include "DoredizCore/Channels/OverlayFrameChannel.h"
#include "dorediz/Surfaces/FrameDisplay.h"

namespace dorediz::overlayview {

CanvasPoller::CanvasPoller(std::optional<std::filesystem::path> url, platform::Clock& clock)
    : clock_(clock),
      reader_(url ? std::move(*url) : core::OverlayFrameChannel::defaultURL()),
      queue_(queueLabel, platform::QueuePriority::userInteractive, clock) {}

CanvasPoller::~CanvasPoller() {
    // Nothing queued runs after this; the timer's pending tick is cancelled with the queue.
    queue_.shutdown(platform::SerialQueue::Shutdown::drop);
}

void CanvasPoller::start(Callback callback) {
    queue_.async([this, callback = std::move(callback)]() mutable {
        timer_.cancel();
        const std::uint64_t run = ++run_;
        lastKey_.reset();
        reportedSinceStart_ = false;
        inFlight_ = false;
        schedule(run, std::move(callback), platform::Clock::Duration::zero());
    });
}

void CanvasPoller::stop() {
    queue_.async([this] {
        timer_.cancel();
        timer_ = {};
        ++run_;
        lastKey_.reset();
        pool_.reset();
        poolWidth_ = poolHeight_ = 0;
    });
}

void CanvasPoller::delivered() {
    queue_.async([this] { inFlight_ = false; });
}

void CanvasPoller::waitIdle() {
    queue_.sync([] {});
}

void CanvasPoller::schedule(std::uint64_t run, Callback callback, platform::Clock::Duration delay) {
    timer_ = queue_.after(delay, [this, run, callback = std::move(callback)]() mutable {
        if (run != run_) {
            return;  // a tick of a run that has been stopped or restarted
        }
        // The next tick is due a whole interval after this one began.
        schedule(run, callback, interval);
        tick(callback);
    });
}

void CanvasPoller::tick(const Callback& callback) {
    if (inFlight_) {
        return;
    }
    if (std::optional<Result> result = poll()) {
        inFlight_ = true;
        callback(std::move(*result));
    }
}

std::optional<CanvasPoller::Result> CanvasPoller::poll() {
    auto read = reader_.withLatestPixels(
        clock_.now(), [this](const core::OverlayFrameGeometry& geometry, const std::uint8_t* pixels) {
            return copy(geometry, pixels);
        });
    if (read.isTorn()) {
        return std::nullopt;
    }
    if (read.isNone()) {
        if (!lastKey_ && reportedSinceStart_) {
            return std::nullopt;
        }
        lastKey_.reset();
        reportedSinceStart_ = true;
        return Result{Result::Kind::gone, {}};
    }
    std::optional<std::pair<Key, QImage>>& made = read.value();
    if (!made) {
        return std::nullopt;  // unchanged, or no buffer this time
    }
    lastKey_ = made->first;
    reportedSinceStart_ = true;
    return Result{Result::Kind::frame, std::move(made->second)};
}

std::optional<std::pair<CanvasPoller::Key, QImage>> CanvasPoller::copy(const core::OverlayFrameGeometry& geometry,
                                                                         const std::uint8_t* pixels) {
    const Key key{geometry.seq, geometry.writerPid};
    if (lastKey_ && *lastKey_ == key) {
        return std::nullopt;
    }
    core::PixelBufferRef buffer = makeBuffer(static_cast<int>(geometry.width), static_cast<int>(geometry.height));
    if (!buffer) {
        return std::nullopt;
    }
    const std::size_t source = static_cast<std::size_t>(geometry.bytesPerRow);
    const std::size_t destination = buffer->bytesPerRow();
    const auto rows = static_cast<std::size_t>(geometry.height);
    if (destination == source) {
        std::memcpy(buffer->data(), pixels, rows * source);
    } else {
        const std::size_t row = std::min(source, destination);
        for (std::size_t y = 0; y < rows; ++y) {
            std::memcpy(buffer->data() + y * destination, pixels + y * source, row);
        }
    }
    return std::pair{key, surfaces::FrameDisplay::wrap(std::move(buffer))};
}

core::PixelBufferRef CanvasPoller::makeBuffer(int width, int height) {
    try {
        if (!pool_ || poolWidth_ != width || poolHeight_ != height) {
            pool_.reset();
            poolWidth_ = poolHeight_ = 0;
            pool_ = std::make_unique<core::PixelBufferPool>(width, height, core::pixelFormatBGRA, poolMinimum);
            poolWidth_ = width;
            poolHeight_ = height;
        }
        return pool_->makeBuffer();
    } catch (const std::exception&) {
        return nullptr;  // the next tick tries again
    }
}

}  // namespace dorediz::overlayview
