// The whole background step of one camera frame (letterbox into the model, the prediction,
// the composite), per frame size, style and worker count, on the person photo scaled to the
// frame. Compare with a 30 fps frame: the step at 1080p should stay under 20 ms on 8 threads.
// "composite" alone is the renderer's share without the prediction, "pack" the letterbox into
// the model's input alone. cpu_ms is the CPU time of all threads per iteration.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include <time.h>

#include "DoredizCore/Background/BackgroundModel.h"
#include "DoredizCore/Background/BackgroundPicture.h"
#include "DoredizCore/Background/BackgroundRenderer.h"
#include "DoredizCore/Imaging/Resampler.h"

namespace {

using namespace dorediz;
using core::BackgroundRenderer;

core::PixelBufferRef photoFrame(int width, int height, platform::WorkerPool& workers) {
    const char* env = std::getenv("DOREDIZ_ASTRONAUT_PNG");
    const auto photo = core::BackgroundPicture::decode(
        env ? env : "/usr/lib/python3/dist-packages/skimage/data/astronaut.png");
    core::PixelBufferRef frame = core::PixelBuffer::create(width, height);
    if (photo) {
        core::Resampler resampler(workers);
        core::BackgroundPicture::fit(*photo, *frame, resampler);
    }
    return frame;
}

// CPU time of every thread of the process, milliseconds.
double processCpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Arguments: height (1080 or 720), style (0 soft, 1 lens, 2 frosted), threads, strength × 2.
enum class Part { whole, composite, pack };

void step(benchmark::State& state, Part part) {
    const int height = static_cast<int>(state.range(0));
    const int width = height * 16 / 9;
    const int style = static_cast<int>(state.range(1));
    const auto threads = static_cast<std::size_t>(state.range(2));
    const double strength = static_cast<double>(state.range(3)) / 2;
    platform::WorkerPool workers(threads);
    const core::PixelBufferRef frame = photoFrame(width, height, workers);
    core::ModelConfiguration configuration;
    configuration.threads = threads;
    const auto url = core::BackgroundModel::bundledURL(core::BackgroundModelKind::run3);
    if (!url) {
        state.SkipWithError("no run3 model in the resources");
        return;
    }
    core::BackgroundModel model(core::BackgroundModelKind::run3, *url, configuration);
    BackgroundRenderer renderer(workers);
    BackgroundRenderer::Geometry g = BackgroundRenderer::geometry(width, height, strength);
    g.mode = 1;
    g.style = style;
    core::PixelBufferRef output = core::PixelBuffer::create(width, height);
    renderer.pack(*frame, *model.mask(), *model.input(), g);
    model.predict();
    const double cpuBefore = processCpuMs();
    for (auto _ : state) {
        if (part != Part::composite) {
            renderer.pack(*frame, *model.mask(), *model.input(), g);
        }
        if (part == Part::whole) {
            model.predict();
        }
        if (part != Part::pack) {
            renderer.composite(*frame, model.mask().get(), nullptr, *output, g);
        }
        benchmark::DoNotOptimize(output->data());
        benchmark::DoNotOptimize(model.input()->data());
    }
    // The workers' time besides the caller's: what the step costs the machine.
    state.counters["cpu_ms"] = benchmark::Counter((processCpuMs() - cpuBefore) /
                                                  static_cast<double>(state.iterations()));
}

void args(benchmark::internal::Benchmark* b) {
    for (int height : {1080, 720}) {
        for (int style : {0, 1, 2}) {
            for (int threads : {1, 8}) {
                for (int strength : {0, 1, 2}) {
                    b->Args({height, style, threads, strength});
                }
            }
        }
    }
    b->ArgNames({"rows", "style", "threads", "strength2x"});
    b->Unit(benchmark::kMillisecond);
    b->UseRealTime();
}

// The letterbox reads neither style nor strength.
void packArgs(benchmark::internal::Benchmark* b) {
    for (int height : {1080, 720}) {
        for (int threads : {1, 8}) {
            b->Args({height, 0, threads, 0});
        }
    }
    b->ArgNames({"rows", "style", "threads", "strength2x"});
    b->Unit(benchmark::kMillisecond);
    b->UseRealTime();
}

}  // namespace

BENCHMARK_CAPTURE(step, whole, Part::whole)->Apply(args);
BENCHMARK_CAPTURE(step, composite, Part::composite)->Apply(args);
BENCHMARK_CAPTURE(step, pack, Part::pack)->Apply(packArgs);
