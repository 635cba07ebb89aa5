#include "platform/runtime/BlockingPool.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <optional>

namespace dorediz::platform {

std::size_t BlockingPool::defaultThreads() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 2, 8);
}

BlockingPool& BlockingPool::shared() {
    static std::optional<BlockingPool> pool(std::in_place);
    // Joined as the application object goes at the end of main, not among the exit handlers:
    // a job still running then finishes while the function statics and library state it uses
    // (logs, OpenSSL's thread state) are still there. The pool made anew in the same place
    // (so references to it stay good) takes any later job and is joined at exit.
    static std::atomic<bool> joinedWithApp{false};
    if (!joinedWithApp.load(std::memory_order_acquire) && QCoreApplication::instance() != nullptr &&
        !joinedWithApp.exchange(true)) {
        qAddPostRoutine([] {
            pool.reset();
            pool.emplace();
        });
    }
    return *pool;
}

BlockingPool::BlockingPool(std::size_t threads) {
    threads = std::max<std::size_t>(threads, 1);
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { loop(); });
    }
}

BlockingPool::~BlockingPool() {
    std::deque<Job> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(jobs_);
    }
    wake_.notify_all();
    for (auto& t : threads_) {
        t.join();
    }
    for (auto& job : dropped) {
        job.drop();
    }
}

void BlockingPool::submit(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            jobs_.push_back(std::move(job));
            wake_.notify_one();
            return;
        }
    }
    job.drop();
}

void BlockingPool::loop() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job.work();
    }
}

}  // namespace dorediz::platform
