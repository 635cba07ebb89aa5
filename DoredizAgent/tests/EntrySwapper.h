#pragma once

// A child process that swaps two entries of one folder (renameat2 with RENAME_EXCHANGE) over
// and over until it is killed: a reader that checks a path and then opens it again by that
// path meets the other entry in between. For tests that put a link in a checked entry's place.

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace dorediz::agent::testing {

class EntrySwapper {
  public:
    EntrySwapper(const std::filesystem::path& folder, std::string a, std::string b)
        : folder_(folder), a_(std::move(a)), b_(std::move(b)) {
        at_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (at_ < 0) {
            std::abort();
        }
        struct stat before {};
        ::fstatat(at_, a_.c_str(), &before, AT_SYMLINK_NOFOLLOW);
        first_ = before.st_ino;
        pid_ = ::fork();
        if (pid_ < 0) {
            std::abort();
        }
        if (pid_ == 0) {
            // Nothing but the system call: the parent may hold locks a fork copies taken.
            for (;;) {
                ::renameat2(at_, a_.c_str(), at_, b_.c_str(), RENAME_EXCHANGE);
            }
        }
        // Back once the child is seen swapping, so the reads that follow meet the swaps.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            struct stat now {};
            ::fstatat(at_, a_.c_str(), &now, AT_SYMLINK_NOFOLLOW);
            if (now.st_ino != first_) {
                swapping_ = true;
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                break;
            }
        }
    }
    ~EntrySwapper() { stop(); }
    EntrySwapper(const EntrySwapper&) = delete;
    EntrySwapper& operator=(const EntrySwapper&) = delete;

    // Kills the child and puts the first entry back under its own name.
    void stop() {
        if (pid_ <= 0) {
            return;
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        struct stat now {};
        if (::fstatat(at_, a_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino != first_) {
            ::renameat2(at_, a_.c_str(), at_, b_.c_str(), RENAME_EXCHANGE);
        }
        ::close(at_);
    }

    // Whether the child was seen swapping the two (the file system takes exchanges).
    bool swapping() const { return swapping_; }

  private:
    std::filesystem::path folder_;
    std::string a_;
    std::string b_;
    int at_ = -1;
    pid_t pid_ = -1;
    ino_t first_ = 0;
    bool swapping_ = false;
};

}  // namespace dorediz::agent::testing
