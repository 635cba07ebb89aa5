#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace dorediz::listening {

// The sample layout of a buffer: mono, interleaved, at a rate.
struct AudioFormat {
    enum class Sample { int16, float32 };
    Sample sample = Sample::int16;
    double sampleRate = 16000;
    std::uint32_t channels = 1;
    bool operator==(const AudioFormat&) const = default;
};

// What listening hands around: signed 16-bit mono samples at 16,000 frames a second, the format
// of "audio.pcm" and of every transcriber's input.
inline constexpr AudioFormat pcmFormat{AudioFormat::Sample::int16, 16000, 1};
// The call tracks' format: 32-bit float mono at 48 kHz.
inline constexpr AudioFormat trackFormat{AudioFormat::Sample::float32, 48000, 1};

// A block of mono samples with room for `frameCapacity` frames, of which the first `frameLength`
// hold audio. Shared read-only once filled (the same silent block may go to both channels).
class AudioBuffer {
  public:
    AudioBuffer(AudioFormat format, std::size_t frameCapacity);

    const AudioFormat& format() const { return format_; }
    std::size_t frameCapacity() const { return capacity_; }
    std::size_t frameLength() const { return length_; }
    // Clamped to the capacity.
    void setFrameLength(std::size_t frames);

    // Empty spans for the other sample type.
    std::span<std::int16_t> int16Samples();
    std::span<const std::int16_t> int16Samples() const;
    std::span<float> floatSamples();
    std::span<const float> floatSamples() const;
    // The whole capacity, for writers that fill it and then set the length.
    void* storage() {
        return format_.sample == AudioFormat::Sample::int16 ? static_cast<void*>(int16_.data())
                                                            : static_cast<void*>(float_.data());
    }

  private:
    AudioFormat format_;
    std::size_t capacity_;
    std::size_t length_ = 0;
    std::vector<std::int16_t> int16_;
    std::vector<float> float_;
};

using AudioBufferPtr = std::shared_ptr<const AudioBuffer>;

}  // namespace dorediz::listening
