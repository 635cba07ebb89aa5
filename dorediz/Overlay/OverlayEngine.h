#pragma once

// The app's supervisor of the overlay host "dorediz-overlay". While switched on it keeps one
// host running: it launches it, adopts the process, watches it end, relaunches it after a
// back-off, replaces it when its frame channel goes silent or shows no frames, and gives up
// after five fast failures in a row, saying why, until it is switched on again or the workspace
// changes. It never signals the host: every stop goes
// through the shutdown flag of the frame channel, which the renderer obeys.
//
// Life cycle: made idle (launches nothing); setEnabled(true) takes the page folder's lock (or,
// another overlay holding it, gives up at startup naming it, touches nothing and tries the lock
// again every second until it gets it, then goes on as below), installs the page
// script, sweeps old run records, launches, and starts the five-second watchdog;
// setEnabled(false) drops the host and asks it to shut down at 0, 2, 6 and 15 s. Main thread only. Every delay is on the
// injected clock: uptime for durations, wall time only for the channel's heartbeat.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DoredizCore/Channels/OverlayChannelControl.h"
#include "dorediz/Model/Services.h"
#include "dorediz/Overlay/OverlayHostProcess.h"
#include "dorediz/Overlay/OverlayTraces.h"
#include "dorediz/OverlayPage/OverlayPageLock.h"
#include "dorediz/OverlayPage/OverlayPageStore.h"
#include "platform/runtime/Sleep.h"
#include "platform/system/Clock.h"

namespace dorediz::overlay {

class OverlayEngine;

// The one engine of the process, held weakly: the launch completion and the termination
// watch find the engine through it instead of holding it.
struct OverlayEngineReference {
    static OverlayEngine* shared();
};

class OverlayEngine final : public model::OverlayEngine {
  public:
    using GiveUp = model::OverlayGiveUp;

    struct Setup {
        // The frame channel; every trace and the page folder lie beside it.
        std::filesystem::path channel;
        platform::Clock* clock = nullptr;  // the system clock when none
        // Reads one environment variable; the process environment when empty.
        std::function<std::optional<std::string>(const char* name)> environment;
        // The app's executable, beside which the host lies; /proc/self/exe when empty.
        std::filesystem::path appExecutable;
        HostLauncher* launcher = nullptr;  // SpawnHostLauncher when none
        // The engine's own log lines; the system log when empty.
        std::function<void(const std::string& line)> log;
        // Told once the engine holds the page folder, which the app's cards may then go to.
        std::function<void()> pageClaimed;
    };

    static constexpr const char* hostName = "dorediz-overlay";
    static constexpr const char* hostOverride = "DOREDIZ_OVERLAY_HOST";
    static constexpr int giveUpAfter = 5;
    // The name the page folder's lock gives the app to a second owner.
    static constexpr const char* pageHolder = "the dorediz app";
    // The attribution of the startup give-up while another overlay holds the page folder; its
    // reason names that overlay.
    static constexpr const char* takenAttribution = "another_overlay";
    // How often an engine switched on tries the lock another overlay holds.
    static constexpr platform::Clock::Duration claimRetryInterval = std::chrono::seconds(1);

    OverlayEngine();
    explicit OverlayEngine(Setup setup);
    ~OverlayEngine() override;
    OverlayEngine(const OverlayEngine&) = delete;
    OverlayEngine& operator=(const OverlayEngine&) = delete;

    std::optional<GiveUp> giveUp() const override { return giveUp_; }
    bool isEnabled() const override { return isEnabled_; }
    void setEnabled(bool on) override;
    // Lifts a startup or runtime give-up of an enabled engine and launches afresh, the
    // failures counted from zero; a missing host stays given up.
    void workspaceChanged() override;
    model::Properties diagnosticsSnapshot() const override;

    // The adopted host's process id, 0 when none.
    pid_t hostPid() const { return hostPid_; }
    // Whether the page folder and its channel are the app's (OverlayPageLock): only then does
    // the engine start a host or ask one to shut down, and the app's cards go there.
    bool ownsPage() const { return pageLock_.has_value(); }
    const OverlayTraces& traces() const { return traces_; }

