#include "platform/system/ExitJoinedThreads.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/system/Log.h"

namespace dorediz::platform {

ExitJoinedThreads& ExitJoinedThreads::shared() {
    static ExitJoinedThreads& threads = forTheProcess();
    return threads;
}

ExitJoinedThreads& ExitJoinedThreads::forTheProcess() {
    // Never destroyed: a thread that outlives the wait at exit still holds it.
    auto* owner = new ExitJoinedThreads;
    // on_exit, unlike atexit, hands the handler exit's status, which the early end keeps.
    ::on_exit(&ExitJoinedThreads::atExit, owner);
    return *owner;
}

ExitJoinedThreads::~ExitJoinedThreads() {
    // Joined outside the lock, which each started thread takes as it ends.
    std::vector<Entry> entries;
    {
        std::lock_guard lock(mutex_);
        entries.swap(entries_);
    }
    for (Entry& entry : entries) {
        entry.thread.join();
    }
}

void ExitJoinedThreads::atExit(int status, void* argument) {
    auto& owner = *static_cast<ExitJoinedThreads*>(argument);
    std::unique_lock lock(owner.mutex_);
    const auto allEnded = [&] {
        return std::all_of(owner.entries_.begin(), owner.entries_.end(),
                           [](const Entry& entry) { return entry.ended->load(); });
    };
    // Real time: the process is ending and no clock of the program is left to trust. Adopted
    // threads do not signal, so the wait also looks again every few milliseconds.
    const auto deadline = std::chrono::steady_clock::now() + exitLimit;
    while (!allEnded() && std::chrono::steady_clock::now() < deadline) {
        owner.changed_.wait_until(
            lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(10)));
    }
    if (allEnded()) {
        std::vector<Entry> entries;
        entries.swap(owner.entries_);
        lock.unlock();
        for (Entry& entry : entries) {
            entry.thread.join();
        }
        return;
    }
    const auto running = std::count_if(owner.entries_.begin(), owner.entries_.end(),
                                       [](const Entry& entry) { return !entry.ended->load(); });
    const Log log("com.revudizer.dorediz", "exit");
    log.error("{} background thread(s) still running {} ms into exit; ending the process now.",
              running, exitLimit.count());
    std::fflush(nullptr);
    ::_exit(status);
}

void ExitJoinedThreads::joinEnded() {
    std::erase_if(entries_, [](Entry& entry) {
        if (!entry.ended->load()) {
            return false;
        }
        entry.thread.join();
        return true;
    });
}

void ExitJoinedThreads::start(std::function<void()> work) {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex_);
    joinEnded();
    std::thread thread([this, work = std::move(work), ended] {
        work();
        {
            std::lock_guard ending(mutex_);
            ended->store(true);
        }
        changed_.notify_all();
    });
    entries_.push_back(Entry{std::move(thread), std::move(ended)});
}

void ExitJoinedThreads::adopt(std::thread thread, std::shared_ptr<std::atomic<bool>> ended) {
    std::lock_guard lock(mutex_);
    // The calling thread's own entry is not ended yet, so it is never joined from itself.
    joinEnded();
    entries_.push_back(Entry{std::move(thread), std::move(ended)});
}

}  // namespace dorediz::platform
