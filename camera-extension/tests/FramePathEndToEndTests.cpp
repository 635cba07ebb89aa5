#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "DoredizCore/Channels/OverlayFrameReader.h"
#include "DoredizCore/Channels/OverlayFrameWriter.h"
#include "DoredizCore/Channels/OverlayMonitor.h"
#include "DoredizCore/Control/ControlConfig.h"
#include "DoredizCore/Imaging/PngFile.h"
#include "DoredizCore/Pipeline/CameraStripLayout.h"
#include "DoredizCore/Pipeline/CameraStripStage.h"
#include "DoredizCore/tests/helpers/OverlayCard.h"
#include "camera-extension/tests/CameraTestSupport.h"
#include "camera-extension/tests/PipeWireRig.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/Clock.h"

namespace dorediz::camera {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::eventually;

constexpr int width = 1280;
constexpr int height = 720;
constexpr std::size_t frameBytes = std::size_t(width) * height * 4;

// Frames as a consumer received them: B, G, R, A (or x) rows of width × 4 bytes.
struct ReceivedFrames {
    std::vector<std::uint8_t> bytes;
    std::size_t count() const { return bytes.size() / frameBytes; }
    const std::uint8_t* pixel(std::size_t frame, int x, int y) const {
        return bytes.data() + frame * frameBytes + (std::size_t(y) * width + x) * 4;
    }
    // The greatest step between neighbouring pixels along row y from x0 to x1 (any channel).
    int sharpestStep(std::size_t frame, int y, int x0, int x1) const {
        int sharpest = 0;
        for (int x = x0; x + 1 < x1; ++x) {
            const std::uint8_t* a = pixel(frame, x, y);
            const std::uint8_t* b = pixel(frame, x + 1, y);
            for (int c = 0; c < 3; ++c) {
                sharpest = std::max(sharpest, std::abs(int(a[c]) - int(b[c])));
            }
        }
        return sharpest;
    }
    core::PixelBufferRef image(std::size_t frame) const {
        auto buffer = core::PixelBuffer::create(width, height);
        for (int y = 0; y < height; ++y) {
            std::memcpy(buffer->row(y), pixel(frame, 0, y), std::size_t(width) * 4);
            for (int x = 0; x < width; ++x) {
                buffer->row(y)[x * 4 + 3] = 255;
            }
        }
        return buffer;
    }
};

// The service streaming the synthetic camera through the whole frame path, read back by
// GStreamer's PipeWire source.
class FramePathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testing::PipeWireRig::available()) {
            GTEST_SKIP() << "pipewire, wireplumber or pw-cli is not installed";
        }
        rig_.emplace(folder_.path() / "pw");
        ASSERT_TRUE(rig_->start());
        env_ = rig_->env();
        env_["DOREDIZ_CONTROL_FOLDER"] = control().string();
        env_["DOREDIZ_RUNTIME_FOLDER"] = runtime().string();
        env_["DOREDIZ_LOG_STDERR"] = "1";
        env_["DOREDIZ_SYNTHETIC_CAMERAS"] = "synthetic:pattern?size=1280x720";
        std::filesystem::create_directories(control());
        std::filesystem::create_directories(runtime());
        std::filesystem::permissions(runtime(), std::filesystem::perms::owner_all);
    }
    void TearDown() override {
        if (service_.running()) {
            EXPECT_EQ(service_.stop(SIGTERM), 0) << "the service must stop cleanly";
        }
        if (rig_) {
            rig_->stop();
        }
    }
    std::filesystem::path control() const { return folder_.path() / "control"; }
    std::filesystem::path runtime() const { return folder_.path() / "run"; }

    void writeSettings(const core::ControlConfig& config) {
        ASSERT_FALSE(platform::AtomicFile::write(control() / "config.json",
                                                 config.encoded(platform::Clock::system().now())));
    }
    void startService() {
        service_ = ChildProcess({DOREDIZ_CAMERA_EXECUTABLE}, env_, folder_.path() / "service.log");
        ASSERT_TRUE(service_.running());
        ASSERT_TRUE(eventually(
            [&] {
                return rig_->nodes(folder_.path()).find("node.name = \"dorediz-camera\"") !=
                       std::string::npos;
            },
            10s));
    }
    // Receives `frames` frames; the overlay writer, when given, keeps beating meanwhile.
    ReceivedFrames receive(int frames, const std::string& name,
                           core::OverlayFrameWriter* overlay = nullptr) {
        const auto file = folder_.path() / (name + ".raw");
        ChildProcess gst(
            {"gst-launch-1.0", "pipewiresrc", "target-object=dorediz-camera",
             "num-buffers=" + std::to_string(frames), "!", "video/x-raw,width=1280,height=720", "!",
             "filesink", "location=" + file.string()},
            env_, folder_.path() / (name + ".log"));
        std::optional<int> status;
        for (int i = 0; i < 600 && !status; ++i) {
            if (overlay) {
                overlay->heartbeat(platform::Clock::system().now());
            }
            // Stopping clears the stream status a moment before the document goes inactive:
            // that last document belongs to the stop, not to the streaming.
            if (auto document = activity(); document && document->value("active", false) &&
                                            document->contains("streamStatus")) {
                lastActive_ = std::move(document);
                if (monitor_) {
                    if (auto copy = monitor_->latest(platform::Clock::system().now())) {
                        lastMonitorCopy_ = std::move(copy);
                    }
                }
            }
            status = gst.wait(100ms);
        }
        EXPECT_EQ(status, 0) << gst.output() << service_.output();
        ReceivedFrames received;
        std::ifstream in(file, std::ios::binary);
        received.bytes.assign(std::istreambuf_iterator<char>(in), {});
        return received;
    }
    std::optional<nlohmann::json> activity() {
        std::ifstream in(control() / "activity.json");
        auto document = nlohmann::json::parse(in, nullptr, false);
        if (document.is_discarded()) {
            return std::nullopt;
        }
        return document;
    }

    testing::TempFolder folder_;
    std::optional<testing::PipeWireRig> rig_;
    std::map<std::string, std::string> env_;
    ChildProcess service_;
    std::optional<nlohmann::json> lastActive_;  // the last document written while streaming
    std::optional<core::OverlayFrameReader> monitor_;
    std::optional<core::OverlayFrame> lastMonitorCopy_;  // the last one read while streaming
};

