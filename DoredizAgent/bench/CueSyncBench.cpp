// Figures for the sync ledger and the content hashes: writing and reading a ledger of many
// cues, decks and files (done after every pass and at every start), reading a hostile ledger
// file (deep nesting, which must fail fast), hashing a cue near the HTML size limit, and
// applying another client's library to an empty workspace and the same answer again, and a
// push pass over many large cues with nothing to send.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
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

// ---- Applying a changes answer

namespace dorediz::agent {
// The engine's apply pass is private; this bench reaches it as the tests do.
class CueSyncTestAccess {
  public:
    static platform::Task<bool> apply(CueSync& sync, JSONValue answer) {
        return sync.apply(std::move(answer));
    }
    static platform::Task<void> push(CueSync& sync) { return sync.push(); }
};
}  // namespace dorediz::agent

namespace {

using dorediz::agent::CueSyncTestAccess;
using dorediz::agent::JSONValue;
using dorediz::agent::Workspace;

// Answers nothing: an answer without files never asks.
class NoTransport final : public dorediz::agent::CueSyncTransport {
  public:
    dorediz::platform::Task<Answer> send(JSONValue, dorediz::platform::CancelToken) const override {
        co_return Answer{};
    }
};

// Another client's library of `cues` cues, each with data and a position.
JSONValue answerOf(int cues) {
    JSONValue::Array items;
    JSONValue::Array data;
    JSONValue::Object stages;
    for (int i = 0; i < cues; ++i) {
        const std::string id = "cue-" + std::to_string(i);
        items.push_back(JSONValue(JSONValue::Object{
            {"id", JSONValue(id)},
            {"rev", JSONValue(1)},
            {"name", JSONValue("Cue " + std::to_string(i))},
            {"html", JSONValue("<div class=\"card\"><h2>Point " + std::to_string(i) +
                               "</h2><p>A few words of text</p></div>")},
            {"createdAt", JSONValue("2026-03-01T09:30:00Z")}}));
        data.push_back(JSONValue(JSONValue::Object{
            {"id", JSONValue(id)},
            {"rev", JSONValue(1)},
            {"value", JSONValue(JSONValue::Object{{"items", JSONValue(JSONValue::Array{
                                                                 JSONValue("one"), JSONValue("two")})}})}}));
        stages.emplace(id, JSONValue(JSONValue::Object{{"rev", JSONValue(1)},
                                                       {"visible", JSONValue(i % 2 == 0)},
                                                       {"x", JSONValue(60 + i)},
                                                       {"y", JSONValue(60)}}));
    }
    return JSONValue(JSONValue::Object{{"library", JSONValue("lib-1")},
                                       {"rev", JSONValue(3 * cues)},
                                       {"cues", JSONValue(std::move(items))},
                                       {"data", JSONValue(std::move(data))},
                                       {"stage", JSONValue(std::move(stages))}});
}

std::filesystem::path freshFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "dorediz-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::abort();
    }
    return pattern;
}

// A task of the pass runs to its end at once: nothing in it waits without files.
bool applyNow(CueSync& sync, const JSONValue& answer) {
    bool again = false;
    bool done = false;
    [&]() -> dorediz::platform::Task<void> {
        again = co_await CueSyncTestAccess::apply(sync, answer);
        done = true;
    }();
    if (!done) {
        std::abort();
    }
    return again;
}

// The first pass on an empty workspace: every cue written with its snapshot and notice.
void ApplyNewCues(benchmark::State& state) {
    const JSONValue answer = answerOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        const auto folder = freshFolder();
        Workspace workspace(folder);
        workspace.prepare();
        CueSync sync(workspace, std::make_shared<NoTransport>(), "macos");
        state.ResumeTiming();
        benchmark::DoNotOptimize(applyNow(sync, answer));
        state.PauseTiming();
        std::filesystem::remove_all(folder);
        state.ResumeTiming();
    }
    state.counters["cues/s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * state.range(0)), benchmark::Counter::kIsRate);
}
BENCHMARK(ApplyNewCues)->Arg(50)->Iterations(3)->Unit(benchmark::kMillisecond);

// The same answer again, as after a held-back item: every item read and found known.
void ApplyKnownAnswer(benchmark::State& state) {
    const JSONValue answer = answerOf(static_cast<int>(state.range(0)));
    const auto folder = freshFolder();
    Workspace workspace(folder);
    workspace.prepare();
    CueSync sync(workspace, std::make_shared<NoTransport>(), "macos");
    applyNow(sync, answer);
    for (auto _ : state) {
        benchmark::DoNotOptimize(applyNow(sync, answer));
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(ApplyKnownAnswer)->Arg(500)->Unit(benchmark::kMillisecond);

// ---- A push pass with nothing to send

// Accepts everything with revision 1 and counts what it was sent.
class AcceptingTransport final : public dorediz::agent::CueSyncTransport {
  public:
    std::shared_ptr<int> requests = std::make_shared<int>(0);
    dorediz::platform::Task<Answer> send(JSONValue, dorediz::platform::CancelToken) const override {
        ++*requests;
        co_return Answer{200, JSONValue::parse(
                                  R"({"rev": 1, "cue": {"rev": 1}, "data": {"rev": 1},
                                      "stage": {"rev": 1}})")};
    }
};

void runNow(dorediz::platform::Task<void> task) {
    bool done = false;
    [&]() -> dorediz::platform::Task<void> {
        co_await std::move(task);
        done = true;
    }();
    if (!done) {
        std::abort();
    }
}

// 500 cues of 50 KB, all known to the library: the pass after a local edit elsewhere. Every
// cue is read and hashed; nothing is sent.
void PushNothingChanged(benchmark::State& state) {
    const auto folder = freshFolder();
    Workspace workspace(folder);
    workspace.prepare();
    const auto when = CueRecord::Date{std::chrono::seconds(1767225600)};
    std::string html = "<div>";
    while (html.size() < 50 * 1024) {
        html += "<p class=\"row\">Point with a few words of text</p>\n";
    }
    html += "</div>";
    for (int i = 0; i < state.range(0); ++i) {
        const std::string id = "cue-" + std::to_string(i);
        workspace.applySynced(CueRecord(id, "Cue " + std::to_string(i), "", 60, 60, i % 2 == 0,
                                        std::nullopt, std::nullopt, when, when),
                              html);
    }
    // Cues written long ago, as in a workspace in use: their file times are settled.
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(workspace.cuesURL())) {
        std::filesystem::last_write_time(entry.path(), old);
    }
    auto transport = std::make_shared<AcceptingTransport>();
    CueSync sync(workspace, transport, "macos");
    runNow(CueSyncTestAccess::push(sync));
    const int before = *transport->requests;
    for (auto _ : state) {
        runNow(CueSyncTestAccess::push(sync));
    }
    state.counters["requests"] = static_cast<double>(*transport->requests - before);
    state.counters["first pass requests"] = static_cast<double>(before);
    std::filesystem::remove_all(folder);
}
BENCHMARK(PushNothingChanged)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace
