// Figures for the per-line work the live follower shares: reading a time range of a long
// call's transcript, appending to "transcript.jsonl", the names of a window of lines and
// cleaning spoken phrases, the hostile long run of openings included.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DoredizAgent/Calls/Items.h"
#include "DoredizAgent/Calls/TranscriptStore.h"

namespace {

using namespace dorediz::agent;

// Feeds made-up speech to the transcript store and to the phrase and name helpers, one benchmark
// for each kind of work. The text varies only by its number, so runs are repeatable, and it mixes
// openings, fillers, names and a non-ASCII letter. Input for the range, name and cleaning
// benchmarks is ready before timing, while the append benchmark builds each line inside its loop.
std::string spoken(int i) {
    return "Okay so Ana and Bob, um, we agreed on the budget/plan for item " + std::to_string(i) +
           ". Then Łukasz asks about hiring?";
}

void TranscriptTimeRange(benchmark::State& state) {
    TranscriptStore store;
    const int lines = static_cast<int>(state.range(0));
    for (int i = 0; i < lines; ++i) {
        store.append({std::to_string(i), i * 4.0, i * 4.0 + 3.5,
                      i % 2 ? Speaker::them : Speaker::you, spoken(i)});
        // Every fiftieth line is marked as an echo, 20 of them in 1,000. The mark goes by id, so
        // it follows the append of that line.
        if (i % 50 == 0) {
            store.markEcho(std::to_string(i));
        }
    }
    for (auto _ : state) {
        // Lines start four seconds apart, so this range covers the third quarter of the call: with
        // 1,000 lines, 2,000 to 3,000 s, or about 250 lines.
        benchmark::DoNotOptimize(store.lines(lines * 2.0, lines * 3.0));
    }
    // The rate counts all stored lines, not just those the range returns.
    state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(TranscriptTimeRange)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void TranscriptAppendToFile(benchmark::State& state) {
    const auto file = std::filesystem::temp_directory_path() / "live-bench-transcript.jsonl";
    TranscriptStore store(file);
    // The counter runs on across iterations, so ids stay unique and times keep rising while the
    // file grows.
    int i = 0;
    for (auto _ : state) {
        store.append(
            {std::to_string(i), i * 4.0, i * 4.0 + 3.5, Speaker::them, spoken(i), "guest"});
        ++i;
    }
    // Closes the store before its file is deleted.
    store.close();
    std::filesystem::remove(file);
}
BENCHMARK(TranscriptAppendToFile)->Unit(benchmark::kMicrosecond);

void NamesOfAWindow(benchmark::State& state) {
    std::vector<TranscriptLine> lines;
    for (int i = 0; i < state.range(0); ++i) {
        lines.emplace_back(std::to_string(i), i, i + 1, Speaker::them, spoken(i));
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(Items::names("Maria Lopez", lines));
    }
}
BENCHMARK(NamesOfAWindow)->Arg(60)->Unit(benchmark::kMicrosecond);

void CleanAPhrase(benchmark::State& state) {
    // Three samples joined make one phrase of six sentences, with openings and fillers in the
    // middle as well as at the start.
    const std::string phrase = spoken(7) + " " + spoken(8) + " " + spoken(9);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Items::clean(phrase, CueShape::Collects::commitments));
    }
}
BENCHMARK(CleanAPhrase)->Unit(benchmark::kMicrosecond);

// A hostile phrase: tens of thousands of openings in a row stay linear.
void CleanARunOfOpenings(benchmark::State& state) {
    std::string phrase;
    // Each round adds 13 bytes: for 10,000 the loop stops after 770 rounds at 10,010, and the
    // closing words bring it to 10,018.
    while (phrase.size() < static_cast<std::size_t>(state.range(0))) {
        phrase += "okay, so, um ";
    }
    phrase += "the plan";
    for (auto _ : state) {
        benchmark::DoNotOptimize(Items::clean(phrase, CueShape::Collects::points));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(phrase.size()));
}
// The sizes are ten times apart, so linear work should take about ten times as long, while
// quadratic work would take about a hundred.
BENCHMARK(CleanARunOfOpenings)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
