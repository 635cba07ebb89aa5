/*
 * Tests a camera capture at two levels. The choice of format, frame duration and preset is checked
 * as plain functions on hand-made format lists. Whole sessions then run against a synthetic camera
 * or a scripted V4L2 device, with a manual clock that makes frames due and a recorder that
 * collects frames, failures and diagnostics. Starting, stopping and delivery pass through a shared
 * queue, so a test has to drain that queue, or wait for the frames, before it reads the recorder.
 */
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "DoredizCore/Capture/CameraCapture.h"
#include "platform/system/ManualClock.h"
#include "platform/video/ScriptedV4l2Device.h"
#include "platform/video/SyntheticCamera.h"
#include "platform/video/V4l2Camera.h"

namespace dorediz::core {
namespace {

using namespace std::chrono_literals;
using platform::FrameDuration;
using platform::FrameRateRange;
using platform::VideoFormat;

// The highest rate gives the shortest duration, hence the order of the arguments: upTo(30, 20)
// spans 1/30 s to 1/20 s, which is 20 to 30 frames per second.
FrameRateRange upTo(int fps, int minFps = 1) {
    return FrameRateRange::between(FrameDuration{1, fps}, FrameDuration{1, minFps});
}

// An empty list of ranges stands for a format that does not state its rates.
VideoFormat format(int w, int h, std::vector<FrameRateRange> ranges) {
    return {platform::pixelFormatYUYV, w, h, std::move(ranges)};
}

// A format that covers the requested size beats one that does not, then the higher usable rate
// wins, then the area. The area works both ways: among covering formats the smaller wins,
// otherwise the larger.
TEST(CameraCaptureFormatChoice, CoveringFirstThenRateThenArea) {
    const std::vector<VideoFormat> hdFast = {format(1280, 720, {upTo(60)}),
                                             format(1920, 1080, {upTo(30)})};
    const std::vector<VideoFormat> fullFast = {format(1280, 720, {upTo(30)}),
                                               format(1920, 1080, {upTo(60)})};
    struct Case {
        const char* name;
        const std::vector<VideoFormat>* formats;
        int width, height, fps;
        std::size_t index;
        double rate;
    };
    // Rates above the request bring no advantage. Asked for 1280 x 720 at 30, both formats of
    // fullFast can give 30, so the smaller one at index 0 wins although the other reaches 60.
    // Asked for 60, the smaller one stops at 30 and index 1 wins.
    const Case cases[] = {
        {"covering beats faster", &hdFast, 1920, 1080, 30, 1, 30},
        {"nothing covers: larger wins at equal rate", &hdFast, 2560, 1440, 30, 1, 30},
        {"both cover: higher rate wins", &fullFast, 1280, 720, 60, 1, 60},
        {"both cover at the same rate: smaller wins", &fullFast, 1280, 720, 30, 0, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto best = CameraCapture::bestFormatAndFPS(*c.formats, c.width, c.height, c.fps);
        ASSERT_TRUE(best);
        EXPECT_EQ(best->index, c.index);
        EXPECT_DOUBLE_EQ(best->fps, c.rate);
    }
}

TEST(CameraCaptureFormatChoice, FrameDurationsFollowTheRange) {
    // Inside a range: a duration of 1,000,000 over round(rate × 1,000,000).
    auto best = CameraCapture::bestFormatAndFPS({format(640, 480, {upTo(60)})}, 640, 480, 24);
    ASSERT_TRUE(best);
    // 24 frames per second become 1,000,000 over 24,000,000, which is 1/24 s; the large scale
    // leaves room for fractional rates.
    EXPECT_EQ(best->frameDuration, (FrameDuration{1'000'000, 24'000'000}));
    // At the range's top: its minimum frame duration.
    best = CameraCapture::bestFormatAndFPS({format(640, 480, {upTo(30)})}, 640, 480, 60);
    // 60 is beyond the range, so the range's own duration of 1/30 s is used and the reported rate
    // drops to 30.
    EXPECT_EQ(best->frameDuration, (FrameDuration{1, 30}));
    EXPECT_DOUBLE_EQ(best->fps, 30);
    // Below every minimum: the range with the greatest maximum, at its slowest.
    best = CameraCapture::bestFormatAndFPS(
        {format(640, 480, {upTo(15, 10), upTo(30, 20), upTo(25, 5)})}, 640, 480, 2);
    // The minimum rates 10, 20 and 5 all lie above the requested 2. The range from 20 to 30 has
    // the greatest maximum, so its slowest duration of 1/20 s is taken, while the reported rate
    // stays at the requested 2.
    EXPECT_EQ(best->frameDuration, (FrameDuration{1, 20}));
    EXPECT_DOUBLE_EQ(best->fps, 2);
    // Of the ranges that reach down to the rate, the one that comes closest; the first on ties.
    const std::vector<FrameRateRange> discrete = {FrameRateRange::fixed({1, 15}),
                                                  FrameRateRange::fixed({1, 30}),
                                                  FrameRateRange::fixed({1, 30})};
    best = CameraCapture::bestFormatAndFPS({format(640, 480, discrete)}, 640, 480, 30);
    EXPECT_EQ(best->frameDuration, (FrameDuration{1, 30}));
    // A rate below 1 reports 1; formats without ranges are left out.
    best = CameraCapture::bestFormatAndFPS({format(1920, 1080, {}), format(640, 480, {upTo(30)})},
                                           1920, 1080, 0);
    // The index refers to the list as passed in, so the left-out format still counts as 0. It
    // would have covered the requested size, but without ranges it cannot be chosen.
    EXPECT_EQ(best->index, 1u);
    EXPECT_DOUBLE_EQ(best->fps, 1);
    // With no ranges anywhere there is no result, and the session falls back to a preset, as
    // AFormatWithoutRatesRunsOnThePresetAndTheRequestedRate shows.
    EXPECT_FALSE(CameraCapture::bestFormatAndFPS({format(1920, 1080, {})}, 1920, 1080, 30));
}

// Only the exact landscape sizes have presets of their own; the same numbers turned to portrait
// fall to high. For high the largest of these three formats is picked, not the first, and an empty
// list gives no index.
TEST(CameraCaptureFormatChoice, PresetsAndTheirFormats) {
    EXPECT_EQ(CameraCapture::preferredPreset(1280, 720), CameraCapture::Preset::hd1280x720);
    EXPECT_EQ(CameraCapture::preferredPreset(1920, 1080), CameraCapture::Preset::hd1920x1080);
    EXPECT_EQ(CameraCapture::preferredPreset(1080, 1920), CameraCapture::Preset::high);
    const std::vector<VideoFormat> formats = {format(640, 480, {}), format(1920, 1080, {}),
                                              format(1280, 720, {})};
    EXPECT_EQ(CameraCapture::presetFormat(formats, CameraCapture::Preset::hd1280x720), 2u);
    EXPECT_EQ(CameraCapture::presetFormat(formats, CameraCapture::Preset::high), 1u);
    EXPECT_EQ(CameraCapture::presetFormat({}, CameraCapture::Preset::high), std::nullopt);
    // Error texts carry the bare number, so they do not depend on the system's language.
    EXPECT_EQ(CameraCapture::errorCodeText(16), "errno 16");
}

// Collects what the capture tells its delegate. Callbacks may come from another thread than the
// test's, so each takes the lock. Tests that read the lists without it rely on having drained the
// queue or waited for the frames first.
class Recorder final : public CameraCaptureDelegate {
  public:
    void cameraCaptureDidOutput(CameraCapture&, const PixelBufferRef& frame,
                                platform::Clock::TimePoint timestamp) override {
        std::lock_guard lock(mutex);
        frames.push_back(frame);
        stamps.push_back(timestamp);
        changed.notify_all();
    }
    // For frames from another thread; the limit only guards against a hang.
    bool waitForFrames(std::size_t count) {
        std::unique_lock lock(mutex);
        // The count is the total since the recorder was made, not the number of new frames. The
        // condition is tested before sleeping, so frames that came earlier are not missed. False
        // means the time ran out.
        return changed.wait_for(lock, std::chrono::seconds(10),
                                [&] { return frames.size() >= count; });
    }
    void cameraCaptureDidFail(CameraCapture&, const CaptureError& error) override {
        std::lock_guard lock(mutex);
        failures.push_back(error.description());
    }
    void cameraCaptureDidUpdateSourceDiagnostics(CameraCapture&,
                                                 const CameraSourceDiagnostics& d) override {
        std::lock_guard lock(mutex);
        diagnostics.push_back(d);
    }
    // Guards the lists below.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<PixelBufferRef> frames;
    std::vector<platform::Clock::TimePoint> stamps;
    std::vector<std::string> failures;
    std::vector<CameraSourceDiagnostics> diagnostics;
};

class CameraCaptureTest : public ::testing::Test {
  protected:
    // The camera is returned as well as registered, so that a test can mirror, unplug or block it
    // while a session runs.
    std::shared_ptr<platform::SyntheticCamera> addCamera(
        std::string id, std::string name,
        std::vector<platform::SyntheticCamera::Size> sizes = {{1920, 1080}, {1280, 720}}) {
        platform::SyntheticCamera::Options options;
        options.uniqueID = std::move(id);
        options.name = std::move(name);
        options.sizes = std::move(sizes);
        auto camera = platform::SyntheticCamera::create(options, clock);
        devices.add(camera);
        return camera;
    }
    std::unique_ptr<CameraCapture> capture(std::optional<std::string> id, int w = 1280, int h = 720,
                                           int fps = 30, CameraCapture::Excludes excludes = {}) {
        auto c = std::make_unique<CameraCapture>(std::move(id), w, h, fps, true,
                                                 std::move(excludes), devices);
        // Takes the recorder of this moment, so a test that wants a fresh one must replace it
        // before calling capture().
        c->setDelegate(recorder);
        return c;
    }
    static void settle() {
        // The empty task returns only after the work queued ahead of it has run, so effects of
        // start(), stop() and due frames are visible afterwards.
        CameraCapture::sharedQueue().sync([] {});
    }
    // One frame interval at a time, letting the shared queue deliver in between.
    void run(int frames, FrameDuration interval = {1, 30}) {
        for (int i = 0; i < frames; ++i) {
            clock.advance(interval.duration());
            settle();
        }
    }

    // Members are destroyed in reverse order, so the clock outlives the device list and the
    // cameras that were created with it.
    platform::ManualClock clock;
    platform::StaticVideoDevices devices;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

// Follows one session from start through a change at the source to a stop and a restart, with
// frame and diagnostics counts running on throughout.
TEST_F(CameraCaptureTest, DeliversBGRAFramesAndPublishesDiagnosticsOnChange) {
    auto camera = addCamera("synthetic:desk", "Desk Camera");
    // Without an id the capture chooses the camera itself.
    auto session = capture(std::nullopt);
    session->start();
    settle();
    run(3);
    ASSERT_EQ(recorder->frames.size(), 3u);
    EXPECT_EQ(recorder->frames[0]->width(), 1280);
    EXPECT_EQ(recorder->frames[0]->height(), 720);
    // The top byte of a pixel is its alpha, which has to be opaque.
    EXPECT_EQ(recorder->frames[0]->pixelRow(0)[0] >> 24, 0xffu);
    EXPECT_LT(recorder->stamps[0], recorder->stamps[1]);
    // Three frames but one entry: diagnostics are published when they differ from the last ones,
    // not with each frame.
    ASSERT_EQ(recorder->diagnostics.size(), 1u);
    const CameraSourceDiagnostics& d = recorder->diagnostics[0];
    EXPECT_EQ(d.deviceName, "Desk Camera");
    EXPECT_EQ(d.deviceUniqueID, "synthetic:desk");
    EXPECT_EQ(d.devicePosition, "unspecified");
    EXPECT_EQ(d.pixelFormat, CameraSourceContract::sourcePixelFormat);
    EXPECT_EQ(d.activeFormatWidth, 1280);
    EXPECT_DOUBLE_EQ(d.activeFPS, 30);
    EXPECT_EQ(d.requestedFPS, 30);
    EXPECT_FALSE(d.connectionMirrored);
    EXPECT_EQ(d.processingOrigin, "top-left");
    EXPECT_EQ(d.displayMirroring, "none");
    EXPECT_EQ(session->sourceDiagnostics(), d);

    // Someone flips the picture: published again, once.
    camera->setMirrored(true);
    run(2);
    ASSERT_EQ(recorder->diagnostics.size(), 2u);
    EXPECT_TRUE(recorder->diagnostics[1].connectionMirrored);

    // Stopped: no more frames, diagnostics kept; a new start chooses afresh and runs.
    session->stop();
    // Lets the stop take effect before the clock moves on; otherwise the following intervals could
    // still yield frames.
    settle();
    run(3);
    // Three frames before the flip and two after it; the three intervals since the stop added
    // none.
    EXPECT_EQ(recorder->frames.size(), 5u);
    EXPECT_EQ(camera->activeStreams(), 0u);
    EXPECT_TRUE(session->sourceDiagnostics().has_value());
    session->start();
    settle();
    run(1);
    EXPECT_EQ(recorder->frames.size(), 6u);
    EXPECT_TRUE(recorder->failures.empty());
}

TEST_F(CameraCaptureTest, ADeliveryAreaScalesFramesDownToFitItAndDiagnosticsKeepTheCameraSize) {
    struct Fit {
        int width, height, areaWidth, areaHeight, wantWidth, wantHeight;
    };
    // The smaller of the two ratios sets the scale, sizes are rounded, and nothing is enlarged.
    // For 1000 x 900 the ratios are 0.78125 and 1.25, so 720 becomes 562.5 and is rounded to 563.
    // For 3 x 1 the height decides, and 1280 / 720 = 1.78 gives a width of 2. An area of 0 x 0
    // means no limit.
    for (const Fit& f : {Fit{1280, 720, 640, 400, 640, 360}, Fit{1280, 720, 1000, 900, 1000, 563},
                         Fit{1280, 720, 801, 451, 801, 451}, Fit{1280, 720, 2000, 2000, 1280, 720},
                         Fit{1280, 720, 0, 0, 1280, 720}, Fit{1280, 720, 3, 1, 2, 1}}) {
        EXPECT_EQ(CameraCapture::deliveredSize(f.width, f.height, f.areaWidth, f.areaHeight),
                  std::pair(f.wantWidth, f.wantHeight))
            << f.areaWidth << " x " << f.areaHeight;
    }

    addCamera("synthetic:desk", "Desk Camera");
    auto session = capture(std::nullopt);
    session->start();
    settle();
    struct Case {
        int areaWidth, areaHeight;
        int width, height;
    };
    // The cases run in order on one live session, so the area changes between frames: first a
    // reduction, then an area larger than the picture, then the limit removed.
    for (const Case& c : {Case{640, 400, 640, 360}, Case{2560, 1440, 1280, 720}, Case{0, 0, 1280, 720}}) {
        SCOPED_TRACE(std::to_string(c.areaWidth) + " x " + std::to_string(c.areaHeight));
        session->setDeliveryArea(c.areaWidth, c.areaHeight);
        settle();  // the stream hears of it on the shared queue
        run(1);
        // Taken out under the lock and checked afterwards, so the recorder is not blocked
        // meanwhile.
        PixelBufferRef frame;
        {
            std::lock_guard lock(recorder->mutex);
            ASSERT_FALSE(recorder->frames.empty());
            frame = recorder->frames.back();
        }
        EXPECT_EQ(frame->width(), c.width);
        EXPECT_EQ(frame->height(), c.height);
        // The synthetic pattern's first bar is light grey at the top left, its last near black.
        EXPECT_EQ(frame->pixelRow(0)[0], 0xffc0c0c0u);
        // The last bar must still be at the right edge. A picture cut to 640 pixels instead of
        // scaled would end in the middle of the pattern.
        EXPECT_EQ(frame->pixelRow(0)[c.width - 1], 0xff101010u);
        ASSERT_TRUE(session->sourceDiagnostics());
        // Diagnostics describe the camera's own picture, so they stay at 1280 x 720 whatever is
        // delivered.
        EXPECT_EQ(session->sourceDiagnostics()->frameWidth, 1280);
        EXPECT_EQ(session->sourceDiagnostics()->frameHeight, 720);
    }
    EXPECT_EQ(recorder->diagnostics.size(), 1u) << "the delivered size is no change of the source";
}

TEST_F(CameraCaptureTest, CameraChoiceHonoursSelectionAndExclusion) {
    addCamera("synthetic:a", "Alpha");
    addCamera("synthetic:b", "Bravo");
    // Runs a short session and returns the name of the camera it used, or an empty string if
    // nothing was published. The new recorder comes first, so that the name cannot stem from the
    // session before.
    const auto firstName = [&](std::optional<std::string> id, CameraCapture::Excludes excludes) {
        recorder = std::make_shared<Recorder>();
        auto session = capture(std::move(id), 1280, 720, 30, std::move(excludes));
        session->start();
        settle();
        run(1);
        return recorder->diagnostics.empty() ? std::string() : recorder->diagnostics[0].deviceName;
    };
    EXPECT_EQ(firstName(std::nullopt, {}), "Alpha");
    EXPECT_EQ(firstName("synthetic:b", {}), "Bravo");
    // The selected camera is excluded: the ranking chooses among the rest.
    EXPECT_EQ(firstName("synthetic:b",
                        [](const platform::CaptureDevice& d) { return d.info().name == "Bravo"; }),
              "Alpha");
}

// A failed start reports once and leaves no stream open. Each case then removes the fault and
// starts the same session again, to show that a failure does not spoil it.
TEST_F(CameraCaptureTest, FailuresReachTheDelegateOnceWithTheirTexts) {
    struct Case {
        const char* name;
        std::function<void(platform::SyntheticCamera&)> fault;
        const char* text;
        // Empty for the missing camera: no device was found, so there is no device error to keep.
        // An unplugged camera in a running session is different and does leave one.
        std::optional<platform::VideoError::Kind> kind;
    };
    // On Linux errno 13 is EACCES and 16 is EBUSY; the words before the number tell which step
    // failed.
    const Case cases[] = {
        {"no camera", [](platform::SyntheticCamera& c) { c.unplug(); },
         "No camera available: No camera device found.", std::nullopt},
        {"denied", [](platform::SyntheticCamera& c) { c.setDenied(true); },
         "Could not configure the capture session: Could not open the camera: errno 13",
         platform::VideoError::Kind::permissionDenied},
        {"busy", [](platform::SyntheticCamera& c) { c.setBusy(true); },
         "Could not configure the capture session: Could not lock the camera: errno 16",
         platform::VideoError::Kind::cameraBusy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A list of its own for each case, so that the faulty camera is the only one to choose
        // from. It is declared before the session and therefore outlives it.
        platform::StaticVideoDevices list;
        auto camera = platform::SyntheticCamera::create({}, clock);
        list.add(camera);
        c.fault(*camera);
        recorder = std::make_shared<Recorder>();
        CameraCapture session(std::nullopt, 1280, 720, 30, true, {}, list);
        session.setDelegate(recorder);
        session.start();
        settle();
        // Time passes after the failure so that a hidden retry would show up as a second report or
        // as frames.
        run(3);
        ASSERT_EQ(recorder->failures.size(), 1u);
        EXPECT_EQ(recorder->failures[0], c.text);
        EXPECT_TRUE(recorder->frames.empty());
        EXPECT_EQ(camera->activeStreams(), 0u);
        ASSERT_EQ(session.lastDeviceError().has_value(), c.kind.has_value());
        if (c.kind) {
            EXPECT_EQ(session.lastDeviceError()->kind(), *c.kind);
        }
        // Not retried by itself; a new start after the fault is gone works.
        camera->setDenied(false);
        // All the faults are undone whichever was set, so the same lines serve every case.
        camera->setBusy(false);
        camera->replug();
        run(3);
        EXPECT_EQ(recorder->failures.size(), 1u);
        session.start();
        settle();
        run(1);
        EXPECT_EQ(recorder->frames.size(), 1u);
        // A start that succeeds also clears the error kept from the failed one.
        EXPECT_FALSE(session.lastDeviceError());
    }
}

// The loss happens while frames flow. The two frames from before stay the only ones, and the cause
// is kept as a device error that the owner can ask for.
TEST_F(CameraCaptureTest, AnUnpluggedCameraStopsFramesAndIsReported) {
    auto camera = addCamera("synthetic:desk", "Desk Camera");
    auto session = capture(std::nullopt);
    session->start();
    settle();
    run(2);
    camera->unplug();
    run(3);
    EXPECT_EQ(recorder->frames.size(), 2u);
    ASSERT_TRUE(session->lastDeviceError());
    EXPECT_EQ(session->lastDeviceError()->kind(), platform::VideoError::Kind::noCamera);
}

// Work for a capture may still be queued when it is destroyed, and that work must not touch the
// destroyed object.
TEST_F(CameraCaptureTest, DestroyingTheCaptureWhileFramesFlowIsSafe) {
    addCamera("synthetic:desk", "Desk Camera");
    for (int i = 0; i < 5; ++i) {
        auto session = capture(std::nullopt);
        session->start();
        settle();
        // 40 ms is longer than one interval at 30 frames per second, about 33 ms, so a frame is
        // due. It is not settled here on purpose, so that the capture goes away first.
        clock.advance(40ms);  // a frame queued but not delivered yet
        session.reset();
        // Runs whatever is still queued, now without the capture.
        settle();
    }
    // An upper limit only: whether the pending frame of a round still gets through is left open,
    // but there can be no more than one in each of the five rounds.
    EXPECT_LE(recorder->frames.size(), 5u);
}

// The V4L2 backend on a scripted webcam, through the whole session.
class CameraCaptureV4l2Test : public ::testing::Test {
  protected:
    void addDevice(platform::ScriptedV4l2Device& io) {
        auto info = platform::V4l2Camera::probe(io, io.script().path);
        ASSERT_TRUE(info);
        // A fixed id set by the test, so the camera is known by the same name in each run.
        info->uniqueID = "usb-Scripted-video-index0";
        devices.add(std::make_shared<platform::V4l2Camera>(io, *info));
    }
    // Frames come from the stream's poll thread; wait for each before the next interval.
    void run(CameraCapture&, int frames, FrameDuration interval) {
        // The wait counts all frames since the recorder was made, so call this once per recorder;
        // in a second call the old frames would satisfy the first waits at once.
        for (int i = 0; i < frames; ++i) {
            clock.advance(interval.duration());
            ASSERT_TRUE(recorder->waitForFrames(std::size_t(i) + 1)) << "frame " << i;
        }
    }
    platform::ManualClock clock;
    platform::StaticVideoDevices devices;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(CameraCaptureV4l2Test, ChoosesMJPEGForFullHDAt30AndTurnsMirroringOff) {
    platform::ScriptedV4l2Device io(platform::ScriptedV4l2Device::webcam(), clock);
    addDevice(io);
    // Declared after the scripted device, so it is destroyed first, while the device it reads from
    // still exists.
    CameraCapture session(std::nullopt, 1920, 1080, 30, true, {}, devices);
    session.setDelegate(recorder);
    session.start();
    CameraCapture::sharedQueue().sync([] {});
    // Checked before any waiting, so a failed start shows its text at once rather than a timeout.
    // The message is evaluated only on failure, when the list has an entry.
    ASSERT_TRUE(recorder->failures.empty()) << recorder->failures[0];
    run(session, 3, {1, 30});
    ASSERT_EQ(recorder->frames.size(), 3u);
    ASSERT_FALSE(recorder->diagnostics.empty());
    const auto& d = recorder->diagnostics[0];
    EXPECT_EQ(d.activeFormatWidth, 1920);
    EXPECT_EQ(d.activeFormatHeight, 1080);
    EXPECT_DOUBLE_EQ(d.activeFPS, 30);
    EXPECT_FALSE(d.connectionMirrored);
    EXPECT_EQ(recorder->frames[0]->width(), 1920);
    session.stop();
    // Lets the queued stop finish before the session and the device go out of scope.
    CameraCapture::sharedQueue().sync([] {});
}

TEST_F(CameraCaptureV4l2Test, AFormatWithoutRatesRunsOnThePresetAndTheRequestedRate) {
    platform::ScriptedV4l2Device::Script script;
    script.hflip = false;
    // Both sizes come without rates, so the choice by range finds nothing. The preset for 1280 x
    // 720 then picks the second size, and the requested 24 is used as the rate.
    script.formats = {{platform::pixelFormatYUYV, "YUYV", {{640, 480, {}}, {1280, 720, {}}}}};
    platform::ScriptedV4l2Device io(script, clock);
    addDevice(io);
    CameraCapture session(std::nullopt, 1280, 720, 24, true, {}, devices);
    session.setDelegate(recorder);
    session.start();
    CameraCapture::sharedQueue().sync([] {});
    run(session, 1, {1, 30});
    ASSERT_EQ(recorder->diagnostics.size(), 1u);
    EXPECT_EQ(recorder->diagnostics[0].activeFormatWidth, 1280);
    EXPECT_DOUBLE_EQ(recorder->diagnostics[0].activeFPS, 24);
}

// Makes the device fail at three successive steps: opening, setting the format and requesting
// buffers. The last two share an error number and a kind, so only the text tells them apart.
TEST_F(CameraCaptureV4l2Test, BusyDeniedAndGoneDevicesReachTheirKinds) {
    struct Case {
        const char* name;
        // 0 means that opening itself fails; any other value is the ioctl that returns the error.
        unsigned long request;
        int error;
        const char* text;
        platform::VideoError::Kind kind;
    };
    const Case cases[] = {
        {"denied", 0, EACCES,
         "Could not configure the capture session: Could not open the camera: errno 13",
         platform::VideoError::Kind::permissionDenied},
        {"busy format", VIDIOC_S_FMT, EBUSY,
         "Could not configure the capture session: Could not lock the camera: errno 16",
         platform::VideoError::Kind::cameraBusy},
        {"busy buffers", VIDIOC_REQBUFS, EBUSY,
         "Could not configure the capture session: Could not start the camera: errno 16",
         platform::VideoError::Kind::cameraBusy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ScriptedV4l2Device io(platform::ScriptedV4l2Device::webcam(), clock);
        platform::StaticVideoDevices list;
        // Probed before the fault is set, so the camera is found normally and the error appears
        // only when the session starts.
        auto info = platform::V4l2Camera::probe(io, io.script().path);
        info->uniqueID = "usb-Scripted-video-index0";
        list.add(std::make_shared<platform::V4l2Camera>(io, *info));
        if (c.request == 0) {
            io.setOpenError(c.error);
        } else {
            io.setError(c.request, c.error);
        }
        recorder = std::make_shared<Recorder>();
        CameraCapture session(std::nullopt, 1280, 720, 30, true, {}, list);
        session.setDelegate(recorder);
        session.start();
        CameraCapture::sharedQueue().sync([] {});
        ASSERT_EQ(recorder->failures.size(), 1u);
        EXPECT_EQ(recorder->failures[0], c.text);
        ASSERT_TRUE(session.lastDeviceError());
        EXPECT_EQ(session.lastDeviceError()->kind(), c.kind);
        // Descriptors must be closed on these paths too, even when the failure comes after a
        // successful open.
        EXPECT_EQ(io.openDescriptors(), 0u);
    }
}

}  // namespace
}  // namespace dorediz::core
