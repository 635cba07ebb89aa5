/*
 * Checks the audio ring's order and drop counts, the converter's accepted rates and its continuity
 * over many blocks, and the parsing of node names from metadata values. Everything runs on data
 * made in the tests, with no PipeWire daemon or audio device.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio/AudioRing.h"
#include "platform/audio/PipeWireConnection.h"
#include "platform/audio/SampleRateConverter.h"

namespace dorediz::platform::audio {
namespace {

TEST(AudioRing, HandsSamplesOverInOrderAcrossTheWrap) {
    AudioRing ring(8);
    std::vector<float> out(8);
    // 25 samples pass through room for 8, so later rounds must reuse space that earlier reads
    // freed.
    for (int round = 0; round < 5; ++round) {
        // The first sample carries the round number, so data left from an earlier round would
        // show.
        const float in[5] = {1.0f * round, 2, 3, 4, 5};
        ASSERT_EQ(ring.write(in, 5), 5u);
        ASSERT_EQ(ring.read(out.data(), 8), 5u);
        EXPECT_EQ(out[0], 1.0f * round);
        EXPECT_EQ(out[4], 5.0f);
    }
    EXPECT_EQ(ring.available(), 0u);
    EXPECT_EQ(ring.dropped(), 0u);
}

TEST(AudioRing, AMillionFrameBurstKeepsWhatFitsAndCountsTheRest) {
    AudioRing ring(48000);
    std::vector<float> burst(1'000'000, 0.5f);
    EXPECT_EQ(ring.write(burst.data(), burst.size()), 48000u);
    // 1,000,000 offered less 48,000 kept leaves 952,000 counted as dropped.
    EXPECT_EQ(ring.dropped(), 1'000'000u - 48000u);
    EXPECT_EQ(ring.available(), 48000u);
    // Nothing at all is neither written nor counted.
    EXPECT_EQ(ring.write(burst.data(), 0), 0u);
    EXPECT_EQ(ring.dropped(), 1'000'000u - 48000u);
    EXPECT_EQ(ring.skip(47000), 47000u);
    EXPECT_EQ(ring.available(), 1000u);
}

TEST(SampleRateConverter, RefusesRatesNoAudioDeviceHas) {
    struct Case {
        double from;
        double to;
        bool made;
    };
    // 0 and -1 lie below the lowest rate of 1000, 10,000,000 lies above the highest of 384000, and
    // NAN is not finite. The bad value stands on either side, since both rates are checked.
    for (const Case& c : std::vector<Case>{{48000, 16000, true},
                                           {44100, 16000, true},
                                           {16000, 48000, true},
                                           {0, 16000, false},
                                           {10'000'000, 16000, false},
                                           {48000, -1, false},
                                           {NAN, 16000, false}}) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        EXPECT_EQ(
            SampleRateConverter::make(c.from, c.to, SampleRateConverter::Output::int16) != nullptr,
            c.made);
    }
}

TEST(SampleRateConverter, KeepsItsStateSoASteadyToneComesOutWhole) {
    auto converter = SampleRateConverter::make(48000, 16000, SampleRateConverter::Output::int16);
    ASSERT_NE(converter, nullptr);
    std::size_t made = 0;
    // 480 frames at 48000 become 480 / 3 = 160 at 16000; 192 leaves room for a block that yields a
    // little more.
    std::vector<std::int16_t> out(192);
    std::int16_t peak = 0;
    for (int block = 0; block < 100; ++block) {
        std::vector<float> in(480);
        for (std::size_t i = 0; i < in.size(); ++i) {
            // Time counts from the start of the stream, not of the block, so the tone's phase runs
            // on across block borders and a jump could only come from the converter.
            const double t = static_cast<double>(block * 480 + static_cast<int>(i)) / 48000;
            in[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 440 * t));
        }
        const auto produced = converter->process(in.data(), in.size(), out.data(), out.size());
        ASSERT_TRUE(produced);
        ASSERT_LE(*produced, out.size());
        // Every block yields its share, the first included.
        EXPECT_NEAR(static_cast<double>(*produced), 160, 2) << "block " << block;
        made += *produced;
        for (std::size_t i = 0; i < *produced; ++i) {
            peak = std::max<std::int16_t>(peak, static_cast<std::int16_t>(std::abs(out[i])));
        }
    }
    // One second in, one second out.
    EXPECT_NEAR(static_cast<double>(made), 16000, 2);
    // Half of full scale is 0.5 * 32768 = 16384; a click at a block border would push the peak
    // above it.
    EXPECT_NEAR(peak, 16384, 400);
}

TEST(MetadataNodeName, ReadsTheNameAndRefusesEverythingElse) {
    struct Case {
        std::string value;
        std::optional<std::string> name;
    };
    // An empty name counts as none, like a name that is not a string. The last two values exceed
    // the 4 KiB bound; the nested brackets would otherwise drive a parser 100,000 levels deep.
    for (const Case& c :
         std::vector<Case>{{R"({"name":"alsa_input.pci"})", "alsa_input.pci"},
                           {R"({ "name": "test-mic", "extra": 1 })", "test-mic"},
                           {R"({"name":""})", std::nullopt},
                           {R"({"name":7})", std::nullopt},
                           {R"(["name"])", std::nullopt},
                           {"not json", std::nullopt},
                           {"", std::nullopt},
                           {R"({"name":")" + std::string(5000, 'x') + R"("})", std::nullopt},
                           {std::string(100000, '['), std::nullopt}}) {
        SCOPED_TRACE(c.value.substr(0, 40));
        EXPECT_EQ(metadataNodeName(c.value), c.name);
    }
}

}  // namespace
}  // namespace dorediz::platform::audio
