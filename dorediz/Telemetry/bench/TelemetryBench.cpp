// The telemetry client's costs: one report on the calling thread (properties built and handed
// to the queue writer) as p50/p99, 1,000 events queued and sent to the analytics stand-in in
// batches, start() with the network unused, and the security product scan over this /proc.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <vector>

#include "dorediz/Telemetry/DiagnosticsEnvironment.h"
#include "dorediz/Telemetry/TelemetryClient.h"
#include "platform/system/Defaults.h"
#include "platform/system/tests/TestFolder.h"
#include "tools/analytics-standin/AnalyticsStandin.h"

namespace dorediz::Telemetry {
namespace {

using Steady = std::chrono::steady_clock;

// Qt keeps using argc and argv for as long as the application object lives, so they are static
// like the object itself. The benchmarks share this one instance.
QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "TelemetryBench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Member order matters: defaults is built from the folder's path, and the client, declared last,
// is destroyed first while the defaults it points to still exist.
struct Setup {
    platform::testing::TestFolder folder;
    platform::Defaults defaults{"com.revudizer.dorediz", folder.path()};
    std::unique_ptr<TelemetryClient> client;

    explicit Setup(const std::string& host, const std::string& token, const std::string& ca = {}) {
        TelemetryClient::Environment env;
        env.defaults = &defaults;
        env.analytics.projectToken = token;
        env.analytics.host = host;
        env.analytics.storageRoot = folder / "data";
        env.analytics.extraCaPEM = ca;
        env.appVersion = "1.0.0";
        env.relaunchRecord = [] { return std::nullopt; };
        env.cameraVersion = [] { return std::optional<std::string>("1.0.0"); };
        client = std::make_unique<TelemetryClient>(std::move(env));
    }
};

// Takes a copy, so sorting leaves the caller's samples in order. The index is rounded down: for
// 2000 samples a share of 0.99 gives 1979.01 and picks index 1979. There must be at least one
// sample, since size() - 1 would wrap on an empty list.
double percentile(std::vector<double> samples, double share) {
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<std::size_t>(share * static_cast<double>(samples.size() - 1))];
}

void BM_ReportOneEvent(benchmark::State& state) {
    application();
    Setup setup("https://127.0.0.1:9", "dzk_bench");
    setup.client->start();
    std::vector<double> micros;
    for (auto _ : state) {
        // Each call is timed separately because the benchmark's own time is an average and cannot
        // give percentiles.
        const auto begin = Steady::now();
        setup.client->report(Event{UpdateInstalled{"1.0.0", "1.1.0", "quiet", "1.1.0"}});
        micros.push_back(std::chrono::duration<double, std::micro>(Steady::now() - begin).count());
    }
    // Pending writes are waited for after the loop, so they do not count toward the samples.
    setup.client->analytics()->waitForWrites();
    state.counters["p50_us"] = percentile(micros, 0.50);
    state.counters["p99_us"] = percentile(micros, 0.99);
}
// The fixed 2000 iterations leave 20 samples above the p99 index.
BENCHMARK(BM_ReportOneEvent)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_ThousandEventsQueuedAndSent(benchmark::State& state) {
    application();
    // Declared before the setup so that it outlives the client that sends to it.
    tools::AnalyticsStandin standin;
    Setup setup(standin.origin(), standin.token(), standin.caPEM());
    setup.client->start();
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            setup.client->report("bench_event", {{"index", i}});
        }
        // Waiting for the writes first means sending starts with the whole thousand queued.
        setup.client->analytics()->waitForWrites();
        if (!setup.client->analytics()->sendQueued()) {
            state.SkipWithError("the stand-in refused a batch");
        }
    }
    // The rate divides the total by elapsed time, so three iterations count as 3000 events.
    state.counters["events_per_s"] =
        benchmark::Counter(1000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// Real time is used because much of the work is waiting, which this thread's CPU time would miss.
BENCHMARK(BM_ThousandEventsQueuedAndSent)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StartWithoutTheNetwork(benchmark::State& state) {
    application();
    // The once-computed facts (the browser's version runs a program) are warmed first; the
    // first start of a process pays for them once.
    const auto cold = Steady::now();
    DiagnosticsEnvironment::context();
    state.counters["first_facts_ms"] = std::chrono::duration<double, std::milli>(Steady::now() - cold).count();
    for (auto _ : state) {
        state.PauseTiming();
        // Held by pointer so it can be destroyed while the clock is paused. Every pass gets a new
        // folder, defaults and client, leaving only start() in the measured time.
        auto setup = std::make_unique<Setup>("https://127.0.0.1:9", "dzk_bench");
        state.ResumeTiming();
        setup->client->start();
        state.PauseTiming();
        // The writes set off by start() are finished before teardown, outside the timed part.
        setup->client->analytics()->waitForWrites();
        setup.reset();
        // The clock must run again before the loop takes its next step, just as it did on entry.
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartWithoutTheNetwork)->Iterations(50)->Unit(benchmark::kMillisecond);

void BM_SecurityProductsOverThisProc(benchmark::State& state) {
    for (auto _ : state) {
        // Keeps the optimizer from discarding a result that nothing else reads.
        benchmark::DoNotOptimize(DiagnosticsEnvironment::securityProducts());
    }
}
BENCHMARK(BM_SecurityProductsOverThisProc)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dorediz::Telemetry
