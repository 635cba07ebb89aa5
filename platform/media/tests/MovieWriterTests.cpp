/*
 * Writes short synthetic movies with MovieWriter into a temporary folder made for the test and
 * checks what ends up on disk. The fixture supplies small settings, generated BGRA pictures and a
 * loop that appends them at a steady rate. Finished and abandoned movies are read back with
 * probeMovie, while refusals are judged by exceptions, the writer's state and the files in the
 * folder. A movie is probed only after its writer has finished or been destroyed.
 */
#include <fstream>
#include "platform/media/MovieWriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/media/tests/MovieProbe.h"

namespace dorediz::platform::media {
namespace {

namespace fs = std::filesystem;

class MovieWriterTest : public ::testing::Test {
  protected:
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array, and
    // folder_ takes its text only after the call.
    void SetUp() override {
        char pattern[] = "/tmp/movie-writer-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    static MovieSettings small(int width = 320, int height = 180) {
        MovieSettings settings;
        settings.width = width;
        settings.height = height;
        settings.averageBitRate = 300'000;
        settings.threads = 2;
        return settings;
    }

    // A moving gradient, so the encoder has real work and P-frames differ.
    static std::vector<std::uint8_t> picture(int width, int height, int index,
                                             std::size_t bytesPerRow) {
        // Rows are bytesPerRow apart, which may exceed width * 4; the bytes past the last pixel
        // stay zero.
        std::vector<std::uint8_t> pixels(bytesPerRow * static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                std::uint8_t* p = pixels.data() + y * bytesPerRow + x * 4;
                // The casts wrap modulo 256, so x = 300 in picture 0 gives 44.
                p[0] = static_cast<std::uint8_t>(x + index * 3);
                p[1] = static_cast<std::uint8_t>(y * 2 + index);
                p[2] = static_cast<std::uint8_t>((x ^ y) + index * 5);
                p[3] = 255;
            }
        }
        return pixels;
    }

    // Appends `count` frames at `fps` from time zero.
    static void appendFrames(MovieWriter& writer, int count, double fps) {
        const auto& s = writer.settings();
        // The 64 spare bytes make a 320-pixel row 1344 bytes long instead of 1280, so code that
        // took rows for tightly packed would read a skewed picture.
        const std::size_t stride = static_cast<std::size_t>(s.width) * 4 + 64;
        for (int i = 0; i < count; ++i) {
            const auto pixels = picture(s.width, s.height, i, stride);
            // Times are in timescale units: at 90000 units a second and 30 fps, frame 1 lands at
            // 3000 and frame 149 at 447000.
            const auto pts = static_cast<std::int64_t>(i * s.timescale / fps);
            // A failed ASSERT leaves only this helper; the calling test carries on with its next
            // statement.
            ASSERT_TRUE(writer.appendBGRA(pixels.data(), stride, s.width, s.height, pts))
                << writer.errorDescription();
        }
    }

