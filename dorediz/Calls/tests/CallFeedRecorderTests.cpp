/*
 * Drives CallFeedRecorder through a real frame channel file: the fixture plays the writer,
 * publishing frames to the monitor the recorder asks for, and moves a manual clock so that each
 * poll happens on demand. Results are read back from the video folder, where segment N is
 * feed-N.mov with a feed-N.json beside it. A sidecar without endedAtUptime means the segment is
 * still open, and the tests use this to see when a new size, a stale picture or a stop closes one.
 */
#include "dorediz/Calls/Recording/CallFeedRecorder.h"

#include <gtest/gtest.h>

#include <vector>

#include "DoredizCore/Channels/OverlayFrameWriter.h"
#include "DoredizCore/Channels/OverlayMonitor.h"
#include "DoredizCore/Recording/MovieSegment.h"
#include "platform/media/tests/MovieProbe.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/ManualClock.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::calls {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The camera service's side of the monitor, on the test's clock: a real frame channel file.
// The first frame is published before start(): a reader that found no file tries again only
// a second later.
class FeedTest : public ::testing::Test {
  protected:
    // The video folder has to exist beforehand, since the recorder does not create it and skips
    // frames without it. feed_ must be built before the first publish, which asks it for the
    // monitor's path.
    void SetUp() override {
        channel_ = folder_ / "overlay.frame";
        video_ = folder_ / "call" / "video";
        fs::create_directories(video_);
        feed_ = std::make_unique<CallFeedRecorder>(video_, channel_, clock_);
    }
    // Ends the recorder while the writer, the clock and the folder still exist; left to member
    // order, writer_ would go first.
    void TearDown() override { feed_.reset(); }

    // The writer is made on the first call and kept, so later calls add frames to the same
    // channel; only a change of size reshapes it. Each frame gets its own grey level, 40, then 47,
    // then 54, as frames_ counts up.
    void publish(int width, int height) {
        if (!writer_) {
            writer_ = std::make_unique<core::OverlayFrameWriter>(core::OverlayMonitor::channelURL(feed_->monitor()),
                                                                 width, height, 1000, clock_);
        } else if (writerWidth_ != width || writerHeight_ != height) {
            ASSERT_TRUE(writer_->reshape(width, height, 1000));
        }
        writerWidth_ = width;
        writerHeight_ = height;
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4,
                                         static_cast<std::uint8_t>(40 + frames_++ * 7));
        writer_->publish(pixels.data(), static_cast<std::size_t>(width) * 4);
    }
    // One poll of the feed: the clock moves a poll's worth and the queue runs it.
    void poll(int times = 1) {
        for (int i = 0; i < times; ++i) {
            // Work already queued, such as that from start(), has to finish before time moves, or
            // the advance could come before the poll is scheduled. The second flush then waits for
            // the poll that became due. 67 ms is just over the 1/15 s (66.7 ms) interval.
            feed_->flush();
            clock_.advance(67ms);
            feed_->flush();
        }
    }
    // Gives nullopt while the segment has no sidecar, so the tests also use it to ask whether a
    // segment was started at all.
    std::optional<core::MovieSegment::Info> sidecar(int number) {
        const auto text = platform::AtomicFile::read(video_ / ("feed-" + std::to_string(number) + ".json"), 1 << 20);
        if (!text) {
            return std::nullopt;
        }
        return core::MovieSegment::Info::parse(*text);
    }

    platform::testing::TestFolder folder_;
    platform::ManualClock clock_;
    fs::path channel_;
    fs::path video_;
    std::unique_ptr<CallFeedRecorder> feed_;
    std::unique_ptr<core::OverlayFrameWriter> writer_;
    int writerWidth_ = 0;
    int writerHeight_ = 0;
    int frames_ = 0;
};

