#pragma once

// Starting the overlay host and watching it end, the Linux way: a launch in a session of
// its own on the blocking pool, a pidfd read on the main thread's loop, and waitid to reap.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/Task.h"

class QSocketNotifier;

namespace dorediz::overlay {

// How a launch ended: a process id, or the error's text.
struct HostLaunchOutcome {
    pid_t pid = 0;
    std::string error;
};

// Starts the host program. `done` is called at most once, on any thread; a launcher may never
// call it (the engine's launch timeout covers that).
class HostLauncher {
  public:
    virtual ~HostLauncher() = default;
    virtual void launch(const std::filesystem::path& program, pid_t parent,
                        std::function<void(HostLaunchOutcome)> done) = 0;
};

// launchProcess on the blocking pool: a new session (a terminal's signals to the app never
// reach the host), standard input from /dev/null, the app's own environment, default signal
// dispositions and one argument, "--parent-pid=PARENT".
class SpawnHostLauncher final : public HostLauncher {
  public:
    void launch(const std::filesystem::path& program, pid_t parent,
                std::function<void(HostLaunchOutcome)> done) override;

    // The spawn itself, on the calling thread.
    static HostLaunchOutcome spawn(const std::filesystem::path& program, pid_t parent);

  private:
    std::vector<platform::Task<void>> running_;
};

// Whether a process exists: a null signal that succeeds or is refused (EPERM); only ESRCH
// says it is gone.
bool processExists(pid_t pid);

// A started host, watched through a pidfd on the main thread. When it ends it is reaped at
// once (so that a dead child never lingers as a zombie that a null signal still finds) and
// `onExit` is told from the event loop. Without a pidfd (an old kernel, a tool that does not
// know the call) terminated() looks for the ended child itself. Main thread only.
class HostProcess {
  public:
    explicit HostProcess(pid_t pid);
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool terminated() const;

    std::function<void()> onExit;

  private:
    void exited();

    pid_t pid_;
    int pidfd_ = -1;
    mutable bool terminated_ = false;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace dorediz::overlay
