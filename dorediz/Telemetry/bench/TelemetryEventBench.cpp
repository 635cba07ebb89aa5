// What one report costs on the main thread: a case built, its name and properties read and
// turned into the client's JSON. Medians per event; the health events cut texts through ICU.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "dorediz/Telemetry/TelemetryEvent.h"

namespace dorediz::Telemetry {
namespace {

using namespace std::chrono_literals;

// The three ticks share one start time, while the last argument moves from 0 to 5 to 1800 seconds
// after it.
agent::CallLedger talkativeLedger() {
    const agent::CallLedger::WallTime start{std::chrono::seconds(1'800'000'000)};
    agent::CallLedger ledger;
    ledger.tick(start, true, true, false, start);
    ledger.tick(start, true, true, false, start + 5s);
    ledger.tick(start, true, false, false, start + 1800s);
    ledger.format(1920, 1080);
    std::vector<agent::TranscriptLine> lines;
    // Of the 400 lines, remainder 0 is you (134 lines), remainder 1 is them without a name (133)
    // and remainder 2 is them named Ana (133), so both states of the optional name are in the
    // ledger.
    for (int i = 0; i < 400; ++i) {
        lines.emplace_back("l" + std::to_string(i), i, i + 1, i % 3 == 0 ? agent::Speaker::you : agent::Speaker::them,
                           "words", i % 3 == 2 ? std::optional<std::string>("Ana") : std::nullopt);
    }
    ledger.heard("s1", lines);
    return ledger;
}

// The caller has built the event before the loop, so an iteration covers reading the properties,
// making the JSON and making the name. DoNotOptimize keeps the compiler from dropping results that
// nothing else reads.
void report(benchmark::State& state, const Event& event) {
    for (auto _ : state) {
        nlohmann::json json = event.properties().plainJson();
        std::string name = event.name();
        benchmark::DoNotOptimize(json);
        benchmark::DoNotOptimize(name);
    }
}

void BM_CallEnded(benchmark::State& state) {
    report(state, CallEnded{"us.zoom.Zoom", 1800, 2, true, "cloud", talkativeLedger()});
}
BENCHMARK(BM_CallEnded);

void BM_TurnCompleted(benchmark::State& state) {
    TurnStats stats;
    stats.steps = 6;
    stats.tools = {"read_cues", "write_cue", "write_cue", "set_cue"};
    stats.durationSeconds = 14.35;
    stats.outcome = "answered";
    stats.message = agent::MessageShape(180, 2, {"page", "pdf"}, false);
    stats.attached = {"pdf"};
    stats.turnNumber = 42;
    report(state, TurnCompleted{stats});
}
BENCHMARK(BM_TurnCompleted);

void BM_CameraSwapWithLongTexts(benchmark::State& state) {
    CameraSwapReport swap;
    swap.from = "41";
    swap.to = "42";
    swap.handoff = "back";
    swap.detail = std::string(2000, 'd');
    report(state, CameraSwap{swap, "done", 1, 12.35, std::string(4000, 'e'), "ThinkPad X1"});
}
BENCHMARK(BM_CameraSwapWithLongTexts);

void BM_CutOfAHostileText(benchmark::State& state) {
    // One letter followed by 100000 combining accents of two bytes each makes 200001 bytes. By
    // Unicode's rules for user-perceived characters that is a single character, so the limit of
    // 200 is not met early in the text.
    std::string marks = "a";
    for (int i = 0; i < 100000; ++i) {
        marks += "\xCC\x81";
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(firstCharacters(marks, 200));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * marks.size()));
}
BENCHMARK(BM_CutOfAHostileText);

void BM_DecimalRounding(benchmark::State& state) {
    double value = 12.35;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rounded(value, 1));
        // The value grows by 0.001 a turn, so the loop does not round one constant over and over.
        value += 0.001;
    }
}
BENCHMARK(BM_DecimalRounding);

}  // namespace
}  // namespace dorediz::Telemetry