    fs::path folder_;
};

TEST_F(MovieWriterTest, WritesHevcTaggedHvc1WithoutBFramesAndKeyFramesTwoSecondsApart) {
    const auto path = folder_ / "clip.mov";
    {
        MovieWriter writer(path, small());
        appendFrames(writer, 150, 30);
        ASSERT_TRUE(writer.finish()) << writer.errorDescription();
        EXPECT_EQ(writer.state(), MovieWriter::State::completed);
        EXPECT_EQ(writer.framesWritten(), 150);
    }
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // Only the owner may read or write the movie.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const auto probe = media_testing::probeMovie(path);
    ASSERT_TRUE(probe.ok) << probe.failure;
    EXPECT_EQ(probe.codecName, "hevc");
    EXPECT_EQ(probe.codecTag, "hvc1");
    EXPECT_EQ(probe.timeBase, "1/90000");
    EXPECT_EQ(probe.width, 320);
    EXPECT_EQ(probe.height, 180);
    EXPECT_EQ(probe.hasBFrames, 0);
    EXPECT_EQ(probe.decodedFrames, 150);
    ASSERT_EQ(probe.frames.size(), 150u);
    // Negative until the first key frame is seen, so that frame is not compared with anything.
    double lastKey = -1;
    for (const auto& frame : probe.frames) {
        EXPECT_NE(frame.pictType, 'B');
        if (frame.keyFrame) {
            if (lastKey >= 0) {
                EXPECT_LE(frame.time - lastKey, 2.0 + 1e-6);
            }
            lastKey = frame.time;
        }
    }
    EXPECT_TRUE(probe.frames.front().keyFrame);
    // Frame 149 starts at 149 / 30 = 4.967 s; the movie's 5 s include that frame's own duration.
    EXPECT_NEAR(probe.frames.back().time, 149.0 / 30, 1e-3);
}

TEST_F(MovieWriterTest, SlowFramesStillGetAKeyFrameEveryTwoSeconds) {
    const auto path = folder_ / "slow.mov";
    MovieWriter writer(path, small(160, 90));
    appendFrames(writer, 40, 5);  // 8 s at 5 fps: the frame-count interval alone would be 12 s
    ASSERT_TRUE(writer.finish());
    const auto probe = media_testing::probeMovie(path);
    ASSERT_TRUE(probe.ok) << probe.failure;
    int keys = 0;
    for (const auto& frame : probe.frames) {
        keys += frame.keyFrame ? 1 : 0;
    }
    // Key frames at 0, 2, 4 and 6 s make four within the 8 s.
    EXPECT_GE(keys, 4);
}

TEST_F(MovieWriterTest, RefusesWhatCannotBeAMovie) {
    struct Case {
        const char* what;
        MovieSettings settings;
    };
    // The size stays valid here, so the bit rate is the sole reason for a refusal.
    auto zeroRate = small();
    zeroRate.averageBitRate = 0;
    const Case cases[] = {
        {"odd width", small(321, 180)}, {"odd height", small(320, 181)},
        {"too small", small(0, 0)},     {"too large", small(20000, 180)},
        {"no bit rate", zeroRate},
    };
    for (const auto& c : cases) {
        const auto path = folder_ / "bad.mov";
        EXPECT_THROW(MovieWriter(path, c.settings), MovieError) << c.what;
        // The constructor has to refuse before it leaves a file behind; the cases also share one
        // path.
        EXPECT_FALSE(fs::exists(path)) << c.what;
    }
}

TEST_F(MovieWriterTest, NeverWritesOverAnExistingFile) {
    const auto path = folder_ / "taken.mov";
    { std::ofstream(path) << "keep me"; }
    try {
        MovieWriter writer(path, small());
        FAIL() << "opened over an existing file";
    } catch (const MovieError& e) {
        EXPECT_NE(std::string(e.what()).find("taken.mov"), std::string::npos) << e.what();
    }
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "keep me");
}

TEST_F(MovieWriterTest, AFrameOfAnotherSizeOrTimeFailsTheWriter) {
    MovieWriter writer(folder_ / "a.mov", small());
    // 640 is 160 * 4, so the picture is sound in itself and differs from the writer's settings in
    // size alone.
    const auto wrong = picture(160, 90, 0, 640);
    EXPECT_FALSE(writer.appendBGRA(wrong.data(), 640, 160, 90, 0));
    EXPECT_EQ(writer.state(), MovieWriter::State::failed);
    EXPECT_FALSE(writer.errorDescription().empty());
    // Failure is final: finish() cannot turn a failed writer into a completed one.
    EXPECT_FALSE(writer.finish());

    MovieWriter again(folder_ / "b.mov", small());
    const auto good = picture(320, 180, 0, 1280);
    EXPECT_TRUE(again.appendBGRA(good.data(), 1280, 320, 180, 3000));
    // A repeated time of 3000 is refused, since each frame has to be later than the one before.
    EXPECT_FALSE(again.appendBGRA(good.data(), 1280, 320, 180, 3000));
    EXPECT_EQ(again.state(), MovieWriter::State::failed);
}

TEST_F(MovieWriterTest, AnAbandonedMoviePlaysUpToItsLastFragment) {
    const auto path = folder_ / "abandoned.mov";
    {
        MovieWriter writer(path, small());
        appendFrames(writer, 200, 30);  // 6.7 s: the first 4 s fragment is out
    }
    const auto probe = media_testing::probeMovie(path);
    ASSERT_TRUE(probe.ok) << probe.failure;
    EXPECT_EQ(probe.codecName, "hevc");
    // One 4 s fragment at 30 fps holds 120 frames; the upper bound of 200 shows that destroying
    // the writer does not finish the movie.
    EXPECT_GE(probe.decodedFrames, 120);
    EXPECT_LT(probe.decodedFrames, 200);
}

TEST_F(MovieWriterTest, AMovieWithoutFramesCompletes) {
    const auto path = folder_ / "empty.mov";
    MovieWriter writer(path, small());
    EXPECT_TRUE(writer.finish()) << writer.errorDescription();
    // A second finish() on a completed writer reports success again.
    EXPECT_TRUE(writer.finish());
    EXPECT_GT(fs::file_size(path), 0u);
}

}  // namespace
}  // namespace dorediz::platform::media
