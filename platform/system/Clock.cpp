/*
 * Keeps pending timers for a real and a manual clock in one layout: a map ordered by (deadline,
 * id) whose first entry is the next to fire, and a second map from id to deadline so that a cancel
 * can rebuild that key. Both maps change together under one mutex, and each callback is taken out
 * of them and run with the mutex released. The real clock sleeps on its own thread until the first
 * deadline. The manual one runs due timers on whichever thread advances it.
 */
#include "platform/system/Clock.h"

#include <pthread.h>

#include <thread>
#include <vector>

namespace dorediz::platform {

Clock& Clock::system() {
    // Function-local: built on first use, destroyed (and its thread joined) at exit after
    // every static that used it during its own construction.
    static SystemClock clock;
    return clock;
}

// ---------------------------------------------------------------------------------------
// SystemClock

struct SystemClock::Impl {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    TimerId nextId = 1;
    std::map<std::pair<TimePoint, TimerId>, std::function<void()>> timers;
    std::map<TimerId, TimePoint> deadlines;
    std::thread thread;

    void run() {
        pthread_setname_np(pthread_self(), "dorediz.clock");
        std::unique_lock lock(mutex);
        while (!stopping) {
            if (timers.empty()) {
                // The wait may end for a new timer, a stop or no reason at all, so the loop goes
                // back and tests everything again.
                wake.wait(lock);
                continue;
            }
            auto first = timers.begin();
            const TimePoint deadline = first->first.first;
            if (std::chrono::steady_clock::now() < deadline) {
                // A timer scheduled during this wait may be earlier, so the first entry is looked
                // up afresh afterwards.
                wake.wait_until(lock, deadline);
                continue;
            }
            std::function<void()> fire = std::move(first->second);
            // Both entries go before the callback runs, so a cancel from now on returns false. The
            // id is read from the map node, so this erase must precede the next one.
            deadlines.erase(first->first.second);
            timers.erase(first);
            // The callback may schedule or cancel on this clock, which would deadlock if the mutex
            // were still held.
            lock.unlock();
            fire();
            fire = nullptr;  // release captures outside the lock
            lock.lock();
        }
    }
};

SystemClock::SystemClock() : impl_(new Impl) {
    impl_->thread = std::thread([this] { impl_->run(); });
}

SystemClock::~SystemClock() {
    {
        std::lock_guard lock(impl_->mutex);
        // Set under the mutex, so the thread cannot test the flag, miss the change and then sleep
        // through the notification.
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
    // Waits for a callback that is already running; timers still pending are dropped without
    // firing. The thread uses the state until it ends, so the delete comes after.
    impl_->thread.join();
    delete impl_;
}

Clock::TimePoint SystemClock::uptime() const {
    return std::chrono::steady_clock::now();
}

Clock::WallTime SystemClock::now() const {
    return std::chrono::system_clock::now();
}

Clock::TimerId SystemClock::schedule(TimePoint deadline, std::function<void()> fire) {
    TimerId id;
    bool earliest;
    {
        std::lock_guard lock(impl_->mutex);
        id = impl_->nextId++;
        auto it = impl_->timers.emplace(std::pair{deadline, id}, std::move(fire)).first;
        impl_->deadlines.emplace(id, deadline);
        earliest = it == impl_->timers.begin();
    }
    // Only a new first deadline shortens the sleep. With a timer due at 5 s, adding one at 9 s
    // wakes nobody, while adding one at 3 s does.
    if (earliest) {
        impl_->wake.notify_all();
    }
    return id;
}

bool SystemClock::cancel(TimerId id) {
    // Declared before the lock and so destroyed after it: captures whose destructors call this
    // clock then find the mutex free.
    std::function<void()> dropped;
    std::lock_guard lock(impl_->mutex);
    auto found = impl_->deadlines.find(id);
    if (found == impl_->deadlines.end()) {
        return false;
    }
    auto timer = impl_->timers.find(std::pair{found->second, id});
    dropped = std::move(timer->second);
    impl_->timers.erase(timer);
    impl_->deadlines.erase(found);
    return true;
}

// ---------------------------------------------------------------------------------------
// ManualClock

ManualClock::ManualClock(WallTime start)
    : uptime_(TimePoint{} + std::chrono::hours(1)), wall_(start) {}

Clock::TimePoint ManualClock::uptime() const {
    std::lock_guard lock(mutex_);
    return uptime_;
}

Clock::WallTime ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return wall_;
}

Clock::TimerId ManualClock::schedule(TimePoint deadline, std::function<void()> fire) {
    std::lock_guard lock(mutex_);
    const TimerId id = nextId_++;
    timers_.emplace(std::pair{deadline, id}, std::move(fire));
    deadlines_.emplace(id, deadline);
    return id;
}

bool ManualClock::cancel(TimerId id) {
    std::function<void()> dropped;
    std::lock_guard lock(mutex_);
    auto found = deadlines_.find(id);
    if (found == deadlines_.end()) {
        return false;
    }
    auto timer = timers_.find(std::pair{found->second, id});
    dropped = std::move(timer->second);
    timers_.erase(timer);
    deadlines_.erase(found);
    return true;
}

void ManualClock::advance(Duration by) {
    if (by < Duration::zero()) {
        by = Duration::zero();
    }
    std::unique_lock lock(mutex_);
    // Fixed before any callback runs. From uptime 10 s with timers at 12 s and 15 s, advancing by
    // 4 s gives a target of 14 s: the first fires at 12 s, the second stays pending.
    const TimePoint target = uptime_ + by;
    for (;;) {
        auto first = timers_.begin();
        if (first == timers_.end() || first->first.first > target) {
            break;
        }
        const TimePoint deadline = first->first.first;
        // A timer whose deadline has already passed fires at the current uptime and does not turn
        // time back.
        if (deadline > uptime_) {
            wall_ += std::chrono::duration_cast<WallTime::duration>(deadline - uptime_);
            uptime_ = deadline;
        }
        std::function<void()> fire = std::move(first->second);
        deadlines_.erase(first->first.second);
        timers_.erase(first);
        lock.unlock();
        fire();
        fire = nullptr;
        lock.lock();
    }
    // Wall time moves by differences, so a wall time set by a callback is kept and only the rest
    // of the step is added to it.
    wall_ += std::chrono::duration_cast<WallTime::duration>(target - uptime_);
    uptime_ = target;
}

void ManualClock::setNow(WallTime wall) {
    std::lock_guard lock(mutex_);
    wall_ = wall;
}

std::size_t ManualClock::pendingTimers() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

Clock::TimePoint ManualClock::nextDeadline() const {
    std::lock_guard lock(mutex_);
    return timers_.empty() ? TimePoint::max() : timers_.begin()->first.first;
}

}  // namespace dorediz::platform
