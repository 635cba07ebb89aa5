#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace dorediz::platform {

// Owns threads whose work may outlive the code that started it (a load a caller stopped
// waiting for, a queue destroyed from its own work): each is joined at the next start once it
// has ended, and every one still running is joined when the owner is destroyed.
//
// An owner for the rest of the process (shared(), forTheProcess()) is never destroyed: at
// exit, where a static made at the same moment would be destroyed, it waits up to exitLimit
// for its threads. Work still running then may never end (a read from a stalled share or a
// FIFO), so the process ends there with exit's status, and no static made before the owner,
// which that work may still read, is destroyed. Statics the work reads are made before it.
class ExitJoinedThreads {
  public:
    static constexpr std::chrono::milliseconds exitLimit{2000};

    // The process's owner, for work that reads no static made after its first use.
    static ExitJoinedThreads& shared();
    // A new owner for the rest of the process, waited for at exit from this point on.
    static ExitJoinedThreads& forTheProcess();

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
    // The exit handler of an owner for the process.
    static void atExit(int status, void* owner);

    std::mutex mutex_;
    std::condition_variable changed_;  // a started thread's work ended
    std::vector<Entry> entries_;
};

}  // namespace dorediz::platform
