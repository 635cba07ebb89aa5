// One camera frame through the camera service's whole frame path: from the camera handing it
// over (conversion to BGRA) through the capture and processing queues, resize, background
// effect, strip, overlay and monitor offer, to the send. Each iteration is one frame, so its
// time is the latency from capture to delivery and, the path being serial, the cost per
// frame. Goal: the whole chain at 1080p within 25 ms on 8 cores (30 fps held).
//
// Arguments: output height (1080 or 720), chain (0 no effect, 1 blur, 2 blur + overlay +
// strip). Besides the latency it reports the process's CPU time per frame.

#include <benchmark/benchmark.h>
#include <utility>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include <time.h>

#include "DoredizCore/Background/BackgroundStage.h"
#include "DoredizCore/Channels/OverlayFrameWriter.h"
#include "DoredizCore/Control/ControlConfig.h"
#include "DoredizCore/Control/ControlConfigPoller.h"
#include "camera-extension/Extension/ActivityStore.h"
#include "camera-extension/Extension/CameraFrameSource.h"
#include "camera-extension/Extension/CameraStreamSource.h"
#include "camera-extension/tests/SinkCameraSystem.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/Defaults.h"
#include "platform/system/ManualClock.h"
#include "platform/video/SyntheticCamera.h"

namespace {

using namespace dorediz;
using namespace dorediz::camera;

// Counts what is sent; a waiter learns when the next frame went out.
class CountingSystem final : public testing::SinkCameraSystem {
  public:
    std::error_code send(const core::PixelBuffer&, std::int64_t) override {
        std::lock_guard lock(mutex_);
        ++sent_;
        changed_.notify_all();
        return {};
    }
    std::uint64_t sent() {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    bool waitBeyond(std::uint64_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return sent_ > count; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t sent_ = 0;
};

struct Scratch {
    Scratch() {
        char pattern[] = "/tmp/dorediz-frame-bench.XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
};

double processCpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

void framePath(benchmark::State& state) {
    const int height = static_cast<int>(state.range(0));
    const int width = height * 16 / 9;
    const int chain = static_cast<int>(state.range(1));
    const std::int64_t format = height == 1080 ? 0 : 1;

    Scratch scratch;
    platform::ManualClock clock;
    ActivityStore::Options options;
    options.url = scratch.path / "activity.json";
    options.version = "1";
    options.pid = 1;
    ActivityStore activity(std::move(options), clock);
    core::ControlConfigPoller settings(scratch.path / "config.json", std::chrono::milliseconds(0),
                                       clock);
    core::ControlConfig config;
    config.overlayEnabled = chain == 2;
    config.cameraLayout = chain == 2 ? core::CameraLayout::strip : core::CameraLayout::full;
    if (chain >= 1) {
        config.background = core::BackgroundSetting(core::BackgroundMode::blur, std::nullopt);
    }
    (void)platform::AtomicFile::write(scratch.path / "config.json", config.encoded(clock.now()));

    std::unique_ptr<core::OverlayFrameWriter> overlay;
    if (chain == 2) {
        overlay = std::make_unique<core::OverlayFrameWriter>(scratch.path / "overlay.frame", width,
                                                             height, 1000, clock);
        std::vector<std::uint8_t> page(std::size_t(width) * height * 4, 0);
        // A translucent card in the top right quarter.
        for (int y = height / 10; y < height * 4 / 10; ++y) {
            for (int x = width / 2; x < width * 9 / 10; ++x) {
                std::uint8_t* p = &page[(std::size_t(y) * width + x) * 4];
                p[0] = 90, p[1] = 60, p[2] = 30, p[3] = 180;
            }
        }
        overlay->publish(page.data(), std::size_t(width) * 4);
    }

    platform::Defaults defaults("com.revudizer.dorediz.bench", scratch.path / "defaults");
    core::BackgroundStage::Options stageOptions;
    stageOptions.clock = &clock;
    core::BackgroundStage stage(core::BackgroundStrikes(defaults, "bench"), stageOptions);
    if (chain >= 1) {
        stage.prepare(config.background);
        stage.waitUntilIdle();
        if (!stage.modelKind()) {
            state.SkipWithError("no segmentation model in the resources");
            return;
        }
    }

    CountingSystem system;
    CameraStreamSource stream("Dorediz Camera.Video", "bench", StreamFormatCatalog::fixed(), system,
                              nullptr, activity);
    stream.apply(FormatChoice{format, MediaTime{1, 30}});
    platform::SyntheticCamera::Options cameraOptions;
    cameraOptions.picture = platform::SyntheticCamera::Picture::photo;
    cameraOptions.sizes = {{width, height}};
    platform::StaticVideoDevices devices({platform::SyntheticCamera::create(cameraOptions, clock)});
    platform::SerialQueue captureQueue("com.revudizer.dorediz.extension.capture",
                                       platform::QueuePriority::userInteractive, clock);

    CameraFrameSource::Environment environment;
    environment.activity = &activity;
    environment.settings = &settings;
    if (chain >= 1) {
        environment.background = BackgroundEffect::of(stage);
    }
    environment.devices = &devices;
    environment.virtualCameraID = "bench";
    environment.overlayChannelURL = scratch.path / "overlay.frame";
    environment.captureQueue = &captureQueue;
    environment.clock = &clock;
    CameraFrameSource source(stream, environment);
    source.start();
    source.waitUntilIdle();

    const auto frame = std::chrono::duration_cast<platform::Clock::Duration>(
        std::chrono::duration<double>(1.0 / 30.0));
    // Warm up: the capture starts, pools fill, the strip settles.
    for (int i = 0; i < 30; ++i) {
        clock.advance(frame);
        source.waitUntilIdle();
    }
    std::uint64_t frames = 0;
    const double cpuBefore = processCpuMs();
    for (auto _ : state) {
        const std::uint64_t before = system.sent();
        clock.advance(frame);
        if (!system.waitBeyond(before)) {
            state.SkipWithError("no frame was sent");
            break;
        }
        source.waitUntilIdle();
        ++frames;
        if (overlay) {
            overlay->heartbeat(clock.now());
        }
    }
    state.counters["frames"] = double(frames);
    if (frames > 0) {
        // Every thread of the process: capture, workers, prediction, monitor.
        state.counters["cpu_ms_per_frame"] = (processCpuMs() - cpuBefore) / double(frames);
    }
    source.stop();
}

BENCHMARK(framePath)
    ->ArgNames({"height", "chain"})
    ->ArgsProduct({{1080, 720}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

}  // namespace
