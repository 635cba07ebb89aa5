#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>

namespace dorediz::agent {

// Makes a decision and the writes it leads to one step against every other writer of the same
// workspace, in this process or another: an exclusive flock on the root folder itself (so
// nothing is added to the workspace), waited for, let go when the holder ends (or dies). The
// thread that holds it may take it again; the inner holds share the outer one. Never held
// across a co_await.
class WorkspaceLock {
  public:
    // Holders keep it for one decision and its writes, well under a second; one stopped or
    // stuck on a stalled disk must not hold every other writer (the app's window among them)
    // for ever.
    static constexpr std::chrono::milliseconds patience{10000};

    // Creates the root when it is missing; throws std::filesystem::filesystem_error when the
    // root cannot be opened or locked, or (device_or_resource_busy) when another holder keeps
    // it past `wait`.
    explicit WorkspaceLock(const std::filesystem::path& root, std::chrono::milliseconds wait = patience);
    ~WorkspaceLock();
    WorkspaceLock(const WorkspaceLock&) = delete;
    WorkspaceLock& operator=(const WorkspaceLock&) = delete;

  private:
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

}  // namespace dorediz::agent
