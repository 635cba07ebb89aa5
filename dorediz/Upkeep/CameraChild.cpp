#include "dorediz/Upkeep/CameraChild.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "DoredizCore/Control/DoredizControlFolder.h"
#include "platform/system/Log.h"
#include "platform/system/ProcessLaunch.h"

namespace dorediz::upkeep {

namespace {

using Steady = std::chrono::steady_clock;

std::chrono::milliseconds since(Steady::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start);
}

// The unit's "on-failure": a clean exit or one of the signals systemd counts as clean is no
// failure.
bool failed(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status) != 0;
    }
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        return signal != SIGHUP && signal != SIGINT && signal != SIGTERM && signal != SIGPIPE;
    }
    return true;
}

std::string endOf(int status) {
    if (WIFEXITED(status)) {
        return "exit status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return "signal " + std::to_string(WTERMSIG(status));
    }
    return "status " + std::to_string(status);
}

}  // namespace

CameraChild::CameraChild(Options options)
    : clock_(options.clock ? *options.clock : platform::Clock::system()),
      log_(std::move(options.log)),
      queue_("com.revudizer.dorediz.camera-child", platform::QueuePriority::utility, clock_) {
    if (!log_) {
        log_ = [](const std::string& line) {
            static const platform::Log log(std::string(core::DoredizControlFolder::appBundleID),
                                           "camera-service");
            log.info("{}", line);
        };
    }
}

CameraChild::~CameraChild() {
    end();
    queue_.shutdown(platform::SerialQueue::Shutdown::drop);
}

CameraChild::Started CameraChild::spawnLocked() {
    const std::string program = executable_.string();
    // It ends with the thread that starts it: only this queue's, which outlives the process.
    platform::LaunchOptions options;
    options.endWithParent = true;
    options.output = platform::childLogFile("camera-service");
    const platform::Launched launched = platform::launchProcess({program}, options);
    if (!launched.pid) {
        log_("camera service " + program + " could not be started: " + launched.error);
        return {std::nullopt, launched.error};
    }
    const pid_t pid = launched.pid;
    pid_ = pid;
    log_("camera service " + program + " started as dorediz's own child (pid " + std::to_string(pid) + ")");
    watchLater();
    return {pid, {}};
}

bool CameraChild::reapLocked() {
    if (!pid_) {
        return true;
    }
    int status = 0;
    pid_t done = 0;
    do {
        done = ::waitpid(*pid_, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done == 0) {
        return false;
    }
    const pid_t pid = *pid_;
    pid_.reset();
    if (done < 0) {
        // Reaped elsewhere: gone all the same, how is unknown.
        return true;
    }
    if (stopping_) {
        log_("camera service (pid " + std::to_string(pid) + ") stopped: " + endOf(status));
        return true;
    }
    const bool restart = wanted_ && !ended_ && failed(status);
    log_("camera service (pid " + std::to_string(pid) + ") ended: " + endOf(status) +
         (restart ? "; starting it again in " + std::to_string(restartDelay.count()) + " s" : ""));
    if (restart && !restartDue_) {
        restartDue_ = true;
        queue_.after(restartDelay, [this] {
            std::lock_guard hold(mutex_);
            restartDue_ = false;
            if (wanted_ && !ended_ && !pid_ && !executable_.empty()) {
                spawnLocked();
            }
        });
    }
    return true;
}

void CameraChild::watchLater() {
    if (watching_) {
        return;
    }
    watching_ = true;
    queue_.after(watchInterval, [this] { watch(); });
}

void CameraChild::watch() {
    std::lock_guard hold(mutex_);
    watching_ = false;
    if (!reapLocked()) {
        watchLater();
    }
}

CameraChild::Started CameraChild::start(const std::filesystem::path& executable) {
    {
        std::lock_guard hold(mutex_);
        if (ended_) {
            return {std::nullopt, "dorediz is quitting"};
        }
        if (pid_ && executable == executable_) {
            wanted_ = true;
            return {pid_, {}};
        }
    }
    stop();
    return onQueue([this, &executable]() -> Started {
        std::lock_guard hold(mutex_);
        if (ended_) {
            return {std::nullopt, "dorediz is quitting"};
        }
        executable_ = executable;
        wanted_ = true;
        return spawnLocked();
    });
}

CameraChild::Started CameraChild::restart() {
    return onQueue([this]() -> Started {
        std::lock_guard hold(mutex_);
        if (ended_) {
            return {std::nullopt, "dorediz is quitting"};
        }
        if (executable_.empty()) {
            return {std::nullopt, "the camera service was never started"};
        }
        wanted_ = true;
        if (pid_) {
            return {pid_, {}};
        }
        return spawnLocked();
    });
}

CameraChild::Started CameraChild::onQueue(const std::function<Started()>& work) {
    if (queue_.isCurrent()) {
        return work();
    }
    Started out{std::nullopt, "dorediz is quitting"};
    queue_.sync([&] { out = work(); });
    return out;
}

CameraChild::Stopped CameraChild::stop(std::chrono::milliseconds limit) {
    const Steady::time_point start = Steady::now();
    pid_t pid = 0;
    {
        std::lock_guard hold(mutex_);
        wanted_ = false;
        if (reapLocked()) {
            return {};
        }
        pid = *pid_;
        stopping_ = true;
        ::kill(-pid, SIGTERM);
        ::kill(pid, SIGTERM);
    }
    const bool ended = platform::awaitProcessEnd(pid, limit);
    std::lock_guard hold(mutex_);
    if (!ended && pid_ == pid) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        log_("camera service (pid " + std::to_string(pid) + ") killed: it did not stop within " +
             std::to_string(limit.count()) + " ms");
        pid_.reset();
    } else {
        reapLocked();
    }
    stopping_ = false;
    return {pid, ended, since(start)};
}

void CameraChild::end() {
    {
        std::lock_guard hold(mutex_);
        ended_ = true;
    }
    stop();
}

std::optional<pid_t> CameraChild::pid() const {
    std::lock_guard hold(mutex_);
    return pid_;
}

std::filesystem::path CameraChild::executable() const {
    std::lock_guard hold(mutex_);
    return executable_;
}

bool CameraChild::wanted() const {
    std::lock_guard hold(mutex_);
    return wanted_;
}

std::optional<core::CameraHelperResult> CameraChild::perform(const core::CameraHelperRequest& request) {
    if (!adopted()) {
        return std::nullopt;
    }
    using Outcome = core::CameraHelperResult::Outcome;
    core::CameraHelperResult result;
    result.id = request.id;
    result.op = request.op;
    if (request.op == core::CameraHelperRequest::Op::handoff) {
        const Stopped stopped = stop();
        if (!stopped.pid) {
            result.outcome = Outcome::noJob;
            return result;
        }
        result.outcome = stopped.gone ? Outcome::gone : Outcome::timeout;
        result.pid = *stopped.pid;
        result.bootoutMs = 0;
        result.goneMs = stopped.took.count();
        if (!stopped.gone) {
            result.detail = "killed after " + std::to_string(stopLimit.count()) + " s";
        }
        return result;
    }
    const Steady::time_point start = Steady::now();
    const Started started = restart();
    if (!started.pid) {
        result.outcome = Outcome::refused;
        result.detail = "start: " + started.error;
        return result;
    }
    result.outcome = Outcome::back;
    result.pid = *started.pid;
    result.backMs = since(start).count();
    return result;
}

}  // namespace dorediz::upkeep
