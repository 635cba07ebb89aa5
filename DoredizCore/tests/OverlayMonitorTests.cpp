/*
 * Covers the monitor, which lets one side ask by a small JSON file for stills of the camera output
 * and the other side publish them in a frame channel beside it. The first tests check the rules
 * for still sizes, request documents and paths. The writer tests then offer frames at a steady
 * step of a manual clock, waiting for the writer's work after each one, and read the channel file
 * to see what was published. The writer looks at the request only every few seconds, so changes to
 * the files take effect with a delay.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <set>

#include "DoredizCore/Channels/OverlayFrameChannel.h"
#include "DoredizCore/Channels/OverlayFrameReader.h"
#include "DoredizCore/Channels/OverlayMonitor.h"
#include "DoredizCore/Channels/OverlayMonitorWriter.h"
#include "DoredizCore/tests/helpers/ChannelTestSupport.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/Clock.h"

namespace dorediz::core {
namespace {

using namespace std::chrono_literals;
using testing::ChannelTestFolder;
using testing::RawMapping;
namespace fc = OverlayFrameChannel;

TEST(OverlayMonitorTest, StillSizes) {
    struct Case {
        int width, height, stillWidth, stillHeight;
    };
    // The longer side is limited to 480 and the shape is kept: 1280 × 720 shrinks by 0.375 to 480
    // × 270. Smaller frames are not enlarged, but odd sides go up to the next even number, 301 ×
    // 201 to 302 × 202. A side of zero or less gives the default 480 × 270.
    const Case cases[] = {
        {1920, 1080, 480, 270}, {1280, 720, 480, 270}, {960, 540, 480, 270}, {640, 360, 480, 270},
        {300, 200, 300, 200},   {301, 201, 302, 202},  {1, 1, 2, 2},         {0, 720, 480, 270},
        {720, 1280, 270, 480},  {-5, 10, 480, 270},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        EXPECT_EQ(OverlayMonitor::stillSize(c.width, c.height),
                  std::make_pair(c.stillWidth, c.stillHeight));
    }
}

TEST(OverlayMonitorTest, RequestRule) {
    struct Case {
        const char* document;
        std::optional<double> interval;
    };
    // The version must be the number 1, so true is refused, and the interval a number above zero.
    // Key order and extra keys do not matter; malformed JSON counts as no request.
    const Case cases[] = {
        {R"({"v":1,"intervalSeconds":0.05})", 0.05},
        {R"({"intervalSeconds":2,"v":1,"extra":true})", 2.0},
        {R"({"v": 2, "intervalSeconds": 0.05})", std::nullopt},
        {R"({"v": 1, "intervalSeconds": 0})", std::nullopt},
        {R"({"v": 1, "intervalSeconds": -1})", std::nullopt},
        {R"({"v": 1, "intervalSeconds": "0.05"})", std::nullopt},
        {R"({"intervalSeconds": 0.05})", std::nullopt},
        {R"({"v": 1})", std::nullopt},
        {R"({"v": true, "intervalSeconds": 1})", std::nullopt},
        {R"([1, 0.05])", std::nullopt},
        {R"({"v":1,"intervalSeconds":0.05)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        EXPECT_EQ(OverlayMonitor::parseRequest(c.document), c.interval);
    }
}

TEST(OverlayMonitorTest, LocationsBesideTheFrameChannel) {
    // The directory takes the place of the frame file's name, so both share one parent.
    const auto directory = OverlayMonitor::directoryURL("/run/user/1/dorediz/overlay.frame");
    EXPECT_EQ(directory, "/run/user/1/dorediz/overlay-monitor");
    EXPECT_EQ(OverlayMonitor::channelURL(directory),
              "/run/user/1/dorediz/overlay-monitor/monitor.frame");
}

TEST(OverlayMonitorTest, SetRequestedWritesOnlyChangesAndWithdrawsEverything) {
    ChannelTestFolder folder;
    const auto directory = folder / "overlay-monitor";
    const auto request = OverlayMonitor::requestURL(directory);
    OverlayMonitor::setRequested(true, directory, 0.5);
    EXPECT_EQ(platform::AtomicFile::read(request, 100), R"({"v":1,"intervalSeconds":0.5})");
    EXPECT_EQ(OverlayMonitor::requestedInterval(directory), 0.5);
    struct stat first {};
    ASSERT_EQ(::stat(request.c_str(), &first), 0);
    EXPECT_EQ(first.st_mode & 0777, 0600u);

    OverlayMonitor::setRequested(true, directory, 0.5);
    struct stat again {};
    ASSERT_EQ(::stat(request.c_str(), &again), 0);
    // A file replaced by rename would have another inode number, so an equal one shows that the
    // request was left alone.
    EXPECT_EQ(again.st_ino, first.st_ino);  // not rewritten

    OverlayMonitor::setRequested(true, directory, 1.0 / 15);
    EXPECT_NEAR(*OverlayMonitor::requestedInterval(directory), 1.0 / 15, 1e-15);

    // Any file will do here: withdrawing must delete the channel as well as the request.
    platform::AtomicFile::write(OverlayMonitor::channelURL(directory), "x");
    OverlayMonitor::setRequested(false, directory);
    EXPECT_FALSE(std::filesystem::exists(request));
    EXPECT_FALSE(std::filesystem::exists(OverlayMonitor::channelURL(directory)));
    OverlayMonitor::setRequested(false, directory);  // nothing left to delete: no error
    EXPECT_FALSE(OverlayMonitor::requestedInterval(directory));
}

class MonitorWriterTest : public ::testing::Test {
  protected:
    MonitorWriterTest()
        : directory(folder / "overlay-monitor"), channel(directory / "monitor.frame") {}

    static PixelBufferRef frame(int width, int height, std::uint32_t argb) {
        auto buffer = PixelBuffer::create(width, height);
        buffer->fill(argb);
        return buffer;
    }

    // One output frame offered, then `step` of time passes.
    void offer(OverlayMonitorWriter& writer, const PixelBufferRef& output,
               platform::Clock::Duration step) {
        writer.noteFrame(output);
        // The clock may move and the files be inspected only once the writer's pending work is
        // done; otherwise the results would depend on thread timing.
        writer.waitForPendingWork();
        clock.advance(step);
    }

    // Frames published so far by the channel's current writer (its sequence word / 2).
    std::uint32_t framesPublished() const {
        if (!std::filesystem::exists(channel)) {
            return 0;
        }
        RawMapping raw(channel, fc::headerSize);
        const std::uint32_t front = raw.u32(fc::Offset::front);
        // Each published frame adds 2 to the sequence word, so 60 means 30 frames.
        return raw.u32(fc::seqOffset(front)) / 2;
    }
    std::uint64_t heartbeat() const {
        RawMapping raw(channel, fc::headerSize);
        return raw.u64(fc::Offset::heartbeat);
    }

    ChannelTestFolder folder;
    std::filesystem::path directory;
    std::filesystem::path channel;
    platform::ManualClock clock;
    // A 30 fps frame interval rounded up to whole nanoseconds, as camera timestamps are.
    const platform::Clock::Duration frameStep = 33'333'334ns;
};

TEST_F(MonitorWriterTest, NothingHappensWhileNotRequested) {
    OverlayMonitorWriter writer(directory, clock);
    const auto output = frame(1280, 720, 0xFF336699);
    // 200 frames are about 6.7 s, long enough for more than one look at the request.
    for (int k = 0; k < 200; ++k) {
        offer(writer, output, frameStep);
    }
    EXPECT_FALSE(std::filesystem::exists(directory));
}

TEST_F(MonitorWriterTest, PublishesEverySecondFrameAtHalfTheFrameRate) {
    OverlayMonitor::setRequested(true, directory, 1.0 / 15);
    OverlayMonitorWriter writer(directory, clock);
    const auto output = frame(1920, 1080, 0xFF204080);
    for (int k = 0; k < 60; ++k) {
        offer(writer, output, frameStep);
    }
    // Frames 0, 2, 4 up to 58 are taken, 30 of the 60.
    EXPECT_EQ(framesPublished(), 30u);

    OverlayFrameReader reader(channel);
    const auto still = reader.latest(clock.now());
    ASSERT_TRUE(still);
    EXPECT_EQ(still->width, 480);
    EXPECT_EQ(still->height, 270);
    EXPECT_EQ(still->scale, 1);
    EXPECT_EQ(still->pixelScale, 1.0);
    std::uint32_t centre;
    // The middle pixel of a 480 × 270 still is column 240 of row 135; rows are bytesPerRow apart.
    std::memcpy(&centre, still->data->data() + 135 * still->bytesPerRow + 240 * 4, 4);
    EXPECT_EQ(centre, 0xFF204080u);
}

TEST_F(MonitorWriterTest, ALongIntervalGetsAHeartbeatEverySecond) {
    OverlayMonitor::setRequested(true, directory, 10.0);
    OverlayMonitorWriter writer(directory, clock);
    const auto output = frame(640, 360, 0xFF000000);
    std::set<std::uint64_t> heartbeats;
    for (int k = 0; k < 750; ++k) {  // 25 s
        offer(writer, output, frameStep);
        heartbeats.insert(heartbeat());
    }
    EXPECT_EQ(framesPublished(), 3u);  // at 0, 10 and 20 s
    // The set keeps distinct values only. The heartbeat is renewed every 30th frame, from frame 0
    // to frame 720, which gives 25 values; the three published frames fall on such seconds too.
    EXPECT_EQ(heartbeats.size(), 25u);
}

TEST_F(MonitorWriterTest, FramesAreOpaqueOverBlack) {
    OverlayMonitor::setRequested(true, directory, 0.01);
    OverlayMonitorWriter writer(directory, clock);
    offer(writer, frame(300, 200, 0x80402010), frameStep);  // half-transparent, premultiplied
    OverlayFrameReader reader(channel);
    const auto still = reader.latest(clock.now());
    ASSERT_TRUE(still);
    EXPECT_EQ(still->width, 300);  // small frames keep their size
    std::uint32_t pixel;
    std::memcpy(&pixel, still->data->data() + 7 * still->bytesPerRow + 9 * 4, 4);
    // Over black a premultiplied colour keeps its channels and only the alpha rises to 0xFF.
    EXPECT_EQ(pixel, 0xFF402010u);
}

TEST_F(MonitorWriterTest, AnOutputSizeChangeReshapesTheChannel) {
    OverlayMonitor::setRequested(true, directory, 0.01);
    OverlayMonitorWriter writer(directory, clock);
    offer(writer, frame(1280, 720, 0xFF112233), frameStep);
    // The new shape gives 480 × 360 in place of 480 × 270, and the channel must follow while the
    // writer lives on.
    offer(writer, frame(640, 480, 0xFF112233), frameStep);
    OverlayFrameReader reader(channel);
    const auto still = reader.latest(clock.now());
    ASSERT_TRUE(still);
    EXPECT_EQ(still->width, 480);
    EXPECT_EQ(still->height, 360);
}

TEST_F(MonitorWriterTest, WithdrawingAndRenewingTheRequest) {
    OverlayMonitor::setRequested(true, directory, 0.01);
    OverlayMonitorWriter writer(directory, clock);
    const auto output = frame(640, 360, 0xFF445566);
    offer(writer, output, frameStep);
    ASSERT_EQ(framesPublished(), 1u);

    // Withdrawn: the app deletes both files; within 3 s the writer stops touching them.
    OverlayMonitor::setRequested(false, directory);
    // The writer may still hold the deleted file; offering frames for longer than 3 s shows that
    // it does not create the channel again.
    for (int k = 0; k < 150; ++k) {  // 5 s
        offer(writer, output, frameStep);
    }
    EXPECT_FALSE(std::filesystem::exists(channel));

    // Asked again just after a check: acted on at the next check, at most 3 s later.
    OverlayMonitor::setRequested(true, directory, 0.01);
    int framesUntilSeen = 0;
    while (!std::filesystem::exists(channel) && framesUntilSeen < 200) {
        offer(writer, output, frameStep);
        ++framesUntilSeen;
    }
    // 90 steps take just over 3 s, and the frame offered after them makes 91. The limit of 200 in
    // the loop only keeps a failure from running forever.
    EXPECT_LE(framesUntilSeen, 91);    // 3 s of frames
    EXPECT_EQ(framesPublished(), 1u);  // a fresh channel
}

TEST_F(MonitorWriterTest, AReplacedChannelFileIsLetGo) {
    OverlayMonitor::setRequested(true, directory, 0.01);
    OverlayMonitorWriter writer(directory, clock);
    const auto output = frame(640, 360, 0xFF445566);
    offer(writer, output, frameStep);
    // Something else puts another file in its place: the writer stops writing the old one
    // at its next check and takes the new file over with its next capture.
    std::filesystem::remove(channel);
    // Removing a file leaves an existing mapping of it intact, so the writer can notice the
    // exchange only by checking the path. 95 frames last about 3.2 s, enough for one check and a
    // capture, after which the 100 bytes have grown to a full channel.
    platform::AtomicFile::write(channel, std::string(100, 'x'));
    for (int k = 0; k < 95; ++k) {
        offer(writer, output, frameStep);
    }
    EXPECT_EQ(std::filesystem::file_size(channel), fc::fileSize);
    EXPECT_GE(framesPublished(), 1u);
}

}  // namespace
}  // namespace dorediz::core
