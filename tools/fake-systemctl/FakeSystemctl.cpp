// fake systemctl: answers `systemctl --user show|start|stop [--no-block] UNIT` like systemd's
// user manager would, for tests without one. State lives in $DOREDIZ_FAKE_SYSTEMCTL_STATE:
//
//   UNIT.conf    the unit exists; optional key=value lines shape its behaviour:
//                  ignore-term=1      the main process ignores SIGTERM (a stop never finishes)
//                  start-ready=never  a start leaves the unit activating without a process
//                  start-exit=N, start-message=TEXT   start fails with that status and text
//                  stop-exit=N, stop-message=TEXT     stop fails with that status and text
//                  stop-anyway=1      ... and stops the unit all the same
//                  exec=PROGRAM ARGS  the main process runs that program (words split at
//                                     spaces) instead of waiting for a signal
//                  hang=VERB          that verb never answers
//   UNIT.state   ActiveState, MainPID and SupervisorPID, written under UNIT.lock
//   calls.log    one line per call with its arguments
//
// A start forks a supervisor (standing in for the manager) that forks the main process,
// reaps it when it ends and marks the unit inactive. With --no-block, start and stop return
// before the unit has changed, as systemd does. A start while the unit is still stopping
// leaves the old process to finish its stop.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/system/CommandLine.h"

