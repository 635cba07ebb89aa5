#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "DoredizCore/Cards/StatusCard.h"
#include "camera-extension/Extension/CameraProviderSource.h"
#include "camera-extension/Extension/ExtensionServices.h"
#include "camera-extension/Extension/PipeWireCameraSystem.h"
#include "camera-extension/tests/FrameSourceRig.h"
#include "camera-extension/tests/PipeWireRig.h"

namespace dorediz::camera {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::SentFrame;

// The kinds of the frames a consumer received, in order, with runs of one kind merged.
struct KindRun {
    SentFrame::Kind kind;
    int frames;
};

std::vector<KindRun> runsOf(const std::vector<std::uint8_t>& bytes, int width, int height) {
    const std::size_t frameBytes = std::size_t(width) * height * 4;
    std::vector<KindRun> runs;
    for (std::size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes) {
        const std::uint8_t* frame = bytes.data() + at;
        bool black = true;
        for (std::size_t i = 0; i < frameBytes; i += 4) {
            if (frame[i] | frame[i + 1] | frame[i + 2]) {
                black = false;
                break;
            }
        }
        std::uint32_t corner;
        std::memcpy(&corner, frame, 4);
        const bool card = (corner & 0xFFFFFF) == (core::StatusCard::background & 0xFFFFFF);
        const SentFrame::Kind kind = black  ? SentFrame::Kind::black
                                     : card ? SentFrame::Kind::card
                                            : SentFrame::Kind::camera;
        if (runs.empty() || runs.back().kind != kind) {
            runs.push_back({kind, 0});
        }
        ++runs.back().frames;
    }
    return runs;
}

std::string describe(const std::vector<KindRun>& runs) {
    std::string text;
    for (const KindRun& run : runs) {
        text += std::string(testing::kindName(run.kind)) + "×" + std::to_string(run.frames) + " ";
    }
    return text;
}

// The frame source inside the provider, on a private PipeWire daemon, on virtual time, read
// by GStreamer: what a call application receives when the camera goes and comes back and
// when compositions fail.
TEST(FrameSourcePipeWireTest, UnplugGivesCardsReplugBringsTheCameraBackAndFailuresGoOutBlack) {
    if (!testing::PipeWireRig::available()) {
        GTEST_SKIP() << "pipewire, wireplumber or pw-cli is not installed";
    }
    ::setenv("DOREDIZ_LOG_STDERR", "1", 1);
    testing::TempFolder folder;
    testing::PipeWireRig rig(folder.path() / "pw");
    ASSERT_TRUE(rig.start());
    ::setenv("PIPEWIRE_RUNTIME_DIR", rig.folder().c_str(), 1);
    ::unsetenv("PIPEWIRE_REMOTE");

    platform::ManualClock clock;
    testing::WrittenDocuments written;
    ActivityStore activity(
        ActivityStore::Options{folder.path() / "activity.json", "1", std::int32_t(::getpid()),
                               nullptr, written.recorder()},
        clock);
    ExtensionServices services(
        folder.path() / "config.json", activity, std::string("1"),
        [] { return core::CameraAccessResponder::Authorization::authorized; },
        [](std::function<void(bool)> done) { done(true); }, clock);
    platform::StaticVideoDevices devices;
    platform::SyntheticCamera::Options options;
    options.sizes = {{640, 360}};
    auto camera = platform::SyntheticCamera::create(options, clock);
    devices.add(camera);
    platform::SerialQueue captureQueue("com.revudizer.dorediz.extension.capture",
                                       platform::QueuePriority::userInteractive, clock);
    auto background = std::make_shared<testing::ScriptedBackground>();
    std::atomic<int> sources{0};

    PipeWireCameraSystem system(StreamFormatCatalog::fixed(), "frame-source-test");
    auto provider = std::make_unique<CameraProviderSource>(
        system, services, activity,
        [&](CameraStreamSource& stream) {
            CameraFrameSource::Environment environment;
            environment.activity = &activity;
            environment.settings = &services.controlConfig;
            environment.background = background;
            environment.devices = &devices;
            environment.virtualCameraID = "7C1E2B3A-4F5D-4E6A-9B8C-0D1E2F3A4B5C";
            environment.overlayChannelURL = folder.path() / "overlay.frame";
            environment.captureQueue = &captureQueue;
            environment.clock = &clock;
            ++sources;
            return std::make_unique<CameraFrameSource>(stream, environment);
        },
        clock);
    ASSERT_TRUE(testing::eventually([&] { return system.deviceAdded(); }, 10s));

    const auto file = folder.path() / "received.raw";
    const int frames = 240;  // 8 s at 30 fps
    ChildProcess gst(
        {"gst-launch-1.0", "pipewiresrc", "target-object=dorediz-camera",
         "num-buffers=" + std::to_string(frames), "!", "video/x-raw,width=640,height=360", "!",
         "filesink", "location=" + file.string()},
        rig.env(), folder.path() / "gst.log");
    ASSERT_TRUE(testing::eventually([&] { return sources.load() == 1; }, 20s)) << gst.output();

    // Virtual time runs at about the real rate so that the consumer takes every frame.
    double t = 0;
    std::optional<int> exited;
    const auto step = [&] {
        clock.advance(10ms);
        captureQueue.sync([] {});
        std::this_thread::sleep_for(10ms);
        t += 0.01;
        exited = gst.wait(0ms);
    };
    while (t < 60 && !exited) {
        step();
        if (std::abs(t - 1.5) < 0.005) {
            camera->unplug();
        } else if (std::abs(t - 4.5) < 0.005) {
            camera->replug();
        } else if (std::abs(t - 7.0) < 0.005) {
            background->failing = true;
        }
    }
    ASSERT_EQ(exited, 0) << gst.output();
    provider.reset();
    activity.flush();

    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(bytes.size(), std::size_t(frames) * 640 * 360 * 4);
    const std::vector<KindRun> runs = runsOf(bytes, 640, 360);
    ASSERT_EQ(runs.size(), 4u) << describe(runs);
    EXPECT_EQ(runs[0].kind, SentFrame::Kind::camera) << describe(runs);
    EXPECT_EQ(runs[1].kind, SentFrame::Kind::card) << describe(runs);
    EXPECT_EQ(runs[2].kind, SentFrame::Kind::camera) << describe(runs);
    EXPECT_EQ(runs[3].kind, SentFrame::Kind::black) << describe(runs);
    // The last picture is held for 2 s after the unplug, then cards follow at the frame rate
    // until the rebuild 4 s after the last frame finds the camera back. (The consumer may
    // miss frames on a busy machine, so the counts are loose.)
    EXPECT_GE(runs[0].frames, 45) << describe(runs);
    EXPECT_GE(runs[1].frames, 30) << describe(runs);
    EXPECT_GE(runs[2].frames, 10) << describe(runs);
    EXPECT_GE(runs[3].frames, 5) << describe(runs);

    std::vector<std::string> statuses;
    for (const auto& document : written.take()) {
        const std::string word = document.streamStatus.value_or("");
        if (statuses.empty() || statuses.back() != word) {
            statuses.push_back(word);
        }
    }
    const std::vector<std::string> wanted = {"starting", "live", "no-camera", "live"};
    auto at = statuses.begin();
    for (const std::string& word : wanted) {
        at = std::find(at, statuses.end(), word);
        ASSERT_NE(at, statuses.end()) << word;
    }
}

}  // namespace
}  // namespace dorediz::camera
