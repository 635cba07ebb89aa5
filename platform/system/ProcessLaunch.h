#pragma once

// Starting a program the app keeps running beside it (the overlay host, the camera service
// when no service manager runs it) and waiting for one to end. Unlike ChildProcess, the call
// returns as soon as the program runs; its owner watches and reaps it.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace dorediz::platform {

struct LaunchOptions {
    enum class Group {
        own,         // a process group of its own: a terminal's Ctrl-C reaches only the app
        newSession,  // a session of its own: no signal of the app's terminal reaches it
    };
    Group group = Group::own;
    // The program gets SIGTERM when the thread that launched it ends, the app's death
    // included (kill -9 too). Launch from a thread that lives as long as the program's owner.
    bool endWithParent = false;
    // Descriptors above standard error are closed rather than inherited.
    bool closeOtherFiles = true;
    // Standard output and error, appended (a file made 0600 when missing, one over 1 MiB
    // started afresh); /dev/null when empty or when it cannot be opened. Never the app's own:
    // nothing the app starts writes to the terminal it was started from.
    std::filesystem::path output;
};

struct Launched {
    pid_t pid = 0;       // 0 when it could not be started
    std::string error;   // why, in the system's words
};

// Runs argv[0] (a path; never a shell) with `argv`, the app's environment, standard input from
// /dev/null, standard output and error to `options.output`, default signal dispositions and no
// blocked signal. An error when the program cannot be executed. Any thread.
Launched launchProcess(const std::vector<std::string>& argv, const LaunchOptions& options = {});

// The file a program the app starts writes its output to: "logs/NAME.log" in the runtime
// folder, the folder made private when missing; empty when it cannot be made.
std::filesystem::path childLogFile(std::string_view name);

// Opens `file` as LaunchOptions::output says (close-on-exec), /dev/null in its place; -1 only
// when neither opens.
int openChildOutput(const std::filesystem::path& file);

// Waits up to `limit` (real time: a real process) for `pid` to end, without reaping it.
// True when it ended or was already gone.
bool awaitProcessEnd(pid_t pid, std::chrono::milliseconds limit);

}  // namespace dorediz::platform
