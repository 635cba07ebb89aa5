#pragma once

// The engine over a private channel folder and virtual time, with real host processes:
// shell scripts that run the supervisor over the fake renderer, or a plain `sleep` when the
// test writes the frame channel itself. Launches and deaths arrive through the Qt event loop,
// which the helpers pump in real time; every delay of the engine is moved by hand.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DoredizCore/Channels/OverlayFrameWriter.h"
#include "DoredizCore/tests/helpers/ChannelTestSupport.h"
#include "dorediz/Overlay/OverlayEngine.h"
#include "overlay-host/tests/SupervisorTestSupport.h"
#include "platform/system/ManualClock.h"

namespace dorediz::overlay::testing {

using namespace std::chrono_literals;
using GiveUp = model::OverlayGiveUp;

struct EngineNote {
    std::string event;
    Properties properties;
};

// A launcher that keeps every request for the test to answer (or never).
struct HeldLauncher final : HostLauncher {
    struct Request {
        std::filesystem::path program;
        std::function<void(HostLaunchOutcome)> done;
    };
    std::vector<Request> requests;
    // When set, answers at once instead.
    std::function<HostLaunchOutcome(std::size_t index)> answer;

    void launch(const std::filesystem::path& program, pid_t,
                std::function<void(HostLaunchOutcome)> done) override {
        const std::size_t index = requests.size();
        requests.push_back({program, done});
        if (answer) {
            done(answer(index));
        }
    }
};

// The real launcher, counting the spawns still under way: a host started after the test
// ended would outlive it.
struct CountingLauncher final : HostLauncher {
    SpawnHostLauncher real;
    int underWay = 0;
    void launch(const std::filesystem::path& program, pid_t parent,
                std::function<void(HostLaunchOutcome)> done) override {
        ++underWay;
        real.launch(program, parent, [this, done](HostLaunchOutcome outcome) {
            --underWay;
            done(std::move(outcome));
        });
    }
};

class EngineTest : public ::testing::Test {
  protected:
    EngineTest() : clock(std::chrono::system_clock::now()) {
        std::filesystem::create_directories(folder / "overlay-runs");
        std::filesystem::create_directories(folder / "app");
    }
    ~EngineTest() override {
        pumpUntil([this] { return spawner.underWay == 0; });
        engine.reset();
        writer.reset();
        killChannelProcesses(channel().string());
        // The hosts are this process's children: end and reap every one.
        for (const pid_t pid : ListProcessIds()) {
            const auto entry = ReadProcessEntry(pid);
            if (entry && entry->parentPid == ::getpid()) {
                ::kill(pid, SIGKILL);
            }
        }
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        pump();
    }

    std::filesystem::path channel() const { return folder / "overlay.frame"; }

    OverlayEngine& make(HostLauncher* launcher = nullptr) {
        OverlayEngine::Setup setup;
        setup.channel = channel();
        setup.clock = &clock;
        setup.launcher = launcher ? launcher : &spawner;
        setup.appExecutable = folder / "app" / "dorediz";
        setup.environment = [this](const char* name) -> std::optional<std::string> {
            return std::string(name) == OverlayEngine::hostOverride ? hostPath : std::nullopt;
        };
        setup.log = [this](const std::string& line) { logLines.push_back(line); };
        setup.pageClaimed = [this] { ++claims; };
        engine = std::make_unique<OverlayEngine>(std::move(setup));
        engine->onNote = [this](const std::string& event, const Properties& properties) {
            notes.push_back({event, properties});
        };
        engine->onGaveUp = [this](const std::optional<GiveUp>& value) { gaveUps.push_back(value); };
        engine->onGiveUpSettled = [this] { ++settled; };
        return *engine;
    }

    std::string script(const std::string& name, const std::string& body) {
        const auto path = folder / "bin" / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path.string();
    }
    // The real supervisor over the fake renderer, on this test's channel, with `options` for
    // the renderer.
    std::string supervisorHost(const std::string& options) {
        const std::string supervisor =
            installProgram(folder / "bin", DOREDIZ_OVERLAY_SUPERVISOR, "dorediz-overlay");
        installProgram(folder / "bin", FAKE_OVERLAY_RENDERER, "dorediz-overlay-renderer");
        return script("host", "exec " + supervisor + " --overlay-channel=" + channel().string() +
                                  " --overlay-width=160 --overlay-height=90 " + options + " \"$@\"");
    }
    // A host that only lives: the test writes the channel.
    std::string sleepHost() { return script("host", "exec sleep 600"); }

