#pragma once

// The overlay supervisor `dorediz-overlay`: starts exactly one renderer, forwards
// termination signals to it, watches it through the frame file's header and a pidfd, kills
// it when it never reaches its entry or stops beating (5 s after its last beat once it beat in
// the channel it owns, 50 s for one that never did), removes older renderers and
// supervisors of the same channel after a takeover, records how the run ended, and after an
// unclean end it was not asked for starts a crash-collecting copy of itself.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "overlay-host/System/ProcessTable.h"
#include "platform/system/Clock.h"
#include "platform/system/SerialQueue.h"

namespace dorediz::overlay {

struct OverlaySupervisorTimings {
    platform::Clock::Duration beforeMain = std::chrono::seconds(15);
    platform::Clock::Duration watchInterval = std::chrono::seconds(2);
    // No beat since the start (or from a renderer that withdrew its heartbeat on its way out).
    std::chrono::milliseconds silence{50'001};
    // No beat since the last one of a renderer beating in the channel it owns: its UI thread
    // beats every 500 ms whether or not the page paints, so it is hung (or stopped).
    std::chrono::milliseconds stalled{5'000};
    std::chrono::milliseconds renderersSweep{45'000};
    std::chrono::milliseconds supervisorsSweep{55'000};
    platform::Clock::Duration firstDigest = std::chrono::seconds(3);
    platform::Clock::Duration digestInterval = std::chrono::seconds(600);
};

struct OverlaySupervisorSetup {
    std::string channel;
    std::vector<std::string> forwarded;
    std::string rendererPath;  // empty: the renderer is missing
    std::string selfPath;      // started with "--collect-only" after an unclean end
    std::string rendererName = "dorediz-overlay-renderer";
    std::string supervisorName = "dorediz-overlay";
    OverlaySupervisorTimings timings;
};

class OverlaySupervisor {
  public:
    static constexpr const char* watchQueueLabel = "com.revudizer.dorediz.overlay.watch";
    static constexpr const char* collectorAfterMs = "32000";

    explicit OverlaySupervisor(OverlaySupervisorSetup setup,
                               platform::Clock& clock = platform::Clock::system());
    ~OverlaySupervisor();
    OverlaySupervisor(const OverlaySupervisor&) = delete;
    OverlaySupervisor& operator=(const OverlaySupervisor&) = delete;

    // Supervises one renderer run and returns the exit status: 0 after the renderer ended,
    // 1 when it could not be started.
    int Run();

    // Routes SIGTERM, SIGINT and SIGHUP of this process to the current renderer.
    static void InstallSignalForwarding();

    // The run record as last written (tests).
    nlohmann::json record() const;
    bool collectorStarted() const { return collectorStarted_; }
    // Waits until the watch and utility queues have done the work due so far (tests).
    void Settle();
    // The renderer's pid while it runs, else 0.
    pid_t child() const;

  private:
    struct WatchState;

    void watchTick();
    void sweepOlder(WatchState& state, std::int64_t now);
    void killChild(pid_t pid, int pidfd);
    void beforeMainDeadline(pid_t pid);
    void scheduleDigests();
    void scheduleWatch();
    std::int64_t uptimeMs() const;
    void writeRecord(const nlohmann::json& record);
    void startCollector();

    OverlaySupervisorSetup setup_;
    platform::Clock& clock_;
    std::string run_;
    std::unique_ptr<platform::SerialQueue> watchQueue_;
    std::unique_ptr<platform::SerialQueue> utilityQueue_;
    std::unique_ptr<WatchState> watch_;
    std::atomic<bool> beforeMain_{false};
    std::atomic<bool> watching_{false};
    std::atomic<int> pidfd_{-1};
    platform::TimerHandle watchTimer_;
    platform::TimerHandle digestTimer_;
    std::shared_ptr<std::function<void()>> digestRepeat_;
    mutable std::mutex recordMutex_;
    nlohmann::json record_;
    bool collectorStarted_ = false;
};

// The channel a renderer or supervisor serves, as an absolute path: its argument (relative
// to its working folder), else its default from its own environment. Empty when unknown.
std::string ChannelOfProcess(pid_t pid, const std::vector<std::string>& arguments);
// Processes of this user named `name` (executable file name), other than `excludedPid` and
// this process, started before `startedBefore`, not collecting, whose channel is the same
// file as `channel`.
std::vector<ProcessIdentity> OlderOnChannel(const std::string& name, const std::string& channel,
                                            std::int64_t startedBefore, pid_t excludedPid);
// Whether `identity` still names a live process running `name`.
bool StillAlive(const ProcessIdentity& identity, const std::string& name);
// Marks `run` as ended by a newer supervisor ("successor" in its "reaped" fragment).
void NoteReaped(const std::string& channel, const std::string& run);

// Collecting mode: crash scans at afterMs (unless negative), 60 s and 120 s (each skipped
// when afterMs lies beyond it), measured from the call. `onScan` sees each scan's time.
int RunCrashCollector(const std::string& channel, long long afterMs,
                      platform::Clock& clock = platform::Clock::system(),
                      const std::function<void(long long)>& onScan = {});

}  // namespace dorediz::overlay
