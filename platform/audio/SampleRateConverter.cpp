/*
 * Resamples one mono float stream with soxr. make() checks both rates, creates the soxr stream and
 * primes it with silence, so an object exists only with a working stream behind it; the object
 * owns that stream and deletes it. process() runs each block through the same filter state, so the
 * blocks of a stream must arrive in order.
 */
#include "platform/audio/SampleRateConverter.h"

#include <soxr.h>

#include <cmath>
#include <vector>

namespace dorediz::platform::audio {

namespace {

// Also keeps toRate / fromRate at 384 or below (384000 / 1000), which bounds the priming buffer in
// make().
bool usableRate(double rate) {
    return std::isfinite(rate) && rate >= SampleRateConverter::lowestRate &&
           rate <= SampleRateConverter::highestRate;
}

}  // namespace

std::unique_ptr<SampleRateConverter> SampleRateConverter::make(double fromRate, double toRate,
                                                               Output output) {
    if (!usableRate(fromRate) || !usableRate(toRate)) {
        return nullptr;
    }
    soxr_io_spec_t io =
        soxr_io_spec(SOXR_FLOAT32_I, output == Output::int16 ? SOXR_INT16_I : SOXR_FLOAT32_I);
    // Repeatable output: the same audio always converts to the same samples.
    io.flags |= SOXR_NO_DITHER;
    // A minimum-phase filter delays the signal less than a linear-phase one.
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, SOXR_MINIMUM_PHASE);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    soxr_t soxr = soxr_create(fromRate, toRate, 1, &error, &io, &quality, &runtime);
    if (error != nullptr || soxr == nullptr) {
        if (soxr != nullptr) {
            soxr_delete(soxr);
        }
        return nullptr;
    }
    // Fill the filter with silence so that the first real block already yields its share of
    // output instead of nothing; the filter's delay stays, as leading silence.
    const std::vector<float> zeros(64, 0.0f);
    // Sized by the rate ratio: 48000 to 16000 gives 64 * 1 + 64 = 128 floats, 16000 to 48000 gives
    // 64 * 3 + 64 = 256.
    std::vector<float> discard(64 * static_cast<std::size_t>(std::ceil(toRate / fromRate)) + 64);
    // Ends at the first output, or after about one second of input.
    for (double fed = 0; fed < fromRate; fed += static_cast<double>(zeros.size())) {
        std::size_t used = 0;
        std::size_t made = 0;
        if (soxr_process(soxr, zeros.data(), zeros.size(), &used, discard.data(),
                         discard.size() / (output == Output::int16 ? 2 : 1), &made) != nullptr) {
            soxr_delete(soxr);
            return nullptr;
        }
        if (made > 0) {
            break;
        }
    }
    return std::unique_ptr<SampleRateConverter>(
        new SampleRateConverter(soxr, fromRate, toRate, output));
}

SampleRateConverter::SampleRateConverter(void* soxr, double fromRate, double toRate, Output output)
    : soxr_(soxr), fromRate_(fromRate), toRate_(toRate), output_(output) {}

SampleRateConverter::~SampleRateConverter() {
    soxr_delete(static_cast<soxr_t>(soxr_));
}

std::optional<std::size_t> SampleRateConverter::process(const float* in, std::size_t frames,
                                                        void* out, std::size_t capacity) {
    std::size_t used = 0;
    std::size_t made = 0;
    // The count of input frames taken is not passed on, so the caller's capacity must hold the
    // whole block's output.
    const soxr_error_t error =
        soxr_process(static_cast<soxr_t>(soxr_), in, frames, &used, out, capacity, &made);
    if (error != nullptr) {
        return std::nullopt;
    }
    return made;
}

}  // namespace dorediz::platform::audio
