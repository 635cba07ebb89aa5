#pragma once

#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/runtime/CancelToken.h"
#include "platform/runtime/MainThread.h"
#include "platform/runtime/Task.h"

namespace dorediz::platform {

namespace detail {
template <typename R>
struct PoolResult;
}

// Threads for blocking work (file reads, decoding, hashing big files) whose results return
// to the main thread. The owner joins every thread in the destructor; jobs still queued then
// are dropped and their awaiting tasks get CancelledError.
class BlockingPool {
  public:
    explicit BlockingPool(std::size_t threads = defaultThreads());
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // The process-wide pool, joined at exit.
    static BlockingPool& shared();
    static std::size_t defaultThreads();

    // `co_await pool.run(fn)`: fn runs on a worker; the coroutine resumes on the main thread
    // with its result or exception. A token cancelled before the job starts skips it.
    template <typename F, typename R = std::invoke_result_t<F>>
    Task<R> run(F fn, CancelToken token = {});
    // As run(), for a job that owns all it touches (nothing of the caller's by reference):
    // cancelling `token` also ends the wait at once, from the event loop, with CancelledError,
    // while the job runs on and its result is dropped. An owner that cancels as it goes leaves
    // no task waiting on a job that is still running.
    template <typename F, typename R = std::invoke_result_t<F>>
    Task<R> runOwned(F fn, CancelToken token);

  private:
    struct Job {
        std::function<void()> work;
        std::function<void()> drop;
    };
    template <typename F, typename R>
    static Job makeJob(std::shared_ptr<F> fn, CancelToken token, std::function<void()> done,
                       detail::PoolResult<R>* out);
    void submit(Job job);
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

namespace detail {

template <typename R>
struct PoolResult {
    std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
    std::exception_ptr error;
};

template <typename R>
struct PoolAwaiter {
    std::function<void(std::function<void()> done, PoolResult<R>* out)> start;
    PoolResult<R> result;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        start([h] { MainThread::post([h] { h.resume(); }); }, &result);
    }
    R await_resume() {
        if (result.error) {
            std::rethrow_exception(result.error);
        }
        if constexpr (!std::is_void_v<R>) {
            return std::move(*result.value);
        }
    }
};

// The wait of runOwned: the job and the waiting task share it, so either may end first. The
// first of "finished" and "cancelled" to reach the main thread resumes the task.
template <typename R>
struct OwnedWait {
    PoolResult<R> result;  // written by the job before it says it finished
    std::coroutine_handle<> waiter;
    bool cancelled = false;
    CancelRegistration registration;

    void wake(bool byCancel) {
        if (!waiter) {
            return;
        }
        cancelled = byCancel;
        registration.reset();
        std::exchange(waiter, nullptr).resume();
    }
};

template <typename R>
struct OwnedAwaiter {
    std::shared_ptr<OwnedWait<R>> wait;
    std::function<void(std::function<void()> done)> start;
    CancelToken token;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        wait->waiter = h;
        start([wait = wait] { MainThread::post([wait] { wait->wake(false); }); });
        wait->registration = token.onCancel([weak = std::weak_ptr(wait)] {
            MainThread::post([weak] {
                if (auto w = weak.lock()) {
                    w->wake(true);
                }
            });
        });
    }
    R await_resume() {
        if (wait->cancelled) {
            throw CancelledError();
        }
        if (wait->result.error) {
            std::rethrow_exception(wait->result.error);
        }
        if constexpr (!std::is_void_v<R>) {
            return std::move(*wait->result.value);
        }
    }
};

}  // namespace detail

template <typename F, typename R>
BlockingPool::Job BlockingPool::makeJob(std::shared_ptr<F> fn, CancelToken token, std::function<void()> done,
                                        detail::PoolResult<R>* out) {
    Job job;
    job.work = [fn, token, done, out] {
        try {
            token.throwIfCancelled();
            if constexpr (std::is_void_v<R>) {
                (*fn)();
                out->value = true;
            } else {
                out->value.emplace((*fn)());
            }
        } catch (...) {
            out->error = std::current_exception();
        }
        done();
    };
    job.drop = [done, out] {
        out->error = std::make_exception_ptr(CancelledError());
        done();
    };
    return job;
}

template <typename F, typename R>
Task<R> BlockingPool::run(F fn, CancelToken token) {
    token.throwIfCancelled();
    detail::PoolAwaiter<R> awaiter;
    // Shared so that move-only callables fit into the copyable job.
    auto shared = std::make_shared<F>(std::move(fn));
    awaiter.start = [this, shared, token](std::function<void()> done, detail::PoolResult<R>* out) {
        submit(makeJob<F, R>(shared, token, std::move(done), out));
    };
    co_return co_await awaiter;
}

template <typename F, typename R>
Task<R> BlockingPool::runOwned(F fn, CancelToken token) {
    token.throwIfCancelled();
    auto shared = std::make_shared<F>(std::move(fn));
    auto wait = std::make_shared<detail::OwnedWait<R>>();
    // The job keeps the wait alive through `done`, so its result has somewhere to go after
    // the task has left.
    detail::OwnedAwaiter<R> awaiter{
        wait,
        [this, shared, token, result = &wait->result](std::function<void()> done) {
            submit(makeJob<F, R>(shared, token, std::move(done), result));
        },
        token};
    co_return co_await awaiter;
}

}  // namespace dorediz::platform
