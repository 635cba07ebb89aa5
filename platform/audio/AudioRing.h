#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace dorediz::platform::audio {

// A single-producer, single-consumer ring of float samples between PipeWire's thread (the
// writer) and the capture queue (the reader). Neither side locks or allocates; what does not fit
// is dropped and counted, so a burst can never grow memory.
class AudioRing {
  public:
    explicit AudioRing(std::size_t capacity);

    // Writer side: copies as many of `count` samples as fit and returns how many that was.
    std::size_t write(const float* samples, std::size_t count);
    // Reader side: moves up to `count` samples out, oldest first, and returns how many.
    std::size_t read(float* out, std::size_t count);
    // Reader side: forgets up to `count` of the oldest samples.
    std::size_t skip(std::size_t count);

    std::size_t available() const;
    std::size_t capacity() const { return buffer_.size(); }
    // Samples refused because the ring was full, since it was made.
    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

  private:
    std::vector<float> buffer_;
    // Monotonic counts; their difference is the fill.
    std::atomic<std::uint64_t> written_{0};
    std::atomic<std::uint64_t> readCount_{0};
    std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace dorediz::platform::audio
