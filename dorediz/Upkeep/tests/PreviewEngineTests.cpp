// The camera preview on the synthetic camera and the scripted V4L2 webcam, with the watchdog
// on a ManualClock, the real overlay frame channel, the camera portal on a private bus, and a
// surface that shows the result.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "DoredizCore/Background/BackgroundModel.h"
#include "DoredizCore/Channels/OverlayFrameWriter.h"
#include "DoredizCore/tests/CameraPortalTesting.h"
#include "dorediz/Surfaces/FrameSurfaceView.h"
#include "dorediz/Upkeep/PreviewEngine.h"
#include "dorediz/Views/Screenshot.h"
#include "platform/ml/Half.h"
#include "platform/system/ManualClock.h"
#include "platform/system/tests/Eventually.h"
#include "platform/system/tests/TestFolder.h"
#include "platform/video/ScriptedV4l2Device.h"
#include "platform/video/SyntheticCamera.h"
#include "platform/video/V4l2Camera.h"

namespace dorediz::upkeep {
namespace {

using namespace std::chrono_literals;
using Kind = PreviewEngine::State::Kind;

// Drives a PreviewEngine from camera to display and checks its state, its restarts, its log lines
// and events, and the pixels it shows. The PreviewTest fixture owns the clock, the devices and the
// engine; simulated time passes only when a test advances the clock, and settle() then carries the
// work through the capture queue, the pipeline's process queue and the main thread. PredictionGate
// replaces the model's prediction, which makes masks repeatable and lets a test hang a render at
// will. Tests that compare pixels attach a FrameTap to a second capture of the same camera and use
// its raw frame as the reference.
std::filesystem::path resources() {
    return std::filesystem::path(DOREDIZ_TEST_BINARY_DIR) / "share/dorediz";
}

// A prediction that writes a fixed mask, and can be held to stand for a render that hangs.
struct PredictionGate {
    // Guards `holding`; `entered` is atomic because tests read it without taking this lock.
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    std::atomic<int> entered{0};

    double predict(core::BackgroundModel& model) {
        // Counted before the wait, so a test can tell that a prediction has begun even though it
        // is being held.
        ++entered;
        {
            std::unique_lock lock(mutex);
            // The predicate is checked before sleeping, so a prediction that arrives after the
            // gate was opened passes straight through. The lock is dropped before the mask is
            // written.
            changed.wait(lock, [&] { return !holding; });
        }
        const std::uint16_t half = ml::floatToHalf(1.0f);  // the person everywhere but the rim
        for (int y = 0; y < model.mask()->height(); ++y) {
            // Rows 0 to 7 are filled with zero and the rest with 1.0, whatever the frame shows, so
            // two stages given the same frame work from the same mask.
            std::fill_n(model.mask()->row(y), model.mask()->width(), y < 8 ? 0 : half);
        }
        return 5;
    }
    void hold(bool on) {
        std::lock_guard lock(mutex);
        holding = on;
        // Wakes all waiters: when several pipelines have been replaced, each may have a prediction
        // stuck here.
        changed.notify_all();
    }
};

// The options keep a reference to the gate, so the gate must outlive every stage built from them.
// Models are located under the test binary's share/dorediz folder.
core::BackgroundStage::Options stageOptions(PredictionGate& gate) {
    core::BackgroundStage::Options options;
    options.resolveModel = [](core::BackgroundModelKind kind) {
        return core::BackgroundModel::bundledURL(kind, resources());
    };
    options.modelThreads = 1;
    options.predict = [&gate](core::BackgroundModel& model) { return gate.predict(model); };
    return options;
}

const core::BackgroundSetting blur{core::BackgroundMode::blur, std::nullopt, core::BlurStyle::soft, 0.5};

// Takes the raw frames of a camera, beside the preview's own capture.
class FrameTap final : public core::CameraCaptureDelegate {
  public:
    void cameraCaptureDidOutput(core::CameraCapture&, const core::PixelBufferRef& frame,
                                platform::Clock::TimePoint) override {
        // Frames are written here while the test thread reads `last`, so both sides take the
        // mutex. Just the newest frame is kept.
        std::lock_guard lock(mutex);
        last = frame;
    }
    void cameraCaptureDidFail(core::CameraCapture&, const core::CaptureError&) override {}
    std::mutex mutex;
    core::PixelBufferRef last;
};

// The engine's callbacks append to `lines`, `events` and `observations`, which are declared after
// `engine` and so would be destroyed before it. TearDown therefore ends the engine explicitly;
// keep that if members are added or moved.
class PreviewTest : public ::testing::Test {
  protected:
    void SetUp() override { defaults = std::make_unique<platform::Defaults>("com.revudizer.dorediz.test", folder.path()); }
    void TearDown() override {
        // Comes first because a test that stopped at a failed assertion may have left the gate
        // held, and a held prediction never returns on its own.
        gate.hold(false);
        engine.reset();
        // Runs what the engine's end left queued for the main thread while the fixture's members
        // still exist.
        drainMain();
    }

