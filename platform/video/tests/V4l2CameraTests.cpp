/*
 * Runs the V4L2 camera against a scripted webcam that answers the system calls, so no hardware is
 * needed. The manual clock decides when a frame is due, but the stream's own thread dequeues and
 * delivers it, so the tests wait on the waiter after each advance. They check the formats read,
 * the order of the ioctls, the mapping of errno values and the end of a stream on unplugging. The
 * number of open descriptors shows whether anything was left open.
 */
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <chrono>

#include "platform/system/ManualClock.h"
#include "platform/video/FrameConversion.h"
#include "platform/video/ScriptedV4l2Device.h"
#include "platform/video/V4l2Camera.h"
#include "platform/video/V4l2DeviceList.h"
#include "platform/video/tests/FrameWaiter.h"

namespace dorediz::platform {
namespace {

using testing::FrameWaiter;

class V4l2CameraTest : public ::testing::Test {
  protected:
    V4l2CameraTest() : io(ScriptedV4l2Device::webcam(), clock) {}

    // Builds the camera from what probe reads, with a by-id style ID filled in by hand. An ASSERT
    // needs a function that returns void, so a failed probe is reported with EXPECT.
    std::shared_ptr<V4l2Camera> camera() {
        auto info = V4l2Camera::probe(io, "/dev/video0");
        EXPECT_TRUE(info.has_value());
        info->uniqueID = "usb-Scripted_Webcam-video-index0";
        return std::make_shared<V4l2Camera>(io, *info);
    }

    // One frame interval at a time, so the poll thread gives each buffer back in between.
    void capture(FrameWaiter& waiter, std::size_t frames, FrameDuration interval) {
        for (std::size_t i = 0; i < frames; ++i) {
            // Counted before the clock moves: the frame may arrive while advance() is still
            // running, and a later count would make the wait ask for one too many.
            const std::size_t before = waiter.count();
            clock.advance(interval.duration());
            ASSERT_TRUE(waiter.waitFor(before + 1)) << "frame " << i;
        }
    }

    // Declared before the device, which is built with it: members are constructed in this order
    // and destroyed in reverse.
    ManualClock clock;
    ScriptedV4l2Device io;
};

TEST_F(V4l2CameraTest, ProbeReadsTheIdentityAndFormatsComeFromTheEnumerations) {
    auto info = V4l2Camera::probe(io, "/dev/video0");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, "Scripted Webcam");
    EXPECT_EQ(info->driver, "uvcvideo");
    EXPECT_EQ(info->busInfo, "usb-0000:00:14.0-1");
    // A node that does not exist gives an empty result, not an exception.
    EXPECT_FALSE(V4l2Camera::probe(io, "/dev/video7"));

    const auto formats = camera()->formats();
    ASSERT_EQ(formats.size(), 6u);
    EXPECT_EQ(formats[0].pixelFormat, pixelFormatYUYV);
    EXPECT_EQ(formats[0].width, 640);
    // Each discrete interval becomes a range of its own with equal ends: 1/30 s reads as 30 to 30.
    ASSERT_EQ(formats[0].rateRanges.size(), 2u);
    EXPECT_DOUBLE_EQ(formats[0].rateRanges[0].maxRate, 30.0);
    EXPECT_DOUBLE_EQ(formats[0].rateRanges[0].minRate, 30.0);
    EXPECT_EQ(formats[0].rateRanges[0].minFrameDuration, (FrameDuration{1, 30}));
    EXPECT_EQ(formats[5].pixelFormat, pixelFormatMJPEG);
    EXPECT_EQ(formats[5].width, 1920);
    EXPECT_EQ(formats[5].rateRanges.size(), 3u);
    // Probing and listing formats open the node for themselves, and must close it again.
    EXPECT_EQ(io.openDescriptors(), 0u);
}

TEST_F(V4l2CameraTest, StreamsEveryFormatAsBGRAThroughTheIoctlSequenceOfAWebcam) {
    auto device = camera();
    const auto formats = device->formats();
    for (std::size_t index : {std::size_t(0), std::size_t(4)}) {
        SCOPED_TRACE(videoFourCCName(formats[index].pixelFormat));
        FrameWaiter waiter;
        auto stream = device->open();
        ASSERT_TRUE(stream->supportsMirroring());
        stream->setMirrored(false);
        stream->setFormat(formats[index], FrameDuration{1, 30});
        const auto active = stream->activeFormat();
        EXPECT_EQ(active.width, formats[index].width);
        EXPECT_EQ(active.frameDuration, (FrameDuration{1, 30}));
        stream->start(waiter.frames(), waiter.ends());
        capture(waiter, 6, FrameDuration{1, 30});
        stream->stop();
        // Read without the lock, which is sound because stop() has returned and no callback can
        // run.
        const auto& copy = waiter.received.back();
        EXPECT_EQ(copy.frame.pixelFormat, formats[index].pixelFormat);
        EXPECT_FALSE(copy.frame.mirrored);
        std::vector<std::uint8_t> bgra(std::size_t(copy.frame.width) * 4 * copy.frame.height);
        VideoFrame frame = copy.frame;
        // The copied frame still points at the stream's buffer, which was valid only during the
        // callback, so it is turned to the waiter's own bytes.
        frame.data = copy.bytes.data();
        std::string error;
        ASSERT_TRUE(convertToBGRA(frame, bgra.data(), std::size_t(copy.frame.width) * 4, &error))
            << error;
        EXPECT_EQ(bgra[3], 255);
    }
    const auto calls = io.calls();
    // The place of the first call of that name in the log, which covers both streams of the loop.
    const auto at = [&](const char* name) {
        return std::find(calls.begin(), calls.end(), name) - calls.begin();
    };
    // V4L2 needs this order: the format fixes the size of the buffers and cannot be changed while
    // they are allocated, so S_FMT comes before REQBUFS. Buffers are queued before streaming
    // starts, so the driver has somewhere to put the first frame.
    EXPECT_LT(at("QUERYCAP"), at("S_FMT"));
    EXPECT_LT(at("S_FMT"), at("S_PARM"));
    EXPECT_LT(at("S_PARM"), at("REQBUFS"));
    EXPECT_LT(at("REQBUFS"), at("QUERYBUF"));
    EXPECT_LT(at("QBUF"), at("STREAMON"));
    EXPECT_LT(at("STREAMON"), at("DQBUF"));
    EXPECT_LT(at("DQBUF"), at("STREAMOFF"));
}

// Makes one call fail at a time, from opening to starting, and expects the kind that suits the
// errno. code() keeps the raw value, which still tells EACCES from EPERM although both mean
// permissionDenied.
TEST_F(V4l2CameraTest, ErrorsMapToIssues) {
    struct Case {
        const char* name;
        unsigned long request;  // 0: open
        int error;
        VideoError::Kind kind;
    };
    const Case cases[] = {
        {"open denied", 0, EACCES, VideoError::Kind::permissionDenied},
        {"open not permitted", 0, EPERM, VideoError::Kind::permissionDenied},
        {"format busy", VIDIOC_S_FMT, EBUSY, VideoError::Kind::cameraBusy},
        {"buffers busy", VIDIOC_REQBUFS, EBUSY, VideoError::Kind::cameraBusy},
        {"stream on gone", VIDIOC_STREAMON, ENODEV, VideoError::Kind::noCamera},
        {"stream on failed", VIDIOC_STREAMON, EIO, VideoError::Kind::captureFailure},
    };
    auto device = camera();
    const auto formats = device->formats();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.request == 0) {
            io.setOpenError(c.error);
        } else {
            io.setError(c.request, c.error);
        }
        try {
            // The stream lives inside the try block, so the exception destroys it before the
            // descriptors are counted below; a failed start must leave nothing open.
            auto stream = device->open();
            stream->setFormat(formats[0], FrameDuration{1, 30});
            FrameWaiter waiter;
            stream->start(waiter.frames(), waiter.ends());
            FAIL() << "no error";
        } catch (const VideoError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.code(), c.error);
        }
        // Both faults are lifted again, or this case's error would strike in the next one.
        io.setOpenError(0);
        io.setError(c.request, 0);
        EXPECT_EQ(io.openDescriptors(), 0u);
    }
}

