// Per-frame costs of the pixel stages. Figures are milliseconds per frame (median of the
// repetitions); run with --benchmark_repetitions to see the spread.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "DoredizCore/Pipeline/CameraStripStage.h"
#include "DoredizCore/Pipeline/FrameResizeStage.h"
#include "DoredizCore/Pipeline/PixelBufferPool.h"
#include "platform/system/WorkerPool.h"

using namespace dorediz::core;
using dorediz::platform::WorkerPool;

namespace {

PixelBufferRef cameraFrame(int width, int height) {
    PixelBufferRef frame = PixelBuffer::create(width, height);
    std::mt19937 random(1);
    for (int y = 0; y < height; ++y) {
        std::uint32_t* row = frame->pixelRow(y);
        for (int x = 0; x < width; ++x) {
            // Smooth gradients with some noise, like a camera picture.
            auto v = [&](int base) {
                return static_cast<std::uint8_t>((base + x / 8 + y / 5 + random() % 16) & 0xFF);
            };
            row[x] = packBGRA(v(10), v(80), v(160));
        }
    }
    return frame;
}

WorkerPool& poolOf(std::size_t threads) {
    static WorkerPool one(1);
    static WorkerPool eight(8);
    return threads == 1 ? one : eight;
}

void BM_Resize1080p(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    FrameResizeStage stage(poolOf(static_cast<std::size_t>(state.range(2))));
    PixelBufferRef frame = cameraFrame(1920, 1080);
    for (auto _ : state) {
        PixelBufferRef out = stage.resize(frame, width, height);
        benchmark::DoNotOptimize(out->data());
    }
    state.SetLabel(std::to_string(state.range(2)) + " threads");
}
BENCHMARK(BM_Resize1080p)
    ->ArgNames({"w", "h", "threads"})
    ->Args({1280, 720, 1})
    ->Args({1280, 720, 8})
    ->Args({640, 360, 1})
    ->Args({640, 360, 8})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100);

void BM_Strip1080p(benchmark::State& state) {
    CameraStripStage stage(poolOf(static_cast<std::size_t>(state.range(0))));
    PixelBufferRef frame = cameraFrame(1920, 1080);
    // At rest on the strip from the first frame.
    for (auto _ : state) {
        PixelBufferRef out = stage.apply(frame, CameraLayout::strip, 0);
        benchmark::DoNotOptimize(out->data());
    }
    state.SetLabel(std::to_string(state.range(0)) + " threads");
}
BENCHMARK(BM_Strip1080p)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100);

void BM_PoolAcquireRelease(benchmark::State& state) {
    PixelBufferPool pool(1920, 1080, pixelFormatBGRA, 3);
    for (auto _ : state) {
        PixelBufferRef buffer = pool.makeBuffer();
        benchmark::DoNotOptimize(buffer.get());
    }
}
BENCHMARK(BM_PoolAcquireRelease)->Unit(benchmark::kMicrosecond);

}  // namespace
