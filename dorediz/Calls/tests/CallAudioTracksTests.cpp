/*
 * Checks how CallAudioTracks lays microphone and system audio onto you.m4a and them.m4a, going by
 * the start time passed with each buffer. The clock handed in is never advanced, so the placement
 * comes from those times alone. Expected states hold the frames written, at 48,000 a second, then
 * the seconds of silence put in. The tests go from placement and long gaps to empty input and a
 * channel whose file is refused.
 */
#include "dorediz/Calls/Recording/CallAudioTracks.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/media/tests/MovieProbe.h"
#include "platform/system/ManualClock.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::calls {
namespace {

using listening::AudioBuffer;
using listening::AudioChannel;
using Track = CallAudioTracks::TrackState;

AudioBuffer tone(std::size_t frames) {
    AudioBuffer buffer(listening::trackFormat, frames);
    // Capacity and length are separate: a buffer whose length is never set counts as empty, which
    // AnEmptyBufferChangesNothingNotEvenTheFile relies on.
    buffer.setFrameLength(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        buffer.floatSamples()[i] = static_cast<float>(0.25 * std::sin(static_cast<double>(i) * 0.05));
    }
    return buffer;
}

TEST(CallAudioTracksTest, PlacesEachBufferOnTheRunsClock) {
    struct Case {
        const char* name;
        double at;  // the second buffer's start; the first covers 0 … 0.1 s
        Track after;
    };
    // The first buffer ends at 0.1 s, so a start at 10.1 s leaves 10 s, or 480,000 frames, of
    // silence before the 960 new frames. At 40.1 s the gap is 40 s, but one append writes no more
    // than 30 s (1,440,000 frames) and its own 960 frames are lost. The last case is 51.1 ms
    // early, just past the 50 ms allowed.
    const Case cases[] = {
        {"50 ms late goes in as it is", 0.15, {4'800 + 960, 0}},
        {"50 ms early goes in as it is", 0.05, {4'800 + 960, 0}},
        {"a 10 s gap is ten seconds of silence first", 10.1, {4'800 + 480'000 + 960, 10}},
        {"a 40 s gap writes 30 s and drops the buffer", 40.1, {4'800 + 1'440'000, 30}},
        {"more than 50 ms early is dropped", 0.1 - 0.0511, {4'800, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, because a you.m4a that already exists makes the channel give
        // up.
        platform::testing::TestFolder folder;
        platform::ManualClock clock;
        CallAudioTracks tracks(folder.path(), clock);
        tracks.append(tone(4'800), AudioChannel::mic, 0);
        tracks.append(tone(960), AudioChannel::mic, c.at);
        EXPECT_EQ(tracks.track(AudioChannel::mic), c.after);
        EXPECT_FALSE(tracks.track(AudioChannel::system));
        EXPECT_FALSE(tracks.gaveUp(AudioChannel::mic));
    }
}

TEST(CallAudioTracksTest, TheNextBufferAfterALongGapWritesTheRestOfTheSilence) {
    platform::testing::TestFolder folder;
    platform::ManualClock clock;
    CallAudioTracks tracks(folder.path(), clock);
    tracks.append(tone(4'800), AudioChannel::system, 0);
    tracks.append(tone(960), AudioChannel::system, 40.1);
    // The track stands at 30.1 s here, so 10.02 s of silence (480,960 frames) goes in before this
    // buffer. Both parts together make 40.02 s, which the state gives as 41.
    tracks.append(tone(960), AudioChannel::system, 40.12);
    // 40.12 s of timeline: 30 s, then the remaining 10.12 s minus what the first buffer had.
    EXPECT_EQ(tracks.track(AudioChannel::system), (Track{1'925'760 + 960, 41}));
    tracks.finish(3);
    EXPECT_FALSE(tracks.track(AudioChannel::system));
    const media_testing::AudioProbe probe = media_testing::probeAudio(folder / "them.m4a");
    ASSERT_TRUE(probe.ok) << probe.failure;
    EXPECT_EQ(probe.codecName, "aac");
    EXPECT_EQ(probe.sampleRate, 48'000);
    EXPECT_EQ(probe.channels, 1);
    EXPECT_NEAR(probe.seconds, 40.14, 0.05);
}

TEST(CallAudioTracksTest, AnEmptyBufferChangesNothingNotEvenTheFile) {
    platform::testing::TestFolder folder;
    platform::ManualClock clock;
    CallAudioTracks tracks(folder.path(), clock);
    AudioBuffer empty(listening::trackFormat, 960);
    // A start at 5 s would call for silence if the buffer counted; with no frames in it, not even
    // the file is created.
    tracks.append(empty, AudioChannel::mic, 5);
    EXPECT_FALSE(tracks.track(AudioChannel::mic));
    EXPECT_FALSE(std::filesystem::exists(folder / "you.m4a"));
    tracks.finish(3);
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST(CallAudioTracksTest, ARefusedFileGivesThatChannelUpWhileTheOtherGoesOn) {
    platform::testing::TestFolder folder;
    platform::ManualClock clock;
    std::ofstream(folder / "you.m4a") << "not ours";
    CallAudioTracks tracks(folder.path(), clock);
    for (int i = 0; i < 50; ++i) {
        tracks.append(tone(960), AudioChannel::mic, i * 0.02);
        tracks.append(tone(960), AudioChannel::system, i * 0.02);
    }
    EXPECT_TRUE(tracks.gaveUp(AudioChannel::mic));
    EXPECT_FALSE(tracks.track(AudioChannel::mic));
    EXPECT_FALSE(tracks.gaveUp(AudioChannel::system));
    // 50 buffers of 960 frames are 48,000 frames, exactly one second without gaps.
    EXPECT_EQ(tracks.track(AudioChannel::system), (Track{48'000, 0}));
    tracks.finish(3);
    EXPECT_TRUE(tracks.gaveUp(AudioChannel::mic));  // for the life of the object
    const media_testing::AudioProbe them = media_testing::probeAudio(folder / "them.m4a");
    ASSERT_TRUE(them.ok) << them.failure;
    EXPECT_NEAR(them.seconds, 1.0, 0.03);
    std::ifstream kept(folder / "you.m4a");
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "not ours");
}

}  // namespace
}  // namespace dorediz::calls
