// Main-thread cost of the traces on a watchdog tick: a drain with nothing to do, a drain of
// 64 note lines, and the sweep of 1,000 runs older than a day (goals: 0.2 ms, 2 ms, 50 ms).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "DoredizCore/tests/helpers/ChannelTestSupport.h"
#include "dorediz/Overlay/OverlayTraces.h"
#include "platform/system/ManualClock.h"

namespace {

using dorediz::overlay::OverlayTraces;
using dorediz::overlay::Properties;

// Truncating on open makes each call replace the whole file, so what an earlier iteration left
// behind does not add to the next one.
void writeFile(const std::filesystem::path& path, const std::string& content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    (void)!::write(fd, content.data(), content.size());
    ::close(fd);
}

// The member order matters: traces is built from folder and clock, so both must be declared before
// it, and they outlive it on destruction.
struct Bench {
    dorediz::core::testing::ChannelTestFolder folder;
    dorediz::platform::ManualClock clock;
    OverlayTraces traces{folder / "overlay.frame", clock};
    std::size_t passed = 0;
    Bench() {
        std::filesystem::create_directories(folder / "overlay-runs");
        // The callback holds this, so a Bench must stay where it was built; the count shows that
        // the drain really handed notes on.
        traces.onNote = [this](const std::string&, const Properties&) { ++passed; };
    }
};

void DrainWithNothingToDo(benchmark::State& state) {
    Bench bench;
    writeFile(bench.folder / "overlay.notes", "");
    for (auto _ : state) {
        bench.traces.drainHostNotes();
    }
}
BENCHMARK(DrainWithNothingToDo)->Unit(benchmark::kMicrosecond);

void DrainOf64Lines(benchmark::State& state) {
    Bench bench;
    std::string lines;
    // The pids run from 1000 to 1063, so no two lines of a batch are the same.
    for (int i = 0; i < 64; ++i) {
        // A crash detail as the host writes it, about 600 bytes.
        lines += Properties{{"event", "overlay_host_crash_detail"},
                            {"pid", 1000 + i},
                            {"signal", "SIGSEGV"},
                            {"frames", std::string(500, 'f')},
                            {"via_signal_handler", true}}
                     .dump() +
                 "\n";
    }
    for (auto _ : state) {
        // Refilling the file and moving the clock stay outside the measured time.
        state.PauseTiming();
        writeFile(bench.folder / "overlay.notes", lines);
        bench.clock.advance(std::chrono::hours(24));  // keep the daily cap out of it
        state.ResumeTiming();
        bench.traces.drainHostNotes();
    }
    // A total over all iterations: 64 for each one if every line is passed on, so 640 after ten.
    state.counters["notes_passed"] = static_cast<double>(bench.passed);
}
BENCHMARK(DrainOf64Lines)->Unit(benchmark::kMicrosecond);

void SweepOf1000OldRuns(benchmark::State& state) {
    Bench bench;
    const auto runs = bench.folder / "overlay-runs";
    // Two days is 172,800 s, well past the one-day limit, and counted back from the manual clock
    // that the traces are given.
    const auto old = std::chrono::system_clock::to_time_t(bench.clock.now()) - 2 * 86'400;
    const timespec stamps[2] = {{old, 0}, {old, 0}};
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 1000; ++i) {
            // Even numbers get a phase file and odd ones a record, 100000.phase then 100001.json,
            // so 500 of each are swept.
            const auto path = runs / (std::to_string(100'000 + i) + (i % 2 ? ".json" : ".phase"));
            writeFile(path, "{}");
            ::utimensat(AT_FDCWD, path.c_str(), stamps, 0);
        }
        state.ResumeTiming();
        bench.traces.sweepStaleRuns();
    }
    // Counted after the last sweep; 0 means that every file was removed.
    state.counters["left"] = static_cast<double>(std::distance(
        std::filesystem::directory_iterator(runs), std::filesystem::directory_iterator()));
}
BENCHMARK(SweepOf1000OldRuns)->Unit(benchmark::kMillisecond);

}  // namespace
