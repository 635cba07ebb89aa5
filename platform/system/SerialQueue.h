#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/system/Clock.h"

namespace dorediz::platform {

enum class QueuePriority { userInteractive, userInitiated, utility, background };

// A cancellable handle to work scheduled with SerialQueue::after. Copies share the timer.
// Dropping the handle does not cancel.
class TimerHandle {
  public:
    TimerHandle() = default;
    // True when the work had not started and now never runs.
    bool cancel();
    bool valid() const { return state_ != nullptr; }

  private:
    friend class SerialQueue;
    struct State;
    std::shared_ptr<State> state_;
};

// One named thread running work items one at a time in the order they were submitted.
class SerialQueue {
  public:
    enum class Shutdown { drain, drop };

    explicit SerialQueue(std::string label, QueuePriority priority = QueuePriority::utility,
                         Clock& clock = Clock::system());
    // Drains pending work and joins the thread.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Queues `work`; false (and not queued) after shutdown.
    bool async(std::function<void()> work);
    // Runs `work` on the queue and waits for it. False and not run when called from the
    // queue's own thread (that would deadlock) or after shutdown, or when the work was
    // dropped by a shutdown. An exception thrown by `work` is rethrown here.
    bool sync(const std::function<void()>& work);
    // Queues `work` once `delay` has passed on the queue's clock. A handle whose timer was
    // refused (after shutdown) is invalid.
    TimerHandle after(Clock::Duration delay, std::function<void()> work);

    // Stops taking work. `drain` runs everything already queued first; `drop` discards it
    // (waiting sync callers return false). Pending `after` work is cancelled either way.
    // Waits for the thread to finish unless called from the queue itself. Idempotent.
    void shutdown(Shutdown mode = Shutdown::drain);

    bool isCurrent() const;
    // False once shutdown has begun.
    bool isAccepting() const;
    // Work items queued and not yet started.
    std::size_t pendingCount() const;
    const std::string& label() const { return label_; }
    QueuePriority priority() const { return priority_; }
    Clock& clock() const { return clock_; }

  private:
    friend class TimerHandle;
    struct Impl;
    std::string label_;
    QueuePriority priority_;
    Clock& clock_;
    std::shared_ptr<Impl> impl_;
};

}  // namespace dorediz::platform
