#pragma once

// A private D-Bus bus: a dbus-daemon of its own, ended with its owner. Tests that play a system
// service (logind, the camera portal) use one so that what they send reaches only their own
// listeners, never another test program sharing the session bus.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace dorediz::platform::testing {

class PrivateBus {
  public:
    PrivateBus() {
        int pipes[2];
        if (::pipe2(pipes, O_CLOEXEC) != 0) {
            return;
        }
        daemon_ = ::fork();
        if (daemon_ == 0) {
            ::close(pipes[0]);
            ::fcntl(pipes[1], F_SETFD, 0);
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, STDERR_FILENO);
            const std::string fd = "--print-address=" + std::to_string(pipes[1]);
            ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", fd.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipes[1]);
        char buffer[512];
        ssize_t got;
        while ((got = ::read(pipes[0], buffer, sizeof buffer)) > 0) {
            address_.append(buffer, static_cast<std::size_t>(got));
            if (address_.find('\n') != std::string::npos) {
                break;
            }
        }
        ::close(pipes[0]);
        while (!address_.empty() && address_.back() == '\n') {
            address_.pop_back();
        }
    }
    ~PrivateBus() {
        if (daemon_ > 0) {
            ::kill(daemon_, SIGTERM);
            ::waitpid(daemon_, nullptr, 0);
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when no daemon could be started.
    const std::string& address() const { return address_; }

  private:
    pid_t daemon_ = -1;
    std::string address_;
};

}  // namespace dorediz::platform::testing
