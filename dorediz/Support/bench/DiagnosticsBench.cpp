// The overlay report: `build` over 8 run records of 24 entries and 2 renderer logs of 200 lines
// with this machine's security scan (on the main thread; goal under 100 ms), the same over a
// hostile folder (20,000 records and a 64 MB log), and the encoding of a 512 KB body.

#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "dorediz/Support/DiagnosticsBundle.h"
#include "dorediz/Support/DiagnosticsUploader.h"

namespace {

using namespace dorediz;
using support::DiagnosticsBundle;
using support::DiagnosticsUploader;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// Starts from an empty tree each time: the process id keeps two runs of the benchmark apart, and
// remove_all clears what an earlier one with the same name left. logBytes is the size of each of
// the two logs, not of both together.
fs::path folder(const std::string& name, int runs, std::size_t logBytes) {
    const fs::path root = fs::temp_directory_path() / fmt::format("diagnostics-bench-{}-{}", ::getpid(), name);
    fs::remove_all(root);
    fs::create_directories(root / "overlay-runs");
    fs::create_directories(root / "overlay-logs");
    for (int r = 0; r < runs; ++r) {
        Json record = Json::object();
        for (int i = 0; i < 24; ++i) {
            record[fmt::format("key_{:02}", i)] = i % 2 ? Json(fmt::format("value of entry {} in run {}", i, r)) : Json(i);
        }
        std::ofstream(root / "overlay-runs" / fmt::format("run-{}.json", r)) << record.dump();
    }
    for (int l = 0; l < 2; ++l) {
        std::ofstream log(root / "overlay-logs" / fmt::format("renderer-run-{}.log", l));
        // The byte count doubles as the frame number. The loop ends with the line that reaches
        // logBytes, so a log is at most one line over it; with 20,000 bytes and lines of about 86,
        // that is some 230 lines, enough to fill a tail of 200.
        for (std::size_t written = 0; written < logBytes;) {
            const std::string line = fmt::format(
                "[renderer] frame {} painted from /home/ada/.cache/dorediz/page-{}/index.html in 3 ms\n", written, l);
            log << line;
            written += line.size();
        }
    }
    return root;
}

void Build(benchmark::State& state, int runs, std::size_t logBytes) {
    DiagnosticsBundle::Facts facts = DiagnosticsBundle::Facts::current(platform::Clock::system());
    facts.folder = folder(fmt::format("{}-{}", runs, logBytes), runs, logBytes);
    const Json engine = {{"enabled", true}, {"history", Json::array()}};
    const Json app = {{"cues", 3}};
    std::size_t bytes = 0;
    for (auto _ : state) {
        // What the main thread does: the machine's facts (the security scan) and the folder.
        DiagnosticsBundle::Facts now = DiagnosticsBundle::Facts::current(platform::Clock::system());
        // The facts are gathered anew inside the timed loop so that the scan counts, and only
        // their folder is swapped for the generated one.
        now.folder = facts.folder;
        const Json bundle = DiagnosticsBundle::build(engine, app, now);
        bytes = bundle.dump().size();
        benchmark::DoNotOptimize(bundle);
    }
    state.counters["bundle_bytes"] = static_cast<double>(bytes);
    fs::remove_all(facts.folder);
}
BENCHMARK_CAPTURE(Build, eight_runs_two_logs, 8, std::size_t(200 * 100))->Unit(benchmark::kMillisecond);
// Five iterations are set by hand, so the library does not pick a count by running time over this
// large folder.
BENCHMARK_CAPTURE(Build, hostile_20000_runs_64MB_logs, 20000, std::size_t(64) << 20)
    ->Unit(benchmark::kMillisecond)->Iterations(5);

void Encode(benchmark::State& state) {
    Json lines = Json::array();
    for (int i = 0; i < 200; ++i) {
        lines.push_back(std::string(300, 'l'));
    }
    // The two logs hold 2 x 200 x 300 = 120,000 characters and the pad 400,000, so the body is a
    // little over 520,000 bytes.
    Json bundle = {{"kind", "overlay"}, {"renderer_logs", {{{"run", "r1"}, {"lines", lines}}, {{"run", "r2"}, {"lines", lines}}}},
                   {"app", {{"pad", std::string(400000, 'p')}}}};
    std::size_t size = 0;
    int step = 0;
    for (auto _ : state) {
        const auto body = DiagnosticsUploader::encoded(bundle, "manual");
        size = body.text.size();
        step = body.step;
        benchmark::DoNotOptimize(body);
    }
    state.counters["body_bytes"] = static_cast<double>(size);
    // Step 0 means the body was encoded whole; a higher one names the trim that was needed to make
    // it fit.
    state.counters["step"] = step;
}
BENCHMARK(Encode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
