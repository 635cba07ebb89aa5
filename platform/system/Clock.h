#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace dorediz::platform {

// The one source of time and timers for logic. Production code uses Clock::system();
// tests pass a ManualClock and move time by hand. Timer callbacks run on the clock's own
// thread (SystemClock) or inside ManualClock::advance(); they should only post work
// elsewhere (to a SerialQueue or the Qt main thread), never block.
class Clock {
  public:
    using Duration = std::chrono::nanoseconds;
    using TimePoint = std::chrono::steady_clock::time_point;  // host uptime
    using WallTime = std::chrono::system_clock::time_point;
    using TimerId = std::uint64_t;

    virtual ~Clock() = default;

    virtual TimePoint uptime() const = 0;
    virtual WallTime now() const = 0;

    // Runs `fire` once at or after `deadline` (uptime). Never returns 0.
    virtual TimerId schedule(TimePoint deadline, std::function<void()> fire) = 0;
    TimerId scheduleAfter(Duration delay, std::function<void()> fire) {
        return schedule(uptime() + delay, std::move(fire));
    }
    // True when the timer was still pending and now never fires; false when it already
    // fired (or is firing), was cancelled before, or is unknown.
    virtual bool cancel(TimerId id) = 0;

    // The process-wide real clock. Its timer thread is joined at exit.
    static Clock& system();
};

// Real time: steady_clock and system_clock, timers on one thread owned by the clock.
class SystemClock final : public Clock {
  public:
    SystemClock();
    ~SystemClock() override;
    SystemClock(const SystemClock&) = delete;
    SystemClock& operator=(const SystemClock&) = delete;

    TimePoint uptime() const override;
    WallTime now() const override;
    TimerId schedule(TimePoint deadline, std::function<void()> fire) override;
    bool cancel(TimerId id) override;

  private:
    struct Impl;
    Impl* impl_;
};

// Virtual time for tests. Time only moves in advance(); due timers fire inside it, in
// deadline order (ties in scheduling order), each with uptime() set to its deadline.
// Timers scheduled by a callback fire in the same advance() when they fall due within it.
class ManualClock final : public Clock {
  public:
    // 2026-01-01T00:00:00Z
    static constexpr std::chrono::seconds defaultStart{1767225600};

    explicit ManualClock(WallTime start = WallTime{defaultStart});

    TimePoint uptime() const override;
    WallTime now() const override;
    TimerId schedule(TimePoint deadline, std::function<void()> fire) override;
    bool cancel(TimerId id) override;

    // Moves uptime and wall time forward by `by` (negative values are treated as zero),
    // firing every timer that falls due.
    void advance(Duration by);
    // Fires the timers already due without moving time.
    void runDue() { advance(Duration::zero()); }
    // Sets the wall time only (uptime is monotonic and stays).
    void setNow(WallTime wall);

    std::size_t pendingTimers() const;
    // Deadline of the earliest pending timer, or TimePoint::max() when there is none.
    TimePoint nextDeadline() const;

  private:
    mutable std::mutex mutex_;
    TimePoint uptime_;
    WallTime wall_;
    TimerId nextId_ = 1;
    // (deadline, id) keeps deadline order and scheduling order among equal deadlines.
    std::map<std::pair<TimePoint, TimerId>, std::function<void()>> timers_;
    std::map<TimerId, TimePoint> deadlines_;
};

}  // namespace dorediz::platform
