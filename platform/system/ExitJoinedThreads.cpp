#include "platform/system/ExitJoinedThreads.h"

#include <algorithm>

namespace dorediz::platform {

ExitJoinedThreads& ExitJoinedThreads::shared() {
    static ExitJoinedThreads threads;
    return threads;
}

ExitJoinedThreads::~ExitJoinedThreads() {
    std::lock_guard lock(mutex_);
    for (Entry& entry : entries_) {
        entry.thread.join();
    }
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
    std::thread thread([work = std::move(work), ended] {
        work();
        ended->store(true);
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
