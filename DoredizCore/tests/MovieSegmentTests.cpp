/*
 * Checks how a MovieSegment names, writes and closes a movie together with its JSON sidecar. The
 * first tests take the parts that need no movie: bit rate, sidecar text and its reader, and the
 * choice of the next name. The fixture tests run real segments in a temporary folder, pass frames
 * to append, close with finish and read the sidecar back from disk. One also decodes the finished
 * movie, so the sidecar's frame count is held against the file itself.
 */
#include "DoredizCore/Recording/MovieSegment.h"

#include <gtest/gtest.h>

#include "DoredizCore/tests/ControlTestSupport.h"
#include "platform/media/MovieWriter.h"
#include "platform/media/tests/MovieProbe.h"

namespace dorediz::core {
namespace {

using testing::readText;
using testing::TempFolder;
using testing::writeText;

// The product is held between 300,000 and 5,000,000: 1920x1080 gives 2,073,600 x 2.4 = 4,976,640,
// 320x180 would give 138,240 and is raised, 3840x2160 would give 19,906,560 and is cut.
TEST(MovieSegmentBitrate, IsPixelsTimesTwoPointFourWithinBounds) {
    const struct {
        int width, height;
        std::int64_t bits;
    } cases[] = {
        {1920, 1080, 4'976'640}, {1280, 720, 2'211'840},  {640, 360, 552'960},
        {320, 180, 300'000},     {3840, 2160, 5'000'000}, {0, 0, 300'000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MovieSegment::bitrate(c.width, c.height), c.bits) << c.width << "x" << c.height;
    }
}

TEST(MovieSegmentInfo, SidecarTextIsSortedAndPrettyWithOptionalsLeftOut) {
    MovieSegment::Info info;
    info.file = "clean-1.mov";
    info.startedAtUptime = 1234.5;
    info.width = 1920;
    info.height = 1080;
    info.frames = 30;
    info.dropped = 2;
    EXPECT_EQ(info.json(),
              "{\n"
              "  \"dropped\" : 2,\n"
              "  \"file\" : \"clean-1.mov\",\n"
              "  \"frames\" : 30,\n"
              "  \"height\" : 1080,\n"
              "  \"startedAtUptime\" : 1234.5,\n"
              "  \"width\" : 1920\n"
              "}");
    info.endedAtUptime = 1236.25;
    info.error = "failed";
    const auto text = info.json();
    EXPECT_NE(text.find("  \"dropped\" : 2,\n  \"endedAtUptime\" : 1236.25,\n  \"error\" : "
                        "\"failed\",\n  \"file\""),
              std::string::npos)
        << text;
    // A failed parse gives an empty optional, which compares unequal to info, so this covers both
    // reading and equality.
    EXPECT_EQ(MovieSegment::Info::parse(text), info);
}

TEST(MovieSegmentInfo, ReadingNeedsTheRequiredKeys) {
    const std::string full =
        R"({"file":"feed-2.mov","startedAtUptime":5,"width":640,"height":360,"frames":1,)"
        R"("dropped":0,"extra":true})";
    // The whole number 5 is accepted as a start time, and the unknown key "extra" is passed over.
    const auto info = MovieSegment::Info::parse(full);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->file, "feed-2.mov");
    EXPECT_FALSE(info->endedAtUptime);
    EXPECT_FALSE(info->error);
    // Each pass removes one key from a full document, so a refusal can be blamed on that key
    // alone.
    for (const char* key : {"file", "startedAtUptime", "width", "height", "frames", "dropped"}) {
        auto document = nlohmann::json::parse(full);
        document.erase(key);
        EXPECT_FALSE(MovieSegment::Info::parse(document.dump())) << key;
    }
    EXPECT_FALSE(MovieSegment::Info::parse(R"({"file":7})"));
    EXPECT_FALSE(MovieSegment::Info::parse("not json"));
}

// The number is the larger of firstNumber and one past the highest in use: clean-1.mov with
// firstNumber 4 gives clean-4, clean-5.mov with firstNumber 1 gives clean-6, and the gap below 5
// stays unfilled.
TEST(MovieSegmentNaming, TakesTheNumberAfterEveryExistingMovieOrSidecar) {
    const struct {
        std::vector<std::string> files;
        long firstNumber;
        std::string next;
    } cases[] = {
        {{}, 1, "clean-1"},
        {{"clean-1.mov", "clean-2.mov"}, 1, "clean-3"},
        // Deleting movies never brings back a number whose sidecar survives.
        {{"clean-2.json"}, 1, "clean-3"},
        {{"clean-5.mov"}, 1, "clean-6"},
        {{"clean-1.mov"}, 4, "clean-4"},
        // Other prefixes, extensions and spellings are not ours.
        {{"feed-7.mov", "clean-9.txt", "clean-08.mov", "clean-x.mov", "clean-3"}, 1, "clean-1"},
    };
    for (const auto& c : cases) {
        // A fresh folder per row keeps one row's files from raising the number in the next.
        TempFolder folder;
        for (const auto& file : c.files) {
            writeText(folder / file, "");
        }
        EXPECT_EQ(MovieSegment::nextName("clean", folder.path(), c.firstNumber), c.next)
            << ::testing::PrintToString(c.files);
    }
}

class MovieSegmentTest : public ::testing::Test {
  protected:
    static PixelBufferRef frame(int width, int height, std::uint32_t argb) {
        auto buffer = PixelBuffer::create(width, height);
        buffer->fill(argb);
        return buffer;
    }
    std::optional<MovieSegment::Info> sidecar(const std::string& name) const {
        return MovieSegment::Info::parse(readText(folder_ / name));
    }
    TempFolder folder_;
};

TEST_F(MovieSegmentTest, OpensWithASidecarAndFinishesWithItsEnd) {
    MovieSegment segment(folder_.path(), "feed", 320, 180, 100.0);
    EXPECT_EQ(segment.info().file, "feed-1.mov");
    auto first = sidecar("feed-1.json");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->startedAtUptime, 100.0);
    EXPECT_FALSE(first->endedAtUptime);
    EXPECT_EQ(first->frames, 0);

