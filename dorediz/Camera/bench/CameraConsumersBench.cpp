// One call-app audio probe over 40 audio stream nodes (goal under 20 ms on the blocking pool)
// and one reopen refresh over 300 processes (goal under 5 ms on the main thread). Run inside
// scripts/with-services for a private PipeWire daemon the bench may fill.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>

#include <cstdlib>
#include <filesystem>

#include "dorediz/Camera/CallAppAudioProbe.h"
#include "dorediz/Camera/CameraReopen.h"
#include "dorediz/Model/DesktopRunningApps.h"

namespace {

using namespace dorediz;

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "CameraConsumersBench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

bool hasPipeWire() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && std::filesystem::exists(std::filesystem::path(runtime) / "pipewire-0");
}

// 40 audio stream nodes on the daemon, made once.
void makeStreamNodes() {
    static bool made = false;
    if (made) {
        return;
    }
    made = true;
    for (int i = 0; i < 40; ++i) {
        const char* mediaClass = i % 2 ? "Stream/Output/Audio" : "Stream/Input/Audio";
        QProcess::execute("pw-cli", {"create-node", "adapter",
                                     QStringLiteral("{ factory.name=support.null-audio-sink object.linger=true "
                                                    "node.name=bench-stream-%1 media.class=%2 "
                                                    "application.process.binary=bench-%1 audio.position=[FL FR] }")
                                         .arg(i)
                                         .arg(QString::fromLatin1(mediaClass))});
    }
}

void ProbeOverDaemonWith40AudioNodes(benchmark::State& state) {
    application();
    if (!hasPipeWire()) {
        state.SkipWithError("needs a PipeWire daemon");
        return;
    }
    makeStreamNodes();
    std::size_t nodes = 0;
    for (auto _ : state) {
        nodes = camera::CallAppAudioProbe::audioNodes().size();
        benchmark::DoNotOptimize(camera::CallAppAudioProbe::isActive("Zoom", nullptr));
    }
    state.counters["nodes"] = double(nodes);
}
BENCHMARK(ProbeOverDaemonWith40AudioNodes)->Unit(benchmark::kMillisecond)->UseRealTime();

void MatchingOver40AudioNodes(benchmark::State& state) {
    std::vector<platform::PipeWireNode> nodes;
    for (int i = 0; i < 40; ++i) {
        nodes.push_back({std::uint32_t(i), i % 2 ? "Stream/Output/Audio" : "Stream/Input/Audio",
                         {{"application.process.binary", "player-" + std::to_string(i)}}, true});
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(camera::CallAppAudioProbe::isActive("Zoom", nodes, nullptr));
    }
}
BENCHMARK(MatchingOver40AudioNodes)->Unit(benchmark::kMicrosecond);

class StandInManager final : public model::ExtensionManager {
  public:
    bool hasRequestedActivationThisLaunch() const override { return false; }
    std::string status() const override { return {}; }
};

// 300 processes as the desktop lists them: 20 call apps among other programs.
class ThreeHundred final : public model::RunningApps {
  public:
    ThreeHundred() {
        const auto boot = std::chrono::system_clock::now() - std::chrono::hours(1);
        for (int i = 0; i < 300; ++i) {
            model::RunningApp app;
            app.pid = 1000 + i;
            app.bundleID = i % 15 == 0 ? (i % 2 ? "/usr/lib/chromium/chromium" : "/opt/zoom/zoom")
                                       : "/usr/bin/program-" + std::to_string(i);
            app.localizedName = "Program";
            app.launched = boot + std::chrono::seconds(300 - i);
            apps_.push_back(app);
        }
    }
    std::optional<model::RunningApp> app(std::int32_t) const override { return std::nullopt; }
    std::vector<model::RunningApp> all() const override { return apps_; }

  private:
    std::vector<model::RunningApp> apps_;
};

// One refresh with the two call apps used and a camera that came up now.
void refreshOver(benchmark::State& state, const model::RunningApps& apps) {
    application();
    StandInManager manager;
    platform::Defaults defaults("bench.reopen", std::filesystem::temp_directory_path() / "camera-reopen-bench");
    defaults.set("camera.usedCallApps", nlohmann::json::array({"chromium", "zoom"}));
    camera::CameraReopen reopen(manager, defaults, &apps);
    manager.cameraSince.set(std::chrono::system_clock::now());
    manager.cameraReplaced.set(true);
    for (auto _ : state) {
        reopen.refresh();
    }
    state.counters["listed"] = double(reopen.afterUpdate().size());
}

void RefreshOver300Processes(benchmark::State& state) {
    refreshOver(state, ThreeHundred());
}
BENCHMARK(RefreshOver300Processes)->Unit(benchmark::kMillisecond);

void RefreshOverThisMachinesProcesses(benchmark::State& state) {
    model::DesktopRunningApps apps;
    refreshOver(state, apps);
    state.counters["processes"] = double(apps.all().size());
}
BENCHMARK(RefreshOverThisMachinesProcesses)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
