/*
 * Starts the server program as a child process, learns its address from the first line it prints,
 * and reaps it at the end. The child's output runs through a pipe: the constructor reads up to the
 * line feed, then a thread takes over.
 */
#include "DoredizAgent/tests/OracleServerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace dorediz::agent::testing {

OracleServerProcess::OracleServerProcess(const std::string& program, int delayMs) {
    const std::string delay = std::to_string(delayMs);
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for the oracle");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("cannot fork the oracle");
    if (pid_ == 0) {
        dup2(pipeEnds[1], STDOUT_FILENO);
        const char* argv[] = {program.c_str(), "--oracle", "--delay-ms", delay.c_str(), nullptr};
        execv(program.c_str(), const_cast<char* const*>(argv));
        _exit(127);
    }
    // With the parent's copy of the write end closed, a child that exits early shows up as end of
    // file.
    close(pipeEnds[1]);
    output_ = pipeEnds[0];
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (url_.empty() || url_.back() != '\n') {
        pollfd p{output_, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        char c = 0;
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0 ||
            read(output_, &c, 1) != 1) {
            kill();
            close(output_);
            throw std::runtime_error("the oracle named no address");
        }
        url_ += c;
    }
    url_.pop_back();
    // Keeps the pipe from filling up, which would block the child's writes.
    drain_ = std::thread([fd = output_] {
        char buffer[4096];
        while (read(fd, buffer, sizeof buffer) > 0) {
        }
    });
}

void OracleServerProcess::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

OracleServerProcess::~OracleServerProcess() {
    // Killing comes first: it closes the child's end of the pipe, which ends the thread's read so
    // that join returns.
    kill();
    if (drain_.joinable()) drain_.join();
    if (output_ >= 0) close(output_);
}

}  // namespace dorediz::agent::testing
