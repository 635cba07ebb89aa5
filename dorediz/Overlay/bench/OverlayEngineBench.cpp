// The overlay engine on the main thread: one watchdog tick with a healthy host (goal: at most
// 1 ms), and, with real processes (the supervisor over the fake renderer), the time from a
// host's death to its replacement's first frame as a ratio to a cold first launch in the same
// run, with and without the 5 s back-off.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "DoredizCore/Channels/OverlayFrameWriter.h"
#include "DoredizCore/tests/helpers/ChannelTestSupport.h"
#include "dorediz/Overlay/OverlayEngine.h"
#include "overlay-host/tests/SupervisorTestSupport.h"
#include "platform/system/ManualClock.h"

namespace {

using namespace std::chrono_literals;
using dorediz::overlay::OverlayEngine;
using dorediz::overlay::Properties;

void pump() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

std::string hostScript(const std::filesystem::path& folder, const std::string& body) {
    const auto path = folder / "host";
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
}

// Ends the hosts this process started, and everything on the channel.
void endHosts(const std::filesystem::path& channel) {
    dorediz::overlay::testing::killChannelProcesses(channel.string());
    for (const pid_t pid : dorediz::overlay::ListProcessIds()) {
        const auto entry = dorediz::overlay::ReadProcessEntry(pid);
        if (entry && entry->parentPid == ::getpid()) {
            ::kill(pid, SIGKILL);
        }
    }
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

void WatchdogTickWithAHealthyHost(benchmark::State& state) {
    dorediz::core::testing::ChannelTestFolder folder;
    std::filesystem::create_directories(folder / "overlay-runs");
    dorediz::platform::ManualClock clock(std::chrono::system_clock::now());
    dorediz::core::OverlayFrameWriter writer(folder / "overlay.frame", 16, 16, 1000, clock);
    const std::vector<std::uint8_t> pixels(16 * 16 * 4, 0x80);
    writer.publish(pixels.data(), 16 * 4);
    const std::string host = hostScript(folder.path(), "exec sleep 600");
    OverlayEngine::Setup setup;
    setup.channel = folder / "overlay.frame";
    setup.clock = &clock;
    setup.environment = [host](const char*) -> std::optional<std::string> { return host; };
    setup.log = [](const std::string&) {};
    {
        OverlayEngine engine(std::move(setup));
        engine.setEnabled(true);
        while (engine.hostPid() == 0) {
            pump();
        }
        for (int second = 0; second < 30; ++second) {
            writer.heartbeat(clock.now());
            clock.advance(1s);
        }
        for (auto _ : state) {
            writer.heartbeat(clock.now());
            clock.advance(5s);  // one check of the channel
        }
        if (engine.hostPid() == 0) {
            state.SkipWithError("the healthy host was replaced");
        }
    }
    endHosts(folder / "overlay.frame");
}
BENCHMARK(WatchdogTickWithAHealthyHost)->Unit(benchmark::kMicrosecond);

void ReplacementFirstFrameAgainstAColdLaunch(benchmark::State& state) {
    dorediz::core::testing::ChannelTestFolder folder;
    std::filesystem::create_directories(folder / "overlay-runs");
    const std::string supervisor = dorediz::overlay::testing::installProgram(
        folder / "bin", DOREDIZ_OVERLAY_SUPERVISOR, "dorediz-overlay");
    dorediz::overlay::testing::installProgram(folder / "bin", FAKE_OVERLAY_RENDERER,
                                              "dorediz-overlay-renderer");
    const auto channel = folder / "overlay.frame";
    const std::string host = hostScript(
        folder.path(), "exec " + supervisor + " --overlay-channel=" + channel.string() +
                           " --overlay-width=160 --overlay-height=90 --overlay-fake-frames=100000 \"$@\"");
    std::vector<double> colds, replacements, backOffs;
    for (auto _ : state) {
        OverlayEngine::Setup setup;
        setup.channel = channel;
        setup.environment = [host](const char*) -> std::optional<std::string> { return host; };
        setup.log = [](const std::string&) {};
        OverlayEngine engine(std::move(setup));
        int firstFrames = 0;
        std::chrono::steady_clock::time_point relaunched;
        engine.onNote = [&](const std::string& event, const Properties&) {
            if (event == "overlay_host_first_frame") {
                ++firstFrames;
            } else if (event == "overlay_host_launched") {
                relaunched = std::chrono::steady_clock::now();
            }
        };
        const auto waitFor = [&](int frames) {
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            while (firstFrames < frames && std::chrono::steady_clock::now() < deadline) {
                pump();
                std::this_thread::sleep_for(1ms);
            }
            return firstFrames >= frames;
        };
        const auto start = std::chrono::steady_clock::now();
        engine.setEnabled(true);
        if (!waitFor(1)) {
            state.SkipWithError("no first frame");
            break;
        }
        const auto cold = std::chrono::steady_clock::now() - start;
        const auto died = std::chrono::steady_clock::now();
        ::kill(engine.hostPid(), SIGKILL);
        if (!waitFor(2)) {
            state.SkipWithError("no first frame after the death");
            break;
        }
        const auto replaced = std::chrono::steady_clock::now() - died;
        colds.push_back(std::chrono::duration<double, std::milli>(cold).count());
        replacements.push_back(std::chrono::duration<double, std::milli>(replaced).count());
        backOffs.push_back(std::chrono::duration<double, std::milli>(relaunched - died).count());
        state.SetIterationTime(std::chrono::duration<double>(replaced).count());
        engine.setEnabled(false);
        endHosts(channel);
    }
    endHosts(channel);
    if (!colds.empty()) {
        const auto median = [](std::vector<double> values) {
            std::sort(values.begin(), values.end());
            return values[values.size() / 2];
        };
        const double cold = median(colds), replaced = median(replacements), wait = median(backOffs);
        state.counters["cold_ms"] = cold;
        state.counters["replaced_ms"] = replaced;
        state.counters["ratio"] = replaced / cold;
        state.counters["ratio_without_backoff"] = (replaced - wait) / cold;
        std::printf("cold first launch %.0f ms, death to the replacement's first frame %.0f ms "
                    "(%.0f ms of it the back-off): ratio %.2f, without the back-off %.2f\n",
                    cold, replaced, wait, replaced / cold, (replaced - wait) / cold);
    }
}
BENCHMARK(ReplacementFirstFrameAgainstAColdLaunch)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
