// Prediction time of the two segmentation models on the raw runtime, per thread count.
// Prints p50 and p95 in milliseconds over 330 predictions (one settle + one budget window)
// and the process CPU time per prediction.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <chrono>
#include <random>

#include "platform/ml/Interpreter.h"

namespace {

double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

void predict(benchmark::State& state, const char* file) {
    const auto threads = static_cast<std::size_t>(state.range(0));
    auto model =
        dorediz::ml::Interpreter::load(std::string(DOREDIZ_MODEL_DIR) + "/" + file, {threads});
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(0.0f, 1.0f);
    for (float& v : model->input(0)) {
        v = d(rng);
    }
    std::vector<double> ms;
    const double cpuBefore = processCpuMs();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        model->invoke();
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        benchmark::DoNotOptimize(model->output(0).data());
    }
    const double cpuMs = processCpuMs() - cpuBefore;
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) {
        return ms[static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1) + 0.5)];
    };
    state.counters["p50_ms"] = at(0.5);
    state.counters["p95_ms"] = at(0.95);
    // CPU of every thread of the process (the workers' spinning included) per prediction.
    state.counters["cpu_ms_per_prediction"] = cpuMs / static_cast<double>(ms.size());
    state.counters["threads"] = static_cast<double>(model->threadCount());
    state.SetLabel(model->kernelName());
}

}  // namespace

BENCHMARK_CAPTURE(predict, run3, "BackgroundRun3.tflite")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Iterations(330)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(predict, b0, "BackgroundB0.tflite")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Iterations(330)
    ->Unit(benchmark::kMillisecond);
