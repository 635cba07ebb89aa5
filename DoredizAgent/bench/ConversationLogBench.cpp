// Reading a whole conversation log (the session reads it at every start, the history window
// per turn) and appending one entry to it, for a long chat of 5,000 entries (about 5 MB)
// and for a log of 50 MB that was never trimmed; and hostile logs: one line of a GiB between two
// entries, and millions of short lines that do not read. "peakMB" is how far reading raised
// the process's peak memory.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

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

double peakMB() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB
}

// A hostile log in a fresh temporary folder: two entries around `filler`, which is written
// `times` times, or, with no filler, a hole of a GiB (one line of NUL bytes, sparse on disk).
class HostileFile {
  public:
    HostileFile(std::string_view filler, std::size_t times) {
        std::string pattern = (fs::temp_directory_path() / "dorediz-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            throw std::runtime_error("mkdtemp failed");
        }
        folder_ = pattern;
        const int fd = ::open(log().url().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const std::string first = ConversationLog::line(sample(0)) + "\n";
        const std::string last = "\n" + ConversationLog::line(sample(1)) + "\n";
        bool ok = fd >= 0 && ::write(fd, first.data(), first.size()) == ssize_t(first.size());
        if (filler.empty()) {
            ok = ok && ::lseek(fd, off_t{1} << 30, SEEK_CUR) >= 0;
        } else {
            std::string block;
            for (std::size_t i = 0; i < times; ++i) {
                block += filler;
                if (block.size() >= (1u << 20) || i + 1 == times) {
                    ok = ok && ::write(fd, block.data(), block.size()) == ssize_t(block.size());
                    block.clear();
                }
            }
        }
        ok = ok && ::write(fd, last.data(), last.size()) == ssize_t(last.size());
        if (fd >= 0) {
            ::close(fd);
        }
        if (!ok) {
            throw std::runtime_error("could not write the hostile log");
        }
    }
    ~HostileFile() {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    ConversationLog log() const { return ConversationLog(folder_ / "conversation.jsonl"); }

  private:
    fs::path folder_;
};

void hostileEntries(benchmark::State& state, const HostileFile& file) {
    const ConversationLog log = file.log();
    const auto bytes = fs::file_size(log.url());
    const double peakBefore = peakMB();
    for (auto _ : state) {
        auto entries = log.entries();
        if (entries.size() != 2) {
            state.SkipWithError("entries lost");
            break;
        }
        benchmark::DoNotOptimize(entries.data());
    }
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["peakMB"] = peakMB() - peakBefore;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_EntriesOfAHugeLine(benchmark::State& state) {
    hostileEntries(state, HostileFile({}, 0));
}
BENCHMARK(BM_EntriesOfAHugeLine)->Unit(benchmark::kMillisecond);

void BM_EntriesOfManyLines(benchmark::State& state) {
    // Ten million lines that do not read, about 40 MB.
    hostileEntries(state, HostileFile("{x}\n", 10'000'000));
}
BENCHMARK(BM_EntriesOfManyLines)->Unit(benchmark::kMillisecond);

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
