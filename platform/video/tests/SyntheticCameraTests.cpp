/*
 * Drives the synthetic camera mostly on a manual clock: advancing it runs the frames that fall due
 * before the call returns, so counts are exact and can be read at once. The first frame is due one
 * interval after the start, not at the start. One test uses the real clock instead, to stop a
 * stream while another thread delivers. The rest covers faults, camera specs and the hand-kept
 * device list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "platform/system/ManualClock.h"
#include "platform/video/SyntheticCamera.h"
#include "platform/video/tests/FrameWaiter.h"

namespace dorediz::platform {
namespace {

using namespace std::chrono_literals;
using testing::FrameWaiter;

// The handlers point into `waiter` and the camera runs on `clock`. Both belong to the fixture, so
// they outlive the devices and streams that the tests keep as locals.
class SyntheticCameraTest : public ::testing::Test {
  protected:
    std::shared_ptr<SyntheticCamera> camera(SyntheticCamera::Options options = {}) {
        return SyntheticCamera::create(std::move(options), clock);
    }
    ManualClock clock;
    FrameWaiter waiter;
};

TEST_F(SyntheticCameraTest, DeliversFramesAtTheSetRateInVirtualTime) {
    auto device = camera();
    ASSERT_EQ(device->formats().size(), 3u);
    EXPECT_EQ(device->formats()[1].width, 1280);
    EXPECT_DOUBLE_EQ(device->formats()[1].rateRanges.at(0).maxRate, 30.0);
    EXPECT_DOUBLE_EQ(device->formats()[1].rateRanges.at(0).minRate, 1.0);

    auto stream = device->open();
    stream->setFormat(device->formats()[1], FrameDuration{1, 30});
    stream->start(waiter.frames(), waiter.ends());
    clock.advance(1s);
    // Thirty intervals of 1/30 s fit into the second, the last one at its very end. It has to be
    // an ASSERT, because the lines below index the first two frames.
    ASSERT_EQ(waiter.count(), 30u);
    const auto& first = waiter.received.front();
    EXPECT_EQ(first.frame.width, 1280);
    EXPECT_EQ(first.frame.height, 720);
    EXPECT_EQ(first.frame.pixelFormat, pixelFormatBGRA32);
    EXPECT_EQ(first.bytes.size(), 1280u * 720 * 4);
    // Opaque pixels, and the pattern moves from frame to frame.
    EXPECT_EQ(first.bytes[3], 255);
    EXPECT_NE(first.bytes, waiter.received[1].bytes);
    EXPECT_LT(waiter.received[0].frame.timestamp, waiter.received[1].frame.timestamp);

    stream->stop();
    // Virtual time goes on after stop(), so a timer left behind would show up as more frames.
    clock.advance(1s);
    EXPECT_EQ(waiter.count(), 30u);
    EXPECT_EQ(device->activeStreams(), 0u);
}

TEST_F(SyntheticCameraTest, TheMovingSquareLeavesNoTrail) {
    // Each frame repaints only what moved: 90 frames on, the square is back where it was and
    // everything above the frame number is as it was then.
    auto device = camera();
    auto stream = device->open();
    stream->setFormat(device->formats()[2], FrameDuration{1, 30});
    stream->start(waiter.frames(), waiter.ends());
    // 3.1 s at 30 frames a second is 93 frames, enough to reach index 90, the one compared with
    // the first.
    clock.advance(3100ms);
    ASSERT_GE(waiter.count(), 91u);
    const auto& first = waiter.received[0];
    const auto& again = waiter.received[90];
    const std::size_t stride = std::size_t(first.frame.width) * 4;
    // The number sits in the lowest twentieth of the picture and differs from frame to frame, so
    // the comparison stops above it. At a height of 720 that would be row 684.
    const std::size_t numberTop = std::size_t(first.frame.height - first.frame.height / 20);
    ASSERT_EQ(first.bytes.size(), again.bytes.size());
    EXPECT_TRUE(std::equal(first.bytes.begin(), first.bytes.begin() + std::ptrdiff_t(numberTop * stride),
                           again.bytes.begin()));
    EXPECT_FALSE(std::equal(first.bytes.begin(), first.bytes.end(), again.bytes.begin())) << "the frame number moved on";
    EXPECT_NE(waiter.received[0].bytes, waiter.received[45].bytes);
    stream->stop();
}

TEST_F(SyntheticCameraTest, AStreamPaintsAtTheSizeItIsAskedForWithinItsFormat) {
    auto device = camera();
    auto stream = device->open();
    stream->setFormat(device->formats()[1], FrameDuration{1, 30});  // 1280 × 720
    stream->start(waiter.frames(), waiter.ends());
    struct Case {
        int width, height;
        int wantWidth, wantHeight;
    };
    // A smaller size is taken as it is, a larger one is held to the format, and 0 × 0 goes back to
    // the format. The stream keeps running, and the order matters: the last case has a limited
    // size to undo.
    for (const Case& c : {Case{480, 270, 480, 270}, Case{4000, 3000, 1280, 720}, Case{0, 0, 1280, 720}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        stream->setPaintedSize(c.width, c.height);
        const std::size_t before = waiter.count();
        // Just over the 33.3 ms interval, so each step yields exactly one frame: the steps end at
        // 34, 68 and 102 ms, the frames are due at about 33, 67 and 100.
        clock.advance(34ms);
        ASSERT_EQ(waiter.count(), before + 1);
        const auto& got = waiter.received.back();
        EXPECT_EQ(got.frame.width, c.wantWidth);
        EXPECT_EQ(got.frame.height, c.wantHeight);
        EXPECT_EQ(got.bytes.size(), std::size_t(c.wantWidth) * c.wantHeight * 4);
        EXPECT_EQ(stream->activeFormat().width, 1280) << "the format stays";
        // The first bar at the top left, light grey, at every size.
        EXPECT_EQ(got.bytes[0], 0xc0);
        EXPECT_EQ(got.bytes[3], 0xff);
    }
    stream->stop();
}

TEST_F(SyntheticCameraTest, A15FpsDeviceKeepsToItsOwnRange) {
    SyntheticCamera::Options options;
    options.maxFPS = 15;
    auto device = camera(options);
    auto stream = device->open();
    stream->setFormat(device->formats()[0], FrameDuration{1, 30});
    // The requested 1/30 s is faster than the device allows, so the stream settles on its shortest
    // interval without an error. Two seconds at 15 a second then make 30 frames.
    EXPECT_EQ(stream->activeFormat().frameDuration.seconds(), 1.0 / 15);
    stream->start(waiter.frames(), waiter.ends());
    clock.advance(2s);
    EXPECT_EQ(waiter.count(), 30u);
}

// Takes one camera through denial, being busy, a stall and unplugging, in an order where each step
// relies on the state the last one left. FAIL() is reached only when the expected exception did
// not come.
TEST_F(SyntheticCameraTest, FaultsReachTheirIssues) {
    auto device = camera();
    device->setDenied(true);
    try {
        device->open();
        FAIL() << "opened a denied camera";
    } catch (const VideoError& error) {
        EXPECT_EQ(error.kind(), VideoError::Kind::permissionDenied);
        EXPECT_EQ(error.code(), EACCES);
    }
    device->setDenied(false);

    // Opened before the camera turns busy, so the refusals come from setFormat and start. The same
    // stream must still start once the camera is free again.
    auto stream = device->open();
    device->setBusy(true);
    try {
        stream->setFormat(device->formats()[0], {});
        FAIL() << "configured a busy camera";
    } catch (const VideoError& error) {
        EXPECT_EQ(error.kind(), VideoError::Kind::cameraBusy);
    }
    EXPECT_THROW(stream->start(waiter.frames(), waiter.ends()), VideoError);
    device->setBusy(false);

    // No setFormat call has succeeded on this stream, so it runs at the camera's own default.
    // Three frames in 100 ms fit 30 a second.
    stream->start(waiter.frames(), waiter.ends());
    clock.advance(100ms);
    EXPECT_EQ(waiter.count(), 3u);
    // Frames missed during the stall are lost, not saved up: the 100 ms after it bring three more,
    // not the thirty or so of the stalled second.
    device->setStalled(true);
    clock.advance(1s);
    EXPECT_EQ(waiter.count(), 3u);
    device->setStalled(false);
    clock.advance(100ms);
    EXPECT_EQ(waiter.count(), 6u);

    device->unplug();
    EXPECT_FALSE(device->present());
    clock.advance(100ms);
    // The end handler has run by the time the clock has moved on. The ASSERT guards the access to
    // the optional in the next line.
    ASSERT_TRUE(waiter.ended.has_value());
    EXPECT_EQ(waiter.ended->kind(), VideoError::Kind::noCamera);
    EXPECT_EQ(waiter.count(), 6u);
    try {
        device->open();
        FAIL() << "opened an unplugged camera";
    } catch (const VideoError& error) {
        EXPECT_EQ(error.kind(), VideoError::Kind::noCamera);
    }

    // Back after replugging, through a new stream; the old one stays dead.
    device->replug();
    EXPECT_TRUE(device->present());
    EXPECT_THROW(stream->start(waiter.frames(), waiter.ends()), VideoError);
    // A waiter of its own, as the first already holds six frames and an end.
    FrameWaiter again;
    auto fresh = device->open();
    fresh->start(again.frames(), again.ends());
    clock.advance(100ms);
    EXPECT_EQ(again.count(), 3u);
}

TEST_F(SyntheticCameraTest, JitterDelaysFramesWithinItsBound) {
    auto device = camera();
    device->setJitter(10ms);
    auto stream = device->open();
    stream->setFormat(device->formats()[2], FrameDuration{1, 30});
    const auto start = clock.uptime();
    stream->start(waiter.frames(), waiter.ends());
    clock.advance(2s);
    // 60 frames fall due in 2 s, but jitter can push the last one, due at 2.000 s, past the end.
    // The bound leaves room for that and one more.
    ASSERT_GE(waiter.count(), 58u);
    bool someLate = false;
    for (std::size_t i = 0; i < waiter.received.size(); ++i) {
        // Counted from the start and not from the frame before, so delays that added up would soon
        // break the 10 ms bound. Index 0 is due one interval in.
        const auto due = start + FrameDuration{1, 30}.duration() * std::int64_t(i + 1);
        const auto late = waiter.received[i].frame.timestamp - due;
        EXPECT_GE(late, 0ms);
        EXPECT_LE(late, 10ms);
        someLate = someLate || late > 0ms;
    }
    // Without this, a camera that ignored the jitter setting would pass as well.
    EXPECT_TRUE(someLate);
}

TEST_F(SyntheticCameraTest, MirroringIsReportedOnFrames) {
    auto device = camera();
    auto stream = device->open();
    ASSERT_TRUE(stream->supportsMirroring());
    stream->setMirrored(false);
    stream->start(waiter.frames(), waiter.ends());
    clock.advance(40ms);
    // Set on the device this time, while the stream runs; the frame due at about 67 ms must carry
    // the new value, the one already delivered keeps the old.
    device->setMirrored(true);
    clock.advance(40ms);
    ASSERT_EQ(waiter.count(), 2u);
    EXPECT_FALSE(waiter.received[0].frame.mirrored);
    EXPECT_TRUE(waiter.received[1].frame.mirrored);
}

// Frames come on another thread here, so the test waits for three before it stops the stream. The
// waiter must outlive the stream, since the handlers write into it.
TEST_F(SyntheticCameraTest, StopFromAnotherThreadWhileFramesFlowOnTheRealClock) {
    auto device = SyntheticCamera::create({});
    auto stream = device->open();
    stream->setFormat(device->formats()[2], FrameDuration{1, 30});
    stream->start(waiter.frames(), waiter.ends());
    ASSERT_TRUE(waiter.waitFor(3));
    stream->stop();
    // Read after stop() has returned, when no callback may run any more; destroying the stream
    // must not bring one either.
    const std::size_t after = waiter.count();
    stream.reset();
    EXPECT_EQ(waiter.count(), after);
}

TEST(SyntheticCameraSpec, ParsesSettingsAndRefusesBadOnes) {
    struct Case {
        const char* spec;
        bool valid;
        const char* name;
        double maxFPS;
        std::size_t sizes;
    };
    // Sizes given in the spec replace the three built-in ones and may be repeated. A zero rate, a
    // malformed size, an unknown setting, an unknown picture and a plain device path are refused
    // with null; the last three columns of those rows are not looked at.
    const Case cases[] = {
        {"synthetic:pattern", true, "Synthetic Camera", 30, 3},
        {"synthetic:photo", true, "Synthetic Photo Camera", 30, 3},
        {"synthetic:pattern?fps=15", true, "Synthetic Camera", 15, 3},
        {"synthetic:pattern?size=320x240&size=640x480&name=Desk", true, "Desk", 30, 2},
        {"synthetic:pattern?fps=0", false, "", 0, 0},
        {"synthetic:pattern?size=12", false, "", 0, 0},
        {"synthetic:pattern?colour=red", false, "", 0, 0},
        {"synthetic:movie", false, "", 0, 0},
        {"/dev/video0", false, "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        auto camera = SyntheticCamera::fromSpec(c.spec);
        ASSERT_EQ(camera != nullptr, c.valid);
        if (!camera) {
            continue;
        }
        EXPECT_EQ(camera->info().name, c.name);
        EXPECT_EQ(camera->formats().size(), c.sizes);
        EXPECT_DOUBLE_EQ(camera->formats().front().rateRanges.front().maxRate, c.maxFPS);
    }
    // The settings are left out of the ID, so the same camera at another rate still counts as the
    // same device.
    EXPECT_EQ(SyntheticCamera::fromSpec("synthetic:photo?fps=15")->info().uniqueID,
              "synthetic:photo");
}

// Presence is asked for at each devices() call: the unplugged camera stays in the list unseen and
// is back after replugging without another add().
TEST(StaticVideoDevicesTest, LeavesOutUnpluggedDevices) {
    ManualClock clock;
    auto a = SyntheticCamera::fromSpec("synthetic:pattern", clock);
    auto b = SyntheticCamera::fromSpec("synthetic:photo", clock);
    StaticVideoDevices list({a, b});
    EXPECT_EQ(list.devices().size(), 2u);
    a->unplug();
    ASSERT_EQ(list.devices().size(), 1u);
    EXPECT_EQ(list.devices().front(), b);
    a->replug();
    list.remove(b);
    EXPECT_EQ(list.devices(), std::vector<CaptureDeviceRef>{a});
}

}  // namespace
}  // namespace dorediz::platform