namespace {

namespace fs = std::filesystem;

fs::path stateFolder;

std::map<std::string, std::string> readKeys(const fs::path& path) {
    std::map<std::string, std::string> keys;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) {
            keys[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return keys;
}

struct UnitState {
    std::string active = "inactive";
    long mainPid = 0;
    long supervisorPid = 0;
};

class UnitLock {
  public:
    explicit UnitLock(const std::string& unit) {
        fd_ = ::open((stateFolder / (unit + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~UnitLock() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    UnitLock(const UnitLock&) = delete;
    UnitLock& operator=(const UnitLock&) = delete;

  private:
    int fd_ = -1;
};

UnitState readState(const std::string& unit) {
    const auto keys = readKeys(stateFolder / (unit + ".state"));
    UnitState state;
    if (const auto it = keys.find("ActiveState"); it != keys.end()) {
        state.active = it->second;
    }
    if (const auto it = keys.find("MainPID"); it != keys.end()) {
        state.mainPid = std::atol(it->second.c_str());
    }
    if (const auto it = keys.find("SupervisorPID"); it != keys.end()) {
        state.supervisorPid = std::atol(it->second.c_str());
    }
    return state;
}

void writeState(const std::string& unit, const UnitState& state) {
    const fs::path target = stateFolder / (unit + ".state");
    const fs::path temporary = stateFolder / ("." + unit + ".state." + std::to_string(::getpid()));
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << "ActiveState=" << state.active << "\nMainPID=" << state.mainPid
            << "\nSupervisorPID=" << state.supervisorPid << "\n";
    }
    fs::rename(temporary, target);
}

std::string subState(const std::string& active) {
    if (active == "active") {
        return "running";
    }
    if (active == "activating") {
        return "start";
    }
    if (active == "deactivating") {
        return "stop-sigterm";
    }
    return "dead";
}

[[noreturn]] void hangForever() {
    for (;;) {
        ::pause();
    }
}

// The supervisor: detaches from the caller's pipes, runs the main process and waits for it.
[[noreturn]] void supervise(const std::string& unit, bool ignoreTerm, const std::string& program) {
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) {
        ::dup2(null, fd);
    }
    ::close_range(3, ~0U, 0);
    const pid_t main = ::fork();
    if (main == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::signal(SIGTERM, ignoreTerm ? SIG_IGN : SIG_DFL);
        if (!program.empty()) {
            std::vector<std::string> words;
            std::stringstream split(program);
            for (std::string word; split >> word;) {
                words.push_back(word);
            }
            std::vector<char*> argv;
            for (std::string& word : words) {
                argv.push_back(word.data());
            }
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            std::_Exit(127);
        }
        hangForever();
    }
    {
        UnitLock lock(unit);
        UnitState state = readState(unit);
        state.active = main > 0 ? "active" : "failed";
        state.mainPid = main > 0 ? main : 0;
        state.supervisorPid = ::getpid();
        writeState(unit, state);
    }
    if (main > 0) {
        int status = 0;
        while (::waitpid(main, &status, 0) < 0 && errno == EINTR) {
        }
    }
    UnitLock lock(unit);
    writeState(unit, UnitState{});
    std::_Exit(0);
}

int fail(int status, const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return status;
}

int show(const std::string& unit, bool known, const std::vector<std::string>& properties) {
    const UnitState state = known ? readState(unit) : UnitState{};
    for (const auto& property : properties) {
        if (property == "LoadState") {
            std::printf("LoadState=%s\n", known ? "loaded" : "not-found");
        } else if (property == "ActiveState") {
            std::printf("ActiveState=%s\n", state.active.c_str());
        } else if (property == "SubState") {
            std::printf("SubState=%s\n", subState(state.active).c_str());
        } else if (property == "MainPID") {
            std::printf("MainPID=%ld\n", state.mainPid);
        } else if (property == "Id") {
            std::printf("Id=%s\n", unit.c_str());
        }
    }
    return 0;
}

int start(const std::string& unit, const std::map<std::string, std::string>& config) {
    const auto get = [&](const char* key) {
        const auto it = config.find(key);
        return it == config.end() ? std::string() : it->second;
    };
    if (!get("start-exit").empty()) {
        return fail(std::atoi(get("start-exit").c_str()), get("start-message"));
    }
    UnitLock lock(unit);
    UnitState state = readState(unit);
    if (state.active == "active" || state.active == "activating" || state.active == "deactivating") {
        return 0;
    }
    state.active = "activating";
    state.mainPid = 0;
    writeState(unit, state);
    if (get("start-ready") == "never") {
        return 0;
    }
    std::fflush(nullptr);
    const pid_t supervisor = ::fork();
    if (supervisor < 0) {
        return fail(1, "Failed to start " + unit + ": fork failed.");
    }
    if (supervisor == 0) {
        supervise(unit, get("ignore-term") == "1", get("exec"));
    }
    return 0;
}

int stop(const std::string& unit, const std::map<std::string, std::string>& config) {
    const auto get = [&](const char* key) {
        const auto it = config.find(key);
        return it == config.end() ? std::string() : it->second;
    };
    int status = 0;
    if (!get("stop-exit").empty()) {
        status = fail(std::atoi(get("stop-exit").c_str()), get("stop-message"));
        if (get("stop-anyway") != "1") {
            return status;
        }
    }
    UnitLock lock(unit);
    UnitState state = readState(unit);
    if (state.mainPid > 0) {
        state.active = "deactivating";
        writeState(unit, state);
        ::kill(static_cast<pid_t>(state.mainPid), SIGTERM);
    } else if (state.active != "inactive") {
        writeState(unit, UnitState{});
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Other mistakes end with status 1, as systemctl's own do.
    const dorediz::platform::CommandLine commandLine(
        "fake-systemctl",
        "usage: systemctl --user show|start|stop [--no-block] [--property=NAME,...] UNIT\n"
        "A stand-in for the user manager; its state lives in DOREDIZ_FAKE_SYSTEMCTL_STATE.\n");
    commandLine.answerStandardOptions(argc, argv);
    const char* folder = std::getenv("DOREDIZ_FAKE_SYSTEMCTL_STATE");
    if (folder == nullptr || *folder == '\0') {
        return fail(1, "fake systemctl: DOREDIZ_FAKE_SYSTEMCTL_STATE is not set");
    }
    stateFolder = folder;
    {
        std::ofstream log(stateFolder / "calls.log", std::ios::app);
        for (int i = 1; i < argc; ++i) {
            log << (i > 1 ? " " : "") << argv[i];
        }
        log << "\n";
    }
    bool user = false;
    std::vector<std::string> properties;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--user") {
            user = true;
        } else if (argument == "--no-block") {
        } else if (argument.rfind("--property=", 0) == 0) {
            std::stringstream list(argument.substr(11));
            for (std::string name; std::getline(list, name, ',');) {
                properties.push_back(name);
            }
        } else if (argument.rfind("-", 0) == 0) {
            return fail(1, "fake systemctl: unknown option " + argument);
        } else {
            words.push_back(argument);
        }
    }
    if (!user) {
        return fail(1, "fake systemctl: only the user manager is here (--user)");
    }
    if (words.size() != 2) {
        return fail(1, "fake systemctl: expected a verb and one unit");
    }
    const std::string& verb = words[0];
    const std::string& unit = words[1];
    const fs::path conf = stateFolder / (unit + ".conf");
    const bool known = fs::exists(conf);
    const auto config = readKeys(conf);
    if (const auto it = config.find("hang"); it != config.end() && it->second == verb) {
        hangForever();
    }
    if (properties.empty()) {
        properties = {"Id", "LoadState", "ActiveState", "SubState", "MainPID"};
    }
    if (verb == "show") {
        return show(unit, known, properties);
    }
    if (verb == "start") {
        return known ? start(unit, config)
                     : fail(5, "Failed to start " + unit + ": Unit " + unit + " not found.");
    }
    if (verb == "stop") {
        return known ? stop(unit, config)
                     : fail(5, "Failed to stop " + unit + ": Unit " + unit + " not loaded.");
    }
    return fail(1, "fake systemctl: unknown verb " + verb);
}
