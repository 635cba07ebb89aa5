#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace dorediz::platform::audio {

// One mono stream of float samples resampled at soxr's high quality into 16-bit or float
// samples at another rate. The converter keeps its filter state from one call to the next and
// is never told the stream ended, so consecutive blocks join without clicks; each stream needs
// a converter of its own.
class SampleRateConverter {
  public:
    enum class Output { int16, float32 };

    // Rates a converter accepts; anything outside is a misreported device, not audio.
    static constexpr double lowestRate = 1000;
    static constexpr double highestRate = 384000;

    // None when a rate is out of range or soxr refuses.
    static std::unique_ptr<SampleRateConverter> make(double fromRate, double toRate, Output output);
    ~SampleRateConverter();
    SampleRateConverter(const SampleRateConverter&) = delete;
    SampleRateConverter& operator=(const SampleRateConverter&) = delete;

    // Feeds `frames` samples and writes at most `capacity` output frames to `out` (int16_t or
    // float, as made). The number written, none on a converter error.
    std::optional<std::size_t> process(const float* in, std::size_t frames, void* out,
                                       std::size_t capacity);

    double fromRate() const { return fromRate_; }
    double toRate() const { return toRate_; }
    Output output() const { return output_; }

  private:
    SampleRateConverter(void* soxr, double fromRate, double toRate, Output output);
    void* soxr_;
    double fromRate_;
    double toRate_;
    Output output_;
};

}  // namespace dorediz::platform::audio
