/*
 * Ends an exchange that stalls or runs too long by cancelling a token derived from the caller's.
 * Timers and the finished flag are guarded by the mutex, while activity and the timed-out mark are
 * atomics. The watch must be owned by a shared_ptr before start, since the timers hold weak
 * references to it.
 */
#include "DoredizAgent/Transport/ExchangeWatch.h"

namespace dorediz::agent {

using platform::CancelToken;
using platform::Clock;

ExchangeWatch::ExchangeWatch(Clock& clock, Clock::Duration idle, std::optional<Clock::Duration> total,
                             const CancelToken& parent)
    : clock_(clock), idle_(idle), total_(total), source_(parent) {
    touch();
}

void ExchangeWatch::start() {
    std::lock_guard lock(mutex_);
    const auto now = clock_.uptime();
    if (total_) {
        std::weak_ptr<ExchangeWatch> weak = weak_from_this();
        totalTimer_ = clock_.schedule(now + *total_, [weak] {
            if (auto w = weak.lock()) {
                w->expire();
            }
        });
    }
    armIdle(now + idle_);
}

void ExchangeWatch::stop() {
    std::lock_guard lock(mutex_);
    // Keeps an idle check already under way from arming a new timer after the stop.
    finished_ = true;
    clock_.cancel(idleTimer_);
    if (total_) {
        clock_.cancel(totalTimer_);
    }
}

void ExchangeWatch::armIdle(Clock::TimePoint at) {
    if (finished_) {
        return;
    }
    std::weak_ptr<ExchangeWatch> weak = weak_from_this();
    idleTimer_ = clock_.schedule(at, [weak] {
        if (auto w = weak.lock()) {
            w->checkIdle();
        }
    });
}

// With a 60 second limit and bytes last seen at 50, the timer firing at 60 re-arms for 110.
void ExchangeWatch::checkIdle() {
    const Clock::TimePoint last{Clock::Duration(lastActivity_.load())};
    const auto due = last + idle_;
    if (clock_.uptime() >= due) {
        expire();
        return;
    }
    std::lock_guard lock(mutex_);
    armIdle(due);
}

void ExchangeWatch::expire() {
    timedOut_.store(true);
    source_.cancel();
}

}  // namespace dorediz::agent
