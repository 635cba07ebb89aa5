#include "dorediz/Model/CameraHelper.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cassert>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/runtime/MainThread.h"
#include "platform/system/ProcessLaunch.h"
#include "platform/system/Uuid.h"

extern char** environ;

namespace dorediz::model {

namespace {

using Op = core::CameraHelperRequest::Op;

// One run at a time in the whole process, so two callers never mix their files.
std::mutex& runLock() {
    static std::mutex lock;
    return lock;
}

// Waits on the clock from a worker thread, so the wait follows the clock the app runs on.
void pause(platform::Clock& clock, platform::Clock::Duration delay) {
    struct Wake {
        std::mutex mutex;
        std::condition_variable cv;
        bool fired = false;
    };
    auto wake = std::make_shared<Wake>();
    clock.scheduleAfter(delay, [wake] {
        {
            std::lock_guard lock(wake->mutex);
            wake->fired = true;
        }
        wake->cv.notify_all();
    });
    std::unique_lock lock(wake->mutex);
    wake->cv.wait(lock, [&] { return wake->fired; });
}

// The helper, started with an argument vector in a process group of its own, standard input
// and output on /dev/null, standard error to its log. 0 and the pid, or the errno of the failure.
int spawnHelper(const std::filesystem::path& helper, const std::filesystem::path& controlFolder,
                pid_t& pid) {
    std::vector<std::string> environment;
    const std::string folderKey = "DOREDIZ_CONTROL_FOLDER=";
    for (char** entry = environ; entry && *entry; ++entry) {
        if (std::string_view(*entry).rfind(folderKey, 0) != 0) {
            environment.emplace_back(*entry);
        }
    }
    environment.push_back(folderKey + controlFolder.string());
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string program = helper.string();
    char* argv[] = {program.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const int errors = platform::openChildOutput(platform::childLogFile("camera-helper"));
    if (errors >= 0) {
        posix_spawn_file_actions_adddup2(&actions, errors, STDERR_FILENO);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    const int error = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (errors >= 0) {
        ::close(errors);
    }
    return error;
}

// The helper exits by itself once it has answered; one still running when the run ends (slow
// or stuck past the wait) is ended, so no run leaves a process behind.
void reap(pid_t pid, platform::Clock& clock, bool answered) {
    const auto until = clock.uptime() + (answered ? std::chrono::milliseconds(500)
                                                  : std::chrono::milliseconds(0));
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) {
            return;
        }
        if (clock.uptime() >= until) {
            break;
        }
        pause(clock, CameraHelper::poll);
    }
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

std::string CameraHelper::Outcome::label() const {
    if (result) {
        return std::string(core::rawValue(result->outcome));
    }
    return "unavailable:" + reason;
}

CameraHelper::CameraHelper(Options options) : options_(std::move(options)) {
    if (!options_.clock) {
        options_.clock = &platform::Clock::system();
    }
}

std::filesystem::path CameraHelper::locate() {
    if (const char* set = std::getenv("DOREDIZ_CAMERA_HELPER"); set && *set) {
        return set;
    }
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return "dorediz-camera-helper";
    }
    return self.parent_path() / "dorediz-camera-helper";
}

CameraHelper::Outcome CameraHelper::run(Op op, platform::Clock::Duration timeout) const {
    assert(!platform::MainThread::isCurrent());
    std::lock_guard hold(runLock());
    platform::Clock& clock = *options_.clock;
    if (options_.inProcess) {
        core::CameraHelperRequest request;
        request.id = platform::makeUuid();
        request.op = op;
        request.at = clock.now();
        if (std::optional<core::CameraHelperResult> result = options_.inProcess(request)) {
            return Outcome::done(std::move(*result));
        }
    }

    std::error_code ignored;
    if (!std::filesystem::exists(options_.helper, ignored)) {
        return Outcome::unavailable("missing");
    }
    const std::filesystem::path requestPath =
        core::CameraHelperFiles::requestURL(options_.controlFolder);
    const std::filesystem::path resultPath =
        core::CameraHelperFiles::resultURL(options_.controlFolder);

    core::CameraHelperRequest request;
    request.id = platform::makeUuid();
    request.op = op;
    request.at = clock.now();

    std::filesystem::remove(resultPath, ignored);
    if (core::CameraHelperFiles::write(request, requestPath)) {
        return Outcome::unavailable("write");
    }

    // The launch error belongs to this run alone: a failure of an earlier run never fails a
    // later one.
    pid_t pid = 0;
    const int launchError = spawnHelper(options_.helper, options_.controlFolder, pid);
    const auto answered = [&]() -> std::optional<core::CameraHelperResult> {
        std::optional<core::CameraHelperResult> result =
            core::CameraHelperFiles::readResult(resultPath);
        if (result && result->id == request.id) {
            std::filesystem::remove(resultPath, ignored);
            return result;
        }
        return std::nullopt;
    };
    const auto finish = [&](Outcome outcome) {
        if (launchError == 0) {
            reap(pid, clock, outcome.isDone());
        }
        return outcome;
    };

    const auto deadline = clock.uptime() + timeout;
    while (clock.uptime() < deadline) {
        if (std::optional<core::CameraHelperResult> result = answered()) {
            return finish(Outcome::done(std::move(*result)));
        }
        if (launchError != 0) {
            if (std::optional<core::CameraHelperResult> result = answered()) {
                return finish(Outcome::done(std::move(*result)));
            }
            std::filesystem::remove(requestPath, ignored);
            return finish(Outcome::unavailable("launch:" + std::to_string(launchError)));
        }
        pause(clock, poll);
    }
    // A helper starting late must not act on a request nobody waits for.
    std::filesystem::remove(requestPath, ignored);
    return finish(Outcome::unavailable("no_answer"));
}

HelperCameraRepair::HelperCameraRepair(CameraHelper helper, platform::BlockingPool& pool)
    : helper_(std::make_shared<const CameraHelper>(std::move(helper))), pool_(pool) {}

namespace {

using Pair = std::pair<CameraHelper::Outcome, CameraHelper::Outcome>;

// The work is made by the caller, outside the coroutine: nothing the pool runs refers to the
// coroutine's own parameters.
template <typename Result>
platform::Task<void> runOnPool(platform::BlockingPool& pool, std::function<Result()> work,
                               std::function<void(Result)> completion, Result cancelled) {
    Result result = std::move(cancelled);
    try {
        result = co_await pool.run(std::move(work));
    } catch (const std::exception&) {
        // The pool was shut down first: no run took place.
    }
    completion(std::move(result));
}

}  // namespace

void HelperCameraRepair::kick(std::function<void(CameraHelper::Outcome)> completion) {
    std::function<CameraHelper::Outcome()> work = [helper = helper_] {
        return helper->run(Op::kick, CameraHelper::kickLimit);
    };
    // The task frame lives until it finishes, whatever happens to its handle.
    runOnPool<CameraHelper::Outcome>(pool_, std::move(work), std::move(completion),
                                     CameraHelper::Outcome::unavailable("cancelled"));
}

void HelperCameraRepair::restart(
    std::function<void(CameraHelper::Outcome, CameraHelper::Outcome)> completion) {
    std::function<Pair()> work = [helper = helper_] {
        CameraHelper::Outcome handoff = helper->run(Op::handoff, CameraHelper::handOffLimit);
        CameraHelper::Outcome kick = helper->run(Op::kick, CameraHelper::kickLimit);
        return Pair{std::move(handoff), std::move(kick)};
    };
    std::function<void(Pair)> done = [completion = std::move(completion)](Pair outcomes) {
        completion(std::move(outcomes.first), std::move(outcomes.second));
    };
    runOnPool<Pair>(pool_, std::move(work), std::move(done),
                    Pair{CameraHelper::Outcome::unavailable("cancelled"),
                         CameraHelper::Outcome::unavailable("cancelled")});
}

}  // namespace dorediz::model
