// Figures for the per-result work of a listened call: the cross-talk check of a new line
// against a full memory, one utterance's partial results through the early lines, and the
// hostile cases of one very long line and one partial full of sentence ends.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "DoredizAgent/Calls/CrossTalkFilter.h"
#include "DoredizAgent/Calls/EarlyLines.h"

namespace {

using namespace dorediz::agent;

std::string sentence(int i, int words) {
    std::string out;
    for (int w = 0; w < words; ++w) {
        out += "word" + std::to_string((i * 7 + w) % 97) + (w + 1 == words ? "." : " ");
    }
    return out;
}

// Twenty-word lines, alternating speakers a second apart: every check looks at 24 lines.
void CrossTalkAccept(benchmark::State& state) {
    CrossTalkFilter filter;
    int i = 0;
    for (auto _ : state) {
        const double start = i;
        benchmark::DoNotOptimize(filter.accept(TranscriptLine(
            std::to_string(i), start, start + 2, i % 2 ? Speaker::them : Speaker::you,
            sentence(i, 20))));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(CrossTalkAccept)->Unit(benchmark::kMicrosecond);

// One line of range(0) words on each side, the hostile case of a recogniser that never ends
// an utterance.
void CrossTalkLongLine(benchmark::State& state) {
    const auto text = sentence(1, static_cast<int>(state.range(0)));
    const TranscriptLine mic("mic", 0, 600, Speaker::you, text);
    const TranscriptLine far("far", 0.1, 600, Speaker::them, text);
    for (auto _ : state) {
        benchmark::DoNotOptimize(CrossTalkFilter::isEcho(mic, far));
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(text.size()) * 2);
}
BENCHMARK(CrossTalkLongLine)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// An utterance of range(0) words whose partials grow by one word each, ended by its final:
// the whole utterance's cost.
void EarlyLinesUtterance(benchmark::State& state) {
    const int words = static_cast<int>(state.range(0));
    std::string text;
    std::vector<std::string> partials;
    for (int w = 0; w < words; ++w) {
        text += (w ? " w" : "w") + std::to_string(w) + (w % 12 == 11 ? "." : "");
        partials.push_back(text);
    }
    const std::chrono::system_clock::time_point now{};
    for (auto _ : state) {
        EarlyLines early(true);
        for (int w = 0; w < words; ++w) {
            benchmark::DoNotOptimize(early.partial(partials[w], 0, w * 0.3, Speaker::you, now));
        }
        benchmark::DoNotOptimize(early.final(text, 0, words * 0.3, std::nullopt, Speaker::you));
    }
    state.SetItemsProcessed(state.iterations() * words);
}
BENCHMARK(EarlyLinesUtterance)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);

// One partial of range(0) one-word sentences: every line published at once.
void EarlyLinesManySentences(benchmark::State& state) {
    std::string text;
    for (int i = 0; i < state.range(0); ++i) {
        text += "no. ";
    }
    text += "yes";
    const std::chrono::system_clock::time_point now{};
    for (auto _ : state) {
        EarlyLines early;
        benchmark::DoNotOptimize(early.partial(text, 0, 60, Speaker::them, now));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(EarlyLinesManySentences)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

