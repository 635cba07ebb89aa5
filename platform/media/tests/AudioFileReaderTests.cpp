/*
 * Checks AudioFileReader against real files made for each test, mostly by the ffmpeg command line
 * tool and in one case byte by byte. The fixture gives each test its own temporary folder, tone
 * fills it, and readAll drains a reader to its end and returns the frame count. The tests compare
 * that count with the known duration, bound how much the reader holds at once, and check that
 * unusable files are refused by name.
 */
#include "platform/media/AudioFileReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace dorediz::platform::media {
namespace {

namespace fs = std::filesystem;

class AudioFileReaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip here returns before the folder is made and keeps the test body from running, but
        // TearDown still runs; hence its check for an empty folder_.
        if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "ffmpeg is missing";
        }
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/audio-reader-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        if (!folder_.empty()) {
            fs::remove_all(folder_);
        }
    }
    // A tone made by FFmpeg in the named file.
    fs::path tone(const std::string& name, int rate, double seconds, int channels,
                  const std::string& codec) {
        const fs::path file = folder_ / name;
        const std::string command =
            "ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:"
            "sample_rate=" + std::to_string(rate) + ":duration=" + std::to_string(seconds) +
            " -ac " + std::to_string(channels) + " -c:a " + codec + " '" + file.string() + "'";
        // EXPECT and not ASSERT, because ASSERT cannot return from a function that yields a value;
        // the command is printed to show which tone failed.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return file;
    }
    // Counts frames, not samples: 4000 stereo frames arrive as 8000 interleaved floats. Zero
    // frames mean the end, and an error also stops the loop after being recorded, so a broken
    // reader cannot spin here.
    static std::size_t readAll(AudioFileReader& reader, std::size_t chunk) {
        std::vector<float> frames;
        std::size_t total = 0;
        for (;;) {
            const auto got = reader.read(chunk, frames);
            EXPECT_TRUE(got.has_value());
            if (!got || *got == 0) {
                return total;
            }
            EXPECT_EQ(frames.size(), *got * reader.channels());
            total += *got;
        }
    }

    fs::path folder_;
};

TEST_F(AudioFileReaderTest, DecodesCommonContainersToFloatAtTheirOwnRate) {
    struct Case {
        const char* name;
        const char* codec;
        int rate;
        int channels;
        double tolerance;  // frames: lossy codecs pad the start and end
    };
    // The two lossless formats must match to the frame; the lossy ones get room for codec padding.
    const Case cases[] = {
        {"tone.wav", "pcm_s16le", 48000, 2, 0},
        {"tone.flac", "flac", 44100, 1, 0},
        {"tone.m4a", "aac", 48000, 2, 2048},
        {"tone.ogg", "libopus", 48000, 1, 1000},
        {"tone.mp3", "libmp3lame", 22050, 1, 1500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = tone(c.name, c.rate, 2, c.channels, c.codec);
        AudioFileReader reader(file);
        EXPECT_EQ(reader.sampleRate(), c.rate);
        EXPECT_EQ(reader.channels(), static_cast<std::uint32_t>(c.channels));
        // For the AAC case this means 96,000 frames, give or take 2048.
        EXPECT_NEAR(static_cast<double>(readAll(reader, 4000)), 2.0 * c.rate, c.tolerance);
    }
}

// The 7,680,000 frames are drained in 80 requests, yet at most 161,535 may ever be held, so
// decoding the file ahead of the requests would fail.
TEST_F(AudioFileReaderTest, HoldsNoMoreThanOneRequestAndOneFrameAt384kHz) {
    const auto file = tone("high.flac", 384000, 20, 2, "flac");
    AudioFileReader reader(file);
    EXPECT_EQ(readAll(reader, 96000), 20u * 384000);
    // A FLAC frame holds at most 65,535 samples.
    EXPECT_LE(reader.peakHeldFrames(), 96000u + 65535u);
}

TEST_F(AudioFileReaderTest, HeaderClaimingTenHoursReadsOnlyWhatIsThere) {
    // A WAV header for 10 hours of 384 kHz stereo 16-bit audio followed by one second of it.
    const fs::path file = folder_ / "claims.wav";
    std::ofstream out(file, std::ios::binary);
    // Writes the integers in host byte order, which matches WAV's little-endian fields on a
    // little-endian machine.
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(0xFFFFFFF0u);
    out.write("WAVEfmt ", 8);
    u32(16);
    // PCM, two channels, the sample rate, 1,536,000 bytes per second, 4 bytes per frame and 16
    // bits per sample.
    u16(1);
    u16(2);
    u32(384000);
    u32(384000 * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    // Claims nearly 4 GiB of samples, while only 1,536,000 bytes follow.
    u32(0xFFFFFFC0u);
    const std::vector<char> second(384000 * 4, 0);
    out.write(second.data(), static_cast<std::streamsize>(second.size()));
    // Flushes the buffered bytes to disk before the reader opens the file.
    out.close();

    AudioFileReader reader(file);
    EXPECT_EQ(reader.sampleRate(), 384000);
    // 1,536,000 bytes at 4 bytes per frame are 384,000 frames; the end of the file counts, not the
    // claimed size, and arriving there is no error.
    EXPECT_EQ(readAll(reader, 96000), 384000u);
    EXPECT_LE(reader.peakHeldFrames(), 96000u + 16384u);
}

// Covers a valid file with only a video stream, bytes that are no media at all, and a path that
// does not exist.
TEST_F(AudioFileReaderTest, RefusesWhatHasNoAudioNamingTheFile) {
    const fs::path video = folder_ / "video.avi";
    ASSERT_EQ(std::system(("ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi -i "
                           "testsrc=duration=1:size=64x48:rate=5 -c:v mjpeg '" +
                           video.string() + "'")
                              .c_str()),
              0);
    const fs::path garbage = folder_ / "garbage.mp3";
    std::ofstream(garbage) << std::string(5000, 'x');
    for (const auto& file : {video, garbage, folder_ / "missing.wav"}) {
        SCOPED_TRACE(file.string());
        // Caught by hand because the message is inspected: it must contain the file name.
        try {
            AudioFileReader reader(file);
            ADD_FAILURE() << "opened";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(file.filename().string()), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace dorediz::platform::media
