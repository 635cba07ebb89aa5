/*
 * Checks the generated chime and the verdict drawn from captured audio, using computed signals
 * instead of a sound device. The chime tests look at length, level and pitch. The evidence tests
 * pass samples through observe and cycle, which gather a peak, a number of loud samples and a
 * number of cycles, and CallAudioOutcome::from turns those counters into heard, silent or
 * inconclusive.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "DoredizCore/Calls/CallAudioCheck.h"

namespace dorediz::core {
namespace {

// Strength of a frequency in a stretch of samples (one Goertzel bin).
double power(std::span<const float> samples, double frequency, double rate) {
    // Turns the frequency into radians per sample. The result is a squared magnitude that grows
    // with the length of the stretch, so only ratios within the same stretch mean anything.
    const double w = 2 * std::numbers::pi * frequency / rate;
    const double c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (float x : samples) {
        const double s0 = x + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

TEST(CallAudioChime, LengthsAndShape) {
    struct Case {
        double rate;
        std::size_t count;
        std::size_t half;
    };
    // Both lengths fit 0.45 seconds: 48000 × 0.45 = 21600 and 44100 × 0.45 = 19845. The odd length
    // halves to 9922, rounded down, which leaves the second tone one sample longer.
    for (const Case c : {Case{48000, 21600, 10800}, Case{44100, 19845, 9922}}) {
        const auto chime = CallAudioChime::samples(c.rate);
        ASSERT_EQ(chime.size(), c.count) << c.rate;
        EXPECT_EQ(chime[0], 0.0f);
        // Each tone starts from zero, so there is no jump at the start or at the change of pitch.
        EXPECT_EQ(chime[c.half], 0.0f);
        float largest = 0;
        for (float s : chime) {
            largest = std::max(largest, std::fabs(s));
        }
        EXPECT_LE(largest, CallAudioChime::amplitude);
        EXPECT_GT(largest, 0.07f);

        // 660 Hz then 880 Hz, each clearly dominating its own half.
        const std::span<const float> first(chime.data(), c.half);
        const std::span<const float> second(chime.data() + c.half, c.count - c.half);
        // A hundredfold power ratio is a tenfold ratio in amplitude.
        EXPECT_GT(power(first, 660, c.rate), 100 * power(first, 880, c.rate));
        EXPECT_GT(power(second, 880, c.rate), 100 * power(second, 660, c.rate));
    }
    // At a rate of 4, 0.45 seconds is 1.8 samples, too short for one sample per tone, so the
    // result is empty. Zero, negative and NaN rates are empty too. A rate of 5 gives 2.25, hence
    // the 2 samples below.
    for (double rate : {4.0, 0.0, -48000.0, std::nan("")}) {
        EXPECT_TRUE(CallAudioChime::samples(rate).empty()) << rate;
    }
    EXPECT_EQ(CallAudioChime::samples(5).size(), 2u);
}

TEST(CallAudioChime, SecondToneKeepsTheAbsolutePhase) {
    const double rate = 48000;
    const auto chime = CallAudioChime::samples(rate);
    const std::size_t i = 10800 + 5400;  // middle of the second tone: envelope 1
    const double expected = std::sin(2 * std::numbers::pi * 880 * double(i) / rate);
    EXPECT_NEAR(chime[i], static_cast<float>(expected) * 0.08f, 1e-6);
}

TEST(CallAudioEvidence, ThresholdOnSamples) {
    CallAudioEvidence evidence;
    evidence.observe({});
    // An empty buffer changes nothing, so it cannot count as sound or as silence.
    EXPECT_EQ(evidence, CallAudioEvidence{});

    const std::vector<float> quiet(64, 0.00009f);
    evidence.observe(quiet);
    EXPECT_FALSE(evidence.heard());
    // The peak is kept even below the threshold, while the loud count stays untouched.
    EXPECT_EQ(evidence.peak, 0.00009f);

    // Exactly on the threshold counts as loud, and 64 such samples are enough to be heard. The 64
    // quiet ones before add nothing, so the total is 64.
    std::vector<float> loud(64, 0.0001f);
    loud[3] = -0.0001f;  // magnitude counts
    evidence.observe(loud);
    EXPECT_TRUE(evidence.heard());
    EXPECT_EQ(evidence.loudSamples, 64);
}

// Feeds a signal the way a tap would, with one cycle per buffer and a shorter last one: 21600
// samples make 42 buffers of 512 and one of 96. The cycles matter for silence, which would
// otherwise be inconclusive.
CallAudioEvidence tapped(const std::vector<float>& signal, std::size_t bufferFrames = 512) {
    CallAudioEvidence evidence;
    for (std::size_t at = 0; at < signal.size(); at += bufferFrames) {
        evidence.cycle();
        evidence.observe(
            std::span<const float>(signal).subspan(at, std::min(bufferFrames, signal.size() - at)));
    }
    return evidence;
}

TEST(CallAudioEvidence, OutcomeOnGeneratedAudio) {
    const double rate = 48000;
    // The chime as the tap delivers it, even when heavily attenuated on the way.
    auto chime = CallAudioChime::samples(rate);
    EXPECT_EQ(CallAudioOutcome::from(tapped(chime)).kind, CallAudioOutcome::Kind::heard);
    for (float& s : chime) {
        // Brings the 0.08 peak down to about 0.0008, still eight times the 0.0001 threshold.
        s *= 0.01f;
    }
    EXPECT_EQ(CallAudioOutcome::from(tapped(chime)).kind, CallAudioOutcome::Kind::heard);

    // Digital silence and dither-level noise (well under the threshold) stay silent.
    const std::vector<float> silence(21600, 0.0f);
    EXPECT_EQ(CallAudioOutcome::from(tapped(silence)).kind, CallAudioOutcome::Kind::silent);
    // A fixed seed makes the noise repeat from run to run. Its spread of 0.00001 puts the
    // threshold ten standard deviations away.
    std::mt19937 random(7);
    std::normal_distribution<float> dither(0.0f, 0.00001f);
    std::vector<float> hiss(21600);
    for (float& s : hiss) {
        s = dither(random);
    }
    const auto hissEvidence = tapped(hiss);
    EXPECT_EQ(CallAudioOutcome::from(hissEvidence).kind, CallAudioOutcome::Kind::silent);
    EXPECT_LT(hissEvidence.peak, CallAudioEvidence::threshold);

    // Audible noise counts as sound.
    std::normal_distribution<float> noise(0.0f, 0.01f);
    std::vector<float> room(4800);
    for (float& s : room) {
        s = noise(random);
    }
    EXPECT_EQ(CallAudioOutcome::from(tapped(room)).kind, CallAudioOutcome::Kind::heard);
}

// Loud samples decide first: 64 are heard even with no cycles, while 63 with cycles are silent.
// Only when both are zero is the result inconclusive.
TEST(CallAudioOutcome, FromCounters) {
    CallAudioEvidence evidence;
    evidence.loudSamples = 63;
    evidence.cycles = 10;
    EXPECT_EQ(CallAudioOutcome::from(evidence).kind, CallAudioOutcome::Kind::silent);
    evidence.loudSamples = 64;
    evidence.cycles = 0;
    EXPECT_EQ(CallAudioOutcome::from(evidence).kind, CallAudioOutcome::Kind::heard);
    EXPECT_EQ(CallAudioOutcome::from(CallAudioEvidence{}),
              CallAudioOutcome::inconclusive("The audio check never started running."));
    // The code given to tapRefused takes part in equality, so two different refusals stay
    // distinguishable.
    EXPECT_NE(CallAudioOutcome::tapRefused(-1), CallAudioOutcome::tapRefused(2));
}

}  // namespace
}  // namespace dorediz::core
