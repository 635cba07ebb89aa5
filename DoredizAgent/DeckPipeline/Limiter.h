#pragma once

#include <coroutine>
#include <cstddef>
#include <deque>

namespace dorediz::agent {

// A counting semaphore for main-thread tasks: acquire() waits in line (first come, first
// served) while every permit is out; release() hands a permit straight to the first waiter.
// Main thread only. Waiters keep their place when their task is cancelled, so the owner must
// outlive every waiter (the deck pipeline waits for all its children).
class Limiter {
  public:
    explicit Limiter(std::size_t count) : free_(count) {}
    Limiter(const Limiter&) = delete;
    Limiter& operator=(const Limiter&) = delete;

    struct Acquire {
        Limiter* limiter;
        bool await_ready() const noexcept {
            if (limiter->free_ > 0) {
                --limiter->free_;
                return true;
            }
            return false;
        }
        void await_suspend(std::coroutine_handle<> h) const { limiter->waiting_.push_back(h); }
        void await_resume() const noexcept {}
    };
    // `co_await limiter.acquire();` returns holding a permit.
    Acquire acquire() { return Acquire{this}; }
    // Resumes the first waiter (inside this call), or raises the free count.
    void release();

    std::size_t free() const { return free_; }
    std::size_t waiting() const { return waiting_.size(); }

  private:
    std::size_t free_;
    std::deque<std::coroutine_handle<>> waiting_;
};

}  // namespace dorediz::agent