TEST_F(FramePathTest, ReceivedFramesShowTheCardOverABlurredStripAndTheMonitorGetsACopy) {
    // The layout first without the effect, to know how sharp the camera's bars are.
    core::ControlConfig config;
    config.cameraLayout = core::CameraLayout::strip;
    writeSettings(config);

    core::OverlayFrameWriter overlay(runtime() / "overlay.frame", width, height, 1000);
    const core::testing::OverlayCard card{{860, 120, 360, 200}};
    const auto page = card.page(width, height);
    overlay.publish(page.data(), std::size_t(width) * 4);
    const auto monitorFolder = core::OverlayMonitor::directoryURL(runtime() / "overlay.frame");
    core::OverlayMonitor::setRequested(true, monitorFolder, 0.1);
    monitor_.emplace(core::OverlayMonitor::channelURL(monitorFolder));

    startService();
    const ReceivedFrames sharp = receive(60, "sharp", &overlay);
    ASSERT_EQ(sharp.count(), 60u);

    config.background = core::BackgroundSetting(core::BackgroundMode::blur, std::nullopt,
                                                core::BlurStyle::soft, 1.0);
    writeSettings(config);
    std::this_thread::sleep_for(1s);  // the service reads its settings at most every 0.25 s
    const ReceivedFrames blurred = receive(90, "blurred", &overlay);
    ASSERT_EQ(blurred.count(), 90u);
    const std::size_t last = blurred.count() - 1;

    // One picture for a reviewer.
    const std::filesystem::path artifacts =
        std::filesystem::path(DOREDIZ_TEST_BINARY_DIR) / "test-artifacts";
    std::filesystem::create_directories(artifacts);
    EXPECT_TRUE(core::writePng(artifacts / "frame-path-card-blur-strip.png", *blurred.image(last)));
    EXPECT_TRUE(
        core::writePng(artifacts / "frame-path-card-strip.png", *sharp.image(sharp.count() - 1)));

    for (const ReceivedFrames* frames : {&sharp, &blurred}) {
        const std::size_t f = frames->count() - 1;
        // The card's opaque border, exactly as painted, on top of everything.
        for (auto [x, y] : {std::pair{862, 220}, {1040, 122}, {1217, 220}}) {
            const std::uint8_t* p = frames->pixel(f, x, y);
            EXPECT_EQ(int(p[0]), 40) << x << "," << y;
            EXPECT_EQ(int(p[1]), 200) << x << "," << y;
            EXPECT_EQ(int(p[2]), 250) << x << "," << y;
        }
        // Around the strip the dark stage shows.
        const std::uint8_t* corner = frames->pixel(f, 4, height - 5);
        EXPECT_EQ(int(corner[0]), 20);
        EXPECT_EQ(int(corner[1]), 18);
        EXPECT_EQ(int(corner[2]), 18);
    }

    // The camera's colour bars: sharp steps without the effect, soft ones with it. The strip
    // shows the camera's centred column, so the row through the middle crosses several bars.
    const core::FrameRect strip =
        core::CameraStripLayout::placement(width, height, 1.0).destination;
    const int row = height / 4;  // above the moving square, through the bars
    const int from = int(strip.x) + 8;
    const int to = int(strip.x + strip.width) - 8;
    int sharpest = 0;
    int softest = 0;
    for (std::size_t f = 50; f < 60; ++f) {
        sharpest = std::max(sharpest, sharp.sharpestStep(f, row, from, to));
    }
    for (std::size_t f = 80; f < 90; ++f) {
        softest = std::max(softest, blurred.sharpestStep(f, row, from, to));
    }
    EXPECT_GT(sharpest, 120) << "the bars have hard edges";
    EXPECT_LT(softest, sharpest / 3) << "the background effect blurred them";

    // The app's monitor copy: reduced, opaque, fresh.
    const auto& copy = lastMonitorCopy_;
    ASSERT_TRUE(copy) << service_.output();
    EXPECT_LE(copy->width, core::OverlayMonitor::maxSide);
    EXPECT_LE(copy->height, core::OverlayMonitor::maxSide);
    EXPECT_EQ(copy->width * 9, copy->height * 16);
    EXPECT_EQ((*copy->data)[3], 255);

    // While streaming, the document names the overlay it composited.
    const auto& document = lastActive_;
    ASSERT_TRUE(document);
    EXPECT_EQ((*document)["overlay"], (nlohmann::json{{"composited", true}, {"visible", true}}));
    EXPECT_EQ((*document)["streamStatus"], "live");
}

