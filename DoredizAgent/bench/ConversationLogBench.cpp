// Reading a whole conversation log (the session reads it at every start, the history window
// per turn) and appending one entry to it, for a long chat of 5,000 entries (about 5 MB)
// and for a log of 50 MB that was never trimmed.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "DoredizAgent/Chat/ConversationLog.h"
#include "platform/system/Iso8601.h"

namespace {

namespace fs = std::filesystem;
using dorediz::agent::ConversationEntry;
using dorediz::agent::ConversationLog;
using dorediz::agent::UndoToken;

ConversationEntry sample(int i) {
    using Kind = ConversationEntry::Kind;
    static const Kind kinds[] = {Kind::user, Kind::agent, Kind::event, Kind::event};
    ConversationEntry e = ConversationEntry::make(
        kinds[i % 4], {}, *dorediz::platform::parseInternetDateTime("2025-03-04T09:15:07Z"));
    std::string text = "Entry " + std::to_string(i) + ": ";
    while (text.size() < 900) {
        text +=
            "Put the agenda for Thursday's call (see https://example.com/plan) on the card — "
            "é, ü, \"quoted\"\n";
    }
    e.text = std::move(text);
    if (e.kind == Kind::user) {
        e.attachments = {"notes.txt", "deck.pptx"};
    } else if (e.kind == Kind::event) {
        e.cueID = "agenda-" + std::to_string(i % 16);
        e.undo =
            UndoToken{"20250304-091507-" + std::to_string(i), *e.cueID, std::nullopt, true, false};
        if (i % 8 == 2) {
            e.source = "watcher";
        }
    } else {
        e.turn = "T-" + std::to_string(i / 4);
    }
    return e;
}

// A log of `count` entries (about 1 KB each) in a fresh temporary folder, removed at the end
// of the benchmark.
class LogFile {
  public:
    explicit LogFile(std::size_t count) : count_(count) {
        std::string pattern = (fs::temp_directory_path() / "dorediz-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            throw std::runtime_error("mkdtemp failed");
        }
        folder_ = pattern;
        std::vector<ConversationEntry> entries;
        for (std::size_t i = 0; i < count; ++i) {
            entries.push_back(sample(static_cast<int>(i)));
        }
        log().rewrite(entries);
    }
    ~LogFile() {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    ConversationLog log() const { return ConversationLog(folder_ / "conversation.jsonl"); }
    std::size_t count() const { return count_; }

  private:
    fs::path folder_;
    std::size_t count_ = 0;
};

void BM_Entries(benchmark::State& state) {
    const LogFile file(static_cast<std::size_t>(state.range(0)));
    const ConversationLog log = file.log();
    const auto bytes = fs::file_size(log.url());
    for (auto _ : state) {
        auto entries = log.entries();
        if (entries.size() != file.count()) {
            state.SkipWithError("entries lost");
            break;
        }
        benchmark::DoNotOptimize(entries.data());
    }
    state.counters["entries"] = static_cast<double>(file.count());
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
// A long chat (about 5 MB) and a log of about 50 MB.
BENCHMARK(BM_Entries)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_Append(benchmark::State& state) {
    const LogFile file(static_cast<std::size_t>(state.range(0)));
    const ConversationLog log = file.log();
    const ConversationEntry entry = sample(7);
    for (auto _ : state) {
        log.append(entry);
    }
}
BENCHMARK(BM_Append)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
