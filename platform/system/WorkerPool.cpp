#include "platform/system/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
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

// Jobs come in bursts (one per layer of a model, or per kernel of a frame), so a worker
// that has finished one spins for a moment before it sleeps, and the caller spins for the
// last tasks before it blocks: waking a sleeping thread costs more than most tasks take (on
// a virtual machine the caller's wake-up call alone takes about 10 µs, and the thread runs
// tens of microseconds later). Short: on a machine with more runnable threads than cores a
// spinning worker takes time from the ones doing the work.
constexpr std::chrono::microseconds spinLimit{20};
// Inside a session (one prediction) the gaps between jobs are the caller's own serial steps,
// so workers keep spinning through them, up to this long without a job.
constexpr std::chrono::microseconds sessionSpinLimit{1000};
// A spinning thread that finds this much time passed between two looks at the clock was
// descheduled: the machine is oversubscribed, and spinning on would take time from others.
constexpr std::chrono::microseconds preemptedGap{200};

inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Spins until condition() holds or limit() has passed since the start, or the thread was
// descheduled while spinning. Returns the condition's last value.
template <class Condition, class Limit>
bool spinUntil(Condition condition, Limit limit) {
    const auto start = std::chrono::steady_clock::now();
    auto last = start;
    for (unsigned round = 0;; ++round) {
        if (condition()) {
            return true;
        }
        pause();
        if ((round & 63) == 63) {
            const auto now = std::chrono::steady_clock::now();
            if (now - start >= limit() || now - last >= preemptedGap) {
                return condition();
            }
            last = now;
        }
    }
}

// The claim word: the job's generation and one bit per task not yet claimed, so that one load
// tells a worker whether the job it saw is still open and one exchange claims a task. A job
// of more tasks runs them in groups, one group per bit.
constexpr unsigned maskBits = 40;
constexpr std::uint64_t availableMask = (std::uint64_t{1} << maskBits) - 1;
constexpr std::size_t maxTasks = maskBits;
constexpr std::uint64_t generationLimit = std::uint64_t{1} << (64 - maskBits);

constexpr std::uint64_t generationOf(std::uint64_t word) {
    return word >> maskBits;
}

// The tasks thread `self` of `threads` takes first: the same share of every job, so a thread
// works on the part of the data it wrote in the job before and finds it in its own cache.
// The calling thread (0) always owns task 0.
constexpr std::uint64_t ownedTasks(std::size_t self, std::size_t threads, std::size_t count) {
    const std::size_t first = (self * count + threads - 1) / threads;
    const std::size_t last = ((self + 1) * count + threads - 1) / threads;
    const auto below = [](std::size_t n) {
        return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
    };
    return below(last) & ~below(first);
}

}  // namespace

// Tasks are claimed one at a time from the claim word, by the caller and by whichever workers
// are awake; the caller waits only for tasks that were claimed, never for a worker to turn up.
// A worker that wakes after the job's tasks are all taken (on a busy machine it may come
// late) finds nothing to claim and goes back to waiting, so a slow wake-up costs the caller
// nothing beyond doing that share itself.
struct WorkerPool::Impl {
    std::vector<std::thread> threads;

    std::mutex jobMutex;  // one job at a time

    // Sleeping (of workers and of the caller) happens under `mutex`, after counting oneself
    // in `sleepers` or setting `callerSleeping`. The other side reads those after its own
    // store with sequentially consistent operations, so either it sees the sleeper and wakes
    // it, or the sleeper sees the store before it sleeps.
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    std::atomic<std::uint64_t> claim{0};
    std::atomic<bool> stopping{false};
    std::atomic<std::size_t> sleepers{0};
    std::atomic<bool> callerSleeping{false};
    // Sessions open now, and sessions ever opened: a new one wakes every sleeping worker.
    std::atomic<std::size_t> sessions{0};
    std::atomic<std::uint64_t> sessionEpoch{0};

    // The current job. A thread reads `task` only after claiming one of its tasks, and the
    // job cannot end (nor the next one replace it) before that task is counted complete.
    const std::function<void(std::size_t)>* task = nullptr;
    std::atomic<std::size_t> count{0};
    std::atomic<std::size_t> completed{0};
    std::exception_ptr failure;
    std::mutex failureMutex;

    // Claims and runs tasks of the job of `generation` until none are left: first the ones
    // thread `self` owns, then whichever remain, from the end (another thread's last ones).
    void runTasks(std::uint64_t generation, std::size_t self) {
        insideTask = true;
        std::uint64_t word = claim.load(std::memory_order_acquire);
        std::uint64_t owned = 0;
        std::uint64_t ownedGeneration = ~std::uint64_t{0};
        for (;;) {
            const std::uint64_t available = word & availableMask;
            if (generationOf(word) != generation || available == 0) {
                break;
            }
            if (ownedGeneration != generation) {
                // A stale count only changes which task is tried first.
                owned = ownedTasks(self, threads.size() + 1, count.load(std::memory_order_relaxed));
                ownedGeneration = generation;
            }
            const std::uint64_t mine = available & owned;
            const unsigned index = mine != 0 ? static_cast<unsigned>(__builtin_ctzll(mine))
                                             : 63u - static_cast<unsigned>(__builtin_clzll(available));
            if (!claim.compare_exchange_weak(word, word & ~(std::uint64_t{1} << index),
                                             std::memory_order_acq_rel,
                                             std::memory_order_acquire)) {
                continue;
            }
            // The job cannot end before this task is counted, so its count and task are current.
            const std::size_t total = count.load(std::memory_order_relaxed);
            try {
                (*task)(index);
            } catch (...) {
                std::lock_guard lock(failureMutex);
                if (!failure) {
                    failure = std::current_exception();
                }
            }
            if (completed.fetch_add(1, std::memory_order_seq_cst) + 1 == total &&
                callerSleeping.load(std::memory_order_seq_cst)) {
                std::lock_guard lock(mutex);
                done.notify_one();
            }
            word = claim.load(std::memory_order_acquire);
        }
        insideTask = false;
    }

