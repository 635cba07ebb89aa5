// Per-frame costs of the pixel stages. Each benchmark times single frames, 100 of them,
// and reports the mean, median and spread in milliseconds (or microseconds) per frame.
// Stages are built and warmed up once, so the figures are the steady state. The CPU column
// counts every thread of the process (the workers' share and any spinning of theirs too), so
// it shows what the camera service pays for a frame.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <tuple>

#include "DoredizCore/Imaging/PixelBufferPool.h"
#include "DoredizCore/Pipeline/CameraStripStage.h"
#include "DoredizCore/Pipeline/FrameResizeStage.h"
#include "platform/system/WorkerPool.h"

using namespace dorediz::core;
using dorediz::platform::WorkerPool;

namespace {

constexpr int frames = 100;

// Smooth gradients with some noise, like a camera picture.
const PixelBufferRef& cameraFrame() {
    static PixelBufferRef frame = [] {
        PixelBufferRef f = PixelBuffer::create(1920, 1080);
        std::mt19937 random(1);
        for (int y = 0; y < 1080; ++y) {
            std::uint32_t* row = f->pixelRow(y);
            for (int x = 0; x < 1920; ++x) {
                auto v = [&](int base) {
                    return static_cast<std::uint8_t>((base + x / 8 + y / 5 + random() % 16) & 0xFF);
                };
                row[x] = packBGRA(v(10), v(80), v(160));
            }
        }
        return f;
    }();
    return frame;
}

WorkerPool& workers(std::int64_t threads) {
    static WorkerPool one(1);
    static WorkerPool eight(8);
    return threads == 1 ? one : eight;
}

void BM_Resize1080p(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    static std::map<std::tuple<int, int, std::int64_t>, std::unique_ptr<FrameResizeStage>> stages;
    auto& stage = stages[{width, height, state.range(2)}];
    if (!stage) {
        stage = std::make_unique<FrameResizeStage>(workers(state.range(2)));
        stage->resize(cameraFrame(), width, height);
    }
    for (auto _ : state) {
        PixelBufferRef out = stage->resize(cameraFrame(), width, height);
        benchmark::DoNotOptimize(out->data());
    }
}
BENCHMARK(BM_Resize1080p)
    ->ArgNames({"w", "h", "threads"})
    ->Args({1280, 720, 1})
    ->Args({1280, 720, 8})
    ->Args({640, 360, 1})
    ->Args({640, 360, 8})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(frames)
    ->ReportAggregatesOnly(true);

void BM_Strip1080p(benchmark::State& state) {
    static std::map<std::int64_t, std::unique_ptr<CameraStripStage>> stages;
    auto& stage = stages[state.range(0)];
    if (!stage) {
        stage = std::make_unique<CameraStripStage>(workers(state.range(0)));
        stage->apply(cameraFrame(), CameraLayout::strip, 0);  // at rest on the strip
    }
    for (auto _ : state) {
        PixelBufferRef out = stage->apply(cameraFrame(), CameraLayout::strip, 1);
        benchmark::DoNotOptimize(out->data());
    }
}
BENCHMARK(BM_Strip1080p)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(frames)
    ->ReportAggregatesOnly(true);

void BM_PoolAcquireRelease(benchmark::State& state) {
    static PixelBufferPool pool(1920, 1080, pixelFormatBGRA, 3);
    for (auto _ : state) {
        PixelBufferRef buffer = pool.makeBuffer();
        benchmark::DoNotOptimize(buffer.get());
    }
}
BENCHMARK(BM_PoolAcquireRelease)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(1000)
    ->Repetitions(frames)
    ->ReportAggregatesOnly(true);

}  // namespace
