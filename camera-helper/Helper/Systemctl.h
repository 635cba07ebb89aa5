#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace dorediz::camerahelper {

// What one run of the service manager's tool gave.
struct ToolRun {
    // The exit status; 128 + the signal number for a tool killed by a signal; -1 when the tool
    // could not be started or was cut off at its time limit.
    int status = -1;
    // Standard output and standard error as one text, UTF-8 with invalid bytes replaced.
    std::string output;
    bool timedOut = false;
};

// Runs `systemctl` with an argument vector (never through a shell), its standard output and
// standard error into one pipe, standard input from /dev/null. Each run has a hard time limit
// so that a stuck user manager cannot hold the helper past the app's wait; the tool is killed
// when the limit passes.
class Systemctl {
  public:
    static constexpr std::chrono::milliseconds defaultTimeLimit{1500};
    // Output beyond this is read and dropped.
    static constexpr std::size_t maxOutputBytes = 64 * 1024;

    explicit Systemctl(std::filesystem::path executable,
                       std::chrono::milliseconds timeLimit = defaultTimeLimit);

    // The tool to run: DOREDIZ_SYSTEMCTL when set, else "systemctl" from PATH, else
    // /usr/bin/systemctl.
    static std::filesystem::path locate();

    ToolRun run(const std::vector<std::string>& arguments) const {
        return run(arguments, timeLimit_);
    }
    // With a shorter limit (never longer than the configured one).
    ToolRun run(const std::vector<std::string>& arguments, std::chrono::milliseconds limit) const;

    const std::filesystem::path& executable() const { return executable_; }
    std::chrono::milliseconds timeLimit() const { return timeLimit_; }

  private:
    std::filesystem::path executable_;
    std::chrono::milliseconds timeLimit_;
};

// Bytes as UTF-8: each byte that does not begin a well-formed sequence becomes U+FFFD.
std::string repairedUtf8(std::string_view bytes);

}  // namespace dorediz::camerahelper