    // A writer in this process, stamping virtual wall time.
    core::OverlayFrameWriter& channelWriter() {
        if (!writer) {
            writer = std::make_unique<core::OverlayFrameWriter>(channel(), 16, 16, 1000, clock);
        }
        return *writer;
    }
    void publishFrame() {
        const std::vector<std::uint8_t> pixels(16 * 16 * 4, 0x80);
        channelWriter().publish(pixels.data(), 16 * 4);
    }
    std::uint32_t flags() const {
        core::testing::RawMapping header(channel(), 4096);
        return header.u32(40);
    }
    void clearFlags() {
        core::testing::RawMapping header(channel(), 4096);
        header.setU32(40, 0);
    }

    static void pump() {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
    }
    // Pumps the event loop in real time until `condition` holds.
    template <typename Condition>
    static bool pumpUntil(Condition condition, std::chrono::milliseconds limit = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            pump();
            if (condition()) {
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
    }
    void advance(platform::Clock::Duration by) {
        clock.advance(by);
        pump();
    }
    // Virtual time in one-second steps, the test's writer beating before each and at the end.
    void advanceBeating(platform::Clock::Duration by) {
        for (platform::Clock::Duration done{}; done < by; done += 1s) {
            channelWriter().heartbeat(clock.now());
            advance(std::min<platform::Clock::Duration>(1s, by - done));
        }
        channelWriter().heartbeat(clock.now());
    }
    // Virtual time in steps, the wall time kept at the real one so that real renderers'
    // heartbeats read as fresh.
    void advanceWithRealWall(platform::Clock::Duration by, platform::Clock::Duration step = 500ms) {
        for (platform::Clock::Duration done{}; done < by; done += step) {
            clock.setNow(std::chrono::system_clock::now());
            advance(std::min(step, by - done));
            std::this_thread::sleep_for(5ms);
        }
    }
    bool adopted() { return pumpUntil([this] { return engine->hostPid() != 0; }); }
    // An engine over `launcher`, which refuses every launch at once, switched on.
    void switchOnRefused(HeldLauncher& launcher) {
        refuseEveryLaunch(launcher);
        hostPath = "/unused";
        make(&launcher);
        engine->setEnabled(true);
        pump();
    }
    static void refuseEveryLaunch(HeldLauncher& launcher) {
        launcher.answer = [](std::size_t) { return HostLaunchOutcome{0, "refused"}; };
    }
    // The four back-off waits after the first failure: the fifth failure gives up.
    void waitOutTheBackOff() {
        for (const auto delay : {5s, 10s, 20s, 40s}) {
            advance(delay);
        }
    }
    // A plain host over a channel this test writes with a frame and heartbeats, for `healthy`.
    void runHealthyHost(platform::Clock::Duration healthy) {
        hostPath = sleepHost();
        publishFrame();
        make();
        engine->setEnabled(true);
        ASSERT_TRUE(adopted());
        advanceBeating(healthy);
    }

    std::vector<EngineNote> named(const std::string& event) const {
        std::vector<EngineNote> found;
        for (const auto& note : notes) {
            if (note.event == event) {
                found.push_back(note);
            }
        }
        return found;
    }
    std::size_t count(const std::string& event) const { return named(event).size(); }
    std::vector<Properties> attemptsOf(const std::string& kind) const {
        std::vector<Properties> found;
        for (const auto& attempt : engine->traces().attempts()) {
            if (attempt.value("kind", "") == kind) {
                found.push_back(attempt);
            }
        }
        return found;
    }
    // Host supervisors serving this test's channel (crash collectors left out).
    std::size_t supervisors() const {
        std::size_t found = 0;
        for (const pid_t pid : processesOnChannel(channel().string())) {
            const auto path = ExecutablePath(pid);
            if (path && path->ends_with("/dorediz-overlay") && !hasArgument(pid, "--collect-only")) {
                ++found;
            }
        }
        return found;
    }

    core::testing::ChannelTestFolder folder;
    platform::ManualClock clock;
    CountingLauncher spawner;
    std::optional<std::string> hostPath;
    std::vector<EngineNote> notes;
    std::vector<std::string> logLines;
    std::vector<std::optional<GiveUp>> gaveUps;
    int settled = 0;
    int claims = 0;
    std::unique_ptr<core::OverlayFrameWriter> writer;
    std::unique_ptr<OverlayEngine> engine;
};

}  // namespace dorediz::overlay::testing
