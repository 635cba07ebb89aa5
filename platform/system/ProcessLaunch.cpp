#include "platform/system/ProcessLaunch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/system/Folders.h"

extern char** environ;

namespace dorediz::platform {

namespace {

using Steady = std::chrono::steady_clock;

// Between fork and exec: async-signal-safe calls only, no allocation. Writes errno to
// `report` and ends when the program cannot be run.
[[noreturn]] void becomeProgram(char* const* argv, const LaunchOptions& options, pid_t parent, int report,
                                int output) {
    // The app's handlers must never run here; the mask is lifted only after they are reset.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        ::sigaction(signal, &standard, nullptr);
    }
    if (options.group == LaunchOptions::Group::newSession) {
        ::setsid();
    } else {
        ::setpgid(0, 0);
    }
    if (options.endWithParent) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have died before the line above: then nobody would send the signal.
        if (::getppid() != parent) {
            ::_exit(127);
        }
    }
    // Before standard input: `output` may itself be descriptor 0. (The copies lose
    // close-on-exec; the original closes at exec.)
    ::dup2(output, STDOUT_FILENO);
    ::dup2(output, STDERR_FILENO);
    const int input = ::open("/dev/null", O_RDONLY);
    if (input > STDIN_FILENO) {
        ::dup2(input, STDIN_FILENO);
        ::close(input);
    }
    if (options.closeOtherFiles) {
        if (report > 3) {
            ::close_range(3, static_cast<unsigned>(report) - 1, 0);
        }
        ::close_range(static_cast<unsigned>(report) + 1, ~0U, 0);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0], argv, environ);
    const int error = errno;
    while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

}  // namespace

Launched launchProcess(const std::vector<std::string>& argv, const LaunchOptions& options) {
    if (argv.empty() || argv.front().empty()) {
        return {0, "no program"};
    }
    // Everything the child needs is made before the fork: it may not allocate.
    std::vector<std::string> strings = argv;
    std::vector<char*> arguments;
    for (std::string& s : strings) {
        arguments.push_back(s.data());
    }
    arguments.push_back(nullptr);
    const int output = openChildOutput(options.output);
    if (output < 0) {
        return {0, std::string("/dev/null: ") + std::strerror(errno)};
    }
    int report[2] = {-1, -1};
    if (::pipe2(report, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(output);
        return {0, std::string("pipe: ") + std::strerror(error)};
    }
    const pid_t parent = ::getpid();
    sigset_t all;
    sigfillset(&all);
    sigset_t before;
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        becomeProgram(arguments.data(), options, parent, report[1], output);
    }
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::close(report[1]);
    ::close(output);
    if (pid < 0) {
        ::close(report[0]);
        return {0, std::string("fork: ") + std::strerror(forkError)};
    }
    // The report's end closes at exec; an errno before that means it never ran.
    int error = 0;
    ssize_t got = 0;
    do {
        got = ::read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof error)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return {0, std::strerror(error)};
    }
    return {pid, {}};
}

std::filesystem::path childLogFile(std::string_view name) {
    const std::filesystem::path folder = Folders::runtime() / "logs";
    if (Folders::ensurePrivate(folder)) {
        return {};
    }
    return folder / (std::string(name) + ".log");
}

int openChildOutput(const std::filesystem::path& file) {
    if (!file.empty()) {
        // A log file is not kept without end: one grown past this is started afresh.
        constexpr off_t kept = 1 << 20;
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY,
                              0600);
        if (fd >= 0) {
            struct stat info {};
            if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > kept) {
                static_cast<void>(::ftruncate(fd, 0));
            }
            return fd;
        }
    }
    return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
}

bool awaitProcessEnd(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = Steady::now() + limit;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        return errno == ESRCH;
    }
    bool ended = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
        pollfd ready{pidfd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        ended = polled > 0;
        break;
    }
    ::close(pidfd);
    return ended;
}

}  // namespace dorediz::platform
