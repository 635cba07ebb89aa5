/*
 * Drives a hand-moved clock and the real one through the same scheduling calls. With the manual
 * clock a test schedules timers, advances the time and looks at what fired, so deadlines are exact
 * and nothing sleeps. The system clock runs callbacks on its own thread, so that test shares its
 * results through a mutex, a condition variable and an atomic.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/system/Clock.h"

using namespace dorediz::platform;
using namespace std::chrono_literals;

TEST(ManualClock, FiresDueTimersInDeadlineOrderDuringAdvance) {
    ManualClock clock;
    const auto start = clock.uptime();
    std::vector<int> fired;
    std::vector<Clock::TimePoint> firedAt;
    // Each callback reads the clock as it fires, so firedAt holds the time the timer itself saw,
    // not the time advance() was heading for.
    auto record = [&](int n) {
        return [&, n] {
            fired.push_back(n);
            firedAt.push_back(clock.uptime());
        };
    };
    clock.schedule(start + 30ms, record(3));
    clock.schedule(start + 10ms, record(1));
    clock.schedule(start + 20ms, record(2));
    clock.schedule(start + 20ms, record(22));  // same deadline: scheduling order
    clock.schedule(start + 100ms, record(9));

    // 5 ms reaches no deadline. The next 25 ms end exactly at 30 ms, and a timer due at that very
    // instant must fire as well.
    clock.advance(5ms);
    EXPECT_TRUE(fired.empty());
    clock.advance(25ms);
    EXPECT_EQ(fired, (std::vector<int>{1, 2, 22, 3}));
    EXPECT_EQ(firedAt[0], start + 10ms);
    EXPECT_EQ(firedAt[3], start + 30ms);
    EXPECT_EQ(clock.uptime(), start + 30ms);
    EXPECT_EQ(clock.pendingTimers(), 1u);
    EXPECT_EQ(clock.nextDeadline(), start + 100ms);
}

TEST(ManualClock, TimerScheduledByCallbackFiresWithinSameAdvance) {
    ManualClock clock;
    int count = 0;
    clock.scheduleAfter(10ms, [&] {
        ++count;
        clock.scheduleAfter(10ms, [&] { ++count; });
    });
    // The inner timer is scheduled while the clock reads 10 ms, so it is due at 20 ms. If
    // callbacks already saw the end time of the advance, it would be due at 30 ms and count would
    // stay 1.
    clock.advance(20ms);
    EXPECT_EQ(count, 2);
}

TEST(ManualClock, CancelAndWallTime) {
    ManualClock clock;
    bool fired = false;
    const auto id = clock.scheduleAfter(1s, [&] { fired = true; });
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(clock.cancel(id));
    // A timer can be cancelled once; the second call reports that nothing was left to cancel.
    EXPECT_FALSE(clock.cancel(id));
    clock.advance(2s);
    EXPECT_FALSE(fired);

    const auto wall = clock.now();
    clock.advance(90s);
    EXPECT_EQ(clock.now(), wall + 90s);
    clock.setNow(Clock::WallTime{std::chrono::seconds(1000)});
    EXPECT_EQ(clock.now(), Clock::WallTime{std::chrono::seconds(1000)});
    clock.advance(-5s);  // time never goes back
    EXPECT_EQ(clock.now(), Clock::WallTime{std::chrono::seconds(1000)});
}

TEST(SystemClock, FiresOnItsThreadAndCancels) {
    Clock& clock = Clock::system();
    std::mutex mutex;
    std::condition_variable done;
    bool fired = false;
    std::atomic<bool> cancelledFired{false};
    const auto cancelled = clock.scheduleAfter(50ms, [&] { cancelledFired = true; });
    clock.scheduleAfter(1ms, [&] {
        std::lock_guard lock(mutex);
        fired = true;
        done.notify_all();
    });
    EXPECT_TRUE(clock.cancel(cancelled));
    std::unique_lock lock(mutex);
    // The predicate covers a callback that ran before the wait began. Ten seconds is only a
    // ceiling, as the wait ends on the notification.
    EXPECT_TRUE(done.wait_for(lock, 10s, [&] { return fired; }));
    EXPECT_FALSE(cancelledFired);
}
