#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

namespace dorediz::core {

// Holds a channel's audio while its transcriber is still connecting, within a budget of frames,
// then hands it over in order. Shared between the capture thread (append) and the transcriber
// (attach, pending); share it through a shared_ptr.
//
// The callbacks given to attach run under the backlog's lock, so that a chunk appended during the
// hand-over queues behind the backlog; they must not call back into the backlog.
template <typename Chunk>
class ListeningBacklog {
  public:
    struct Flush {
        std::int64_t frames = 0;
        std::int64_t lost = 0;
        bool operator==(const Flush&) const = default;
    };

    using FrameCount = std::function<std::int64_t(const Chunk&)>;
    using Feed = std::function<void(Chunk)>;
    using Lost = std::function<void(std::int64_t)>;

    ListeningBacklog(std::int64_t capacity, FrameCount frames)
        : capacity_(std::max<std::int64_t>(0, capacity)), frames_(std::move(frames)) {}

    ListeningBacklog(const ListeningBacklog&) = delete;
    ListeningBacklog& operator=(const ListeningBacklog&) = delete;

    std::int64_t capacity() const { return capacity_; }

    void append(Chunk chunk) {
        std::lock_guard lock(mutex_);
        if (sink_) {
            (*sink_)(std::move(chunk));
            return;
        }
        const std::int64_t n = std::max<std::int64_t>(0, frames_(chunk));
        // heldFrames_ never exceeds capacity_, so the subtraction cannot overflow.
        while (n > capacity_ - heldFrames_ && !held_.empty()) {
            const std::int64_t dropped = held_.front().second;
            held_.pop_front();
            heldFrames_ -= dropped;
            lostFrames_ = saturatingAdd(lostFrames_, dropped);
        }
        if (n > capacity_) {
            lostFrames_ = saturatingAdd(lostFrames_, n);
            return;
        }
        held_.emplace_back(std::move(chunk), n);
        heldFrames_ += n;
    }

    // Hands the backlog to the transcriber once; later chunks go straight to feed. A second
    // call does nothing and returns (0, 0).
    Flush attach(const Lost& lost, Feed feed) {
        std::lock_guard lock(mutex_);
        if (sink_)
            return {};
        const Flush before{heldFrames_, lostFrames_};
        if (lostFrames_ > 0 && lost)
            lost(lostFrames_);
        for (auto& [chunk, frames] : held_)
            feed(std::move(chunk));
        held_.clear();
        heldFrames_ = 0;
        lostFrames_ = 0;
        sink_.emplace(std::move(feed));
        return before;
    }

    Flush pending() const {
        std::lock_guard lock(mutex_);
        return {heldFrames_, lostFrames_};
    }

  private:
    static std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
        return a > std::numeric_limits<std::int64_t>::max() - b
                   ? std::numeric_limits<std::int64_t>::max()
                   : a + b;
    }

    const std::int64_t capacity_;
    const FrameCount frames_;
    mutable std::mutex mutex_;
    std::deque<std::pair<Chunk, std::int64_t>> held_;  // oldest first, with its frame count
    std::int64_t heldFrames_ = 0;
    std::int64_t lostFrames_ = 0;
    std::optional<Feed> sink_;
};

}  // namespace dorediz::core
