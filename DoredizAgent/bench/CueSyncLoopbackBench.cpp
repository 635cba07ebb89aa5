// Two sync engines and the stand-in cue library over loopback: the time from an edit on one
// client to its arrival in the other's workspace (debounce, push, the other's held poll and
// apply), and how many long polls an idle engine sends per library hold.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DoredizAgent/Sync/BackendCueSyncTransport.h"
#include "DoredizAgent/Sync/CueSync.h"
#include "platform/runtime/tests/EventLoop.h"
#include "tools/cue-library-server/CueLibraryServer.h"

namespace {

using dorediz::agent::BackendCueSyncTransport;
using dorediz::agent::CueRecord;
using dorediz::agent::CueSync;
using dorediz::agent::Workspace;
using dorediz::platform::testing::spinUntil;
using namespace std::chrono_literals;

// Makes a new, uniquely named folder for one run. mkdtemp fills in the six X characters inside the
// string's own buffer, so pattern holds the real path afterwards. A failure ends the process,
// since nothing below can run without a folder.
std::filesystem::path freshFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "dorediz-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::abort();
    }
    return pattern;
}

// QCoreApplication keeps references to argc and argv, so they are static like the application
// itself, which is created on the first call.
QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "CueSyncLoopbackBench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// One simulated machine: a workspace folder and the engine that syncs it. sync is declared after
// workspace, so it is destroyed first.
struct Client {
    Workspace workspace;
    std::unique_ptr<CueSync> sync;

    Client(const std::filesystem::path& folder, const std::string& url, const std::string& name)
        : workspace(folder) {
        workspace.prepare();
        auto transport = std::make_shared<BackendCueSyncTransport>(
            QUrl(QString::fromStdString(url)),
            [](dorediz::platform::CancelToken) -> dorediz::platform::Task<std::string> {
                co_return std::string("test-token");
            });
        sync = std::make_unique<CueSync>(workspace, transport, name);
        sync->start();
    }
};

// The dates are fixed and equal, so repeated edits of a cue differ in their HTML alone.
CueRecord cue(const std::string& id) {
    const auto when = CueRecord::Date{std::chrono::seconds(1767225600)};
    return CueRecord(id, "Agenda", "", 100, 100, true, std::nullopt, std::nullopt, when, when);
}

void EditToArrival(benchmark::State& state) {
    application();
    const auto folder = freshFolder();
    dorediz::tools::CueLibraryServer::Options options;
    options.library.stateFile = folder / "library.json";
    // The idle figure at the end divides by this hold: its 9 s window is three holds of 3 s.
    // Change them together.
    options.library.hold = 3000ms;
    dorediz::tools::CueLibraryServer server(options);
    std::atomic<int> polls{0};
    server.observe([&](const nlohmann::json& entry) {
        // Counts the long polls of client b alone, which signs in as "windows"; client a is
        // "macos".
        if (entry.value("op", "") == "changes" && entry.value("client", "") == "windows") {
            ++polls;
        }
    });
    Client a(folder / "a", server.url("/api/cues"), "macos");
    Client b(folder / "b", server.url("/api/cues"), "windows");
    spinUntil([] { return false; }, 2s);  // both through their first full pass

    std::vector<double> seconds;
    int n = 0;
    for (auto _ : state) {
        // The counter makes each edit's HTML unique, so the wait below can't be satisfied by the
        // previous edit.
        const std::string html = "<div>Edit " + std::to_string(++n) + "</div>";
        const auto start = std::chrono::steady_clock::now();
        // The clock is already running, so the local write counts too. localChanged follows it, so
        // that the engine is told once the new HTML is in place.
        a.workspace.applySynced(cue("agenda"), html);
        a.sync->localChanged();
        // After 20 s without the edit the run is marked as failed and the loop ends, but the
        // engines and the folder are still cleaned up below.
        if (!spinUntil([&] { return b.workspace.cueHTML("agenda") == html; }, 20s)) {
            state.SkipWithError("the edit did not arrive");
            break;
        }
        seconds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        state.SetIterationTime(seconds.back());
    }
    std::sort(seconds.begin(), seconds.end());
    if (!seconds.empty()) {
        // With all 20 samples, p50 is index 20 / 2 = 10, the eleventh fastest, and p95 is index 20
        // * 95 / 100 = 19, the slowest.
        state.counters["p50 s"] = seconds[seconds.size() / 2];
        state.counters["p95 s"] = seconds[std::min(seconds.size() - 1, seconds.size() * 95 / 100)];
    }

    // Idle: one poll per hold.
    spinUntil([] { return false; }, 1500ms);
    // A snapshot, so that polls sent during the edits don't count. Three more polls in the 9 s
    // give 3 / 3.0 = 1 per hold.
    const int before = polls;
    spinUntil([] { return false; }, 9s);
    state.counters["idle polls per hold"] = (polls - before) / 3.0;
    // Both engines go before the folder that their workspaces live in is removed.
    a.sync.reset();
    b.sync.reset();
    std::filesystem::remove_all(folder);
}
BENCHMARK(EditToArrival)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
