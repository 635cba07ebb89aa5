#include "dorediz/Overlay/OverlayHostProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <cerrno>
#include <exception>

#include "platform/runtime/BlockingPool.h"
#include "platform/system/ProcessLaunch.h"

namespace dorediz::overlay {

namespace {

struct SpawnRequest {
    std::filesystem::path program;
    pid_t parent = 0;
    std::function<void(HostLaunchOutcome)> done;
};

// A plain pointer as the coroutine's only parameter, owned by a local of its body, and a
// lambda that captures only it: g++ 12 destroys a finished coroutine's parameter copies twice.
platform::Task<void> spawnOnPool(SpawnRequest* plain) {
    const std::unique_ptr<SpawnRequest> request(plain);
    HostLaunchOutcome outcome;
    try {
        outcome = co_await platform::BlockingPool::shared().run(
            [plain] { return SpawnHostLauncher::spawn(plain->program, plain->parent); });
    } catch (const std::exception& error) {
        outcome.error = error.what();
    }
    request->done(std::move(outcome));
}

}  // namespace

void SpawnHostLauncher::launch(const std::filesystem::path& program, pid_t parent,
                               std::function<void(HostLaunchOutcome)> done) {
    std::erase_if(running_, [](const platform::Task<void>& task) { return task.isReady(); });
    platform::Task<void> task =
        spawnOnPool(new SpawnRequest{program, parent, std::move(done)});
    if (!task.isReady()) {
        running_.push_back(std::move(task));
    }
}

HostLaunchOutcome SpawnHostLauncher::spawn(const std::filesystem::path& program, pid_t parent) {
    platform::LaunchOptions options;
    options.group = platform::LaunchOptions::Group::newSession;
    options.closeOtherFiles = false;
    // The host's output and its browser's (what Chromium tells of its GPU) go to its log.
    options.output = platform::childLogFile("overlay-host");
    const platform::Launched launched =
        platform::launchProcess({program.string(), "--parent-pid=" + std::to_string(parent)}, options);
    return {launched.pid, launched.error};
}

bool processExists(pid_t pid) {
    if (pid < 1) {
        return false;
    }
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

HostProcess::HostProcess(pid_t pid) : pid_(pid) {
    pidfd_ = pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1;
    if (pidfd_ < 0) {
        // Already gone (and reaped), or no process at all.
        terminated_ = errno == ESRCH || pid < 1;
        return;
    }
    ::fcntl(pidfd_, F_SETFD, FD_CLOEXEC);
    notifier_ = std::make_unique<QSocketNotifier>(pidfd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { exited(); });
}

HostProcess::~HostProcess() {
    notifier_.reset();
    if (pidfd_ >= 0) {
        ::close(pidfd_);
    }
}

bool HostProcess::terminated() const {
    if (!terminated_ && pidfd_ < 0 && pid_ > 0) {
        int status = 0;
        terminated_ = ::waitpid(pid_, &status, WNOHANG) == pid_;
    }
    return terminated_;
}

void HostProcess::exited() {
    notifier_->setEnabled(false);
    terminated_ = true;
    siginfo_t info{};
    // Not ours (a host some launcher adopted) fails with ECHILD: nothing to reap then.
    while (::waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, WEXITED | WNOHANG) != 0 &&
           errno == EINTR) {
    }
    if (onExit) {
        std::function<void()> tell = onExit;
        tell();
    }
}

}  // namespace dorediz::overlay
