#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/video/VideoDevice.h"

namespace dorediz::platform::testing {

// Collects what a stream hands over; frames are copied, since they live only for the call.
struct FrameWaiter {
    struct Copy {
        VideoFrame frame;
        std::vector<std::uint8_t> bytes;
    };

    CaptureStream::FrameHandler frames() {
        return [this](const VideoFrame& frame) {
            std::lock_guard lock(mutex);
            received.push_back({frame, {frame.data, frame.data + frame.size}});
            changed.notify_all();
        };
    }
    CaptureStream::EndHandler ends() {
        return [this](const VideoError& error) {
            std::lock_guard lock(mutex);
            ended = error;
            changed.notify_all();
        };
    }
    // Waits for another thread's frames; the limit only guards against a hang.
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10),
                                [&] { return received.size() >= count; });
    }
    bool waitForEnd() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return ended.has_value(); });
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return received.size();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Copy> received;
    std::optional<VideoError> ended;
};

}  // namespace dorediz::platform::testing