    std::chrono::microseconds workerSpinLimit() const {
        return sessions.load(std::memory_order_relaxed) > 0 ? sessionSpinLimit : spinLimit;
    }

    void workerLoop(std::size_t self) {
        std::uint64_t seen = 0;
        std::uint64_t seenEpoch = 0;
        for (;;) {
            std::uint64_t generation = 0;
            seenEpoch = sessionEpoch.load(std::memory_order_seq_cst);
            const auto arrived = [&] {
                if (stopping.load(std::memory_order_seq_cst)) {
                    return true;
                }
                generation = generationOf(claim.load(std::memory_order_seq_cst));
                return generation != seen;
            };
            if (!spinUntil(arrived, [&] { return workerSpinLimit(); })) {
                std::unique_lock lock(mutex);
                sleepers.fetch_add(1, std::memory_order_seq_cst);
                wake.wait(lock, [&] {
                    return arrived() || sessionEpoch.load(std::memory_order_seq_cst) != seenEpoch;
                });
                sleepers.fetch_sub(1, std::memory_order_relaxed);
            }
            if (stopping.load(std::memory_order_acquire)) {
                return;
            }
            if (generation != seen) {
                seen = generation;
                runTasks(generation, self);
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
        impl_->threads.emplace_back([impl = impl_.get(), i] { impl->workerLoop(i); });
        std::string name = "worker-" + std::to_string(i);
        pthread_setname_np(impl_->threads.back().native_handle(), name.c_str());
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping.store(true, std::memory_order_seq_cst);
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
    if (count > maxTasks) {
        // Each bit claims a group of consecutive tasks; every task runs even when one throws.
        parallelFor(maxTasks, [&](std::size_t group) {
            std::exception_ptr failure;
            const std::size_t end = count * (group + 1) / maxTasks;
            for (std::size_t i = count * group / maxTasks; i < end; ++i) {
                try {
                    task(i);
                } catch (...) {
                    if (!failure) {
                        failure = std::current_exception();
                    }
                }
            }
            if (failure) {
                std::rethrow_exception(failure);
            }
        });
        return;
    }
    std::lock_guard job(impl_->jobMutex);
    Impl& p = *impl_;
    p.task = &task;
    p.count.store(count, std::memory_order_relaxed);
    p.completed.store(0, std::memory_order_relaxed);
    p.failure = nullptr;
    const std::uint64_t generation =
        (generationOf(p.claim.load(std::memory_order_relaxed)) + 1) % generationLimit;
    p.claim.store((generation << maskBits) | ((std::uint64_t{1} << count) - 1),
                  std::memory_order_seq_cst);
    // Wake only as many sleeping workers as there are tasks beyond the caller's own. Inside a
    // session the awake workers are spinning; the ones that went to sleep stay asleep until
    // the next session (the caller does their share rather than wait for their wake-up).
    const std::size_t sleeping = p.sleepers.load(std::memory_order_seq_cst);
    if (sleeping > 0 && p.sessions.load(std::memory_order_relaxed) == 0) {
        { std::lock_guard lock(p.mutex); }
        const std::size_t wanted = std::min(sleeping, count - 1);
        if (wanted >= p.threads.size()) {
            p.wake.notify_all();
        } else {
            for (std::size_t i = 0; i < wanted; ++i) {
                p.wake.notify_one();
            }
        }
    }
    p.runTasks(generation, 0);
    const auto finished = [&] { return p.completed.load(std::memory_order_seq_cst) == count; };
    if (!spinUntil(finished, [] { return spinLimit; })) {
        std::unique_lock lock(p.mutex);
        p.callerSleeping.store(true, std::memory_order_seq_cst);
        p.done.wait(lock, finished);
        p.callerSleeping.store(false, std::memory_order_relaxed);
    }
    p.task = nullptr;
    std::exception_ptr failure = std::move(p.failure);
    p.failure = nullptr;
    if (failure) {
        std::rethrow_exception(failure);
    }
}

WorkerPool::Session::Session(WorkerPool& pool) : pool_(&pool) {
    Impl& p = *pool_->impl_;
    p.sessions.fetch_add(1, std::memory_order_seq_cst);
    p.sessionEpoch.fetch_add(1, std::memory_order_seq_cst);
    if (p.sleepers.load(std::memory_order_seq_cst) > 0) {
        { std::lock_guard lock(p.mutex); }
        p.wake.notify_all();
    }
}

WorkerPool::Session::~Session() {
    pool_->impl_->sessions.fetch_sub(1, std::memory_order_relaxed);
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