// Anyone who may write the channel files can truncate them: the camera service maps both
// (it reads "overlay.frame" and writes the monitor copy). Truncated over and over while a
// client streams, they cost the client no frame and the service nothing.
TEST_F(FramePathTest, TruncatedChannelFilesCostNoFrameAndNoProcess) {
    core::OverlayFrameWriter overlay(runtime() / "overlay.frame", width, height, 1000);
    const core::testing::OverlayCard card{{860, 120, 360, 200}};
    const auto page = card.page(width, height);
    overlay.publish(page.data(), std::size_t(width) * 4);
    const auto monitorFolder = core::OverlayMonitor::directoryURL(runtime() / "overlay.frame");
    core::OverlayMonitor::setRequested(true, monitorFolder, 0.1);
    const auto monitorChannel = core::OverlayMonitor::channelURL(monitorFolder);
    startService();

    std::atomic<bool> stop{false};
    std::thread truncator([&] {
        const off_t sizes[] = {0, 4096, 4096 + 1'000'000};
        for (int round = 0; !stop; ++round) {
            for (const auto& file : {runtime() / "overlay.frame", monitorChannel}) {
                (void)::truncate(file.c_str(), sizes[round % 3]);
            }
            std::this_thread::sleep_for(20ms);
        }
    });
    const ReceivedFrames frames = receive(90, "truncated", &overlay);
    stop = true;
    truncator.join();
    EXPECT_EQ(frames.count(), 90u);
    EXPECT_TRUE(service_.running()) << service_.output();
    EXPECT_FALSE(service_.wait(0ms)) << "the service ended";
}

}  // namespace
}  // namespace dorediz::camera
