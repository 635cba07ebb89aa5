#pragma once

// The camera service run as this app's own child, for a machine whose `systemctl --user`
// reaches no service manager. It stands in for the user unit the app would install: started
// on activation, started again `restartDelay` after it ends in failure (the unit's
// "Restart=on-failure" and "RestartSec=2"), left stopped after a clean end or a stop, and
// ended with its owner. The camera helper's two operations act on it here (`perform`).
//
// Thread-safe: the requests' queue starts and stops it, the helper's worker hands it off and
// kicks it, the main thread ends it. Its own queue watches the process on the clock and
// carries out the starts and restarts; the wait for a stopped process to go is real time (a
// real process, not a logic timer). The process ends with the app, however the app ends.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "DoredizCore/Control/CameraHelperDocuments.h"
#include "platform/system/Clock.h"
#include "platform/system/SerialQueue.h"

namespace dorediz::upkeep {

class CameraChild {
  public:
    static constexpr std::chrono::seconds restartDelay{2};
    static constexpr std::chrono::milliseconds watchInterval{500};
    // How long a stop waits for the process before it kills it.
    static constexpr std::chrono::seconds stopLimit{3};

    struct Options {
        platform::Clock* clock = nullptr;  // default Clock::system()
        // One line per start, end and restart; default the "camera-service" log.
        std::function<void(const std::string&)> log;
    };

    struct Stopped {
        std::optional<pid_t> pid;  // the process that was stopped; none when none ran
        bool gone = true;          // false: still there when the wait ended
        std::chrono::milliseconds took{0};
    };

    explicit CameraChild(Options options);
    // Ends the process (as end()) and joins the queue.
    ~CameraChild();
    CameraChild(const CameraChild&) = delete;
    CameraChild& operator=(const CameraChild&) = delete;

    // From now on the app runs the camera service itself; set once by the requests when they
    // found no service manager, never cleared.
    void adopt() { adopted_ = true; }
    bool adopted() const { return adopted_; }

    // Starts `executable` unless it runs already (another executable is stopped first), and
    // keeps it running. The pid, or the reason it could not be started.
    struct Started {
        std::optional<pid_t> pid;
        std::string error;
    };
    Started start(const std::filesystem::path& executable);
    // Starts the last executable again; an error when none was ever started.
    Started restart();
    // Ends the process: SIGTERM, SIGKILL after `limit`; it stays stopped.
    Stopped stop(std::chrono::milliseconds limit = stopLimit);
    // Stops for good: no start or restart afterwards.
    void end();

    std::optional<pid_t> pid() const;
    // The executable last started; empty before the first start.
    std::filesystem::path executable() const;
    // Started and not stopped since: the unit is "enabled".
    bool wanted() const;

    // The camera helper's hand-off (stop, wait until gone) and kick (start, wait for a
    // process) carried out on this child, in the helper's words; none unless adopted.
    std::optional<core::CameraHelperResult> perform(const core::CameraHelperRequest& request);

  private:
    // Every start runs on the queue's thread: the process ends with the thread that started it.
    Started onQueue(const std::function<Started()>& work);
    // The lock is held for all of these.
    Started spawnLocked();
    // True when the process has ended (and is reaped).
    bool reapLocked();
    void watchLater();
    void watch();

    platform::Clock& clock_;
    std::function<void(const std::string&)> log_;
    std::atomic<bool> adopted_{false};

    mutable std::mutex mutex_;  // guards everything below
    std::filesystem::path executable_;
    std::optional<pid_t> pid_;
    bool wanted_ = false;
    bool ended_ = false;
    bool stopping_ = false;    // the end the watch sees is asked for
    bool restartDue_ = false;  // a restart is scheduled
    bool watching_ = false;

    // Last: joined before the state its work touches goes away.
    platform::SerialQueue queue_;
};

}  // namespace dorediz::upkeep
