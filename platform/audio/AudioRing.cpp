#include "platform/audio/AudioRing.h"

#include <algorithm>
#include <cstring>

namespace dorediz::platform::audio {

AudioRing::AudioRing(std::size_t capacity) : buffer_(std::max<std::size_t>(capacity, 1)) {}

std::size_t AudioRing::write(const float* samples, std::size_t count) {
    const std::uint64_t head = written_.load(std::memory_order_relaxed);
    const std::uint64_t tail = readCount_.load(std::memory_order_acquire);
    const std::size_t room = buffer_.size() - static_cast<std::size_t>(head - tail);
    const std::size_t n = std::min(room, count);
    const std::size_t at = static_cast<std::size_t>(head % buffer_.size());
    const std::size_t first = std::min(n, buffer_.size() - at);
    if (first > 0) {
        std::memcpy(buffer_.data() + at, samples, first * sizeof(float));
    }
    if (n > first) {
        std::memcpy(buffer_.data(), samples + first, (n - first) * sizeof(float));
    }
    written_.store(head + n, std::memory_order_release);
    if (count > n) {
        dropped_.fetch_add(count - n, std::memory_order_relaxed);
    }
    return n;
}

std::size_t AudioRing::read(float* out, std::size_t count) {
    const std::uint64_t tail = readCount_.load(std::memory_order_relaxed);
    const std::uint64_t head = written_.load(std::memory_order_acquire);
    const std::size_t n = std::min(static_cast<std::size_t>(head - tail), count);
    const std::size_t at = static_cast<std::size_t>(tail % buffer_.size());
    const std::size_t first = std::min(n, buffer_.size() - at);
    if (first > 0) {
        std::memcpy(out, buffer_.data() + at, first * sizeof(float));
    }
    if (n > first) {
        std::memcpy(out + first, buffer_.data(), (n - first) * sizeof(float));
    }
    readCount_.store(tail + n, std::memory_order_release);
    return n;
}

std::size_t AudioRing::skip(std::size_t count) {
    const std::uint64_t tail = readCount_.load(std::memory_order_relaxed);
    const std::uint64_t head = written_.load(std::memory_order_acquire);
    const std::size_t n = std::min(static_cast<std::size_t>(head - tail), count);
    readCount_.store(tail + n, std::memory_order_release);
    return n;
}

std::size_t AudioRing::available() const {
    return static_cast<std::size_t>(written_.load(std::memory_order_acquire) -
                                    readCount_.load(std::memory_order_acquire));
}

}  // namespace dorediz::platform::audio