    const auto picture = frame(320, 180, packBGRA(200, 40, 10));
    EXPECT_TRUE(segment.append(*picture, 100.0));
    EXPECT_TRUE(segment.append(*picture, 100.0005));  // within 1 ms: skipped, not counted
    EXPECT_TRUE(segment.append(*picture, 99.0));      // before the start: skipped
    // These 29 frames and the one at 100.0 make the 30 expected below. The skipped frames returned
    // true as well, so true does not mean that a frame was written.
    for (int i = 1; i < 30; ++i) {
        EXPECT_TRUE(segment.append(*picture, 100.0 + i / 30.0));
    }
    segment.noteDropped(3);
    int done = 0;
    segment.finish([&] { ++done; });
    EXPECT_EQ(done, 1);
    const auto last = sidecar("feed-1.json");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->frames, 30);
    EXPECT_EQ(last->dropped, 3);
    // The end is the time of the last written frame, not the moment finish was called.
    EXPECT_DOUBLE_EQ(*last->endedAtUptime, 100.0 + 29 / 30.0);
    EXPECT_FALSE(last->error);
    EXPECT_FALSE(segment.append(*picture, 200.0));

    const auto probe = media_testing::probeMovie(folder_ / "feed-1.mov");
    ASSERT_TRUE(probe.ok) << probe.failure;
    EXPECT_EQ(probe.decodedFrames, 30);
    ASSERT_EQ(probe.frames.size(), 30u);
    // Movie time counts from the segment's start, so the frame at uptime 100 + 29/30 lies at 29/30
    // s.
    EXPECT_NEAR(probe.frames[29].time, 29 / 30.0, 1.0 / 90'000);
}

TEST_F(MovieSegmentTest, FinishingTwiceRunsBothDoneFunctionsAndWritesTheSidecarOnce) {
    MovieSegment segment(folder_.path(), "clean", 320, 180, 7.5);
    int done = 0;
    segment.finish([&] { ++done; });
    const auto info = sidecar("clean-1.json");
    ASSERT_TRUE(info);
    // Without any frame the end falls back to the start time.
    EXPECT_EQ(info->endedAtUptime, 7.5);
    EXPECT_EQ(info->frames, 0);
    // With the sidecar gone, a second write would show as the file coming back.
    std::filesystem::remove(folder_ / "clean-1.json");
    segment.finish([&] { ++done; });
    EXPECT_EQ(done, 2);
    EXPECT_FALSE(std::filesystem::exists(folder_ / "clean-1.json"));
}

TEST_F(MovieSegmentTest, AFrameTheWriterRefusesEndsTheSegmentWithItsErrorInTheSidecar) {
    MovieSegment segment(folder_.path(), "clean", 320, 180, 0.0);
    const auto wrong = frame(160, 90, packBGRA(0, 0, 0));
    // The frame is half the segment's width and height; the refusal reaches the sidecar as text
    // that names the frame's size.
    EXPECT_FALSE(segment.append(*wrong, 0.5));
    segment.finish();
    const auto info = sidecar("clean-1.json");
    ASSERT_TRUE(info);
    ASSERT_TRUE(info->error);
    EXPECT_NE(info->error->find("160x90"), std::string::npos) << *info->error;
}

TEST_F(MovieSegmentTest, AMovieThatCannotStartThrowsAndLeavesNoFiles) {
    // The constructor itself throws, so no segment exists to clean up afterwards; neither a movie
    // nor a sidecar may remain.
    EXPECT_THROW(MovieSegment(folder_.path(), "clean", 321, 180, 0.0), platform::media::MovieError);
    EXPECT_TRUE(std::filesystem::is_empty(folder_.path()));
    EXPECT_THROW(MovieSegment(folder_ / "missing", "clean", 320, 180, 0.0),
                 platform::media::MovieError);
}

}  // namespace
}  // namespace dorediz::core