    // The camera offers a single size, 1280 × 720, and stays in `devices` for the rest of the
    // test, so a test that adds several gives them different ids.
    std::shared_ptr<platform::SyntheticCamera> addCamera(
        std::string id = "synthetic:desk",
        platform::SyntheticCamera::Picture picture = platform::SyntheticCamera::Picture::pattern) {
        platform::SyntheticCamera::Options options;
        options.uniqueID = std::move(id);
        options.name = "Desk Camera";
        options.picture = picture;
        options.sizes = {{1280, 720}};
        auto camera = platform::SyntheticCamera::create(options, clock);
        devices.add(camera);
        return camera;
    }

    // A second call replaces the engine, which leaves references from the earlier call dangling.
    // The devices, defaults, recorded events and gate carry over from one engine to the next.
    PreviewEngine& make(std::optional<std::string> portalBus = std::nullopt) {
        std::filesystem::create_directories(folder.path() / "dev");
        PreviewEngine::Environment environment;
        environment.clock = &clock;
        environment.devices = &devices;
        environment.defaults = defaults.get();
        environment.build = "build-1";
        environment.overlayChannel = folder.path() / "overlay.frame";
        environment.virtualCameraID = "7C1E2B3A-4F5D-4E6A-9B8C-0D1E2F3A4B5C";
        environment.deviceFolder = folder.path() / "dev";
        environment.portalBus = std::move(portalBus);
        environment.background = stageOptions(gate);
        environment.log = [this](platform::LogLevel level, std::string_view line) {
            lines.emplace_back(level, std::string(line));
        };
        engine = std::make_unique<PreviewEngine>(std::move(environment));
        engine->onEvent = [this](const Telemetry::Event& event) {
            // The properties are written out as JSON and parsed again, giving the tests a value of
            // their own to look up by key.
            events.emplace_back(event.name(),
                                model::Properties::parse(event.properties().json().dump()));
        };
        engine->onOverlayObserved = [this](const model::OverlayObservation& seen) {
            // Holds the thread of the latest observation, not of all of them.
            observedOnMain = platform::MainThread::isCurrent();
            observations.push_back(seen);
        };
        return *engine;
    }

    static void drainMain() {
        // Handling one event can queue another, so a few passes are made instead of one.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
    }
    // Everything in flight reaches the main thread; `rendering` false when a render hangs.
    void settle(bool rendering = true) {
        // An empty sync returns once the work ahead of it on that queue is done, so the order
        // follows a frame: capture, render, then the main thread. The second round carries through
        // whatever the main thread started at the end of the first, such as a restarted capture.
        for (int i = 0; i < 2; ++i) {
            drainMain();
            core::CameraCapture::sharedQueue().sync([] {});
            // With a prediction held, the process queue would never reach this sync and the test
            // would hang. The engine may also have been reset already.
            if (rendering && engine) {
                engine->pipeline().processQueue().sync([] {});
            }
            drainMain();
        }
    }
    // Camera frames at 30 fps for `span`, each rendered and delivered before the next.
    void run(platform::Clock::Duration span, bool rendering = true) {
        // The span is rounded up to whole frames: run(100ms) takes 4 steps and moves the clock 132
        // ms, run(33ms) takes exactly one.
        for (platform::Clock::Duration gone{}; gone < span; gone += 33ms) {
            clock.advance(33ms);
            settle(rendering);
        }
    }
    // Filters by level alone, not by wording, so a test that counts these lines also fails if
    // something else is logged at that level.
    std::vector<std::string> restartLines(platform::LogLevel level) const {
        std::vector<std::string> found;
        for (const auto& [l, text] : lines) {
            if (l == level) {
                found.push_back(text);
            }
        }
        return found;
    }
    std::vector<std::string> failureReasons() const {
        std::vector<std::string> reasons;
        for (const auto& [name, properties] : events) {
            // Any event with another name fails the calling test, so asking for the reasons also
            // proves that nothing else was reported.
            EXPECT_EQ(name, "preview_failed");
            reasons.push_back(properties.value("reason", ""));
        }
        return reasons;
    }

