// Main-thread time from a final transcriber result to onLine, with the cross-talk filter on and
// 2,000 lines already in the run's transcript (goal at most 1 ms). The listening log goes to
// standard error: run with 2>/dev/null to keep the figures readable.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <string>

#include "dorediz/Listening/tests/ListeningSessionTesting.h"

namespace dorediz::listening {
namespace {

void FinalResultToOnLine(benchmark::State& state) {
    QTemporaryDir dir;
    platform::ManualClock clock;
    ListeningSession session(clock);
    auto store = std::make_shared<agent::TranscriptStore>(
        std::filesystem::path(dir.path().toStdString()) / "transcript.jsonl");
    ListeningSessionTesting::begin(session, {.separated = true}, store);
    ListeningSessionTesting::openResults(
        session, std::filesystem::path(dir.path().toStdString()) / "results.jsonl");
    std::size_t handed = 0;
    session.onLine = [&](const agent::TranscriptLine&) { ++handed; };
    const auto mic = session.resultHandler(AudioChannel::mic);
    const auto system = session.resultHandler(AudioChannel::system);

    auto text = [](std::size_t n) {
        return "line " + std::to_string(n) + " talks about the plan for release number " +
               std::to_string(n * 7);
    };
    double at = 0;
    std::size_t n = 0;
    for (; n < 2000; ++n, at += 2) {
        (n % 2 ? system : mic)({at, at + 1.5, text(n), true, clock.now(), std::nullopt});
    }
    for (auto _ : state) {
        (n % 2 ? system : mic)({at, at + 1.5, text(n), true, clock.now(), "A"});
        ++n;
        at += 2;
    }
    state.counters["lines"] = static_cast<double>(handed);
}
BENCHMARK(FinalResultToOnLine)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace dorediz::listening
