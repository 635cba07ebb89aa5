// One activity tick with 10 streaming clients, 500 cues (20 on camera), a listening session
// with 300 transcript lines and the recorder on: goal p99 under 5 ms. And the idle loop on real
// time: goal under 1 % of one core.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "dorediz/Model/tests/ActivityTesting.h"
#include "dorediz/Model/tests/OfflineEnvironment.h"
#include "platform/runtime/SecretStore.h"
#include "platform/system/Clock.h"
#include "platform/system/Defaults.h"

namespace {

using namespace dorediz;
using namespace std::chrono_literals;

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "ActivityTickBench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

struct Bench {
    explicit Bench(platform::Clock& clock) {
        root = std::filesystem::temp_directory_path() / ("dorediz-tick-bench-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "control");
        defaults = std::make_unique<platform::Defaults>(std::string(model::AppModel::bundleID), root / "defaults");
        model::AppModel::Environment env = model::testing::offlineEnvironment(clock, *defaults, secrets, root);
        world.fill(env, std::make_shared<model::testing::ScriptedRepair>(&clock), /*virtualProcesses=*/true);
        for (int i = 0; i < 500; ++i) {
            world.agent->list.push_back({"cue-" + std::to_string(i), "Cue " + std::to_string(i), i % 10 == 0});
            if (i % 25 == 0) {
                world.agent->shown.insert("cue-" + std::to_string(i));
            }
        }
        world.listening->store = std::make_shared<agent::TranscriptStore>();
        for (int i = 0; i < 300; ++i) {
            agent::TranscriptLine line;
            line.id = "line-" + std::to_string(i);
            line.start = i;
            line.end = i + 0.8;
            line.speaker = i % 2 ? agent::Speaker::you : agent::Speaker::them;
            line.text = "a line of the conversation heard during the call";
            world.listening->store->append(line);
        }
        world.audio->on = true;
        model = std::make_unique<model::AppModel>(std::move(env));
        world.attach(*model);
    }
    ~Bench() {
        model.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    void publish(platform::Clock& clock, int clients) {
        core::ActivityDocument d;
        for (int i = 0; i < clients; ++i) {
            d.clients.push_back({100 + i, i == 0 ? "us.zoom.Zoom" : "org.example.viewer" + std::to_string(i)});
        }
        d.active = clients > 0;
        d.clientCount = clients;
        if (d.active) {
            d.streamStatus = "live";
            d.format = core::ActivityDocument::StreamFormat{1920, 1080};
        }
        d.updatedAt = d.heartbeatAt = clock.now();
        d.presence = core::ExtensionPresence{"1", 4100, clock.now() - 60s};
        world.gone[4100] = false;
        (void)d.write(root / "control" / "activity.json");
    }

    std::filesystem::path root;
    std::unique_ptr<platform::Defaults> defaults;
    platform::InMemorySecretStore secrets;
    model::testing::LoopWorld world;
    std::unique_ptr<model::AppModel> model;
};

void BM_ActivityTick(benchmark::State& state) {
    application();
    platform::ManualClock clock;
    Bench bench(clock);
    bench.publish(clock, 10);
    // Into the call first, so the tick does the in-call work.
    for (int i = 0; i < 30; ++i) {
        clock.advance(1s);
        bench.publish(clock, 10);
        bench.model->refreshActivity();
    }
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        bench.model->refreshActivity();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    state.counters["in_call"] = bench.model->callStartedAt().has_value() ? 1 : 0;
}
BENCHMARK(BM_ActivityTick)->Iterations(2000)->Unit(benchmark::kMicrosecond);

double processSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The loop on real time for 5 s with the service writing nothing new: the app's whole life
// outside calls.
void BM_IdleLoopCpu(benchmark::State& state) {
    application();
    platform::Clock& clock = platform::Clock::system();
    Bench bench(clock);
    bench.publish(clock, 0);
    for (auto _ : state) {
        const double cpuBefore = processSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        bench.model->startActivityLoop();
        QEventLoop loop;
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        state.counters["cpu_percent_of_one_core"] = 100 * (processSeconds() - cpuBefore) / wall;
        auto stopped = bench.model->stopActivityLoop();
        QCoreApplication::processEvents();
        state.counters["ticks"] = bench.world.recorder->ticks;
    }
}
BENCHMARK(BM_IdleLoopCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
