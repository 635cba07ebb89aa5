#pragma once

#include <functional>

#include "platform/runtime/Sleep.h"

namespace dorediz::platform {

// Runs an action on the main thread once things have been quiet for `delay`: every trigger()
// restarts the wait. Main thread only.
class Debouncer {
  public:
    Debouncer(Clock::Duration delay, std::function<void()> action, Clock& clock = Clock::system())
        : delay_(delay), action_(std::move(action)), clock_(clock) {}

    void trigger() {
        timer_ = MainTimer::after(
            delay_, [this] { action_(); }, clock_);
    }
    void cancel() { timer_.cancel(); }
    bool isPending() const { return timer_.isPending(); }

  private:
    Clock::Duration delay_;
    std::function<void()> action_;
    Clock& clock_;
    MainTimer timer_;
};

}  // namespace dorediz::platform