  private:
    // One delayed job of the engine: a main-thread timer whose run number tells a callback
    // whether the job was cancelled or replaced while it ran.
    struct Job {
        platform::MainTimer timer;
        std::uint64_t run = 0;
        void cancel() {
            timer.cancel();
            ++run;
        }
    };

    static Setup withDefaults(Setup setup);
    bool claimPage();
    // Takes the page folder and starts the host; false while another overlay holds it.
    bool takePageAndStart();
    void retryClaim();
    std::optional<std::filesystem::path> hostAppURL() const;
    void launchHost();
    void launchCompleted(HostLaunchOutcome outcome, std::uint64_t generation,
                         platform::Clock::WallTime launchStarted);
    void adopt(pid_t pid, std::uint64_t generation);
    void dropHost();
    void hostDied(std::uint64_t generation);
    void noteLaunchFailure(const std::string& reason, const Properties& properties,
                           platform::Clock::WallTime launchStarted, std::uint64_t generation);
    void countFailure();
    void failedAgain(const std::string& reason, const std::string& attribution,
                     std::optional<double> uptime, std::uint64_t generation);
    void scheduleRelaunch(platform::Clock::Duration delay, std::uint64_t generation);
    void gaveUp(GiveUp::Kind kind, const std::string& reason, const std::string& attribution,
                std::optional<double> uptime);
    void collectAfterGiveUp(int step, std::uint64_t run);
    void setGiveUp(std::optional<GiveUp> value);
    void repeatShutdown(int step, std::uint64_t run);
    // Failures counted from zero, no give-up, a launch and the watchdog.
    void startAfresh();
    void startWatchdog();
    void watchdogTick(std::uint64_t run);

    // The channel's side: the first-frame poll and the health check.
    void startFirstFramePoll(std::uint64_t generation, std::int64_t attempt);
    void firstFrameLook(std::uint64_t generation, std::int64_t attempt,
                        platform::Clock::TimePoint start, std::uint64_t run);
    void checkChannelHealth();
    void forceHostReplacement(const std::string& because);
    std::optional<std::string> livePhase() const;
    bool channelDirectoryWritable() const;
    bool containerDenied(bool channelWritable) const;

    std::optional<double> hostUptime() const;
    void addContext(Properties& report) const;
    void log(const std::string& line) const;

    Setup setup_;
    platform::Clock& clock_;
    core::OverlayChannelControl control_;
    OverlayPageStore pageStore_;
    // Held from the first switch-on that got it until the engine goes.
    std::optional<OverlayPageLock> pageLock_;
    OverlayTraces traces_;
    std::unique_ptr<HostLauncher> ownLauncher_;
    HostLauncher* launcher_;

    std::unique_ptr<HostProcess> hostApp_;
    pid_t hostPid_ = 0;
    // Hosts let go of that have not ended yet: still reaped when they do.
    std::vector<std::unique_ptr<HostProcess>> letGo_;
    std::uint64_t generation_ = 0;
    std::optional<platform::Clock::TimePoint> hostLaunchDate_;
    std::optional<platform::Clock::WallTime> hostLaunchWall_;
    std::optional<platform::Clock::TimePoint> lastDeathDate_;
    std::uint32_t previousWriterPid_ = 0;
    std::int64_t relaunchCount_ = 0;
    std::int64_t consecutiveFastDeaths_ = 0;
    std::optional<GiveUp> giveUp_;
    bool staleReported_ = false;
    bool noFramesReported_ = false;
    int staleStrikes_ = 0;
    int noFramesStrikes_ = 0;
    std::optional<platform::Clock::TimePoint> lastProbe_;           // none: the distant past
    std::optional<platform::Clock::TimePoint> lastForcedRecovery_;  // none: the distant past
    bool missingReported_ = false;
    bool isEnabled_ = false;

    Job relaunchTask_;
    Job watchdogTask_;
    Job firstFrameTask_;
    Job postGiveUpDrainTask_;
    Job disableShutdownTask_;
    Job launchTimeoutTask_;
    Job claimRetryTask_;
};

}  // namespace dorediz::overlay
