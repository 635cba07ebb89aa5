// The call-audio check's capture callback per 10 ms cycle at 48 kHz (goal under 20 µs), and
// the whole check's time on a private PipeWire daemon for `heard` (about 0.5 s expected) and
// for `silent` (two full chimes, about 3.6 s).
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "dorediz/Listening/LiveAudioCapture.h"
#include "dorediz/Listening/tests/AudioRig.h"
#include "dorediz/Onboarding/Probes/SystemAudioProbe.h"
#include "platform/runtime/tests/TaskOutcome.h"

namespace dorediz::onboarding {
namespace {

// Feeds handle() directly on a probe that is never run, so no daemon is needed. 480 samples are 10
// ms at 48 kHz, and 0.086 radians a sample makes a tone of about 657 Hz.
void HandleOneTenMillisecondCycle(benchmark::State& state) {
    SystemAudioProbe probe;
    std::vector<float> samples(480);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<float>(0.08 * std::sin(static_cast<double>(i) * 0.086));
    }
    for (auto _ : state) {
        probe.handle(samples.data(), samples.size());
        // Makes the compiler treat memory as observed, so it cannot drop the stores handle()
        // makes.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(HandleOneTenMillisecondCycle)->Unit(benchmark::kMicrosecond);

const char* word(core::CallAudioOutcome::Kind kind) {
    switch (kind) {
        case core::CallAudioOutcome::Kind::heard:
            return "heard";
        case core::CallAudioOutcome::Kind::silent:
            return "silent";
        case core::CallAudioOutcome::Kind::tapRefused:
            return "tapRefused";
        case core::CallAudioOutcome::Kind::inconclusive:
            break;
    }
    // Reached by `inconclusive` and by any value outside the enumerators. With no default case,
    // the compiler can still warn about a kind added later.
    return "inconclusive";
}

// Seconds of whole checks, `runs` of each kind.
void measureChecks(int runs) {
    if (!listening::testing::AudioRig::available()) {
        std::printf("whole checks: skipped (no PipeWire or WirePlumber)\n");
        return;
    }
    const auto folder = std::filesystem::temp_directory_path() /
                        ("dorediz-audio-probe-bench-" + std::to_string(::getpid()));
    {
        // The inner block ends the rig before its folder is removed below.
        listening::testing::AudioRig rig(folder);
        if (!rig.start()) {
            std::printf("whole checks: skipped (the private daemon did not start)\n");
            return;
        }
        rig.addSink("bench-sink");
        rig.addSink("quiet-sink");
        rig.makeDefault(listening::LiveAudioCapture::defaultOutput, "bench-sink");
        for (const bool quiet : {false, true}) {
            std::vector<double> seconds;
            const char* outcome = "";
            for (int i = 0; i < runs; ++i) {
                SystemAudioProbe::Seams seams;
                // The chime still plays to the default bench-sink while the capture listens to
                // quiet-sink, so nothing comes back and both chimes run in full.
                if (quiet) {
                    seams.monitorOf = "quiet-sink";
                }
                SystemAudioProbe probe(platform::Clock::system(), seams);
                const auto start = std::chrono::steady_clock::now();
                auto result = platform::testing::finish(probe.run());
                // Measured to the moment the task ended, so time finish() spends after that is not
                // counted.
                seconds.push_back(
                    std::chrono::duration<double>(result->endedAt - start).count());
                outcome = result->value ? word(result->value->kind) : "error";
            }
            std::sort(seconds.begin(), seconds.end());
            // The middle of the sorted times: index 2 of 5 runs, the upper of the middle two for
            // an even count. `runs` must be at least 1, or there is no element to read.
            std::printf("whole check, %s case: median %.3f s over %d runs (last outcome %s)\n",
                        quiet ? "silent" : "heard", seconds[seconds.size() / 2], runs, outcome);
        }
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace dorediz::onboarding

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // An ordinary call, not a registered benchmark, so benchmark filters do not skip it. Five runs
    // of each case take about 5 * 0.5 + 5 * 3.6 = 20.5 s.
    dorediz::onboarding::measureChecks(5);
    benchmark::Shutdown();
    return 0;
}
