// 1,000 files written in a burst inside a 500-cue workspace, watched by the workspace watcher on
// real time: callbacks per burst (goal: one per latency window the burst spans), main-thread
// time per callback and per window, that is per batch (goal at most 2 ms), and the time from the last write to the last callback
// (goal at most 150 ms). The same figures for one file written into the idle workspace are the
// baseline the burst is compared with. A burst of the app's own history writes (no callback
// at all) shows what the filter costs when it must look at every path.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dorediz/OverlayPage/WorkspaceWatcher.h"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using dorediz::overlay::WorkspaceWatcher;

constexpr int cueCount = 500;

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "WorkspaceWatcherBench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

double threadMilliseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Workspace {
    Workspace() {
        root = fs::temp_directory_path() / ("dorediz-watch-bench-" + std::to_string(::getpid()));
        fs::remove_all(root);
        for (int i = 0; i < cueCount; ++i) {
            const fs::path cue = root / "cues" / ("cue-" + std::to_string(i));
            fs::create_directories(cue);
            fs::create_directories(root / "history" / "cues" / ("cue-" + std::to_string(i)));
            std::ofstream(cue / "cue.json") << "{}";
        }
        fs::create_directories(root / "sync");
    }
    ~Workspace() { fs::remove_all(root); }
    fs::path root;
};

Workspace& workspace() {
    static Workspace w;
    return w;
}

struct Burst {
    double callbacks = 0;
    double windows = 0;
    double mainMs = 0;
    double lastWriteToCallbackMs = 0;
};

// Writes `files` from another thread and runs the main loop until it has been quiet for four
// windows after the last write and the last callback. The loop wakes only for the watcher's
// descriptor, its window timer and these two events, so its thread time is the watcher's.
struct Run {
    QEventLoop loop;
    QTimer quiet;
    std::vector<Steady::time_point> calls;

    Run() {
        quiet.setSingleShot(true);
        quiet.setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(
            4 * WorkspaceWatcher::latency));
        QObject::connect(&quiet, &QTimer::timeout, &loop, &QEventLoop::quit);
    }
    void called() {
        calls.push_back(Steady::now());
        if (quiet.isActive()) {
            quiet.start();
        }
    }
};

Burst run(Run& r, const std::vector<fs::path>& files) {
    r.calls.clear();
    Steady::time_point first;
    Steady::time_point last;
    std::thread writer([&] {
        first = Steady::now();
        for (const fs::path& file : files) {
            std::ofstream(file) << R"({"name":"written in a burst"})";
        }
        last = Steady::now();
        QMetaObject::invokeMethod(&r.quiet, qOverload<>(&QTimer::start), Qt::QueuedConnection);
    });
    const double before = threadMilliseconds();
    r.loop.exec();
    const double mainMs = threadMilliseconds() - before;
    writer.join();
    Burst out;
    out.mainMs = mainMs;
    out.callbacks = static_cast<double>(r.calls.size());
    out.windows = 1 + std::chrono::duration<double>(last - first).count() /
                          std::chrono::duration<double>(WorkspaceWatcher::latency).count();
    if (!r.calls.empty()) {
        out.lastWriteToCallbackMs =
            std::chrono::duration<double, std::milli>(r.calls.back() - last).count();
    }
    return out;
}

void report(benchmark::State& state, const std::vector<Burst>& runs) {
    Burst sum;
    for (const Burst& b : runs) {
        sum.callbacks += b.callbacks;
        sum.windows += b.windows;
        sum.mainMs += b.mainMs;
        sum.lastWriteToCallbackMs += b.lastWriteToCallbackMs;
    }
    const double n = static_cast<double>(runs.size());
    state.counters["callbacks"] = sum.callbacks / n;
    state.counters["windows"] = sum.windows / n;
    state.counters["main_ms_per_callback"] =
        sum.callbacks > 0 ? sum.mainMs / sum.callbacks : 0.0;
    state.counters["main_ms_per_burst"] = sum.mainMs / n;
    // Each window is at most one batch (plus the one delivered at once).
    state.counters["main_ms_per_window"] = sum.mainMs / sum.windows;
    state.counters["last_write_to_callback_ms"] = sum.lastWriteToCallbackMs / n;
}

void watchAndWrite(benchmark::State& state, const std::vector<fs::path>& files) {
    application();
    Run r;
    WorkspaceWatcher watcher(workspace().root, [&r] { r.called(); });
    std::vector<Burst> runs;
    for (auto _ : state) {
        runs.push_back(run(r, files));
    }
    report(state, runs);
}

std::vector<fs::path> cueFiles(int count) {
    std::vector<fs::path> files;
    for (int i = 0; i < count; ++i) {
        files.push_back(workspace().root / "cues" / ("cue-" + std::to_string(i % cueCount)) /
                        ("data-" + std::to_string(i / cueCount) + ".json"));
    }
    return files;
}

void BM_OneCueFileIntoAnIdleWorkspace(benchmark::State& state) {
    watchAndWrite(state, cueFiles(1));
}

void BM_ThousandCueFilesInABurst(benchmark::State& state) {
    watchAndWrite(state, cueFiles(1000));
}

void BM_ThousandHistoryFilesInABurst(benchmark::State& state) {
    std::vector<fs::path> files;
    for (int i = 0; i < 1000; ++i) {
        files.push_back(workspace().root / "history" / "cues" /
                        ("cue-" + std::to_string(i % cueCount)) / (std::to_string(i) + ".json"));
    }
    watchAndWrite(state, files);
}

BENCHMARK(BM_OneCueFileIntoAnIdleWorkspace)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThousandCueFilesInABurst)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThousandHistoryFilesInABurst)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
