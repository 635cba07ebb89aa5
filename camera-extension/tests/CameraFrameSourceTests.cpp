/*
 * Runs the camera frame source against synthetic cameras on virtual time and checks what it sends
 * and which status it reports. A test adds cameras and settings to the rig, starts the source,
 * lets time pass in small steps, then takes the sent frames and counts them as camera, card or
 * black. Taking the frames empties the list, so tests do it before a phase they want to count
 * alone. Bounds on counts are loose around 30 frames a second, because the exact tick on which
 * something happens is not fixed. Two tests need no rig and check the choice of a capture format
 * and the retry waits directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include <fstream>

#include <nlohmann/json.hpp>

#include "DoredizCore/Channels/OverlayFrameWriter.h"
#include "DoredizCore/Control/CallRecordingRequest.h"
#include "DoredizCore/Pipeline/CameraStripStage.h"
#include "DoredizCore/tests/helpers/OverlayCard.h"
#include "camera-extension/tests/FrameSourceRig.h"

namespace dorediz::camera {
namespace {

using platform::FrameDuration;
using platform::FrameRateRange;
using platform::VideoFormat;
using testing::FrameCounts;
using testing::SentFrame;

// Inheriting the rig gives each test its own cameras, clock and folder, with the rig's members in
// direct reach.
class CameraFrameSourceTest : public ::testing::Test, protected testing::FrameSourceRig {
  protected:
    static void SetUpTestSuite() { ::setenv("DOREDIZ_LOG_STDERR", "1", 1); }
};

VideoFormat format(int width, int height, std::vector<FrameRateRange> ranges) {
    return VideoFormat{platform::pixelFormatYUYV, width, height, std::move(ranges)};
}
// A range holding a single rate: fixedRate(15) allows only the duration 1/15 s.
FrameRateRange fixedRate(int fps) {
    return FrameRateRange::fixed(FrameDuration{1, fps});
}

TEST(CameraFrameSourceFormatTest, BestFormatAndRateForAWantedOutput) {
    // Ranges are given as durations, shortest first, so this one reads as 30 down to 5 fps.
    const FrameRateRange upTo30 =
        FrameRateRange::between(FrameDuration{1, 30}, FrameDuration{1, 5});
    // An empty index means that no format may be chosen; rate and duration are then not looked at.
    struct Case {
        const char* name;
        std::vector<VideoFormat> formats;
        int width, height;
        double fps;
        std::optional<std::size_t> index;
        double rate;
        FrameDuration duration;
    };
    // Size decides before rate: an exact size wins, then the smallest that covers the wanted one,
    // then the largest below it. For 1280x720, 1280x800 beats 1920x1080 because both cover it and
    // it is smaller. Within the chosen format the rate is the wanted one if a range holds it, else
    // the closest below: 10, 15 and 60 give 15 for a wanted 30. With only 50 and 60 on offer it is
    // 60.
    const std::vector<Case> cases = {
        {"exact size, rate at the range's top",
         {format(1920, 1080, {upTo30}), format(1280, 720, {upTo30})},
         1280,
         720,
         30,
         1,
         30,
         FrameDuration{1, 30}},
        {"smallest covering size when none is exact",
         {format(1920, 1080, {upTo30}), format(1280, 800, {upTo30}), format(640, 480, {upTo30})},
         1280,
         720,
         30,
         1,
         30,
         FrameDuration{1, 30}},
        {"largest smaller size when none covers",
         {format(640, 480, {upTo30}), format(320, 240, {upTo30})},
         1280,
         720,
         30,
         0,
         30,
         FrameDuration{1, 30}},
        {"rate inside a range gets its own duration",
         {format(1280, 720, {upTo30})},
         1280,
         720,
         24,
         0,
         24,
         FrameDuration{1'000'000, 24'000'000}},
        {"rate at the range's bottom takes its longest duration",
         {format(1280, 720, {upTo30})},
         1280,
         720,
         5,
         0,
         5,
         FrameDuration{1, 5}},
        {"discrete rates: the closest from below",
         {format(1280, 720, {fixedRate(10), fixedRate(15), fixedRate(60)})},
         1280,
         720,
         30,
         0,
         15,
         FrameDuration{1, 15}},
        {"only faster rates: the fastest, clamped up",
         {format(1280, 720, {fixedRate(60), fixedRate(50)})},
         1280,
         720,
         30,
         0,
         60,
         FrameDuration{1, 60}},
        {"exact size at a worse rate still wins over a covering size",
         {format(1920, 1080, {fixedRate(30)}), format(1280, 720, {fixedRate(10)})},
         1280,
         720,
         30,
         1,
         10,
         FrameDuration{1, 10}},
        {"formats without rates are skipped",
         {format(1280, 720, {})},
         1280,
         720,
         30,
         std::nullopt,
         0,
         {}},
        {"no formats", {}, 1280, 720, 30, std::nullopt, 0, {}},
    };
    for (const Case& c : cases) {
        const auto best = CameraFrameSource::bestFormatAndFPS(c.formats, c.width, c.height, c.fps);
        // An assertion and not an expectation, because the lines below read both optionals.
        ASSERT_EQ(best.has_value(), c.index.has_value()) << c.name;
        if (!best) {
            continue;
        }
        EXPECT_EQ(best->index, *c.index) << c.name;
        EXPECT_DOUBLE_EQ(best->fps, c.rate) << c.name;
        EXPECT_EQ(best->frameDuration, c.duration) << c.name;
    }
}

TEST(CameraFrameSourceFormatTest, RetryWaitsDoubleFromHalfASecondUpToThirty) {
    // The wait is 0.5 s doubled for each further failure. The seventh would be 32 s and is cut to
    // 30, and a streak of 40 shows that the cap also holds where plain doubling would give a huge
    // number.
    const std::pair<int, double> cases[] = {{1, 0.5}, {2, 1},  {3, 2},  {4, 4},  {5, 8},
                                            {6, 16},  {7, 30}, {8, 30}, {40, 30}};
    for (auto [streak, seconds] : cases) {
        EXPECT_DOUBLE_EQ(CameraFrameSource::retryDelay(streak), seconds) << streak;
    }
}

TEST_F(CameraFrameSourceTest, CameraFramesGoOutAtTheOutputSizeAndTheStatusTurnsLive) {
    addCamera();
    start();
    run(1.0);
    const auto frames = system_.takeFrames();
    const FrameCounts counts = FrameCounts::of(frames);
    // One second at 30 fps, with room for the frames lost while the camera starts.
    EXPECT_GE(counts.camera, 25);
    EXPECT_LE(counts.camera, 32);
    EXPECT_EQ(counts.card + counts.black, 0);
    for (const auto& frame : frames) {
        ASSERT_EQ(frame.width, 640);
        ASSERT_EQ(frame.height, 360);
    }
    EXPECT_EQ(statuses(), (std::vector<std::string>{"", "starting", "live"}));
    EXPECT_EQ(source_->configured(),
              (CameraFrameSource::CaptureState{"synthetic:pattern", 640, 360, 30}));
    EXPECT_EQ(background_->resets.load(), 1) << "a stream start resets the background stage";
}

// Every way the camera can be missing at the start: two seconds of nothing, then the card
// and its status.
TEST(CameraFrameSourceIssueTest, EachMissingCameraGetsItsCardAfterTwoSeconds) {
    ::setenv("DOREDIZ_LOG_STDERR", "1", 1);
    using Authorization = core::CameraAccessResponder::Authorization;
    // arrange sets up the fault before the source starts, so the very first attempt to open the
    // camera meets it.
    struct Case {
        const char* name;
        std::function<void(testing::FrameSourceRig&)> arrange;
        std::string status;
        CaptureIssue issue;
    };
    const std::vector<Case> cases = {
        {"no camera at all", [](testing::FrameSourceRig&) {}, "no-camera", CaptureIssue::noCamera},
        {"access refused by the system",
         [](testing::FrameSourceRig& rig) {
             // The camera is present here, so the expected issue is the refused access and not a
             // missing camera.
             rig.addCamera();
             rig.authorization_ = Authorization::denied;
         },
         "camera-permission-denied", CaptureIssue::permissionDenied},
        {"the device node refuses us",
         [](testing::FrameSourceRig& rig) { rig.addCamera()->setDenied(true); },
         "camera-permission-denied", CaptureIssue::permissionDenied},
        {"another program streams from it",
         [](testing::FrameSourceRig& rig) { rig.addCamera()->setBusy(true); }, "camera-busy",
         CaptureIssue::cameraBusy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case, so no clock, status or failure streak carries over from the one
        // before.
        testing::FrameSourceRig rig;
        c.arrange(rig);
        rig.start();
        // Stops just short of the 2 s limit. The next second then holds about 0.95 s of cards,
        // some 28 at 30 fps, hence the lower bound of 25.
        rig.run(1.95, 0.01);
        EXPECT_TRUE(rig.system_.takeFrames().empty()) << "nothing is sent for 2 s";
        rig.run(1.0, 0.01);
        const FrameCounts counts = FrameCounts::of(rig.system_.takeFrames());
        EXPECT_GE(counts.card, 25) << "cards follow at the output rate";
        EXPECT_EQ(counts.camera + counts.black, 0);
        EXPECT_EQ(rig.lastStatus(), c.status);
        EXPECT_EQ(rig.source_->currentIssue(), c.issue);
    }
}

TEST_F(CameraFrameSourceTest, UnplugGivesNoCameraCardsAfterTwoSecondsAndReplugEndsThem) {
    auto camera = addCamera();
    start();
    run(1.0, 0.01);
    ASSERT_EQ(lastStatus(), "live");
    system_.takeFrames();

    camera->unplug();
    run(1.9, 0.01);
    FrameCounts counts = FrameCounts::of(system_.takeFrames());
    EXPECT_EQ(counts.card, 0) << "the last picture is repeated for 2 s";
    // A repeat of the last picture still counts as a camera frame: 1.9 s at 30 fps is about 57 of
    // them.
    EXPECT_GT(counts.camera, 40);

    // Now 2.9 s after the unplug, so cards have been going out for about 0.9 s, or 27 frames.
    run(1.0, 0.01);
    counts = FrameCounts::of(system_.takeFrames());
    EXPECT_GT(counts.card, 20);
    EXPECT_EQ(lastStatus(), "no-camera");
    EXPECT_EQ(source_->currentIssue(), CaptureIssue::noCamera);
    EXPECT_EQ(source_->failureStreak(), 0) << "a missing camera is retried without back-off";

    // The session keeps its dead input until the no-frame rebuild, 4 s after the last frame,
    // which finds the camera back.
    camera->replug();
    // The run goes from 2.9 s to 4.9 s after the last frame, past the rebuild at 4 s and with time
    // left for camera frames to return.
    run(2.0, 0.01);
    const auto frames = system_.takeFrames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().kind, SentFrame::Kind::camera);
    EXPECT_EQ(lastStatus(), "live");
    EXPECT_EQ(source_->currentIssue(), std::nullopt);
    // The rebuild goes straight from "no-camera" to "live"; "starting" appears only once, at the
    // stream's start.
    EXPECT_EQ(statuses(), (std::vector<std::string>{"", "starting", "live", "no-camera", "live"}));
}

TEST_F(CameraFrameSourceTest, AStalledCameraShowsTheReconnectingCardAndIsRebuiltEveryFourSeconds) {
    auto camera = addCamera();
    start();
    run(1.0, 0.01);
    ASSERT_EQ(lastStatus(), "live");

    // A stalled camera stays plugged in and open but delivers nothing, so only the missing frames
    // can give it away.
    camera->setStalled(true);
    run(2.5, 0.01);
    // The status can name a failure while currentIssue() is still empty: the issue is set by the
    // rebuild at 4 s, the card and status already come at 2 s.
    EXPECT_EQ(lastStatus(), "capture-failure") << "no issue named yet: the reconnecting card";
    EXPECT_EQ(source_->currentIssue(), std::nullopt);
    EXPECT_GT(FrameCounts::of(system_.takeFrames()).card, 10);

    run(2.1, 0.01);  // over 4 s without frames: the first rebuild
    EXPECT_EQ(source_->currentIssue(), CaptureIssue::captureFailure);
    EXPECT_EQ(source_->failureStreak(), 1);
    // Adds up to 7.8 s of silence, just before a second rebuild can be due at about 8 s. The run
    // after it reaches 9 s and must contain that rebuild.
    run(3.2, 0.01);
    EXPECT_EQ(source_->failureStreak(), 1) << "at most one rebuild per 4 s";
    run(1.2, 0.01);
    EXPECT_EQ(source_->failureStreak(), 2) << "and the attempts count up";

    camera->setStalled(false);
    // The first frames after the stall clear the status, the streak and the issue together, with
    // no need to wait for another rebuild.
    run(0.5, 0.01);
    EXPECT_EQ(lastStatus(), "live");
    EXPECT_EQ(source_->failureStreak(), 0);
    EXPECT_EQ(source_->currentIssue(), std::nullopt);
}

TEST_F(CameraFrameSourceTest, ABusyCameraIsRetriedWithAGrowingWaitUntilTheChoiceChanges) {
    auto camera = addCamera();
    camera->setBusy(true);
    start();
    std::vector<double> failures;  // virtual seconds at which the streak grew
    int streak = source_->failureStreak();
    // The first attempt is made during start(), so the streak is already 1 before any time has
    // passed. That failure is the zero point for the waits measured below.
    ASSERT_EQ(streak, 1);
    failures.push_back(0);
    // Allows 2400 steps of 0.05 s, or 120 s. The eight expected waits add up to 91.5 s, so the
    // limit is met only if the retries are late or stop.
    for (int i = 0; i < 2 * 60 * 20 && failures.size() < 9; ++i) {
        run(0.05, 0.05);
        const int now = source_->failureStreak();
        if (now != streak) {
            streak = now;
            // The streak is read after the step, so the failure belongs to the step's end.
            failures.push_back((i + 1) * 0.05);
        }
    }
    ASSERT_EQ(failures.size(), 9u);
    // Nine failures leave eight gaps. Each may run a little long, since a retry waits for a tick
    // and the test looks only every 0.05 s, but it may not come early.
    const double waits[] = {0.5, 1, 2, 4, 8, 16, 30, 30};
    for (std::size_t i = 0; i < 8; ++i) {
        const double gap = failures[i + 1] - failures[i];
        EXPECT_GE(gap, waits[i] - 0.01) << "attempt " << i + 2;
        EXPECT_LE(gap, waits[i] + 0.35) << "attempt " << i + 2;
    }
    EXPECT_EQ(lastStatus(), "camera-busy");

    // Choosing another camera ends the wait at the next tick.
    run(1.0, 0.05);
    const int before = source_->failureStreak();
    core::ControlConfig config;
    // The rig has no camera of this name. The source still tries the busy one, and goes live with
    // it further down, so an unknown choice falls back to a camera that is there.
    config.cameraID = "another";
    writeSettings(config);
    run(0.6, 0.05);
    // The new choice cuts the wait short but does not reset the streak; only a working camera does
    // that.
    EXPECT_EQ(source_->failureStreak(), before + 1);

    camera->setBusy(false);
    // Longer than the 30 s cap, so the next attempt falls inside this run however far the wait had
    // got.
    run(31, 0.05);
    EXPECT_EQ(lastStatus(), "live");
    EXPECT_EQ(source_->failureStreak(), 0);
}

TEST_F(CameraFrameSourceTest, FailedCompositionsBecomeBlackFramesAndTheThirtiethIsReported) {
    addCamera();
    start();
    run(0.5, 0.01);
    ASSERT_EQ(lastStatus(), "live");
    system_.takeFrames();

    background_->failing = true;
    run(0.8, 0.01);  // about 24 failures
    FrameCounts counts = FrameCounts::of(system_.takeFrames());
    EXPECT_GE(counts.black, 20) << "no stall: every failed frame is sent black";
    EXPECT_EQ(counts.camera, 0);
    EXPECT_EQ(lastStatus(), "live") << "fewer than 30 failures leave the status";
    // Brings the total to 1.3 s, about 39 failures in a row, which is past the thirtieth.
    run(0.5, 0.01);
    EXPECT_GE(source_->publishFailures(), 30);
    EXPECT_EQ(lastStatus(), "publish-failed");

    background_->failing = false;
    // Composed frames bring the count back to 0 and the status back to "live" without restarting
    // the capture or the stream.
    run(0.2, 0.01);
    EXPECT_EQ(source_->publishFailures(), 0);
    EXPECT_EQ(lastStatus(), "live");
    const auto frames = system_.takeFrames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().kind, SentFrame::Kind::camera);
}

TEST_F(CameraFrameSourceTest, ASmallerOutputKeepsTheCaptureAndNoFrameOfTheOldSizeFollows) {
    addCamera();
    stream_.apply(FormatChoice{1, MediaTime{1, 30}});  // 1280 × 720
    start();
    run(0.5, 0.01);
    const auto wide = source_->configured();
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->width, 1280);

    stream_.apply(FormatChoice{smallFormat, MediaTime{1, 30}});
    // The stream must hold the new format before the source is told to look at it. Emptying the
    // list after this call means that a wide frame found below was sent after the change.
    source_->outputDidChange();
    system_.takeFrames();
    run(0.5, 0.01);
    const auto frames = system_.takeFrames();
    ASSERT_GT(frames.size(), 10u);
    for (const auto& frame : frames) {
        ASSERT_EQ(frame.width, 640);
        ASSERT_EQ(frame.height, 360);
    }
    // configured() is what the camera really runs at, configuredFor() the output it was last
    // checked against. They differ here: 1280 wide is captured and scaled down to 640.
    EXPECT_EQ(source_->configured(), wide) << "the running capture covers the smaller output";
    EXPECT_EQ(source_->configuredFor(),
              (CameraFrameSource::CaptureState{"synthetic:pattern", 640, 360, 30}));
}

TEST_F(CameraFrameSourceTest, SwitchingToASilentCameraHoldsCardsOffForSixSeconds) {
    addCamera();
    platform::SyntheticCamera::Options silentOptions;
    silentOptions.uniqueID = "synthetic:silent";
    silentOptions.name = "Silent Camera";
    auto silent = addCamera(silentOptions);
    // Stalled before it is ever chosen, so the source gets no first frame from it after the
    // switch.
    silent->setStalled(true);
    core::ControlConfig config;
    config.cameraID = "synthetic:pattern";
    writeSettings(config);
    start();
    run(0.5, 0.01);
    ASSERT_EQ(lastStatus(), "live");

    config.cameraID = "synthetic:silent";
    writeSettings(config);
    run(0.5, 0.01);
    ASSERT_EQ(source_->configured()->cameraID, "synthetic:silent");
    system_.takeFrames();
    // With the 0.5 s above this is at most 5.7 s after the switch, inside the 6 s in which a newly
    // chosen camera may stay silent. An ordinary stall would have shown cards after 2 s.
    run(5.2, 0.01);
    FrameCounts counts = FrameCounts::of(system_.takeFrames());
    EXPECT_EQ(counts.card, 0) << "the last picture stays while the new camera starts";
    EXPECT_GT(counts.camera, 100);
    // Ends about 7.2 s after the settings were written, leaving roughly a second of cards even if
    // the switch itself took a few ticks.
    run(1.5, 0.01);
    counts = FrameCounts::of(system_.takeFrames());
    EXPECT_GT(counts.card, 15);
}

TEST_F(CameraFrameSourceTest, AFifteenFpsCameraHasEverySecondFrameResent) {
    platform::SyntheticCamera::Options options;
    options.maxFPS = 15;
    addCamera(options);
    start();
    run(0.5, 0.005);
    system_.takeFrames();
    run(2.0, 0.005);
    const auto frames = system_.takeFrames();
    ASSERT_GE(frames.size(), 50u);
    ASSERT_LE(frames.size(), 62u);
    int resent = 0;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        // A repeat is of the same kind as a new camera frame, so only the shared buffer tells them
        // apart. In 2 s about 60 frames go out and the camera makes 30, which leaves about 30
        // repeats.
        if (frames[i].buffer == frames[i - 1].buffer) {
            ++resent;
        }
    }
    EXPECT_GE(resent, 20) << "repeats re-send the previous output without composing";
    EXPECT_LE(resent, 32);
    EXPECT_EQ(FrameCounts::of(frames).camera, int(frames.size()));
}

TEST_F(CameraFrameSourceTest, StopEndsEverySendAndClearsTheStatus) {
    addCamera();
    start();
    run(0.5, 0.01);
    source_->stop();
    // Throws away what was sent before the stop, so the empty list below speaks only for the time
    // after it.
    system_.takeFrames();
    run(0.5, 0.01);
    EXPECT_TRUE(system_.takeFrames().empty());
    EXPECT_EQ(lastStatus(), "");
    EXPECT_EQ(source_->configured(), std::nullopt);
}

}  // namespace
}  // namespace dorediz::camera

namespace dorediz::camera {
namespace {

// Reads the number straight from the channel file, as its bytes lie there in the machine's own
// order. A file that cannot be opened gives 0, the same value as a height that has been withdrawn.
std::uint32_t announcedHeight(const std::filesystem::path& channel) {
    std::ifstream in(channel, std::ios::binary);
    in.seekg(std::streamoff(core::OverlayFrameChannel::Offset::cameraHeight));
    std::uint32_t height = 0;
    in.read(reinterpret_cast<char*>(&height), sizeof height);
    return height;
}

// The stamp moves with each announcement, even when the height stays the same, so it shows how
// often the source writes.
std::uint64_t announcedStamp(const std::filesystem::path& channel) {
    std::ifstream in(channel, std::ios::binary);
    in.seekg(std::streamoff(core::OverlayFrameChannel::Offset::cameraHeightStamp));
    std::uint64_t stamp = 0;
    in.read(reinterpret_cast<char*>(&stamp), sizeof stamp);
    return stamp;
}

TEST_F(CameraFrameSourceTest, TheOverlayIsDrawnOnTopAndTheCameraHeightAnnouncedUntilTurnedOff) {
    addCamera();
    const auto channel = folder_.path() / "overlay.frame";
    core::OverlayFrameWriter writer(channel, 640, 360, 1000, clock_);
    const core::testing::OverlayCard card{{100, 60, 200, 120}};
    const auto page = card.page(640, 360);
    // The second argument is the length of a row in bytes: 640 pixels of 4 bytes each.
    writer.publish(page.data(), 640 * 4);
    start();
    run(0.5, 0.01);
    EXPECT_GE(FrameCounts::of(system_.takeFrames()).camera, 12);
    // The card's opaque border as it was painted; the camera around it.
    EXPECT_EQ(system_.lastPixel(102, 120), core::packBGRA(250, 200, 40));
    EXPECT_NE(system_.lastPixel(50, 120), core::packBGRA(250, 200, 40));
    EXPECT_EQ(announcedHeight(channel), 360u);

    // An unchanged height is written again about once a second, not with every frame.
    std::vector<std::uint64_t> stamps;
    // Three seconds in 10 ms steps. The list starts with the stamp found first and grows by one
    // for each new announcement, so about four entries are expected.
    for (int i = 0; i < 300; ++i) {
        run(0.01, 0.01);
        const std::uint64_t stamp = announcedStamp(channel);
        if (stamps.empty() || stamps.back() != stamp) {
            stamps.push_back(stamp);
        }
    }
    ASSERT_GE(stamps.size(), 3u);
    ASSERT_LE(stamps.size(), 5u);
    for (std::size_t i = 1; i < stamps.size(); ++i) {
        EXPECT_GE(stamps[i] - stamps[i - 1], 1000u);
        EXPECT_LE(stamps[i] - stamps[i - 1], 1100u);
    }
    // The writer reports in here and again after the settings change, so the card's disappearance
    // below comes from the setting and not from a writer that went quiet.
    writer.heartbeat(clock_.now());

    core::ControlConfig config;
    config.overlayEnabled = false;
    writeSettings(config);
    writer.heartbeat(clock_.now());
    run(0.5, 0.01);
    EXPECT_NE(system_.lastPixel(102, 120), core::packBGRA(250, 200, 40));
    // Turning the overlay off writes a height of 0 instead of leaving the old 360 in the channel.
    EXPECT_EQ(announcedHeight(channel), 0u);
}

}  // namespace
}  // namespace dorediz::camera

namespace dorediz::camera {
namespace {

TEST_F(CameraFrameSourceTest, BehindTheSettledStripTheEffectDrawsOnlyItsColumn) {
    addCamera();
    start();
    run(0.5, 0.01);
    // Kept for comparison: while the strip moves in, the effect must still draw whole frames, so
    // this count has to grow further before the partial ones begin.
    const int wholeBefore = background_->wholeFrames.load();
    EXPECT_GT(wholeBefore, 0);
    EXPECT_EQ(background_->partFrames.load(), 0) << "the full layout shows every column";

    core::ControlConfig config;
    config.cameraLayout = core::CameraLayout::strip;
    writeSettings(config);
    // Covers the strip's movement and its settled state. At 30 fps this is about 45 frames, of
    // which at least 15 must be partial.
    run(1.5, 0.01);
    EXPECT_GT(background_->wholeFrames.load(), wholeBefore) << "while the strip moves in";
    EXPECT_GE(background_->partFrames.load(), 15) << "once it settled";
    EXPECT_EQ(background_->lastColumns(), core::CameraStripStage::settledColumns(640, 360));

    config.cameraLayout = core::CameraLayout::full;
    writeSettings(config);
    run(0.5, 0.01);
    // Counted only after half a second, so the source has had time to read the new settings. From
    // then on not one more partial frame may be drawn.
    const int part = background_->partFrames.load();
    run(0.5, 0.01);
    EXPECT_EQ(background_->partFrames.load(), part) << "the full frame is back at once";
}

TEST_F(CameraFrameSourceTest, WhileCleanVideoRecordsTheEffectDrawsWholeFramesBehindTheStrip) {
    addCamera();
    const auto calls = folder_.path() / "calls";
    // renew() returns an error, so false means success. It is given the rig's clock because the
    // source judges the request in virtual time.
    ASSERT_FALSE(core::CallRecordingRequest::renew("call-1", calls, clock_.now()));
    std::filesystem::create_directories(calls / "call-1" / "video");
    // The this-> is needed: the new variable hides the method of the same name from its own
    // initializer on.
    auto environment = this->environment();
    environment.callsFolder = calls;
    core::ControlConfig config;
    config.cameraLayout = core::CameraLayout::strip;
    // Written before the start, so the strip layout applies from the first frame and no whole
    // frame is due to an earlier full layout.
    writeSettings(config);
    start(environment);
    run(2.0, 0.01);
    EXPECT_GE(background_->wholeFrames.load(), 30);
    // The strip has long settled after 2 s, and without a recording partial frames would be drawn
    // by now. The clean video also needs the columns that the strip hides.
    EXPECT_EQ(background_->partFrames.load(), 0);
}

TEST_F(CameraFrameSourceTest, CleanVideoGetsEachCameraFrameOnceAndNoRepeats) {
    platform::SyntheticCamera::Options options;
    // Half the output rate, so about every second frame sent is a repeat and a recorder that took
    // repeats would be easy to spot.
    options.maxFPS = 15;
    addCamera(options);
    const auto calls = folder_.path() / "calls";
    ASSERT_FALSE(core::CallRecordingRequest::renew("call-1", calls, clock_.now()));
    std::filesystem::create_directories(calls / "call-1" / "video");  // the app makes it
    auto environment = this->environment();
    environment.callsFolder = calls;
    start(environment);
    run(2.0, 0.005);
    // Counted before the source is destroyed, and with frames(), which leaves the list as it is.
    const std::size_t sent = system_.frames().size();
    source_.reset();  // finishes the segment

    std::ifstream in(calls / "call-1" / "video" / "clean-1.json");
    // Parsing without exceptions turns a missing or broken sidecar into a failed assertion on the
    // next line instead of a thrown error.
    const auto sidecar = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(sidecar.is_object());
    // Dropped frames had reached the recorder too, so a slow encoder does not change the sum. Two
    // seconds at 15 fps give about 30; with the repeats it would be close to 60.
    const int recorded = sidecar.value("frames", 0) + sidecar.value("dropped", 0);
    EXPECT_GE(sent, 50u) << "the output runs at 30 fps";
    EXPECT_GE(recorded, 25) << "the camera's 15 fps reach the recorder";
    EXPECT_LE(recorded, 31) << "repeats never do";
    EXPECT_EQ(sidecar.value("width", 0), 640);
    EXPECT_TRUE(std::filesystem::exists(calls / "call-1" / "video" / "clean-1.mov"));
}

}  // namespace
}  // namespace dorediz::camera
