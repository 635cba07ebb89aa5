// The app's camera preview: the cost of one frame on the processing queue (background,
// strip, scaling, overlay; its wall time and every thread's CPU time) at 1080p and 720p and for a
// 720p camera under a 1080p canvas shown at several sizes, the main
// thread's cost of one delivery to three surfaces, the frames a 30 fps camera loses over
// 300 frames with every stage on, and the whole process's CPU while a 30 fps camera is shown
// in a window as the Studio shows it.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "DoredizCore/Channels/OverlayFrameWriter.h"
#include "dorediz/Surfaces/FrameSurfaceView.h"
#include "dorediz/Surfaces/bench/BenchApplication.h"
#include "dorediz/Upkeep/PreviewEngine.h"
#include "platform/system/Defaults.h"
#include "platform/video/SyntheticCamera.h"

namespace {

namespace core = dorediz::core;
namespace platform = dorediz::platform;
namespace upkeep = dorediz::upkeep;
using Clock = std::chrono::steady_clock;

using dorediz::surfaces::bench::app;

// A scratch folder for the channel and the strike record, removed at the end.
struct Scratch {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("preview-bench-" + std::to_string(::getpid()));
    Scratch() { std::filesystem::create_directories(path); }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// A preview pipeline of its own, its settings and overlay channel in a scratch folder.
struct BenchPipeline {
    Scratch scratch;
    platform::Defaults defaults{"com.revudizer.dorediz.bench", scratch.path};
    upkeep::PreviewPipeline::Environment environment = [this] {
        upkeep::PreviewPipeline::Environment made;
        made.overlayChannel = scratch.path / "overlay.frame";
        made.defaults = &defaults;
        made.build = "bench";
        return made;
    }();
    std::shared_ptr<upkeep::PreviewPipeline> pipeline = std::make_shared<upkeep::PreviewPipeline>(environment);
};

core::PixelBufferRef camera(int width, int height, unsigned seed) {
    core::PixelBufferRef buffer = core::PixelBuffer::create(width, height);
    std::uint32_t x = seed * 2654435761u + 1;
    for (int y = 0; y < height; ++y) {
        std::uint32_t* row = buffer->pixelRow(y);
        for (int i = 0; i < width; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            row[i] = 0xff000000u | (x & 0x00ffffffu);
        }
    }
    return buffer;
}

// A 720 × 600 card on a page of the frame's size, as the overlay renderer would publish it.
std::unique_ptr<core::OverlayFrameWriter> publishCard(const std::filesystem::path& url, int width,
                                                      int height) {
    auto writer = std::make_unique<core::OverlayFrameWriter>(url, width, height, 1000);
    std::vector<std::uint32_t> page(std::size_t(width) * std::size_t(height), 0);
    for (int y = 60; y < std::min(height, 660); ++y) {
        for (int x = 60; x < std::min(width, 780); ++x) {
            page[std::size_t(y) * std::size_t(width) + std::size_t(x)] = core::packBGRA(20, 30, 200);
        }
    }
    writer->publish(reinterpret_cast<const std::uint8_t*>(page.data()), std::size_t(width) * 4);
    return writer;
}

double processCPUms() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

const core::BackgroundSetting blur{core::BackgroundMode::blur, std::nullopt, core::BlurStyle::soft, 0.5};

// Camera frames of `width` × `height` through `pipeline` one at a time, each timed from its
// arrival to its delivery.
void timeFrames(benchmark::State& state, upkeep::PreviewPipeline& pipeline, int width, int height,
                core::OverlayFrameWriter* writer) {
    std::mutex mutex;
    std::condition_variable changed;
    int delivered = 0;
    pipeline.onFrame = [&](const core::PixelBufferRef&, const upkeep::PreviewPipeline::Generation&,
                           upkeep::PreviewPipeline::Size) {
        std::lock_guard lock(mutex);
        ++delivered;
        changed.notify_all();
    };
    platform::StaticVideoDevices none;
    core::CameraCapture capture(std::nullopt, width, height, 30, true, {}, none);
    pipeline.adopt(capture, pipeline.currentGeneration());
    const core::PixelBufferRef frames[2] = {camera(width, height, 1), camera(width, height, 2)};
    std::vector<double> ms;
    int turn = 0;
    const double cpuBefore = processCPUms();
    for (auto _ : state) {
        int want = 0;
        {
            std::lock_guard lock(mutex);
            want = delivered + 1;
        }
        const auto start = Clock::now();
        pipeline.cameraCaptureDidOutput(capture, frames[turn ^= 1], platform::Clock::TimePoint{});
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return delivered >= want; });
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (writer) {
            writer->heartbeat(std::chrono::system_clock::now());
        }
    }
    // Every thread's time (the workers' too): what a frame costs the machine.
    state.counters["cpu_ms"] = (processCPUms() - cpuBefore) / double(ms.size());
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

// Args: frame height (1080 or 720), stages (0 none, 1 blur, 2 blur with strip and overlay).
void BM_FrameOnProcessingQueue(benchmark::State& state) {
    const int height = int(state.range(0));
    const int width = height * 16 / 9;
    const int stages = int(state.range(1));
    BenchPipeline bench;
    upkeep::PreviewPipeline* const pipeline = bench.pipeline.get();
    std::unique_ptr<core::OverlayFrameWriter> writer;
    pipeline->setOverlayWanted(stages == 2);
    pipeline->setCameraLayout(stages == 2 ? core::CameraLayout::strip : core::CameraLayout::full);
    if (stages >= 1) {
        pipeline->setBackground(blur);
        pipeline->backgroundStage().prepare(blur);
        pipeline->backgroundStage().waitUntilIdle();
    }
    if (stages == 2) {
        writer = publishCard(bench.environment.overlayChannel, width, height);
    }
    timeFrames(state, *pipeline, width, height, writer.get());
}
BENCHMARK(BM_FrameOnProcessingQueue)
    ->ArgNames({"height", "stages"})
    ->ArgsProduct({{1080, 720}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The studio's case: a 720p camera under the overlay host's 1080p canvas, shown `shown`
// device pixels tall at 16:9 (0: not known, so composited at the camera's size).
void BM_720pCameraUnder1080pCanvas(benchmark::State& state) {
    BenchPipeline bench;
    upkeep::PreviewPipeline* const pipeline = bench.pipeline.get();
    const int shown = int(state.range(0));
    pipeline->setShownArea({shown * 16 / 9, shown});
    std::unique_ptr<core::OverlayFrameWriter> writer = publishCard(bench.environment.overlayChannel, 1920, 1080);
    timeFrames(state, *pipeline, 1280, 720, writer.get());
}
BENCHMARK(BM_720pCameraUnder1080pCanvas)
    ->ArgName("shown")
    ->Arg(0)
    ->Arg(450)
    ->Arg(300)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One delivery on the main thread to a display with three surfaces in shown windows.
void BM_MainThreadDelivery(benchmark::State& state) {
    app();
    Scratch scratch;
    platform::Defaults defaults("com.revudizer.dorediz.bench", scratch.path);
    upkeep::PreviewEngine::Environment environment;
    environment.defaults = &defaults;
    environment.overlayChannel = scratch.path / "overlay.frame";
    upkeep::PreviewEngine engine(std::move(environment));
    std::vector<std::unique_ptr<dorediz::surfaces::FrameSurfaceView>> views;
    for (int i = 0; i < 3; ++i) {
        views.push_back(std::make_unique<dorediz::surfaces::FrameSurfaceView>());
        views.back()->resize(640, 360);
        views.back()->setDisplay(&engine.display());
        views.back()->show();
    }
    QCoreApplication::processEvents();
    const core::PixelBufferRef frames[2] = {camera(1920, 1080, 3), camera(1920, 1080, 4)};
    const upkeep::PreviewPipeline::Generation generation = engine.pipeline().currentGeneration();
    std::vector<double> ms;
    int turn = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        engine.deliver(frames[turn ^= 1], generation, {1920, 1080});
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        state.PauseTiming();
        QCoreApplication::processEvents();  // the repaint, outside the delivery
        state.ResumeTiming();
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}
BENCHMARK(BM_MainThreadDelivery)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// The whole engine over a synthetic camera of one size, the card published on the 1080p canvas,
// its settings and overlay channel in a scratch folder.
struct BenchEngine {
    explicit BenchEngine(platform::SyntheticCamera::Size size)
        : source([&] {
              platform::SyntheticCamera::Options options;
              options.uniqueID = "synthetic:bench";
              options.sizes = {size};
              return platform::SyntheticCamera::create(options);
          }()),
          writer(publishCard(scratch.path / "overlay.frame", 1920, 1080)),
          engine([this] {
              devices.add(source);
              upkeep::PreviewEngine::Environment environment;
              environment.devices = &devices;
              environment.defaults = &defaults;
              environment.overlayChannel = scratch.path / "overlay.frame";
              return environment;
          }()) {}

    Scratch scratch;
    platform::Defaults defaults{"com.revudizer.dorediz.bench", scratch.path};
    platform::StaticVideoDevices devices;
    std::shared_ptr<platform::SyntheticCamera> source;
    std::unique_ptr<core::OverlayFrameWriter> writer;
    upkeep::PreviewEngine engine;
};

// A 1080p synthetic camera at 30 fps in real time through the whole engine, every stage on.
void BM_DroppedOver300FramesAt30fps(benchmark::State& state) {
    app();
    for (auto _ : state) {
        BenchEngine bench({1920, 1080});
        upkeep::PreviewEngine& engine = bench.engine;
        auto& source = bench.source;
        auto& writer = bench.writer;
        engine.setCameraLayout(core::CameraLayout::strip);
        engine.setBackground(blur);
        engine.pipeline().backgroundStage().prepare(blur);
        engine.pipeline().backgroundStage().waitUntilIdle();
        std::atomic<int> rendered{0};
        auto deliver = engine.pipeline().onFrame;
        engine.pipeline().onFrame = [&, deliver](const core::PixelBufferRef& frame,
                                                 const upkeep::PreviewPipeline::Generation& generation,
                                                 upkeep::PreviewPipeline::Size picture) {
            ++rendered;
            deliver(frame, generation, picture);
        };
        engine.begin("synthetic:bench");
        while (rendered == 0) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        const std::uint64_t first = source->framesDelivered();
        const int renderedBefore = rendered;
        while (source->framesDelivered() - first < 300) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            writer->heartbeat(std::chrono::system_clock::now());
        }
        const int shown = rendered - renderedBefore;
        engine.stop();
        state.counters["camera_frames"] = 300;
        state.counters["rendered"] = shown;
        state.counters["dropped"] = 300 - shown;
    }
}
BENCHMARK(BM_DroppedOver300FramesAt30fps)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The preview as the Studio runs it: a 720p synthetic camera at 30 fps in real time, the card
// on the 1080p canvas, shown in a window's rounded surface 800 × 450; the process's CPU over 5 s
// (every thread: the camera's, the capture's, the queue's, the main thread's paint) as a share
// of one core. With an X display its flushes to the X server count too.
void BM_ShownAt30fps(benchmark::State& state) {
    app();
    for (auto _ : state) {
        BenchEngine bench({1280, 720});
        upkeep::PreviewEngine& engine = bench.engine;
        auto& source = bench.source;
        auto& writer = bench.writer;
        QWidget window;
        window.resize(840, 490);
        auto* surface = new dorediz::surfaces::FrameSurfaceView(&window);
        surface->setGeometry(20, 20, 800, 450);
        surface->setCornerRadius(12);
        surface->setDisplay(&engine.display());
        window.show();
        engine.begin("synthetic:bench");
        QTimer heartbeat;
        QObject::connect(&heartbeat, &QTimer::timeout, [&] { writer->heartbeat(std::chrono::system_clock::now()); });
        heartbeat.start(500);
        const auto spin = [](int ms) {
            QEventLoop loop;
            QTimer::singleShot(ms, &loop, &QEventLoop::quit);
            loop.exec();
        };
        spin(1500);  // started, and frames at the surface's size
        const std::uint64_t first = source->framesDelivered();
        const double cpuBefore = processCPUms();
        const auto wallBefore = Clock::now();
        spin(5000);
        const double wallMs = std::chrono::duration<double, std::milli>(Clock::now() - wallBefore).count();
        state.counters["cpu_percent"] = (processCPUms() - cpuBefore) / wallMs * 100;
        state.counters["camera_fps"] = double(source->framesDelivered() - first) / (wallMs / 1000);
        state.counters["frame_width"] = engine.display().current().width();
        engine.stop();
    }
}
BENCHMARK(BM_ShownAt30fps)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
