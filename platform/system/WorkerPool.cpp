#include "platform/system/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

namespace dorediz::platform {

namespace {

// Set while a thread runs a task, so that a nested parallelFor() runs inline.
thread_local bool insideTask = false;

}  // namespace

// Jobs come in bursts (one per layer of a model, or per kernel of a frame), so a worker
// that has finished one spins for a moment before it sleeps, and the caller spins for the
// workers before it blocks: waking a sleeping thread costs more than most tasks take.
// Short: on a machine with more runnable threads than cores a spinning worker takes time
// from the ones doing the work (yielding would be worse still: it queues behind them all).
constexpr std::chrono::microseconds spinLimit{20};

bool spinUntil(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + spinLimit;
    for (unsigned round = 0;; ++round) {
        if (condition()) {
            return true;
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if ((round & 63) == 63 && std::chrono::steady_clock::now() >= end) {
            return condition();
        }
    }
}

struct WorkerPool::Impl {
    std::vector<std::thread> threads;

    std::mutex jobMutex;  // one job at a time

    // Changes of generation and stopping happen under the mutex, so a worker that checks
    // them under it before sleeping never misses a wake-up; spinning reads them without.
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    std::atomic<std::uint64_t> generation{0};
    std::atomic<bool> stopping{false};
    std::atomic<std::size_t> busyWorkers{0};

    // The current job; valid while busyWorkers > 0 or the caller runs tasks.
    const std::function<void(std::size_t)>* task = nullptr;
    std::size_t count = 0;
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureMutex;

    void runTasks() {
        insideTask = true;
        for (;;) {
            std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count) {
                break;
            }
            try {
                (*task)(i);
            } catch (...) {
                std::lock_guard lock(failureMutex);
                if (!failure) {
                    failure = std::current_exception();
                }
            }
        }
        insideTask = false;
    }

    void workerLoop() {
        std::uint64_t seen = 0;
        for (;;) {
            const auto arrived = [&] {
                return stopping.load(std::memory_order_acquire) ||
                       generation.load(std::memory_order_acquire) != seen;
            };
            if (!spinUntil(arrived)) {
                std::unique_lock lock(mutex);
                wake.wait(lock, arrived);
            }
            if (stopping.load(std::memory_order_acquire)) {
                return;
            }
            seen = generation.load(std::memory_order_acquire);
            runTasks();
            if (busyWorkers.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                std::lock_guard lock(mutex);
                done.notify_one();
            }
        }
    }
};

WorkerPool::WorkerPool(std::size_t threadCount) : impl_(std::make_unique<Impl>()) {
    if (threadCount == 0) {
        threadCount = std::max(1u, std::thread::hardware_concurrency());
    }
    impl_->threads.reserve(threadCount - 1);
    for (std::size_t i = 1; i < threadCount; ++i) {
        impl_->threads.emplace_back([impl = impl_.get()] { impl->workerLoop(); });
        std::string name = "worker-" + std::to_string(i);
        pthread_setname_np(impl_->threads.back().native_handle(), name.c_str());
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping.store(true, std::memory_order_release);
    }
    impl_->wake.notify_all();
    for (auto& thread : impl_->threads) {
        thread.join();
    }
}

std::size_t WorkerPool::threadCount() const {
    return impl_->threads.size() + 1;
}

void WorkerPool::parallelFor(std::size_t count, const std::function<void(std::size_t)>& task) {
    if (count == 0) {
        return;
    }
    if (insideTask || impl_->threads.empty() || count == 1) {
        for (std::size_t i = 0; i < count; ++i) {
            task(i);
        }
        return;
    }
    std::lock_guard job(impl_->jobMutex);
    {
        std::lock_guard lock(impl_->mutex);
        impl_->task = &task;
        impl_->count = count;
        impl_->next.store(0, std::memory_order_relaxed);
        impl_->failure = nullptr;
        impl_->busyWorkers.store(impl_->threads.size(), std::memory_order_relaxed);
        impl_->generation.fetch_add(1, std::memory_order_release);
    }
    impl_->wake.notify_all();
    impl_->runTasks();
    const auto finished = [&] { return impl_->busyWorkers.load(std::memory_order_acquire) == 0; };
    std::exception_ptr failure;
    if (!spinUntil(finished)) {
        std::unique_lock lock(impl_->mutex);
        impl_->done.wait(lock, finished);
    }
    {
        std::lock_guard lock(impl_->mutex);
        impl_->task = nullptr;
        failure = impl_->failure;
        impl_->failure = nullptr;
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

WorkerPool& WorkerPool::shared() {
    static WorkerPool pool([] {
        if (const char* text = std::getenv("DOREDIZ_WORKER_THREADS")) {
            char* end = nullptr;
            long value = std::strtol(text, &end, 10);
            if (end != text && *end == '\0' && value >= 1 && value <= 256) {
                return static_cast<std::size_t>(value);
            }
        }
        return std::min<std::size_t>(8, std::max(1u, std::thread::hardware_concurrency()));
    }());
    return pool;
}

}  // namespace dorediz::platform
