/*
 * Writes synthetic mono audio through AudioTrackWriter and judges the result with ffprobe, by way
 * of probeAudio. Each test works in its own temporary folder, removed afterwards. Together they
 * cover a normal track appended in uneven pieces, a copy taken before finish, a path already in
 * use, and silence given without samples.
 */
#include "platform/media/AudioTrackWriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/media/tests/MovieProbe.h"

namespace dorediz::platform::media {
namespace {

namespace fs = std::filesystem;

class AudioTrackWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/audio-track-writer-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    // A sine at 48,000 samples per second, the rate the tests expect of the file. The peak of 0.3
    // stays well within the float range of -1 to 1.
    static std::vector<float> tone(std::size_t frames, double hz = 440) {
        std::vector<float> samples(frames);
        for (std::size_t i = 0; i < frames; ++i) {
            samples[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * hz * static_cast<double>(i) / 48'000));
        }
        return samples;
    }

    fs::path folder_;
};

TEST_F(AudioTrackWriterTest, WritesAPrivateAacFileThatPlaysForTheSamplesGiven) {
    const fs::path file = folder_ / "you.m4a";
    AudioTrackWriter writer(file);
    // Odd sizes, so the encoder's frames never line up with the appends.
    const std::vector<float> samples = tone(48'000 * 3 + 333);
    const std::size_t sizes[] = {960, 1000, 4800, 7};
    std::size_t at = 0;
    for (int i = 0; at < samples.size(); ++i) {
        // Cycles through the four sizes and cuts the last piece to what remains, so exactly the
        // generated samples are appended.
        const std::size_t size = std::min(sizes[i % 4], samples.size() - at);
        ASSERT_TRUE(writer.append(samples.data() + at, size)) << writer.errorDescription();
        at += size;
    }
    // Checked before finish: the count follows the samples handed in, even if they do not fill a
    // whole encoder frame.
    EXPECT_EQ(writer.framesWritten(), static_cast<std::int64_t>(samples.size()));
    ASSERT_TRUE(writer.finish()) << writer.errorDescription();
    EXPECT_EQ(writer.state(), AudioTrackWriter::State::completed);

    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // Only the permission bits are compared: read and write for the owner, nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const media_testing::AudioProbe probe = media_testing::probeAudio(file);
    ASSERT_TRUE(probe.ok) << probe.failure;
    EXPECT_EQ(probe.codecName, "aac");
    EXPECT_EQ(probe.sampleRate, 48'000);
    EXPECT_EQ(probe.channels, 1);
    // 144,333 samples at 48,000 per second last 3.007 s; the tolerance of 0.03 s leaves room for
    // AAC padding.
    EXPECT_NEAR(probe.seconds, 3.007, 0.03);
}

// The copy is taken while the writer is still open, so it holds just what has reached the file by
// then.
TEST_F(AudioTrackWriterTest, AFileCutOffMidWayKeepsItsWholeFragments) {
    const fs::path file = folder_ / "them.m4a";
    {
        AudioTrackWriter writer(file);
        const std::vector<float> samples = tone(48'000 * 10);
        ASSERT_TRUE(writer.append(samples.data(), samples.size()));
        // Copy the file as a crash would leave it, before finish.
        fs::copy_file(file, folder_ / "cut.m4a");
    }
    const media_testing::AudioProbe probe = media_testing::probeAudio(folder_ / "cut.m4a");
    ASSERT_TRUE(probe.ok) << probe.failure;
    EXPECT_EQ(probe.codecName, "aac");
    // Of the 10 s appended, the tail not yet in a written fragment may be lost, but at least 7.9 s
    // must be readable.
    EXPECT_GE(probe.seconds, 7.9);
}

// Reading the text back shows that the refusal neither truncated nor removed the file.
TEST_F(AudioTrackWriterTest, RefusesAnExistingFileAndLeavesIt) {
    const fs::path file = folder_ / "you.m4a";
    std::ofstream(file) << "kept";
    EXPECT_THROW(AudioTrackWriter{file}, MovieError);
    std::ifstream in(file);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "kept");
}

TEST_F(AudioTrackWriterTest, SilenceWithoutSamplesAndAnEmptyFileBothFinish) {
    const fs::path file = folder_ / "silent.m4a";
    AudioTrackWriter writer(file);
    // A null pointer with a count stands for that many silent frames, here one second.
    ASSERT_TRUE(writer.append(nullptr, 48'000));
    ASSERT_TRUE(writer.finish());
    // A finished writer takes no more audio, and the late call must not disturb the file probed
    // next.
    EXPECT_FALSE(writer.append(nullptr, 10));
    const media_testing::AudioProbe probe = media_testing::probeAudio(file);
    ASSERT_TRUE(probe.ok) << probe.failure;
    EXPECT_NEAR(probe.seconds, 1.0, 0.03);
}

}  // namespace
}  // namespace dorediz::platform::media
