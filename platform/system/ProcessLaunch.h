#pragma once

// Starting a program the app keeps running beside it (the overlay host, the camera service
// when no service manager runs it) and waiting for one to end. Unlike ChildProcess, the call
// returns as soon as the program runs; its owner watches and reaps it.

#include <sys/types.h>

#include <chrono>
#include <string>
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
};

struct Launched {
    pid_t pid = 0;       // 0 when it could not be started
    std::string error;   // why, in the system's words
};

// Runs argv[0] (a path; never a shell) with `argv`, the app's environment, standard input from
// /dev/null, default signal dispositions and no blocked signal. An error when the program
// cannot be executed. Any thread.
Launched launchProcess(const std::vector<std::string>& argv, const LaunchOptions& options = {});

// Waits up to `limit` (real time: a real process) for `pid` to end, without reaping it.
// True when it ended or was already gone.
bool awaitProcessEnd(pid_t pid, std::chrono::milliseconds limit);

}  // namespace dorediz::platform
