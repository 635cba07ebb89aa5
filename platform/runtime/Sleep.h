#pragma once

#include <coroutine>
#include <functional>
#include <memory>

#include "platform/runtime/CancelToken.h"
#include "platform/runtime/Task.h"
#include "platform/system/Clock.h"

namespace dorediz::platform {

namespace detail {
struct WaitState;
}

// Awaitable wait on a Clock. Resumes on the main thread: inline when the clock fires there
// (ManualClock::advance from the test's main thread, so chains of sleeps stay exact in virtual
// time), posted otherwise. Cancellation resumes it from the event loop at once.
class SleepAwaiter {
  public:
    SleepAwaiter(Clock& clock, Clock::TimePoint deadline, CancelToken token);
    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> h);
    // True when the deadline passed, false when cancelled first.
    bool await_resume() const noexcept;

  private:
    Clock& clock_;
    Clock::TimePoint deadline_;
    CancelToken token_;
    std::shared_ptr<detail::WaitState> state_;
};

// Waits `delay` on `clock`; throws CancelledError when `token` is cancelled before or during.
Task<void> sleep(Clock::Duration delay, CancelToken token = {}, Clock& clock = Clock::system());
// The same without throwing: true when the whole delay passed, false when cancelled.
// (Tasks, not the bare awaiter: g++ 12 miscompiles a bare awaiter temporary awaited inside
// a condition, `if (co_await awaiter())`; a Task there is fine.)
Task<bool> sleepFor(Clock::Duration delay, CancelToken token = {}, Clock& clock = Clock::system());
Task<bool> sleepUntil(Clock::TimePoint deadline, CancelToken token = {},
                      Clock& clock = Clock::system());

// A callback on the main thread after a delay, cancellable; the main actor's asyncAfter.
// Cancelling or destroying the handle stops a callback that has not run yet.
class MainTimer {
  public:
    MainTimer() = default;
    MainTimer(MainTimer&&) noexcept;
    MainTimer& operator=(MainTimer&&) noexcept;
    MainTimer(const MainTimer&) = delete;
    MainTimer& operator=(const MainTimer&) = delete;
    ~MainTimer() { cancel(); }

    static MainTimer after(Clock::Duration delay, std::function<void()> fn,
                           Clock& clock = Clock::system());
    void cancel();
    bool isPending() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
    Clock* clock_ = nullptr;
};

}  // namespace dorediz::platform
