/*
 * Spawns child processes with a merged environment and logged output, and builds on that a private
 * PipeWire daemon with its session manager. The rig passes its env() to the children it spawns,
 * which is how they find the daemon in folder(). start() has to succeed before nodes() can list
 * anything, and stop() clears the socket files so that the same folder can be started again. Each
 * child belongs to one ChildProcess object, whose pid is positive from the spawn until the child
 * is reaped.
 */
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/tests/Eventually.h"

// POSIX leaves it to the program to declare this variable; unistd.h need not do so.
extern char** environ;

namespace dorediz::camera::testing {

// A child process with its output in files. Killed and reaped when dropped.
class ChildProcess {
  public:
    ChildProcess() = default;
    ChildProcess(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& env,
                 const std::filesystem::path& output) {
        // Inherited variables go in first so that entries of env replace them. The split is at the
        // first equals sign, so A=b=c gives key A and value b=c.
        std::map<std::string, std::string> all;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const auto equals = entry.find('=');
            if (equals != std::string::npos) {
                all[entry.substr(0, equals)] = entry.substr(equals + 1);
            }
        }
        for (const auto& [key, value] : env) {
            all[key] = value;
        }
        std::vector<std::string> envText;
        for (const auto& [key, value] : all) {
            envText.push_back(key + "=" + value);
        }
        // Pointers are taken only once envText is complete, because a growing vector moves its
        // strings and would leave earlier pointers dangling. envText and args must also outlive
        // the spawn call.
        std::vector<char*> envp;
        for (auto& text : envText) {
            envp.push_back(text.data());
        }
        envp.push_back(nullptr);
        std::vector<std::string> args = argv;
        std::vector<char*> argp;
        for (auto& arg : args) {
            argp.push_back(arg.data());
        }
        argp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child opens the file itself, so the parent's stdout is untouched. O_TRUNC drops the
        // output of an earlier run with the same path.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Has to follow the open action: actions run in order, and stderr is to share the file and
        // its offset.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // A child inherits the signal mask of the spawning thread. With an empty one SIGTERM gets
        // through even if that thread blocks it.
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        // After a failed spawn pid_ is -1, so running() is false and wait() and stop() return none
        // at once.
        if (posix_spawnp(&pid_, argp[0], &actions, &attributes, argp.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        output_ = output;
    }
    ~ChildProcess() { stop(SIGKILL); }
    ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }
    // Kills and reaps the process held so far, then takes over the other's pid. The source is left
    // with -1, so its destructor signals nothing.
    ChildProcess& operator=(ChildProcess&& other) noexcept {
        stop(SIGKILL);
        pid_ = std::exchange(other.pid_, -1);
        output_ = other.output_;
        return *this;
    }

    pid_t pid() const { return pid_; }
    // True from a successful spawn until wait() or stop() reaps the child; a child that exited by
    // itself still counts until then.
    bool running() const { return pid_ > 0; }

    // The exit status once the process ended within `limit`; none while it still runs.
    std::optional<int> wait(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (pid_ > 0) {
            int status = 0;
            // WNOHANG keeps the call from blocking, and the check comes before the deadline test,
            // so even a limit of zero looks once.
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                // Once reaped, the pid may be reused by the system; forgetting it keeps a later
                // stop() from signalling a stranger.
                pid_ = -1;
                // Follows the shell's convention: exit code 3 gives 3, death by SIGKILL (9) gives
                // 137.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return std::nullopt;
    }
    // A child that outlasts the ten seconds keeps its pid_, so the destructor can still finish it
    // with SIGKILL.
    std::optional<int> stop(int signal = SIGTERM) {
        if (pid_ <= 0) {
            return std::nullopt;
        }
        ::kill(pid_, signal);
        return wait(std::chrono::seconds(10));
    }
    std::string output() const {
        std::ifstream in(output_);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

  private:
    pid_t pid_ = -1;
    std::filesystem::path output_;
};

// Runs a command to its end and gives its output.
inline std::string runCommand(const std::vector<std::string>& argv,
                              const std::map<std::string, std::string>& env,
                              const std::filesystem::path& scratch) {
    ChildProcess child(argv, env, scratch / "command.out");
    // On a timeout the output so far is returned, and the destructor then kills the command.
    child.wait(std::chrono::seconds(20));
    return child.output();
}

// A PipeWire daemon and WirePlumber of the test's own, on a private socket folder, so tests
// running side by side never see each other's nodes.
class PipeWireRig {
  public:
    static bool available() {
        return std::system(
                   "command -v pipewire >/dev/null && command -v wireplumber >/dev/null && "
                   "command -v pw-cli >/dev/null") == 0;
    }

    explicit PipeWireRig(std::filesystem::path folder) : folder_(std::move(folder)) {
        std::filesystem::create_directories(folder_ / "state");
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);
        env_ = {{"PIPEWIRE_RUNTIME_DIR", folder_.string()},
                {"XDG_STATE_HOME", (folder_ / "state").string()}};
        env_.erase("PIPEWIRE_REMOTE");
    }

    const std::map<std::string, std::string>& env() const { return env_; }
    const std::filesystem::path& folder() const { return folder_; }

    // The session manager is a client of the daemon, so it is launched only after the daemon's
    // socket file shows up, within about five seconds.
    bool start() {
        daemon_ = ChildProcess({"pipewire"}, env_, folder_ / "pipewire.log");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!std::filesystem::exists(folder_ / "pipewire-0")) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        session_ = ChildProcess({"wireplumber"}, env_, folder_ / "wireplumber.log");
        return daemon_.running() && session_.running();
    }
    // Stops the client before its daemon. A leftover pipewire-0 would end the wait in start()
    // before the new daemon is listening.
    void stop() {
        session_.stop();
        daemon_.stop();
        std::error_code ignored;
        std::filesystem::remove(folder_ / "pipewire-0", ignored);
        std::filesystem::remove(folder_ / "pipewire-0.lock", ignored);
    }

    std::string nodes(const std::filesystem::path& scratch) const {
        return runCommand({"pw-cli", "ls", "Node"}, env_, scratch);
    }

  private:
    std::filesystem::path folder_;
    std::map<std::string, std::string> env_;
    ChildProcess daemon_;
    ChildProcess session_;
};

template <typename Predicate>
bool eventually(Predicate ready, std::chrono::milliseconds limit) {
    return platform::testing::eventually(ready, limit, std::chrono::milliseconds(20));
}

}  // namespace dorediz::camera::testing
