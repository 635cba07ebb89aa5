#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>

#include "platform/system/Clock.h"

namespace dorediz::core::testing {

// A fresh folder under the test temporary directory, removed afterwards.
class TempFolder {
  public:
    TempFolder() {
        std::random_device random;
        path_ = std::filesystem::path(::testing::TempDir()) /
                ("dorediz-control-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline mode_t modeOf(const std::filesystem::path& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_mode & 07777;
}

// 2026-12-19T13:53:30Z plus `offset`.
inline platform::Clock::WallTime at(std::chrono::nanoseconds offset = {}) {
    return platform::Clock::WallTime{std::chrono::seconds(1797688410)} + offset;
}

// Runs `writer` in a child process (false: it failed) while `reader` runs here until the
// child exits. The reader returns false on a bad observation; the count of reads is returned.
inline int raceWriterProcess(const std::function<bool()>& writer,
                             const std::function<bool()>& reader, bool& allGood) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(writer() ? 0 : 1);
    }
    int reads = 0;
    allGood = true;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (!reader()) {
            allGood = false;
        }
        ++reads;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return reads;
}

}  // namespace dorediz::core::testing
