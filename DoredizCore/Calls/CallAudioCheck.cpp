/*
 * Builds the chime for the audio check and turns what the tap delivered into a verdict. Evidence
 * gathers over many buffers through cycle and observe, and the outcome is read from the totals.
 */
#include "DoredizCore/Calls/CallAudioCheck.h"

#include <cmath>
#include <numbers>

namespace dorediz::core {

std::vector<float> CallAudioChime::samples(double sampleRate) {
    // At least two samples means each half gets one or more, so neither division below is by zero.
    // At 44100 Hz the product is 19845, split into 9922 and 9923.
    const double product = sampleRate * duration;
    // A rate from a real output format is positive and finite; anything else gives no chime.
    if (!std::isfinite(product) || product < 2 || product > 1e9) {
        return {};
    }
    const auto count = static_cast<std::int64_t>(product);
    const std::int64_t half = count / 2;
    std::vector<float> out(static_cast<std::size_t>(count));
    constexpr double twoPi = 2 * std::numbers::pi;
    for (std::int64_t i = 0; i < count; ++i) {
        const bool first = i < half;
        const double position =
            first ? static_cast<double>(i) / static_cast<double>(half)
                  : static_cast<double>(i - half) / static_cast<double>(count - half);
        // Rises from 0 to 1 and back within each half, so the jump from 660 to 880 Hz falls where
        // the sound is silent and makes no click.
        const double envelope = 0.5 - 0.5 * std::cos(twoPi * position);
        const double frequency = first ? 660.0 : 880.0;
        const double tone = std::sin(twoPi * frequency * static_cast<double>(i) / sampleRate);
        out[static_cast<std::size_t>(i)] = static_cast<float>(envelope * tone) * amplitude;
    }
    return out;
}

void CallAudioEvidence::observe(std::span<const float> samples) {
    for (float s : samples) {
        const float m = std::fabs(s);
        if (m > peak) {
            peak = m;
        }
        if (m >= threshold) {
            ++loudSamples;
        }
    }
}

CallAudioOutcome CallAudioOutcome::from(const CallAudioEvidence& evidence) {
    if (evidence.heard()) {
        return {Kind::heard, 0, {}};
    }
    // Buffers arrived but held too few loud samples: 63 still count as silent.
    if (evidence.cycles > 0) {
        return {Kind::silent, 0, {}};
    }
    return inconclusive("The audio check never started running.");
}

}  // namespace dorediz::core
