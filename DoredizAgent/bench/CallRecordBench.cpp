// Figures for a call record's transcript: the rebuild of a record of 10 sessions × 2,000
// lines (goal: under 200 ms), the cost of taking the 10th session (the move plus that
// rebuild, which reads every session again), and the hostile case of a session file full of
// over-deep lines a killed writer could never have meant.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "DoredizAgent/Calls/CallRecord.h"

namespace {

namespace fs = std::filesystem;
using dorediz::agent::CallRecord;

// Times CallRecord on files written to a fresh temporary folder, which is removed after the loop.
// The clock events and the session folders are tied together by name: "S3" in the timeline is the
// session whose folder is taken or marked as "S3". Writing the input stays outside the measured
// time, either before the loop or while timing is paused.
constexpr int sessionCount = 10;
// Lines start two seconds apart, so this count also sets how far the clock events must reach: 2000
// lines cover 4000 s.
constexpr int linesPerSession = 2000;

fs::path freshFolder() {
    std::string pattern = (fs::temp_directory_path() / "dorediz-bench-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer,
    // and pattern is the real folder name afterwards.
    if (!::mkdtemp(pattern.data())) {
        std::abort();
    }
    return pattern;
}

// A session folder of `lines` lines, one in ten revised later and one in fifty echo-marked.
void writeSession(const fs::path& folder, int session, int lines) {
    fs::create_directories(folder);
    std::ofstream out(folder / "transcript.jsonl");
    for (int i = 0; i < lines; ++i) {
        out << fmt::format(
            "{{\"end\":{:.2f},\"id\":\"s{}-{}\",\"label\":null,\"speaker\":\"{}\",\"start\":{:.2f},"
            "\"text\":\"line {} of a call about the quarterly numbers and next steps\"}}\n",
            i * 2.0 + 1.5, session, i, i % 2 ? "them" : "you", i * 2.0, i);
        if (i % 10 == 9) {
            out << fmt::format("{{\"end\":{:.2f},\"id\":\"s{}-{}\",\"speaker\":\"you\","
                               "\"start\":{:.2f},\"text\":\"revised\"}}\n",
                               (i - 5) * 2.0 + 1.5, session, i - 5, (i - 5) * 2.0);
        }
        if (i % 50 == 49) {
            out << fmt::format("{{\"echo\":true,\"id\":\"s{}-{}\"}}\n", session, i);
        }
    }
}

void writeClockEvents(std::ofstream& timeline, int session) {
    // One clock event every 10 s of the session's 4,000 s.
    for (int s = 0; s <= linesPerSession * 2; s += 10) {
        // Record time runs slightly faster than session time: in session 1, second 4000 falls at t
        // = 8000.400, so a fixed offset alone does not map one to the other.
        timeline << fmt::format(
            "{{\"seconds\":{},\"session\":\"S{}\",\"t\":{:.3f},\"type\":\"clock\"}}\n", s, session,
            session * 4000.0 + s * 1.0001);
    }
}

void RebuildTranscript(benchmark::State& state) {
    const fs::path record = freshFolder();
    {
        // The inner block closes the stream, so the buffered events are on disk before the rebuild
        // reads them.
        std::ofstream timeline(record / "timeline.jsonl");
        for (int n = 1; n <= sessionCount; ++n) {
            writeClockEvents(timeline, n);
        }
    }
    for (int n = 1; n <= sessionCount; ++n) {
        const fs::path folder = record / "audio" / std::to_string(n);
        writeSession(folder, n, linesPerSession);
        std::ofstream(folder / "session") << "S" << n;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(CallRecord::rebuildTranscript(record));
    }
    state.SetItemsProcessed(state.iterations() * sessionCount * linesPerSession);
    fs::remove_all(record);
}
BENCHMARK(RebuildTranscript)->Unit(benchmark::kMillisecond);

void TakeTenthSession(benchmark::State& state) {
    const fs::path root = freshFolder();
    std::error_code error;
    auto record = CallRecord::make(root / "calls", {}, std::chrono::system_clock::now(), 0, error);
    if (!record) {
        state.SkipWithError("no record");
        return;
    }
    for (int n = 1; n <= sessionCount; ++n) {
        // All ten sessions get their clock note up front, the tenth included, so the timed loop
        // only has to take the folder.
        record->note("clock", {{"session", fmt::format("S{}", n)}, {"seconds", 0}}, n * 4000.0);
    }
    for (int n = 1; n < sessionCount; ++n) {
        const fs::path folder = root / "sessions" / std::to_string(n);
        writeSession(folder, n, linesPerSession);
        record->takeSession(fmt::format("S{}", n), folder);
    }
    const fs::path tenth = root / "sessions" / "10";
    for (auto _ : state) {
        state.PauseTiming();
        // Taking a session moves its folder away, so it has to be written again for each
        // iteration.
        writeSession(tenth, sessionCount, linesPerSession);
        state.ResumeTiming();
        benchmark::DoNotOptimize(record->takeSession("S10", tenth));
        state.PauseTiming();
        // Clears the tenth session's folder so that the next iteration again adds to a record of
        // nine.
        fs::remove_all(record->directory() / "audio" / "10");
        state.ResumeTiming();
    }
    // The record is released before the folder it works in is deleted.
    record.reset();
    fs::remove_all(root);
}
BENCHMARK(TakeTenthSession)->Unit(benchmark::kMillisecond);

// 20,000 lines each nested 600 deep (past the reader's limit), 12 MB in all.
void RebuildHostileSession(benchmark::State& state) {
    const fs::path record = freshFolder();
    {
        std::ofstream timeline(record / "timeline.jsonl");
        writeClockEvents(timeline, 1);
    }
    const fs::path folder = record / "audio" / "1";
    fs::create_directories(folder);
    std::ofstream(folder / "session") << "S1";
    {
        std::ofstream out(folder / "transcript.jsonl");
        const std::string line = std::string(600, '[') + std::string(600, ']') + "\n";
        for (int i = 0; i < 20000; ++i) {
            out << line;
        }
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(CallRecord::rebuildTranscript(record));
    }
    // Each line is 600 opening and 600 closing brackets plus the newline, 1201 bytes, which makes
    // 24,020,000 bytes per iteration.
    state.SetBytesProcessed(state.iterations() * 20000 * 1201);
    fs::remove_all(record);
}
BENCHMARK(RebuildHostileSession)->Unit(benchmark::kMillisecond);

}  // namespace
