/*
 * Starts a program with posix_spawn, gathers its output through pipes and waits for its end under
 * one deadline. The run goes through three stages: preparing arguments, environment and
 * descriptors; reading until the pipes close, time runs out or the output grows too large; then
 * watching for the exit, killing the group and reaping the program. The last stage follows every
 * successful start, so no zombie stays behind.
 */
#include "platform/system/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace dorediz::platform {
namespace {

using Steady = std::chrono::steady_clock;

// Standard error beyond this is read and dropped; unlike too much standard output, it does not end
// the run.
constexpr std::size_t maxErrorBytes = 64 * 1024;

// A deadline already passed gives 0, so poll only looks and returns; a negative number would make
// it wait without limit.
int remainingMs(Steady::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// The -1 makes a second call harmless, and it is how the read loop knows that a pipe has ended.
void closeQuietly(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

}  // namespace

ChildProcess::Result ChildProcess::run(const std::vector<std::string>& argv,
                                       const Options& options) {
    Result result;
    if (argv.empty()) {
        result.failure = "no program";
        return result;
    }
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    // O_CLOEXEC keeps these ends out of programs that other threads start meanwhile; a stray copy
    // of a write end would keep the pipe from ever reaching its end.
    if (::pipe2(out, O_CLOEXEC) != 0 || (options.captureErrors && ::pipe2(err, O_CLOEXEC) != 0)) {
        result.failure = std::string("pipe: ") + std::strerror(errno);
        closeQuietly(out[0]);
        closeQuietly(out[1]);
        return result;
    }

    std::vector<std::string> strings = argv;
    std::vector<char*> args;
    for (std::string& s : strings) args.push_back(s.data());
    args.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    for (const std::string& extra : options.environment) {
        // The name keeps its "=", so "PATH=/x" replaces "PATH=..." but leaves "PATHS=..." alone.
        // Of two extras with one name, the later wins.
        const std::string name = extra.substr(0, extra.find('=') + 1);
        std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
        env.push_back(extra);
    }
    // The pointers are taken only once `env` is complete, since adding or erasing entries can move
    // the strings.
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // The child carries out these actions in the order they are added, before the program starts.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (options.captureErrors) {
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (!options.workingFolder.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());
    }
    // Duplicated above the standard three first, so the move to 3 cannot meet one of them.
    int inherited = -1;
    if (options.inheritedFile >= 0) {
        inherited = ::fcntl(options.inheritedFile, F_DUPFD_CLOEXEC, 10);
        if (inherited < 0) {
            result.failure = std::string("the file for the program: ") + std::strerror(errno);
            posix_spawn_file_actions_destroy(&actions);
            closeQuietly(out[0]);
            closeQuietly(out[1]);
            closeQuietly(err[0]);
            closeQuietly(err[1]);
            return result;
        }
        // dup2 leaves the copy at 3 open across exec.
        posix_spawn_file_actions_adddup2(&actions, inherited, 3);
    }
    // Has to come last: earlier it would close the pipe ends and the inherited file before they
    // are duplicated. It starts at 4 when descriptor 3 is in use.
    posix_spawn_file_actions_addclosefrom_np(&actions, inherited >= 0 ? 4 : 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Blocked and ignored signals would otherwise pass through exec, and the program could be deaf
    // to some of them.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // Group 0 means a new group whose id is the child's pid, which is what lets kill(-pid) reach
    // its helpers.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    // Does not search PATH, so argv[0] must be a path to the program. The error is the return
    // value, not errno.
    const int spawned =
        ::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    closeQuietly(inherited);
    // While this process held a write end, reading would never meet the end of the pipe.
    closeQuietly(out[1]);
    closeQuietly(err[1]);
    if (spawned != 0) {
        closeQuietly(out[0]);
        closeQuietly(err[0]);
        result.failure = std::string("cannot start ") + argv[0] + ": " + std::strerror(spawned);
        return result;
    }
    result.started = true;

    const auto deadline = Steady::now() + options.timeLimit;
    // Both pipes are served in one loop, as a program blocked on a full error pipe would never
    // finish its output.
    while (out[0] >= 0 || err[0] >= 0) {
        pollfd ready[2];
        nfds_t count = 0;
        for (int fd : {out[0], err[0]}) {
            if (fd >= 0) ready[count++] = {fd, POLLIN, 0};
        }
        const int polled = ::poll(ready, count, remainingMs(deadline));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) {
            result.timedOut = polled == 0;
            break;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (ready[i].revents == 0) continue;
            const bool isOut = ready[i].fd == out[0];
            char chunk[65536];
            const ssize_t got = ::read(ready[i].fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                closeQuietly(isOut ? out[0] : err[0]);
                continue;
            }
            std::string& into = isOut ? result.output : result.errors;
            const std::size_t cap = isOut ? options.maxOutputBytes : maxErrorBytes;
            // With a cap of 100 and 90 bytes kept, room is 10: a chunk of 30 adds 10 and marks the
            // overflow, a chunk of exactly 10 does not.
            const std::size_t room = cap - std::min(cap, into.size());
            into.append(chunk, std::min(room, static_cast<std::size_t>(got)));
            if (isOut && static_cast<std::size_t>(got) > room) {
                result.overflowed = true;
            }
        }
        if (result.overflowed) break;
    }
    closeQuietly(out[0]);
    closeQuietly(err[0]);
    if (result.timedOut || result.overflowed) {
        ::kill(-pid, SIGKILL);
    }
    // The program has closed its output; it is on its way out unless a descendant holds the
    // pipes. Its exit is observed without reaping it, so its pid (and with it the group id)
    // cannot be reused before the group is killed: nothing it left behind outlives the run.
    for (;;) {
        // Zeroed because waitid with WNOHANG also returns 0 when nothing has ended; si_pid then
        // stays 0. After a timeout the group has been sent SIGKILL, so the wait may block.
        siginfo_t info{};
        const int waited = ::waitid(P_PID, static_cast<id_t>(pid), &info,
                                    WEXITED | WNOWAIT | (result.timedOut ? 0 : WNOHANG));
        if (waited < 0 && errno == EINTR) continue;
        if (waited < 0 || info.si_pid == pid) break;
        // Catches a program that closed its output but runs on: the same deadline still holds for
        // it.
        if (Steady::now() >= deadline) {
            result.timedOut = true;
            ::kill(-pid, SIGKILL);
            continue;
        }
        ::poll(nullptr, 0, 1);
    }
    ::kill(-pid, SIGKILL);
    int status = 0;
    // Reaps the program only now, after the last kill of the group, and frees its pid. When a
    // signal ended it, exitCode stays -1.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

}  // namespace dorediz::platform
