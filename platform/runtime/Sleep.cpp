#include "platform/runtime/Sleep.h"

#include "platform/runtime/MainThread.h"

namespace dorediz::platform {

namespace detail {

// Shared by the awaiter, its timer and its cancel callback; touched on the main thread only,
// so the first of "deadline" and "cancelled" to arrive resumes and the other does nothing.
struct WaitState {
    std::coroutine_handle<> handle;
    Clock::TimerId timer = 0;
    CancelRegistration registration;
    bool done = false;
    bool elapsed = false;

    void finish(bool byDeadline, Clock& clock) {
        if (done) {
            return;
        }
        done = true;
        elapsed = byDeadline;
        if (!byDeadline && timer != 0) {
            clock.cancel(timer);
        }
        registration.reset();
        auto h = handle;
        handle = nullptr;
        if (h) {
            h.resume();
        }
    }
};

}  // namespace detail

SleepAwaiter::SleepAwaiter(Clock& clock, Clock::TimePoint deadline, CancelToken token)
    : clock_(clock),
      deadline_(deadline),
      token_(std::move(token)),
      state_(std::make_shared<detail::WaitState>()) {}

bool SleepAwaiter::await_ready() const noexcept {
    if (token_.isCancelled()) {
        state_->done = true;
        state_->elapsed = false;
        return true;
    }
    return false;
}

void SleepAwaiter::await_suspend(std::coroutine_handle<> h) {
    state_->handle = h;
    Clock* clock = &clock_;
    std::weak_ptr<detail::WaitState> weak = state_;
    state_->timer = clock_.schedule(deadline_, [weak, clock] {
        auto fire = [weak, clock] {
            if (auto s = weak.lock()) {
                s->finish(true, *clock);
            }
        };
        if (MainThread::isCurrent()) {
            fire();
        } else {
            MainThread::post(fire);
        }
    });
    // Posted even from the main thread: the canceller is usually in the middle of its own
    // work and should not have other coroutines run inside its call.
    state_->registration = token_.onCancel([weak, clock] {
        MainThread::post([weak, clock] {
            if (auto s = weak.lock()) {
                s->finish(false, *clock);
            }
        });
    });
}

bool SleepAwaiter::await_resume() const noexcept {
    return state_->elapsed;
}

Task<bool> sleepUntil(Clock::TimePoint deadline, CancelToken token, Clock& clock) {
    // A named awaiter: g++ 12 mishandles awaiter temporaries inside conditions.
    SleepAwaiter wait(clock, deadline, std::move(token));
    const bool elapsed = co_await wait;
    co_return elapsed;
}

Task<bool> sleepFor(Clock::Duration delay, CancelToken token, Clock& clock) {
    return sleepUntil(clock.uptime() + delay, std::move(token), clock);
}

Task<void> sleep(Clock::Duration delay, CancelToken token, Clock& clock) {
    const bool elapsed = co_await sleepFor(delay, std::move(token), clock);
    if (!elapsed) {
        throw CancelledError();
    }
}

struct MainTimer::State {
    Clock::TimerId timer = 0;
    bool pending = true;
    std::function<void()> fn;
};

MainTimer::MainTimer(MainTimer&& other) noexcept
    : state_(std::move(other.state_)), clock_(other.clock_) {}

MainTimer& MainTimer::operator=(MainTimer&& other) noexcept {
    if (this != &other) {
        cancel();
        state_ = std::move(other.state_);
        clock_ = other.clock_;
    }
    return *this;
}

MainTimer MainTimer::after(Clock::Duration delay, std::function<void()> fn, Clock& clock) {
    MainTimer t;
    t.clock_ = &clock;
    t.state_ = std::make_shared<State>();
    t.state_->fn = std::move(fn);
    std::weak_ptr<State> weak = t.state_;
    t.state_->timer = clock.scheduleAfter(delay, [weak] {
        auto run = [weak] {
            auto s = weak.lock();
            if (!s || !s->pending) {
                return;
            }
            s->pending = false;
            auto fn = std::move(s->fn);
            fn();
        };
        if (MainThread::isCurrent()) {
            run();
        } else {
            MainThread::post(run);
        }
    });
    return t;
}

void MainTimer::cancel() {
    if (!state_) {
        return;
    }
    if (state_->pending && clock_) {
        clock_->cancel(state_->timer);
    }
    state_->pending = false;
    state_->fn = nullptr;
    state_.reset();
}

bool MainTimer::isPending() const {
    return state_ && state_->pending;
}

}  // namespace dorediz::platform