    platform::testing::TestFolder folder;
    std::unique_ptr<platform::Defaults> defaults;
    platform::ManualClock clock;
    platform::StaticVideoDevices devices;
    PredictionGate gate;
    std::unique_ptr<PreviewEngine> engine;
    std::vector<std::pair<platform::LogLevel, std::string>> lines;
    std::vector<std::pair<std::string, model::Properties>> events;
    std::vector<model::OverlayObservation> observations;
    bool observedOnMain = false;
};

// The display's current frame as BGRA words.
std::uint32_t shownPixel(PreviewEngine& engine, int x, int y) {
    // There is no bounds or null check: a frame must be on display and the point must lie inside
    // it.
    const QImage& image = engine.display().current();
    return reinterpret_cast<const std::uint32_t*>(image.constScanLine(y))[x];
}

bool displayEquals(PreviewEngine& engine, const core::PixelBuffer& expected) {
    const QImage& image = engine.display().current();
    if (image.width() != expected.width() || image.height() != expected.height()) {
        return false;
    }
    for (int y = 0; y < expected.height(); ++y) {
        // Rows are compared one by one over width × 4 bytes, because the two images may pad their
        // rows differently and padding is not picture.
        if (std::memcmp(image.constScanLine(y), expected.row(y), std::size_t(expected.width()) * 4) != 0) {
            return false;
        }
    }
    return true;
}

TEST_F(PreviewTest, TwoStartsInQuickSuccessionLeaveOnlyTheSecondCapture) {
    auto camera = addCamera();
    PreviewEngine& preview = make();
    preview.begin("synthetic:desk");
    preview.begin("synthetic:desk");
    // begin() returns with the preview still starting; no frame can have come, since the clock has
    // not moved.
    EXPECT_EQ(preview.state().kind, Kind::starting);
    settle();
    // One stream after two starts: the first start must leave no capture of its own open beside
    // the second.
    EXPECT_EQ(camera->activeStreams(), 1u);
    run(200ms);
    EXPECT_EQ(camera->activeStreams(), 1u);
    EXPECT_EQ(preview.state().kind, Kind::running);
    ASSERT_TRUE(preview.frameSize());
    EXPECT_EQ(*preview.frameSize(), (PreviewEngine::FrameSize{1280, 720}));
    EXPECT_TRUE(preview.watchdogRunning());
    EXPECT_FALSE(preview.display().current().isNull());
    EXPECT_EQ(preview.display().current().colorSpace(), surfaces::FrameDisplay::sRGB());

    // Stopping has to undo all that running set up: the stream, the frame size, the shown picture
    // and the watchdog.
    preview.stop();
    settle();
    EXPECT_EQ(preview.state().kind, Kind::idle);
    EXPECT_EQ(camera->activeStreams(), 0u);
    EXPECT_FALSE(preview.frameSize());
    EXPECT_TRUE(preview.display().current().isNull());
    EXPECT_FALSE(preview.watchdogRunning());
}

TEST_F(PreviewTest, TheVirtualCameraIsNeverCaptured) {
    // Ranked first by name, yet ours: the preview takes the real camera behind it.
    platform::SyntheticCamera::Options own;
    own.uniqueID = "synthetic:loop";
    own.name = "Dorediz Camera";
    own.sizes = {{1280, 720}};
    auto loopback = platform::SyntheticCamera::create(own, clock);
    devices.add(loopback);
    auto camera = addCamera();
    PreviewEngine& preview = make();
    // Even a request that names the loopback by its id must end up on the desk camera.
    preview.begin("synthetic:loop");
    settle();
    run(100ms);
    EXPECT_EQ(loopback->activeStreams(), 0u);
    EXPECT_EQ(camera->activeStreams(), 1u);
    EXPECT_EQ(preview.state().kind, Kind::running);
}

TEST_F(PreviewTest, UndecidedAccessAsksThePortalOnceAndARefusalLeavesNoWatchdog) {
    core::portaltesting::PrivateBus bus;
    if (bus.address().empty()) {
        GTEST_SKIP() << "dbus-daemon is not available";
    }
    core::portaltesting::FakePortal portal(bus.address());
    portal.response = 1;  // the user refuses
    portal.start();
    platform::ScriptedV4l2Device io(platform::ScriptedV4l2Device::webcam(), clock);
    auto info = platform::V4l2Camera::probe(io, io.script().path);
    ASSERT_TRUE(info);
    // The probed camera gets a fixed id here, before it is added, so that begin() can ask for it
    // by name.
    info->uniqueID = "usb-Scripted-video-index0";
    devices.add(std::make_shared<platform::V4l2Camera>(io, *info));

    // The engine is given the private bus, so its access question goes to the fake portal and not
    // to the desktop's own.
    PreviewEngine& preview = make(bus.address());
    // The second start comes while the first one's question may still be open, and must not put
    // another to the user.
    preview.begin(info->uniqueID);
    preview.begin(info->uniqueID);
    // The portal answers in real time, not on the manual clock, so the test polls and keeps
    // handling main-thread work meanwhile.
    ASSERT_TRUE(platform::testing::eventually([&] {
        drainMain();
        return preview.state().kind == Kind::permissionDenied;
    }));
    EXPECT_EQ(portal.questions(), 1);
    EXPECT_FALSE(preview.capturing());
    EXPECT_FALSE(preview.watchdogRunning());
    EXPECT_EQ(io.openDescriptors(), 0u);
    // Longer than the 5 s after which a start without frames is restarted; a watchdog left running
    // would change the state.
    clock.advance(10s);
    drainMain();
    EXPECT_EQ(preview.state().kind, Kind::permissionDenied);

    // Granted: the scripted webcam streams through the real V4L2 code.
    portal.response = 0;
    // A refusal is not final: a new start asks again, which brings the number of questions to 2.
    preview.begin(info->uniqueID);
    ASSERT_TRUE(platform::testing::eventually([&] {
        drainMain();
        return preview.capturing();
    }));
    EXPECT_EQ(portal.questions(), 2);
    ASSERT_TRUE(platform::testing::eventually([&] {
        // Frames follow the manual clock, so each poll has to advance it by a frame or the preview
        // would never reach running.
        clock.advance(33ms);
        settle();
        return preview.state().kind == Kind::running;
    }));
    EXPECT_EQ(*preview.frameSize(), (PreviewEngine::FrameSize{1920, 1080}));
    preview.stop();
    settle();
}

TEST_F(PreviewTest, NoFirstFrameRestartsThreeTimesThenStallsAndOneFrameResetsTheCount) {
    auto camera = addCamera();
    // The camera opens and streams but delivers nothing, which sets this apart from a capture that
    // fails.
    camera->setStalled(true);
    PreviewEngine& preview = make();
    preview.begin("synthetic:desk");
    settle();
    // Ticks at 1 … 4 s find nothing wrong; the tick at 5 s restarts.
    clock.advance(4s);
    settle();
    EXPECT_EQ(preview.stallRestarts(), 0);
    clock.advance(1s);
    settle();
    EXPECT_EQ(preview.stallRestarts(), 1);
    EXPECT_EQ(preview.state().kind, Kind::starting);
    EXPECT_EQ(restartLines(platform::LogLevel::notice),
              std::vector<std::string>{"Preview frames stopped; restarting capture (restart 1)."});
    // Each new capture gets a full 5 s of its own, so restarts 2 and 3 come at 10 s and 15 s.
    for (int expected : {2, 3}) {
        clock.advance(5s);
        settle();
        EXPECT_EQ(preview.stallRestarts(), expected);
    }
    // At 20 s the limit is reached: the count stays at 3 and no further restart is logged; the
    // state turns to stalled.
    clock.advance(5s);
    settle();
    EXPECT_EQ(preview.stallRestarts(), 3);
    EXPECT_EQ(preview.state().kind, Kind::stalled);
    EXPECT_EQ(restartLines(platform::LogLevel::notice).size(), 3u);
    EXPECT_TRUE(preview.capturing()) << "the watchdog still watches a stalled preview";

    // A frame brings it back and clears the count; the next silence starts again at 1.
    camera->setStalled(false);
    run(100ms);
    EXPECT_EQ(preview.state().kind, Kind::running);
    EXPECT_EQ(preview.stallRestarts(), 0);
    camera->setStalled(true);
    // A preview that has been running is restarted sooner than one still waiting for its first
    // frame: 3 s are enough here, where 4 s were not at the start.
    clock.advance(3s);
    settle();
    EXPECT_EQ(preview.stallRestarts(), 1);
    EXPECT_EQ(restartLines(platform::LogLevel::notice).back(),
              "Preview frames stopped; restarting capture (restart 1).");
}

TEST_F(PreviewTest, FramesStoppingWhileRunningRestartOnceAndClearTheDisplayUntilTheNextFrame) {
    auto camera = addCamera();
    PreviewEngine& preview = make();
    preview.begin("synthetic:desk");
    settle();
    // 28 steps of 33 ms put the last frame at 924 ms.
    run(900ms);  // the last frame comes just before the watchdog's first tick
    ASSERT_EQ(preview.state().kind, Kind::running);
    camera->setStalled(true);
    // The clock ends near 3.4 s. The tick at 3 s finds about 2.1 s of silence and restarts; the
    // new capture has then waited less than half a second, far from the 5 s a start is allowed, so
    // the count stays at 1.
    for (int i = 0; i < 25; ++i) {  // 2.5 s
        clock.advance(100ms);
        settle();
    }
    EXPECT_EQ(preview.stallRestarts(), 1);
    EXPECT_EQ(preview.state().kind, Kind::starting);
    // The old picture must not linger during the restart, or a frozen image would pass for a live
    // one.
    EXPECT_FALSE(preview.frameSize());
    EXPECT_TRUE(preview.display().current().isNull());
    camera->setStalled(false);
    run(100ms);
    EXPECT_EQ(preview.state().kind, Kind::running);
    EXPECT_TRUE(preview.frameSize());
    EXPECT_FALSE(preview.display().current().isNull());
    EXPECT_EQ(preview.stallRestarts(), 0);
}

TEST_F(PreviewTest, AStuckRenderReplacesThePipelineAndTheFourthSinceTheStartFails) {
    auto camera = addCamera();
    PreviewEngine& preview = make();
    // Without an effect no prediction runs and the gate would never be reached, so blur is what
    // makes the render hang.
    preview.setBackground(blur);
    preview.resetRestartCounters();
    preview.begin("synthetic:desk");
    settle();
    // Closed before the clock first moves, so no frame gets through beforehand.
    gate.hold(true);
    // Weak references let the test watch the replaced pipelines go without keeping them alive
    // itself.
    std::vector<std::weak_ptr<PreviewPipeline>> replaced;
    for (int round = 1; round <= 4; ++round) {
        SCOPED_TRACE(round);
        const PreviewPipeline* stuck = &preview.pipeline();
        replaced.push_back(preview.pipeline().weak_from_this());
        const int before = gate.entered;
        // The new pipeline loads its model, then a frame's prediction hangs.
        ASSERT_TRUE(platform::testing::eventually([&] {
            clock.advance(33ms);
            settle(/*rendering=*/false);
            return gate.entered > before && preview.pipeline().stamps().renderStarted;
        }));
        // The watchdog ticks once a second: it sees the render past 3 s within the next tick,
        // give or take the step this loop advances the clock by (the render's stamp can be a
        // step behind the clock when the loop above sees it).
        const platform::Clock::TimePoint heldSince = *preview.pipeline().stamps().renderStarted;
        // The 5 s limit ends the loop if the watchdog never acts, leaving the assertions below to
        // report it.
        while (preview.renderRestarts() < round && clock.uptime() - heldSince < 5s) {
            clock.advance(100ms);
            settle(false);
        }
        // For example, a render begun 0.2 s after a tick is 0.8, 1.8 and 2.8 s old at the next
        // three ticks and is replaced at the fourth, at 3.8 s.
        EXPECT_GT(clock.uptime() - heldSince, 3s);
        EXPECT_LE(clock.uptime() - heldSince, 4s + 100ms);
        ASSERT_EQ(preview.renderRestarts(), round);
        EXPECT_EQ(failureReasons().size(), std::size_t(round));
        EXPECT_EQ(failureReasons().back(), "render_stuck");
        EXPECT_EQ(restartLines(platform::LogLevel::error).back(),
                  fmt::format("Preview render stuck for over 3 s; replacing the pipeline (restart {}).", round));
        // The first three rounds go on with a fresh pipeline and a capture still running; the
        // fourth gives up, which is checked after the loop.
        if (round < 4) {
            EXPECT_NE(&preview.pipeline(), stuck);
            EXPECT_EQ(preview.state().kind, Kind::starting);
            EXPECT_TRUE(preview.capturing());
        }
    }
    EXPECT_EQ(preview.state(), PreviewEngine::State::failed(
                                   "The preview stopped drawing. Turn Preview off and on in the View menu."));
    EXPECT_FALSE(preview.capturing());
    EXPECT_FALSE(preview.watchdogRunning());
    EXPECT_EQ(camera->activeStreams(), 0u);
    // Released, the stuck renders end and the replaced pipelines go, on the main thread.
    gate.hold(false);
    replaced.pop_back();  // the last one is still the engine's
    ASSERT_TRUE(platform::testing::eventually([&] {
        drainMain();
        return !preview.pipeline().stamps().renderStarted &&
               std::all_of(replaced.begin(), replaced.end(),
                           [](const std::weak_ptr<PreviewPipeline>& p) { return p.expired(); });
    }));
}

TEST_F(PreviewTest, OverlayOnWithoutAFrameShowsTheCameraAndACardIsComposited) {
    addCamera("synthetic:desk", platform::SyntheticCamera::Picture::photo);
    PreviewEngine& preview = make();
    preview.setOverlayEnabled(true);
    preview.begin("synthetic:desk");
    settle();
    run(100ms);
    ASSERT_EQ(preview.state().kind, Kind::running);
    // Read before the card exists, at a point the card will cover, so it can be compared again
    // once the overlay is off.
    const std::uint32_t plain = shownPixel(preview, 200, 200);
    EXPECT_TRUE(observations.empty());

    // A card published into the channel the camera service reads.
    core::OverlayFrameWriter writer(folder.path() / "overlay.frame", 1280, 720, 1000, clock);
    std::vector<std::uint32_t> canvas(1280 * 720, 0);
    for (int y = 100; y < 300; ++y) {
        for (int x = 100; x < 400; ++x) {
            canvas[std::size_t(y) * 1280 + std::size_t(x)] = core::packBGRA(200, 30, 40);
        }
    }
    writer.publish(reinterpret_cast<const std::uint8_t*>(canvas.data()), 1280 * 4);
    run(1100ms);  // the stage looks for a channel file once a second
    EXPECT_EQ(shownPixel(preview, 200, 200), core::packBGRA(200, 30, 40));
    ASSERT_FALSE(observations.empty());
    EXPECT_TRUE(observations.back().visiblePixels);
    // The writer lives in the test's own process, hence this process id.
    EXPECT_EQ(observations.back().writerPID, std::int32_t(::getpid()));
    EXPECT_TRUE(observedOnMain);

    // Overlay off: the camera again, the card left out.
    preview.setOverlayEnabled(false);
    run(100ms);
    // Exact equality works because the photo picture has the same colour at this point in later
    // frames.
    EXPECT_EQ(shownPixel(preview, 200, 200), plain);
}

TEST_F(PreviewTest, FramesRenderedWhileTheMainThreadIsBusyAreShownOnceAsTheNewest) {
    addCamera();
    auto tap = std::make_shared<FrameTap>();
    // A second capture of the same camera; the preview's picture is later compared with the frames
    // it hands out.
    core::CameraCapture raw("synthetic:desk", 1920, 1080, 30, true, {}, devices);
    raw.setDelegate(tap);
    raw.start();
    PreviewEngine& preview = make();
    // With no overlay and no background effect the preview shows the camera's pixels unchanged, so
    // the raw frame is the expected picture.
    preview.setOverlayEnabled(false);
    preview.begin("synthetic:desk");
    settle();
    run(100ms);
    ASSERT_EQ(preview.state().kind, Kind::running);
    const qint64 before = preview.display().current().cacheKey();

    // Two seconds of frames rendered while the main thread takes none of them: each one
    // waiting would hold a buffer of its own.
    for (int i = 0; i < 60; ++i) {
        // Both queues are emptied at each step but no main-thread events are handled, so 60 frames
        // are rendered without one being shown.
        clock.advance(33ms);
        core::CameraCapture::sharedQueue().sync([] {});
        preview.pipeline().processQueue().sync([] {});
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // One show, of the newest frame: the one shown before the wait is still the previous.
    EXPECT_EQ(preview.display().previous().cacheKey(), before);
    EXPECT_NE(preview.display().current().cacheKey(), before);
    {
        std::lock_guard lock(tap->mutex);
        ASSERT_TRUE(tap->last);
        EXPECT_TRUE(displayEquals(preview, *tap->last));
    }
    // And frames go on as before.
    run(100ms);
    EXPECT_EQ(preview.state().kind, Kind::running);
    EXPECT_NE(preview.display().previous().cacheKey(), before);
    raw.stop();
    // Lets work already on the capture queue finish while the capture and the tap still exist.
    core::CameraCapture::sharedQueue().sync([] {});
}

TEST_F(PreviewTest, BackgroundNoneReachesTheStageAtOnceAndBlurTakesEffectWithTheNextFrame) {
    addCamera("synthetic:desk", platform::SyntheticCamera::Picture::photo);
    PreviewEngine& preview = make();
    preview.begin("synthetic:desk");
    settle();
    run(100ms);
    // A deep copy, so the reference stays as it is whatever happens to the display's buffers.
    const QImage plain = preview.display().current().copy();
    preview.setBackground(blur);
    // Exactly one frame: the picture must already differ, without first waiting for the stage to
    // become idle.
    run(33ms);
    EXPECT_NE(preview.display().current(), plain) << "blurred from the next frame";
    preview.pipeline().backgroundStage().waitUntilIdle();
    run(100ms);
    EXPECT_TRUE(preview.pipeline().backgroundStage().modelKind());
    EXPECT_GT(gate.entered, 0);

    // None: the stage drops its effect before any frame comes.
    preview.setBackground(core::BackgroundSetting::none());
    // Waits for the change to pass through the process queue without moving the clock, so no new
    // frame is involved and no earlier prediction is still running when the count is taken.
    preview.pipeline().processQueue().sync([] {});
    const int predictions = gate.entered;
    run(100ms);
    EXPECT_EQ(gate.entered, predictions);
    EXPECT_EQ(preview.display().current(), plain);
}

TEST_F(PreviewTest, ACaptureFailureFailsOnlyTheCurrentStart) {
    // Both rounds share the fixture, so each uses its own camera id and clears the events of the
    // one before.
    for (const bool stoppedFirst : {false, true}) {
        SCOPED_TRACE(stoppedFirst ? "after stop" : "current");
        const std::string id = stoppedFirst ? "synthetic:busy-b" : "synthetic:busy-a";
        addCamera(id)->setBusy(true);
        events.clear();
        PreviewEngine& preview = make();
        // The capture queue waits until the capture exists, so its failure cannot reach the
        // main thread before the test has stopped the preview.
        std::promise<void> open;
        // This blocks the capture queue until the promise is set. The future is shared because a
        // plain one could not be copied along with the lambda.
        core::CameraCapture::sharedQueue().async([opened = open.get_future().share()] { opened.wait(); });
        preview.begin(id);
        // settle() cannot be used here: it syncs on the capture queue, which is blocked until the
        // promise is set, and would never return.
        ASSERT_TRUE(platform::testing::eventually([&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            return preview.capturing();
        }));
        open.set_value();
        core::CameraCapture::sharedQueue().sync([] {});  // its failure is on its way
        if (stoppedFirst) {
            // The failure has not been handled on the main thread yet. Once it is, it belongs to a
            // start that has ended and must change neither the state nor the events.
            preview.stop();
        }
        settle();
        if (stoppedFirst) {
            EXPECT_EQ(preview.state().kind, Kind::idle);
            EXPECT_TRUE(events.empty());
        } else {
            // The same text serves as the state's message and the event's reason. Error 16 is
            // EBUSY on Linux.
            const std::string text =
                "Could not configure the capture session: Could not lock the camera: errno 16";
            EXPECT_EQ(preview.state(), PreviewEngine::State::failed(text));
            EXPECT_EQ(failureReasons(), std::vector<std::string>{text});
        }
    }
}

TEST_F(PreviewTest, DeliveredPixelsEqualTheCameraServiceStagesOnTheSameFrame) {
    auto camera = addCamera("synthetic:desk", platform::SyntheticCamera::Picture::photo);
    struct Case {
        const char* name;
        core::CameraLayout layout;
        core::BackgroundSetting background;
    };
    const Case cases[] = {
        {"full, no effect", core::CameraLayout::full, core::BackgroundSetting::none()},
        {"strip, no effect", core::CameraLayout::strip, core::BackgroundSetting::none()},
        {"full, blur", core::CameraLayout::full, blur},
        {"strip, blur", core::CameraLayout::strip, blur},
    };
    // The raw frame the camera gives, taken beside the preview.
    auto tap = std::make_shared<FrameTap>();
    core::CameraCapture raw("synthetic:desk", 1920, 1080, 30, true, {}, devices);
    raw.setDelegate(tap);
    raw.start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PreviewEngine& preview = make();
        preview.setCameraLayout(c.layout);
        preview.setBackground(c.background);
        preview.begin("synthetic:desk");
        settle();
        run(100ms);
        // The first frames may come before the model is ready; the second run yields frames made
        // with it, which are the ones to compare.
        preview.pipeline().backgroundStage().waitUntilIdle();
        run(100ms);
        core::PixelBufferRef frame;
        {
            std::lock_guard lock(tap->mutex);
            frame = tap->last;
        }
        ASSERT_TRUE(frame);

        // Built from the same options, with the same gate, so its mask equals the preview's and
        // any difference comes from how the preview uses the stages.
        core::BackgroundStage background(core::BackgroundStrikes(*defaults, "build-1"), stageOptions(gate));
        background.prepare(c.background);
        background.waitUntilIdle();
        core::CameraStripStage strip;
        // The background effect comes before the strip layout, and each stage works on the result
        // of the one before.
        core::PixelBufferRef expected = background.apply(frame, c.background);
        expected = strip.apply(expected, c.layout, 0);
        ASSERT_TRUE(displayEquals(preview, *expected));
        // One stream belongs to the preview and one to the raw capture; more would mean an earlier
        // case's engine had left its own open.
        EXPECT_EQ(camera->activeStreams(), 2u);
        engine.reset();
        drainMain();
    }
    raw.stop();
    core::CameraCapture::sharedQueue().sync([] {});
}

TEST_F(PreviewTest, FramesAreTheCameraFittedToTheLargestSurfaceWithTheCardWhereTheCameraHasIt) {
    addCamera("synthetic:desk", platform::SyntheticCamera::Picture::photo);
    auto tap = std::make_shared<FrameTap>();
    core::CameraCapture raw("synthetic:desk", 1920, 1080, 30, true, {}, devices);
    raw.setDelegate(tap);
    raw.start();
    // A card on the 1920 × 1080 canvas the overlay host draws, over a 1280 × 720 camera.
    const std::uint32_t card = core::packBGRA(200, 30, 40);
    core::OverlayFrameWriter writer(folder.path() / "overlay.frame", 1920, 1080, 1000, clock);
    std::vector<std::uint32_t> canvas(1920 * 1080, 0);
    for (int y = 300; y < 620; ++y) {
        // The card covers canvas columns 600 to 1079 and rows 300 to 619; the sample points
        // further down depend on these edges.
        std::fill_n(canvas.begin() + y * 1920 + 600, 480, card);
    }
    writer.publish(reinterpret_cast<const std::uint8_t*>(canvas.data()), 1920 * 4);
    PreviewEngine& preview = make();
    preview.begin("synthetic:desk");
    settle();
    run(1100ms);  // the stage looks for a channel file once a second

    // No surface yet: the camera's own size, exactly the camera service's picture.
    ASSERT_EQ(preview.display().current().size(), QSize(1280, 720));
    {
        core::PixelBufferRef frame;
        {
            std::lock_guard lock(tap->mutex);
            frame = tap->last;
        }
        ASSERT_TRUE(frame);
        // The camera service's own compositing stage, reading the same channel file and given the
        // raw frame, supplies the expected picture.
        core::OverlayCompositeStage service(folder.path() / "overlay.frame", clock);
        const core::PixelBufferRef expected = service.composite(frame, false, false);
        ASSERT_TRUE(expected);
        EXPECT_TRUE(displayEquals(preview, *expected));
    }

    // A local, so the view and its pointer to the engine's display are gone before TearDown
    // destroys the engine.
    QWidget window;
    auto* surface = new surfaces::FrameSurfaceView(&window);
    surface->setDisplay(&preview.display());
    struct Case {
        const char* name;
        QSize surface;
        QSize frame;
    };
    // The frame is the largest 16:9 picture that fits the surface: 1800 × 720 is limited by height
    // to 720 · 16 / 9 = 1280, and 1000 × 900 by width to 1000 · 9 / 16 = 562.5, rounded to 563. At
    // 801 × 451 the exact height would be 450.6, so rounding fills the surface.
    const Case cases[] = {
        {"smaller than the camera", {640, 360}, {640, 360}},
        {"as large as the camera", {1280, 720}, {1280, 720}},
        {"wider: as tall", {1800, 720}, {1280, 720}},
        {"larger than the camera", {1600, 900}, {1600, 900}},
        {"narrow: as wide", {1000, 900}, {1000, 563}},
        {"a pixel off the camera's aspect", {801, 451}, {801, 451}},
        {"small again", {320, 180}, {320, 180}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.resize(c.surface);
        surface->setGeometry(QRect(QPoint(), c.surface));
        // The card was published once, before the loop; this marks its writer as alive at the
        // present clock time before the case moves on.
        writer.heartbeat(clock.now());
        run(100ms);
        const QImage shown = preview.display().current();
        ASSERT_EQ(shown.size(), c.frame);
        EXPECT_EQ(preview.frameSize(), (PreviewEngine::FrameSize{1280, 720})) << "the camera picture's size";
        // The canvas goes to the frame's height, centred: the card where it is on camera.
        const double scale = shown.height() / 1080.0;
        // For the 1000 × 563 frame the scale is 0.5213 and the canvas is about 1000.9 wide, so
        // `left` is about -0.4 and canvas point (840, 460) lands on frame pixel (437, 239).
        const double left = (shown.width() - 1920 * scale) / 2;
        auto at = [&](double x, double y) {
            return shownPixel(preview, int(left + x * scale), int(y * scale));
        };
        // Points 40 canvas pixels inside and outside its edges, beyond the filter's reach.
        EXPECT_EQ(at(840, 460), card);
        EXPECT_EQ(at(640, 340), card);
        EXPECT_EQ(at(1040, 580), card);
        EXPECT_NE(at(560, 460), card);
        EXPECT_NE(at(840, 260), card);
        EXPECT_NE(at(1120, 660), card);
        // And the camera beside it, scaled: the stand-in's wall and shoulders where the camera has them.
        core::PixelBufferRef frame;
        {
            std::lock_guard lock(tap->mutex);
            frame = tap->last;
        }
        ASSERT_TRUE(frame);
        // Fractions of the picture, so one point serves both sizes: (0.2, 0.2) is camera pixel
        // (256, 144) and pixel (128, 72) of a 640 × 360 frame. All four lie clear of the card.
        for (const QPointF& point : {QPointF(0.2, 0.2), QPointF(0.8, 0.3), QPointF(0.5, 0.9), QPointF(0.1, 0.9)}) {
            const std::uint32_t want = frame->pixelRow(int(point.y() * 720))[int(point.x() * 1280)];
            const std::uint32_t got = shownPixel(preview, int(point.x() * shown.width()), int(point.y() * shown.height()));
            // Compares the three colour channels and leaves out the top byte; scaling blends
            // neighbouring pixels, so a difference of up to 8 is allowed.
            for (const int shift : {0, 8, 16}) {
                EXPECT_LE(std::abs(int((want >> shift) & 0xff) - int((got >> shift) & 0xff)), 8) << point.x() << " " << point.y();
            }
        }
    }
    raw.stop();
    core::CameraCapture::sharedQueue().sync([] {});
}

TEST_F(PreviewTest, ASurfaceShowsThePreviewFramesAsTheyAre) {
    addCamera("synthetic:desk", platform::SyntheticCamera::Picture::pattern);
    PreviewEngine& preview = make();
    preview.begin("synthetic:desk");
    settle();
    run(100ms);
    QWidget window;
    window.resize(640, 360);
    auto* surface = new surfaces::FrameSurfaceView(&window);
    surface->setGeometry(0, 0, 640, 360);
    surface->setDisplay(&preview.display());
    // Frames must come after the view is attached, as earlier ones were made at the camera's own
    // size.
    run(100ms);
    EXPECT_EQ(surface->frame().cacheKey(), preview.display().current().cacheKey()) << "shared, not copied";
    const QImage frame = preview.display().current();
    EXPECT_EQ(frame.size(), QSize(640, 360)) << "made at the size the surface paints it";
    const QImage picture = views::Screenshot::render(window, 1, Qt::black);
    EXPECT_FALSE(views::Screenshot::save(picture, QString::fromStdString(DOREDIZ_TEST_BINARY_DIR),
                                         "upkeep-preview").isEmpty());
    // Each colour bar where the frame has it.
    for (const int x : {40, 120, 200, 280, 360, 440, 520, 600}) {
        SCOPED_TRACE(x);
        // Maps window coordinates to frame coordinates; with a frame of 640 × 360 the two
        // coincide.
        const QColor want = frame.pixelColor(x * frame.width() / 640, 90 * frame.height() / 360);
        const QColor got = views::Screenshot::at(picture, x, 90);
        EXPECT_LE(std::abs(got.red() - want.red()), 8);
        EXPECT_LE(std::abs(got.green() - want.green()), 8);
        EXPECT_LE(std::abs(got.blue() - want.blue()), 8);
    }
}

}  // namespace
}  // namespace dorediz::upkeep