TEST_F(FeedTest, AsksForTheMonitorAndWritesItsFramesIntoFeedSegments) {
    publish(480, 270);
    feed_->start();
    // Checked without a flush: the request is already in place when start() returns.
    EXPECT_NEAR(core::OverlayMonitor::requestedInterval(feed_->monitor()).value_or(0), 1.0 / 15, 1e-9);
    poll();
    for (int i = 0; i < 5; ++i) {
        publish(480, 270);
        poll();
    }
    feed_->stop();
    feed_->flush();
    EXPECT_FALSE(core::OverlayMonitor::requestedInterval(feed_->monitor()));
    EXPECT_FALSE(fs::exists(core::OverlayMonitor::channelURL(feed_->monitor())));
    const auto info = sidecar(1);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 480);
    EXPECT_EQ(info->height, 270);
    // One frame from before start() and five from the loop, each polled before the next replaces
    // it.
    EXPECT_EQ(info->frames, 6);
    EXPECT_TRUE(info->endedAtUptime);
    const media_testing::MovieProbe probe = media_testing::probeMovie(video_ / "feed-1.mov");
    ASSERT_TRUE(probe.ok) << probe.failure;
    EXPECT_EQ(probe.codecName, "hevc");
    EXPECT_EQ(probe.decodedFrames, 6);
}

TEST_F(FeedTest, AMonitorFrameOfAnotherSizeEndsTheSegmentAndStartsANewOne) {
    publish(480, 270);
    feed_->start();
    poll();
    publish(480, 270);
    poll();
    publish(270, 480);
    poll();
    EXPECT_TRUE(sidecar(1)->endedAtUptime);
    EXPECT_EQ(sidecar(1)->frames, 2);
    ASSERT_TRUE(sidecar(2));
    EXPECT_EQ(sidecar(2)->width, 270);
    EXPECT_EQ(sidecar(2)->height, 480);
    EXPECT_FALSE(sidecar(2)->endedAtUptime);
}

TEST_F(FeedTest, ThreeSecondsWithoutANewFrameEndTheSegment) {
    publish(320, 180);
    feed_->start();
    poll();
    // The same sequence number again and again, the heartbeat still fresh.
    for (int i = 0; i < 43; ++i) {  // the frame came at start, 0 s
        // Keeps the writer looking alive, so that only the unchanged sequence number can end the
        // segment. With the first poll, 44 polls make 2.948 s; the three further ones reach 3.149
        // s, past the limit.
        writer_->heartbeat(clock_.now());
        poll();
    }
    EXPECT_FALSE(sidecar(1)->endedAtUptime) << "2.9 s is not yet stale";
    for (int i = 0; i < 3; ++i) {
        writer_->heartbeat(clock_.now());
        poll();
    }
    EXPECT_TRUE(sidecar(1)->endedAtUptime);
    // Going stale closes segment 1 but opens nothing; segment 2 waits for the next new frame.
    EXPECT_FALSE(sidecar(2));
    publish(320, 180);
    poll();
    EXPECT_TRUE(sidecar(2));
}

TEST_F(FeedTest, StopThenStartAsksForTheMonitorAgainAndStartsANewSegment) {
    publish(320, 180);
    feed_->start();
    poll();
    feed_->stop();
    feed_->flush();
    EXPECT_FALSE(core::OverlayMonitor::requestedInterval(feed_->monitor()));
    EXPECT_TRUE(sidecar(1)->endedAtUptime);
    poll(3);  // nothing polls while stopped
    EXPECT_FALSE(sidecar(2));
    feed_->start();
    EXPECT_TRUE(core::OverlayMonitor::requestedInterval(feed_->monitor()));
    writer_.reset();  // stopping removed the monitor frame; the camera service makes it anew
    // The reader finds the new file within a second of the clock.
    for (int i = 0; i < 30 && !sidecar(2); ++i) {
        publish(320, 180);
        poll();
    }
    ASSERT_TRUE(sidecar(2));
    EXPECT_FALSE(sidecar(2)->endedAtUptime);
}

TEST_F(FeedTest, WithoutTheCallsVideoFolderFramesAreSkipped) {
    fs::remove_all(video_);
    publish(320, 180);
    feed_->start();
    poll(2);
    // The recorder must not bring back a call folder that was removed.
    EXPECT_FALSE(fs::exists(video_));
}

}  // namespace
}  // namespace dorediz::calls
