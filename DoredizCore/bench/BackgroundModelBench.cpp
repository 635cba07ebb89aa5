// One background prediction as the frame thread runs it (letterbox into the model, the model,
// mask back to 512 × 288 with hint smoothing), per model and thread count. p50 and p95 in
// milliseconds over 330 predictions (one settle period and one budget window), and the process
// CPU time per prediction.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <random>

#include "DoredizCore/Background/BackgroundBudget.h"
#include "DoredizCore/Background/BackgroundModel.h"
#include "platform/ml/Half.h"
#include "platform/ml/Interpreter.h"

namespace {

double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

using dorediz::core::BackgroundModel;
using dorediz::core::BackgroundModelKind;

// With `choose`, the threads are picked as the background stage picks them (timed at load, up
// to the argument, and chosen again while predicting); "threads" is the last choice.
void predict(benchmark::State& state, BackgroundModelKind kind, bool choose) {
    dorediz::core::ModelConfiguration configuration;
    configuration.threads = static_cast<std::size_t>(state.range(0));
    BackgroundModel model(kind, *BackgroundModel::bundledURL(kind), configuration);
    if (choose) {
        model.chooseThreads();
    }
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(0.0f, 1.0f);
    std::vector<float> row(BackgroundModel::width);
    for (int y = 0; y < model.input()->height(); ++y) {
        std::generate(row.begin(), row.end(), [&] { return d(rng); });
        dorediz::ml::floatToHalf(row.data(), model.input()->row(y), row.size());
    }
    std::vector<double> ms;
    const double cpuBefore = processCpuMs();
    for (auto _ : state) {
        ms.push_back(model.predict());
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
    state.counters["budget_ms"] = dorediz::core::BackgroundBudget::limitMs;
    state.counters["threads"] = static_cast<double>(model.model().threadCount());
}

}  // namespace

BENCHMARK_CAPTURE(predict, run3, BackgroundModelKind::run3, false)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Iterations(330)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(predict, b0, BackgroundModelKind::b0, false)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Iterations(330)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(predict, run3_chosen, BackgroundModelKind::run3, true)
    ->Arg(4)
    ->Iterations(330)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(predict, b0_chosen, BackgroundModelKind::b0, true)
    ->Arg(4)
    ->Iterations(330)
    ->Unit(benchmark::kMillisecond);
