#pragma once

#include <sys/types.h>

#include <string>
#include <thread>

namespace dorediz::agent::testing {

// The scripted model server in oracle mode as a process of its own, so that figures of this
// process leave its memory out and tests can end it like a crashed service. Its first output
// line is its address; later lines are read and dropped.
class OracleServerProcess {
  public:
    // Throws when the program cannot be started or names no address within ten seconds.
    // Every answer comes `delayMs` late.
    explicit OracleServerProcess(const std::string& program, int delayMs = 0);
    ~OracleServerProcess();
    OracleServerProcess(const OracleServerProcess&) = delete;
    OracleServerProcess& operator=(const OracleServerProcess&) = delete;

    const std::string& url() const { return url_; }
    // SIGKILL and reap; the address stops answering.
    void kill();

  private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string url_;
    std::thread drain_;
};

}  // namespace dorediz::agent::testing
