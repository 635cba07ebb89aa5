#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace dorediz::platform {

// Runs one program from an argument vector (never a shell) in a process group of its own, with
// standard input from /dev/null, and waits for it up to a wall-clock limit: a real process,
// not a logic timer. Past the limit the whole group is killed, so helpers it started go too.
// Blocking: call it off the main thread.
class ChildProcess {
  public:
    struct Options {
        std::chrono::milliseconds timeLimit{30'000};
        // Standard output is kept up to this many bytes; more marks the run `overflowed` and
        // kills the program (an answer that large is no answer).
        std::size_t maxOutputBytes = 64u << 20;
        // Standard error goes to /dev/null unless it is wanted, then up to 64 KiB of it.
        bool captureErrors = false;
        std::filesystem::path workingFolder;
        // Extra "NAME=value" entries added to this process's environment.
        std::vector<std::string> environment;
        // An open file the program gets as descriptor 3 ("/dev/fd/3"), the only one it gets
        // beside the standard three; none when negative.
        int inheritedFile = -1;
    };

    struct Result {
        bool started = false;
        bool timedOut = false;
        bool overflowed = false;
        int exitCode = -1;    // the exit status when it exited
        int signal = 0;       // the signal that ended it, when one did
        std::string output;   // standard output
        std::string errors;   // standard error, when captured
        std::string failure;  // why it could not be started

        bool exitedCleanly() const { return started && !timedOut && !overflowed && signal == 0 && exitCode == 0; }
    };

    static Result run(const std::vector<std::string>& argv, const Options& options);
    static Result run(const std::vector<std::string>& argv) { return run(argv, Options{}); }
};

}  // namespace dorediz::platform
