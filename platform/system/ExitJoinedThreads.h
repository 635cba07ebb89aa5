#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace dorediz::platform {

// Owns threads whose work may outlive the code that started it (a load a caller stopped
// waiting for, a queue destroyed from its own work): each is joined at the next start once it
// has ended, and every one still running is joined when the owner is destroyed. An owner that
// is a static is destroyed at exit, so statics the work reads must be made before it.
class ExitJoinedThreads {
  public:
    // The process's owner, for work that reads no static destroyed at exit.
    static ExitJoinedThreads& shared();

    ExitJoinedThreads() = default;
    ~ExitJoinedThreads();
    ExitJoinedThreads(const ExitJoinedThreads&) = delete;
    ExitJoinedThreads& operator=(const ExitJoinedThreads&) = delete;

    // Runs `work` on a thread of its own. Throws std::system_error when no thread can start.
    void start(std::function<void()> work);
    // Takes a thread that sets `ended` as its last step. May be called from that thread.
    void adopt(std::thread thread, std::shared_ptr<std::atomic<bool>> ended);

  private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    // Joins the entries whose thread has ended; called with the lock held.
    void joinEnded();

    std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace dorediz::platform
