// Figures for the sync ledger and the content hashes: writing and reading a ledger of many
// cues, decks and files (done after every pass and at every start), reading a hostile ledger
// file (deep nesting, which must fail fast), and hashing a cue near the HTML size limit.
#include <benchmark/benchmark.h>

#include <string>

#include "DoredizAgent/Sync/CueSync.h"
#include "DoredizAgent/Sync/SyncLedger.h"

namespace {

using dorediz::agent::CueRecord;
using dorediz::agent::CueSync;
using dorediz::agent::SyncLedger;

SyncLedger ledger(int cues) {
    SyncLedger l("lib-1");
    l.since = 123456;
    const std::string hash(64, 'a');
    for (int i = 0; i < cues; ++i) {
        const std::string id = "cue-" + std::to_string(i);
        l.cues[id] = {SyncLedger::Part{i, hash}, SyncLedger::Part{i, "none"},
                      SyncLedger::Part{i, "true|60|60"}, std::nullopt};
        if (i % 10 == 0) {
            l.decks["deck-" + std::to_string(i)] = {i, hash, std::nullopt};
            l.files["file-" + std::to_string(i) + ".png"] = {i, hash, 123456, 1767225600.25 + i};
        }
    }
    return l;
}

void SaveLedger(benchmark::State& state) {
    const SyncLedger l = ledger(static_cast<int>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = l.encoded();
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(SaveLedger)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

void ReadLedger(benchmark::State& state) {
    const std::string text = ledger(static_cast<int>(state.range(0))).encoded();
    for (auto _ : state) {
        auto l = SyncLedger::decode(text);
        benchmark::DoNotOptimize(l);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(ReadLedger)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// 8 MB of nesting: refused at the reader's depth limit, long before the end.
void ReadHostileLedger(benchmark::State& state) {
    const std::string text = std::string(4u << 20, '[') + std::string(4u << 20, ']');
    for (auto _ : state) {
        auto l = SyncLedger::decode(text);
        benchmark::DoNotOptimize(l);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(ReadHostileLedger)->Unit(benchmark::kMillisecond);

void HashLargeCue(benchmark::State& state) {
    const auto when = CueRecord::Date{std::chrono::seconds(1767225600)};
    const CueRecord record("agenda", "Agenda", "Today", 60, 60, true, std::nullopt, std::nullopt,
                           when, when);
    std::string html = "<div>";
    while (html.size() < 39000) {
        html += "<p class=\"row\">Point with a few words &amp; \"quotes\" / slashes</p>\n";
    }
    html += "</div>";
    for (auto _ : state) {
        benchmark::DoNotOptimize(CueSync::cueHash(record, html));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(html.size()));
}
BENCHMARK(HashLargeCue)->Unit(benchmark::kMicrosecond);

}  // namespace
