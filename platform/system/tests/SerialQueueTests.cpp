#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/system/SerialQueue.h"

using namespace dorediz::platform;
using namespace std::chrono_literals;

namespace {

// Holds the queue's thread inside one job until released, so tests can pile up work.
class Gate {
  public:
    void wait() {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    void waitEntered() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return entered_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool open_ = false;
};

}  // namespace

TEST(SerialQueue, RunsWorkInSubmissionOrderOnOneThread) {
    SerialQueue queue("com.revudizer.dorediz.test.order");
    std::vector<int> order;
    std::thread::id worker;
    bool sameThread = true;
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(queue.async([&, i] {
            if (i == 0) {
                worker = std::this_thread::get_id();
            } else if (worker != std::this_thread::get_id()) {
                sameThread = false;
            }
            EXPECT_TRUE(queue.isCurrent());
            order.push_back(i);
        }));
    }
    ASSERT_TRUE(queue.sync([] {}));
    ASSERT_EQ(order.size(), 1000u);
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(order[i], i);
    }
    EXPECT_TRUE(sameThread);
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_EQ(queue.label(), "com.revudizer.dorediz.test.order");
}

TEST(SerialQueue, SyncFromOwnThreadIsRefusedNotDeadlocked) {
    SerialQueue queue("test.sync");
    bool innerRan = false;
    bool innerResult = true;
    ASSERT_TRUE(queue.sync([&] { innerResult = queue.sync([&] { innerRan = true; }); }));
    EXPECT_FALSE(innerResult);
    EXPECT_FALSE(innerRan);
}

TEST(SerialQueue, SyncRethrowsAndQueueKeepsWorking) {
    SerialQueue queue("test.throw");
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
    queue.async([] { throw std::runtime_error("logged, not fatal"); });
    int value = 0;
    EXPECT_TRUE(queue.sync([&] { value = 7; }));
    EXPECT_EQ(value, 7);
}

TEST(SerialQueue, AfterRunsOnQueueWhenClockAdvancesAndCancelStopsIt) {
    ManualClock clock;
    SerialQueue queue("test.after", QueuePriority::utility, clock);
    std::atomic<int> ran{0};
    std::atomic<bool> onQueue{false};
    auto first = queue.after(100ms, [&] {
        onQueue = queue.isCurrent();
        ran += 1;
    });
    auto second = queue.after(200ms, [&] { ran += 10; });
    auto third = queue.after(300ms, [&] { ran += 100; });
    EXPECT_TRUE(first.valid());

    clock.advance(99ms);
    queue.sync([] {});
    EXPECT_EQ(ran, 0);
    clock.advance(1ms);
    queue.sync([] {});
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(onQueue);
    EXPECT_FALSE(first.cancel());  // already ran

    EXPECT_TRUE(second.cancel());
    EXPECT_FALSE(second.cancel());
    clock.advance(1s);
    queue.sync([] {});
    EXPECT_EQ(ran, 101);
    (void)third;
}

TEST(SerialQueue, CancelAfterTimerFiredButBeforeWorkRan) {
    ManualClock clock;
    SerialQueue queue("test.after.race", QueuePriority::utility, clock);
    Gate gate;
    queue.async([&] { gate.wait(); });
    gate.waitEntered();
    bool ran = false;
    auto handle = queue.after(10ms, [&] { ran = true; });
    clock.advance(10ms);  // posted behind the gate
    EXPECT_TRUE(handle.cancel());
    gate.open();
    queue.sync([] {});
    EXPECT_FALSE(ran);
}

static void waitUntil(const std::function<bool()>& condition) {
    while (!condition()) {
        std::this_thread::yield();
    }
}

TEST(SerialQueue, ShutdownDrainRunsPendingWork) {
    SerialQueue queue("test.drain");
    Gate gate;
    std::atomic<int> ran{0};
    queue.async([&] { gate.wait(); });
    gate.waitEntered();
    for (int i = 0; i < 50; ++i) {
        queue.async([&] { ++ran; });
    }
    std::thread closer([&] { queue.shutdown(SerialQueue::Shutdown::drain); });
    waitUntil([&] { return !queue.isAccepting(); });
    EXPECT_FALSE(queue.async([&] { ++ran; }));
    EXPECT_FALSE(queue.sync([&] { ++ran; }));
    EXPECT_FALSE(queue.after(1ms, [&] { ++ran; }).valid());
    EXPECT_EQ(ran, 0);
    gate.open();
    closer.join();
    EXPECT_EQ(ran, 50);
}

TEST(SerialQueue, ShutdownDropDiscardsPendingWorkAndReleasesSyncWaiters) {
    ManualClock clock;
    SerialQueue queue("test.drop", QueuePriority::background, clock);
    Gate gate;
    std::atomic<int> ran{0};
    queue.async([&] { gate.wait(); });
    gate.waitEntered();
    for (int i = 0; i < 50; ++i) {
        queue.async([&] { ++ran; });
    }
    auto timer = queue.after(1s, [&] { ++ran; });
    std::atomic<int> syncResult{-1};
    std::thread waiter([&] { syncResult = queue.sync([&] { ++ran; }) ? 1 : 0; });
    waitUntil([&] { return queue.pendingCount() == 51; });

    std::thread closer([&] { queue.shutdown(SerialQueue::Shutdown::drop); });
    waitUntil([&] { return queue.pendingCount() == 0; });
    waiter.join();  // released by the drop, not by running
    EXPECT_EQ(syncResult, 0);
    gate.open();
    closer.join();
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(clock.pendingTimers(), 0u);  // pending after() work cancelled
    EXPECT_FALSE(timer.cancel());
    clock.advance(2s);
    EXPECT_EQ(ran, 0);
}

TEST(SerialQueue, DestructorDrains) {
    std::atomic<int> ran{0};
    {
        SerialQueue queue("test.destructor");
        for (int i = 0; i < 100; ++i) {
            queue.async([&] { ++ran; });
        }
    }
    EXPECT_EQ(ran, 100);
}

TEST(SerialQueue, HandleOutlivesQueueAndClock) {
    TimerHandle handle;
    {
        ManualClock clock;
        SerialQueue queue("test.handle", QueuePriority::utility, clock);
        handle = queue.after(1s, [] {});
    }
    EXPECT_FALSE(handle.cancel());
}
