#include "platform/runtime/BlockingPool.h"

#include <algorithm>

namespace dorediz::platform {

std::size_t BlockingPool::defaultThreads() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 2, 8);
}

BlockingPool& BlockingPool::shared() {
    static BlockingPool pool;
    return pool;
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