TEST_F(V4l2CameraTest, UnplugEndsTheStreamWithNoCamera) {
    auto device = camera();
    FrameWaiter waiter;
    auto stream = device->open();
    stream->setFormat(device->formats()[3], FrameDuration{1, 30});
    stream->start(waiter.frames(), waiter.ends());
    capture(waiter, 2, FrameDuration{1, 30});
    io.unplug();
    // The end is reported from the stream's thread, so it has to be waited for.
    ASSERT_TRUE(waiter.waitForEnd());
    EXPECT_EQ(waiter.ended->kind(), VideoError::Kind::noCamera);
    EXPECT_EQ(waiter.ended->code(), ENODEV);
    // Destroyed without a call to stop(): ending by itself does not excuse the stream from closing
    // its descriptor.
    stream.reset();
    EXPECT_EQ(io.openDescriptors(), 0u);
    // Opening a device that has gone throws, while listing its formats gives an empty list.
    EXPECT_THROW(device->open(), VideoError);
    EXPECT_TRUE(device->formats().empty());
}

TEST_F(V4l2CameraTest, ARateBetweenTheDiscreteIntervalsSnapsToTheNearest) {
    auto device = camera();
    auto stream = device->open();
    // 1,000,000 / 24,000,000 s is 24 frames a second, which the webcam does not offer; 25 is the
    // nearest rate it has. The active format reports the device's own fraction, not the one asked
    // for.
    stream->setFormat(device->formats()[4], FrameDuration{1'000'000, 24'000'000});
    EXPECT_EQ(stream->activeFormat().frameDuration, (FrameDuration{1, 25}));
}

TEST(V4l2DeviceListTest, StableIdsPreferById) {
    // The by-id name wins although the by-path link comes first in the list, and only the last
    // part of the link is kept. Without a by-id link the by-path name is used, and without links
    // the bus info and card joined by a colon.
    EXPECT_EQ(
        V4l2DeviceList::stableID({"/dev/v4l/by-path/pci-0000:00:14.0-usb-0:1:1.0-video-index0",
                                  "/dev/v4l/by-id/usb-Logitech_C920_ABC-video-index0"},
                                 "usb-0000:00:14.0-1", "C920"),
        "usb-Logitech_C920_ABC-video-index0");
    EXPECT_EQ(V4l2DeviceList::stableID({"/dev/v4l/by-path/platform-vivid-video-index0"},
                                       "platform:vivid", "vivid"),
              "platform-vivid-video-index0");
    EXPECT_EQ(V4l2DeviceList::stableID({}, "platform:v4l2loopback-010", "Dorediz Camera"),
              "platform:v4l2loopback-010:Dorediz Camera");
    // This machine has no capture nodes; the list is empty, not an error.
    V4l2DeviceList list(VideoIo::system());
    EXPECT_NO_THROW(list.devices());
}

}  // namespace
}  // namespace dorediz::platform
