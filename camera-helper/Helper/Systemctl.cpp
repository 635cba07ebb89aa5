/*
 * Finds the systemctl executable and runs it as a child process with a time limit, collecting its
 * output and exit status. Standard output and error share one pipe, which is read until it closes
 * or the deadline passes; then the child is reaped, or killed if it is out of time. The output is
 * turned into valid UTF-8 before it is returned. Time here comes from the real steady clock, not
 * from the helper's Clock.
 */
#include "camera-helper/Helper/Systemctl.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

extern char** environ;

namespace dorediz::camerahelper {

namespace {

using Steady = std::chrono::steady_clock;

std::string spawnFailure(int error) {
    return "spawn: " + std::string(std::strerror(error));
}

int remainingMs(Steady::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
    // Never below 0, because poll takes a negative timeout as waiting without limit.
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Waits for the child, killing it once the deadline has passed. True when it was killed.
bool reap(pid_t pid, Steady::time_point deadline, int& status) {
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        // WNOHANG gives 0 while the child still runs, which falls through to the deadline check.
        // Since waitpid comes first, a child that has already exited keeps its status even when
        // the deadline is past.
        if (done == pid || (done < 0 && errno != EINTR)) {
            return false;
        }
        if (Steady::now() >= deadline) {
            ::kill(pid, SIGKILL);
            // SIGKILL cannot be caught, so this blocking wait ends soon; without it the killed
            // child would stay a zombie.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return true;
        }
        // The tool has closed its output and is on its way out; this is a real child, not a
        // logic timer.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

Systemctl::Systemctl(std::filesystem::path executable, std::chrono::milliseconds timeLimit)
    : executable_(std::move(executable)), timeLimit_(timeLimit) {}

std::filesystem::path Systemctl::locate() {
    // A non-empty setting wins over PATH and is returned without checking that the file exists.
    if (const char* configured = std::getenv("DOREDIZ_SYSTEMCTL"); configured && *configured) {
        return configured;
    }
    if (const char* path = std::getenv("PATH"); path && *path) {
        std::stringstream folders(path);
        for (std::string folder; std::getline(folders, folder, ':');) {
            // An empty or relative entry would make the working folder decide what runs.
            if (folder.empty() || folder.front() != '/') {
                continue;
            }
            const std::filesystem::path candidate = std::filesystem::path(folder) / "systemctl";
            if (::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
    }
    return "/usr/bin/systemctl";
}

ToolRun Systemctl::run(const std::vector<std::string>& arguments,
                       std::chrono::milliseconds limit) const {
    // The caller's limit can shorten the configured one but not extend it.
    const auto deadline = Steady::now() + std::min(limit, timeLimit_);
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        return {-1, spawnFailure(errno), false};
    }
    // argv points into these strings, so the vector must be complete before the pointers are taken
    // and must outlive the spawn.
    std::vector<std::string> strings{executable_.string()};
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& s : strings) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The copies made by dup2 do not carry the close-on-exec flag, so descriptors 1 and 2 stay
    // open in the tool while the original pipe ends do not.
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    // Blocked and ignored signals are inherited through exec, so the child gets an empty mask and
    // default handling whatever the helper has set up.
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without these flags the mask and defaults set above would be ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    // posix_spawn returns the error number itself, so errno is not used here.
    if (spawned != 0) {
        ::close(pipe[0]);
        return {-1, spawnFailure(spawned), false};
    }

    std::string bytes;
    bool cutOff = false;
    for (;;) {
        pollfd ready{pipe[0], POLLIN, 0};
        const int polled = ::poll(&ready, 1, remainingMs(deadline));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            // Zero means the time ran out with the pipe still open; a poll error leaves the loop
            // without marking a cut-off.
            cutOff = polled == 0;
            break;
        }
        char chunk[4096];
        const ssize_t got = ::read(pipe[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        // Bytes beyond the maximum are dropped, but reading goes on, since a full pipe would block
        // the tool and keep it from exiting. The inner min keeps the unsigned subtraction from
        // going below zero.
        const std::size_t room = maxOutputBytes - std::min(maxOutputBytes, bytes.size());
        bytes.append(chunk, std::min(room, static_cast<std::size_t>(got)));
    }
    ::close(pipe[0]);
    int status = 0;
    // A tool that has exited while something it left behind still holds the pipe keeps its
    // own status.
    if (reap(pid, cutOff ? Steady::now() : deadline, status)) {
        return {-1,
                "timeout: no answer within " + std::to_string(std::min(limit, timeLimit_).count()) +
                    " ms",
                true};
    }
    // A death by signal is given as 128 plus its number, so SIGTERM (15) becomes 143.
    const int code = WIFEXITED(status)     ? WEXITSTATUS(status)
                     : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                           : -1;
    // Repair comes after the size limit, which may have cut a character in half.
    return {code, repairedUtf8(bytes), false};
}

std::string repairedUtf8(std::string_view bytes) {
    static constexpr char replacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        // Stays 0 for bytes that cannot start a character: stray continuation bytes, C0, C1 and F5
        // upwards.
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
            high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing past U+10FFFF
        }
        bool good = length > 0 && i + length <= bytes.size();
        for (std::size_t k = 1; good && k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            // Only the second byte has a range that depends on the lead; later ones may be
            // anything from 80 to BF.
            good = k == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
        }
        if (good) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            out.append(replacement);
            // Moves on by one byte, not by the expected length, so valid text right after a broken
            // sequence survives: E2 82 41 becomes two replacement characters and "A". As each
            // replacement takes three bytes, the result can be longer than the input.
            ++i;
        }
    }
    return out;
}

}  // namespace dorediz::camerahelper
