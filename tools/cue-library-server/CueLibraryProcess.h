#pragma once

// Runs the stand-in cue library as a process of its own, for tests: start it on a state file,
// read its port, stop it, kill it hard and start it again on the same state.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>


namespace dorediz::tools {

class CueLibraryProcess {
  public:
    // `executable` is the cue-library-server binary; the state and port files go in `folder`.
    CueLibraryProcess(std::filesystem::path executable, std::filesystem::path folder,
                      std::vector<std::string> extraArguments = {})
        : executable_(std::move(executable)),
          folder_(std::move(folder)),
          extra_(std::move(extraArguments)) {}
    ~CueLibraryProcess() { stop(); }
    CueLibraryProcess(const CueLibraryProcess&) = delete;
    CueLibraryProcess& operator=(const CueLibraryProcess&) = delete;

    std::filesystem::path stateFile() const { return folder_ / "library.json"; }
    int port() const { return port_; }
    std::string url(const std::string& path = "") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    bool running() const { return pid_ > 0; }

    // Starts the server and waits (real time, at most 10 s) for its port; false when it
    // exits or never tells it.
    bool start() {
        const auto portFile = folder_ / "port";
        std::error_code ignored;
        std::filesystem::remove(portFile, ignored);
        std::vector<std::string> args{executable_.string(), "--state", stateFile().string(),
                                      "--port-file", portFile.string()};
        args.insert(args.end(), extra_.begin(), extra_.end());
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        // Its request log would mix into the test's output; CUE_LIBRARY_LOG=1 lets it through.
        const bool quiet = !std::getenv("CUE_LIBRARY_LOG");
        pid_ = fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls from here: the test process has threads. A test
            // that dies takes its library with it.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (quiet) {
                const int null = open("/dev/null", O_WRONLY);
                if (null >= 0) {
                    dup2(null, 1);
                }
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (pid_ < 0) {
            pid_ = 0;
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(portFile);
            if (in >> port_ && port_ > 0) {
                return true;
            }
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Ends it with SIGTERM and waits for it.
    void stop() { end(SIGTERM); }
    // Ends it with SIGKILL: no chance to write anything more.
    void kill() { end(SIGKILL); }

  private:
    void end(int signal) {
        if (pid_ <= 0) {
            return;
        }
        ::kill(pid_, signal);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = 0;
        port_ = 0;
    }

    std::filesystem::path executable_;
    std::filesystem::path folder_;
    std::vector<std::string> extra_;
    pid_t pid_ = 0;
    int port_ = 0;
};

}  // namespace dorediz::tools
