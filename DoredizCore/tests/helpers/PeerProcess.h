/*
 * Runs a program as a child whose standard input and output are two pipes, and exchanges
 * newline-ended text with it. The child's end is learned only in wait(), which polls waitpid and
 * keeps the status; running(), kill() and the destructor all go by that kept status. readLine()
 * collects raw bytes in a buffer that outlives the call, so output that arrives in one burst can
 * be taken line by line.
 */
#pragma once

// A child process for multi-process tests: arguments in, lines through pipes, every wait
// bounded. The destructor kills and reaps a child that is still running.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace dorediz::core::testing {

class PeerProcess {
  public:
    explicit PeerProcess(std::vector<std::string> arguments) {
        int toChild[2];
        int fromChild[2];
        // Close-on-exec keeps the four pipe descriptors out of the new program. The copies dup2
        // makes on standard input and output do not carry the flag, so they stay open.
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
            std::abort();
        }
        pid_ = ::fork();
        if (pid_ < 0) {
            std::abort();
        }
        if (pid_ == 0) {
            ::dup2(toChild[0], STDIN_FILENO);
            ::dup2(fromChild[1], STDOUT_FILENO);
            std::vector<char*> argv;
            for (auto& argument : arguments) {
                argv.push_back(argument.data());
            }
            // execv takes a null-ended array and uses the first argument as the path, with no PATH
            // search. It returns only on failure; the child then leaves with 127, and _exit skips
            // the exit handlers copied from the parent.
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        input_ = toChild[1];
        output_ = fromChild[0];
    }

    ~PeerProcess() {
        // This also holds for a child that has exited but was not collected. Its pid stays
        // reserved until waitpid takes it, so the signal cannot reach another process.
        if (running()) {
            kill(SIGKILL);
            (void)wait(std::chrono::seconds(10));
        }
        ::close(input_);
        ::close(output_);
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Stays true until wait() has collected the status, even when the child has already exited.
    bool running() const { return !status_; }

    void writeLine(const std::string& line) {
        const std::string text = line + "\n";
        (void)!::write(input_, text.data(), text.size());
    }

    // The next line the child prints, or nothing when it prints none within `timeout`.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout) {
        // One deadline covers the whole call, so a line that arrives in pieces does not extend the
        // wait.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Buffered text is looked at before the clock, so a zero timeout still yields a line
            // already received. With "a\nb" buffered, this returns "a" and keeps "b" for the next
            // call.
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return std::nullopt;
            }
            pollfd descriptor{output_, POLLIN, 0};
            // A timeout or an interrupted poll goes round again, and the deadline check above
            // decides whether to give up.
            if (::poll(&descriptor, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            char chunk[4096];
            const ssize_t count = ::read(output_, chunk, sizeof chunk);
            if (count <= 0) {
                return std::nullopt;  // the child closed its output
            }
            buffer_.append(chunk, static_cast<std::size_t>(count));
        }
    }

    void kill(int signal) {
        // Once the child is collected, the system may give its pid to another process, so no
        // signal is sent then.
        if (running()) {
            ::kill(pid_, signal);
        }
    }

    // The exit status (as waitpid reports it), or nothing when the child still runs.
    std::optional<int> wait(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // waitpid can hand out the status only once, so it is kept and later calls return it at
        // once. A zero timeout still checks one time.
        while (!status_) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                status_ = status;
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return status_;
    }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string buffer_;
    std::optional<int> status_;
};

}  // namespace dorediz::core::testing
