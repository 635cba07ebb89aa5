// fake systemctl: answers `systemctl --user show|start|stop|restart|enable|disable|mask|unmask
// [--no-block] [--now] UNIT`, `daemon-reload` and the manager's own `show` like systemd's user manager would, for tests
// without one. A unit exists when it has a .conf here or a unit file where the user manager
// looks for one ($XDG_CONFIG_HOME/systemd/user, else ~/.config/systemd/user); `show` reports
// LoadState, UnitFileState, FragmentPath and ExecStart from that file, and a start without
// an `exec=` key runs the file's ExecStart. State lives in $DOREDIZ_FAKE_SYSTEMCTL_STATE:
//
//   UNIT.conf    optional key=value lines shape the unit's behaviour:
//                  ignore-term=1      the main process ignores SIGTERM (a stop never finishes)
//                  start-ready=never  a start leaves the unit activating without a process
//                  start-exit=N, start-message=TEXT   start fails with that status and text
//                  stop-exit=N, stop-message=TEXT     stop fails with that status and text
//                  stop-anyway=1      ... and stops the unit all the same
//                  exec=PROGRAM ARGS  the main process runs that program (words split at
//                                     spaces) instead of waiting for a signal
//                  hang=VERB          that verb never answers
//                  VERB-exit=N, VERB-message=TEXT     enable, disable or daemon-reload
//                                     fails with that status and text
//   UNIT.state   ActiveState, MainPID and SupervisorPID, written under UNIT.lock
//   UNIT.enablement  "enabled", "disabled" or "masked" (a unit file without it is disabled)
//   calls.log    one line per call with its arguments
//
// A start forks a supervisor (standing in for the manager) that forks the main process,
// reaps it when it ends and marks the unit inactive. With --no-block, start and stop return
// before the unit has changed, as systemd does. A start while the unit is still stopping
// leaves the old process to finish its stop; a restart starts the unit once it has stopped.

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

// Where the user manager finds unit files the user installed.
fs::path unitFolder() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') {
        return fs::path(config) / "systemd" / "user";
    }
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "/") / ".config" / "systemd" / "user";
}

fs::path unitFile(const std::string& unit) {
    return unitFolder() / unit;
}

// The unit file's ExecStart value, as written; empty when there is none.
std::string execStartLine(const std::string& unit) {
    std::ifstream in(unitFile(unit));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("ExecStart=", 0) == 0) {
            return line.substr(10);
        }
    }
    return {};
}

// The words of a command line in the unit file's syntax: blanks split, double quotes group,
// a backslash escapes the next character, "%%" is "%" and "$$" is "$".
std::vector<std::string> commandWords(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (!quoted && (c == ' ' || c == '\t')) {
            if (inWord) {
                words.push_back(word);
                word.clear();
                inWord = false;
            }
            continue;
        }
        inWord = true;
        if (c == '"') {
            quoted = !quoted;
        } else if (c == '\\' && i + 1 < line.size()) {
            word.push_back(line[++i]);
        } else if ((c == '%' || c == '$') && i + 1 < line.size() && line[i + 1] == c) {
            word.push_back(c);
            ++i;
        } else {
            word.push_back(c);
        }
    }
    if (inWord) {
        words.push_back(word);
    }
    return words;
}

std::string enablement(const std::string& unit) {
    std::ifstream in(stateFolder / (unit + ".enablement"));
    std::string word;
    in >> word;
    return word;
}

