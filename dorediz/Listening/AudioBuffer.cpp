/*
 * Allocates one zero-filled sample vector per buffer, chosen by the format, and leaves the other
 * empty; the accessors use that emptiness to tell which sample type the buffer holds. The spans
 * cover length_ samples, so they stay empty until setFrameLength() is called.
 */
#include "dorediz/Listening/AudioBuffer.h"

#include <algorithm>

namespace dorediz::listening {

AudioBuffer::AudioBuffer(AudioFormat format, std::size_t frameCapacity)
    : format_(format), capacity_(frameCapacity) {
    if (format_.sample == AudioFormat::Sample::int16) {
        int16_.assign(capacity_, 0);
    } else {
        float_.assign(capacity_, 0.0f);
    }
}

void AudioBuffer::setFrameLength(std::size_t frames) {
    // With a capacity of 480, a request for 500 gives 480, so the spans below stay inside the
    // vector.
    length_ = std::min(frames, capacity_);
}

std::span<std::int16_t> AudioBuffer::int16Samples() {
    return int16_.empty() ? std::span<std::int16_t>() : std::span(int16_.data(), length_);
}
std::span<const std::int16_t> AudioBuffer::int16Samples() const {
    return int16_.empty() ? std::span<const std::int16_t>() : std::span(int16_.data(), length_);
}
std::span<float> AudioBuffer::floatSamples() {
    return float_.empty() ? std::span<float>() : std::span(float_.data(), length_);
}
std::span<const float> AudioBuffer::floatSamples() const {
    return float_.empty() ? std::span<const float>() : std::span(float_.data(), length_);
}

}  // namespace dorediz::listening