void setEnablement(const std::string& unit, const std::string& word) {
    std::ofstream(stateFolder / (unit + ".enablement"), std::ios::trunc) << word << "\n";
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
[[noreturn]] void supervise(const std::string& unit, bool ignoreTerm,
                            std::vector<std::string> words) {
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
        if (!words.empty()) {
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
    const bool hasFile = fs::exists(unitFile(unit));
    const bool masked = enablement(unit) == "masked";
    for (const auto& property : properties) {
        if (property == "LoadState") {
            std::printf("LoadState=%s\n", masked ? "masked" : known ? "loaded" : "not-found");
        } else if (property == "UnitFileState") {
            const std::string word = enablement(unit);
            std::printf("UnitFileState=%s\n", !word.empty() ? word.c_str()
                                              : hasFile     ? "disabled"
                                              : known       ? "static"
                                                            : "");
        } else if (property == "FragmentPath") {
            std::printf("FragmentPath=%s\n", hasFile && !masked ? unitFile(unit).c_str() : "");
        } else if (property == "ExecStart") {
            const std::vector<std::string> words = commandWords(execStartLine(unit));
            if (words.empty() || masked) {
                std::printf("ExecStart=\n");
            } else {
                std::string argv;
                for (const std::string& word : words) {
                    argv += (argv.empty() ? "" : " ") + word;
                }
                std::printf(
                    "ExecStart={ path=%s ; argv[]=%s ; ignore_errors=no ; start_time=[n/a] ; "
                    "stop_time=[n/a] ; pid=0 ; code=(null) ; status=0/0 }\n",
                    words.front().c_str(), argv.c_str());
            }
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
    if (enablement(unit) == "masked") {
        return fail(1, "Failed to start " + unit + ": Unit " + unit + " is masked.");
    }
    std::vector<std::string> words;
    if (const std::string program = get("exec"); !program.empty()) {
        std::stringstream split(program);
        for (std::string word; split >> word;) {
            words.push_back(word);
        }
    } else {
        words = commandWords(execStartLine(unit));
    }
    UnitLock lock(unit);
    UnitState state = readState(unit);
    if (state.active == "active" || state.active == "activating" ||
        state.active == "deactivating") {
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
        supervise(unit, get("ignore-term") == "1", words);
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

// Stops the unit and, once its main process has ended, starts it again: in a detached child,
// so that the call returns at once as with --no-block. The child gives up after 10 s, or when
// the unit's state file has gone (the test is over or has reset the manager).
int restart(const std::string& unit, const std::map<std::string, std::string>& config) {
    const long before = readState(unit).mainPid;
    if (const int status = stop(unit, config); status != 0) {
        return status;
    }
    std::fflush(nullptr);
    const pid_t waiter = ::fork();
    if (waiter < 0) {
        return fail(1, "Failed to restart " + unit + ": fork failed.");
    }
    if (waiter > 0) {
        return 0;
    }
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) {
        ::dup2(null, fd);
    }
    for (int tick = 0; tick < 1000; ++tick) {
        // A state folder or file taken away is a manager that was reset: nothing to restart.
        if (!fs::exists(stateFolder / (unit + ".state"))) {
            std::_Exit(0);
        }
        const bool oldGone =
            before <= 0 || (::kill(static_cast<pid_t>(before), 0) != 0 && errno == ESRCH);
        if (oldGone && readState(unit).active == "inactive") {
            // The start reads the unit as it is now, as the manager's start job would.
            std::_Exit(start(unit, readKeys(stateFolder / (unit + ".conf"))));
        }
        ::usleep(10'000);
    }
    std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    // Other mistakes end with status 1, as systemctl's own do.
    const dorediz::platform::CommandLine commandLine(
        "fake-systemctl",
        "usage: systemctl --user show|start|stop|restart|enable|disable|mask|unmask [--no-block]\n"
        "                        [--now]\n"
        "                        [--property=NAME,...] UNIT\n"
        "       systemctl --user daemon-reload\n"
        "       systemctl --user show [--property=NAME,...]\n"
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
    bool now = false;
    std::vector<std::string> properties;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--user") {
            user = true;
        } else if (argument == "--no-block") {
        } else if (argument == "--now") {
            now = true;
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
    if (words.size() == 1 && words[0] == "show") {
        // The manager's own properties: asked to learn whether a manager answers.
        std::printf("Version=252 (fake)\n");
        return 0;
    }
    if (words.size() == 1 && words[0] == "daemon-reload") {
        // Unit files are read afresh on every call, so there is nothing to reload.
        return 0;
    }
    if (words.size() != 2) {
        return fail(1, "fake systemctl: expected a verb and one unit");
    }
    const std::string& verb = words[0];
    const std::string& unit = words[1];
    const fs::path conf = stateFolder / (unit + ".conf");
    const bool known = fs::exists(conf) || fs::exists(unitFile(unit));
    const auto config = readKeys(conf);
    if (const auto it = config.find("hang"); it != config.end() && it->second == verb) {
        hangForever();
    }
    if (const auto it = config.find(verb + "-exit");
        it != config.end() && verb != "start" && verb != "stop") {
        const auto message = config.find(verb + "-message");
        return fail(std::atoi(it->second.c_str()), message == config.end() ? "" : message->second);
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
    if (verb == "restart") {
        return known ? restart(unit, config)
                     : fail(5, "Failed to restart " + unit + ": Unit " + unit + " not found.");
    }
    if (verb == "enable") {
        if (enablement(unit) == "masked") {
            return fail(
                1, "Failed to enable unit: Unit file " + unitFile(unit).string() + " is masked.");
        }
        if (!fs::exists(unitFile(unit))) {
            return fail(1, "Failed to enable unit: Unit file " + unit + " does not exist.");
        }
        setEnablement(unit, "enabled");
        return 0;
    }
    if (verb == "disable") {
        if (enablement(unit) != "masked") {
            setEnablement(unit, "disabled");
        }
        return now && known ? stop(unit, config) : 0;
    }
    if (verb == "mask") {
        setEnablement(unit, "masked");
        return 0;
    }
    if (verb == "unmask") {
        setEnablement(unit, "disabled");
        return 0;
    }
    return fail(1, "fake systemctl: unknown verb " + verb);
}
