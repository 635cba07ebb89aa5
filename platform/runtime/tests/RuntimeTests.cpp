/*
 * Exercises the coroutine runtime: sleeps, cancellation, task groups, timeouts, debouncing,
 * main-thread posting, the blocking pool and lifetime guards. Tests of timing use a ManualClock,
 * so an hour passes without real waiting: a coroutine is started by calling it, runs to its first
 * suspension, and goes on when the test advances the clock or cancels a source. settle() then lets
 * posted work run before the results are checked. The pool tests use real threads and poll with
 * spinUntil instead. Coroutine lambdas that capture are kept in named variables where the test
 * starts them itself, because their captures live in the closure and not in the coroutine frame.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/runtime/CancelToken.h"
#include "platform/runtime/Debouncer.h"
#include "platform/runtime/Lifetime.h"
#include "platform/runtime/MainThread.h"
#include "platform/runtime/Sleep.h"
#include "platform/runtime/TaskGroup.h"
#include "platform/runtime/Timeout.h"
#include "platform/runtime/BlockingPool.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/system/Clock.h"

namespace dorediz::platform {
namespace {

using namespace std::chrono_literals;
using testing::settle;

// Outcome of a task body, recorded by the coroutine itself.
struct Outcome {
    bool done = false;
    bool cancelled = false;
    bool timedOut = false;
    int value = 0;
};

// The outcome is shared, so it stays valid whichever of test and coroutine ends first; the clock
// is a plain reference and must outlive the sleep. If neither flag is set, the sleep is still
// pending.
Task<void> sleepAndRecord(ManualClock& clock, Clock::Duration d, CancelToken token,
                          std::shared_ptr<Outcome> out) {
    try {
        co_await sleep(d, token, clock);
        out->done = true;
    } catch (const CancelledError&) {
        out->cancelled = true;
    }
}

// Checks both sides of the deadline: at 59 s the sleep must still be pending, and the last second
// must end it and leave no timer behind.
TEST(RuntimeSleep, SixtySecondsInVirtualTime) {
    ManualClock clock;
    auto out = std::make_shared<Outcome>();
    sleepAndRecord(clock, 60s, {}, out);
    settle();
    clock.advance(59s);
    settle();
    EXPECT_FALSE(out->done);
    clock.advance(1s);
    settle();
    EXPECT_TRUE(out->done);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(RuntimeSleep, CancellationWakesAtOnce) {
    ManualClock clock;
    CancelSource source;
    auto out = std::make_shared<Outcome>();
    sleepAndRecord(clock, 60s, source.token(), out);
    source.cancel();
    settle();
    EXPECT_TRUE(out->cancelled);
    EXPECT_FALSE(out->done);
    // The timer is gone too, so nothing fires later.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

// There is no settle() or advance() here, so the cancelled sleep has to throw and be caught before
// sleepAndRecord() returns.
TEST(RuntimeSleep, AlreadyCancelledNeverWaits) {
    ManualClock clock;
    CancelSource source;
    source.cancel();
    auto out = std::make_shared<Outcome>();
    sleepAndRecord(clock, 1h, source.token(), out);
    EXPECT_TRUE(out->cancelled);
}

// One advance(60s) must carry the loop through all 60 sleeps, although each timer is set only
// after the one before has fired. The clock therefore has to stop at each deadline on its way:
// wake number ten (index 9) must read 10 s. A clock that jumped straight to the end would show 60
// s there.
TEST(RuntimeSleep, ChainedSleepsKeepExactVirtualTime) {
    ManualClock clock;
    const auto start = clock.uptime();
    std::vector<Clock::TimePoint> wakes;
    auto loop = [&]() -> Task<void> {
        for (int i = 0; i < 60; ++i) {
            co_await sleep(1s, {}, clock);
            wakes.push_back(clock.uptime());
        }
    };
    loop();
    clock.advance(60s);
    ASSERT_EQ(wakes.size(), 60u);
    EXPECT_EQ(wakes.back() - start, 60s);
    EXPECT_EQ(wakes[9] - start, 10s);
}

// sleepFor() reports the result instead of throwing: true when the time ran out, false when the
// token was cancelled. The first sleep ends at 1 s, the second is cut short by cancel(), which
// gives {true, false}.
TEST(RuntimeSleep, NonThrowingFormInsideConditions) {
    ManualClock clock;
    CancelSource source;
    std::vector<bool> results;
    auto run = [&]() -> Task<void> {
        if (co_await sleepFor(1s, source.token(), clock)) {
            results.push_back(true);
        }
        if (!co_await sleepFor(1h, source.token(), clock)) {
            results.push_back(false);
        }
    };
    run();
    clock.advance(1s);
    source.cancel();
    settle();
    EXPECT_EQ(results, (std::vector<bool>{true, false}));
}

// Cancelling goes down from the parent's token to the child source; the sleeper holds only the
// child's token and must still wake.
TEST(RuntimeSleep, ParentCancelReachesChildToken) {
    ManualClock clock;
    CancelSource parent;
    CancelSource child(parent.token());
    auto out = std::make_shared<Outcome>();
    sleepAndRecord(clock, 60s, child.token(), out);
    parent.cancel();
    settle();
    EXPECT_TRUE(child.isCancelled());
    EXPECT_TRUE(out->cancelled);
}

// The odd step of 100 makes a wrong call visible: if the dropped registration still ran, the count
// would be 101 and not 1. The second cancel() must not run `kept` again, and a callback registered
// after the cancel runs at once, which takes the count to 2. A default-made token has no source
// and reads as not cancelled.
TEST(RuntimeCancel, RegistrationsRunOnceAndUnregister) {
    CancelSource source;
    int calls = 0;
    auto kept = source.token().onCancel([&] { ++calls; });
    {
        auto dropped = source.token().onCancel([&] { calls += 100; });
    }
    source.cancel();
    source.cancel();
    EXPECT_EQ(calls, 1);
    auto late = source.token().onCancel([&] { ++calls; });
    EXPECT_EQ(calls, 2);
    EXPECT_THROW(source.token().throwIfCancelled(), CancelledError);
    EXPECT_FALSE(CancelToken().isCancelled());
}

// Children are added as 3, 1, 2 and finish one per advanced second, so next() hands them out as 1,
// 2, 3. Once no child is left it yields an empty value, which ends the collecting loop.
TEST(RuntimeTaskGroup, ResultsInCompletionOrder) {
    ManualClock clock;
    TaskGroup<int> group;
    for (int seconds : {3, 1, 2}) {
        group.add([&clock, seconds](CancelToken token) -> Task<int> {
            // `seconds` is read again after this suspension, through the closure, so the closure
            // has to live as long as the child task.
            co_await sleep(std::chrono::seconds(seconds), token, clock);
            co_return seconds;
        });
    }
    std::vector<int> order;
    bool finished = false;
    auto collect = [&]() -> Task<void> {
        while (auto r = co_await group.next()) {
            order.push_back(*r);
        }
        finished = true;
    };
    collect();
    for (int i = 0; i < 3; ++i) {
        clock.advance(1s);
        settle();
    }
    EXPECT_TRUE(finished);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(group.isEmpty());
}

// A child's exception comes out of next() and does not end the group: the loop catches it, cancels
// the rest and keeps collecting. The sleeping child then arrives as a CancelledError, and the
// empty result after it ends the loop.
TEST(RuntimeTaskGroup, ErrorsAndCancelAll) {
    ManualClock clock;
    TaskGroup<int> group;
    group.add([](CancelToken) -> Task<int> {
        throw std::runtime_error("child failed");
        // Never reached, but it makes the lambda a coroutine. Without it the exception would be
        // thrown by the call itself and not be kept in the task.
        co_return 0;
    });
    group.add([&clock](CancelToken token) -> Task<int> {
        co_await sleep(1h, token, clock);
        co_return 1;
    });
    std::vector<std::string> seen;
    auto collect = [&]() -> Task<void> {
        for (;;) {
            try {
                auto r = co_await group.next();
                if (!r) {
                    break;
                }
                seen.push_back("value");
            } catch (const CancelledError&) {
                seen.push_back("cancelled");
            } catch (const std::runtime_error& e) {
                seen.push_back(e.what());
                group.cancelAll();
            }
        }
    };
    collect();
    settle();
    EXPECT_EQ(seen, (std::vector<std::string>{"child failed", "cancelled"}));
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

// The child outlives the scope of the group's variable only through what it captured, so it holds
// its own share of `out`. It catches the cancellation itself, which makes the effect of the
// group's destructor visible.
TEST(RuntimeTaskGroup, DestroyingTheGroupCancelsChildren) {
    ManualClock clock;
    auto out = std::make_shared<Outcome>();
    {
        TaskGroup<int> group;
        group.add([&clock, out](CancelToken token) -> Task<int> {
            try {
                co_await sleep(1h, token, clock);
            } catch (const CancelledError&) {
                out->cancelled = true;
            }
            co_return 0;
        });
    }
    settle();
    EXPECT_TRUE(out->cancelled);
}

Task<int> slowValue(ManualClock& clock, Clock::Duration d, CancelToken token) {
    co_await sleep(d, token, clock);
    co_return 7;
}

// Three runs share one clock and one outcome, which is reset in between: work longer than the
// limit, work shorter than it, and a cancel from the parent. The last must surface as
// CancelledError, so callers can tell a spent limit from a cancel of their own.
TEST(RuntimeTimeout, LimitTurnsIntoTimeoutError) {
    ManualClock clock;
    auto out = std::make_shared<Outcome>();
    auto run = [&](Clock::Duration work, CancelToken parent) -> Task<void> {
        try {
            out->value = co_await withTimeout(
                3s, [&](CancelToken t) { return slowValue(clock, work, t); }, parent, clock);
            out->done = true;
        } catch (const TimeoutError&) {
            out->timedOut = true;
        } catch (const CancelledError&) {
            out->cancelled = true;
        }
    };

    run(10s, {});
    clock.advance(3s);
    settle();
    EXPECT_TRUE(out->timedOut);

    *out = {};
    run(2s, {});
    clock.advance(2s);
    settle();
    EXPECT_TRUE(out->done);
    EXPECT_EQ(out->value, 7);
    // This run began at 3 s of virtual time, so its limit would be due at 6 s. The clock goes from
    // 5 s to 10 s, well past it, and the outcome must not change.
    clock.advance(5s);  // the spent limit fires nothing
    settle();
    EXPECT_FALSE(out->timedOut);

    *out = {};
    CancelSource parent;
    run(10s, parent.token());
    parent.cancel();
    settle();
    EXPECT_TRUE(out->cancelled);
    EXPECT_FALSE(out->timedOut);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

// An operation's own exception must pass through withTimeout() unchanged when it comes first: here
// at 1 s against a limit of 3 s.
TEST(RuntimeTimeout, AnErrorBeforeTheLimitPassesAndALimitAtOrBelowZeroEndsAnUnfinishedOperation) {
    ManualClock clock;
    std::string error;
    auto failing = [&](CancelToken t) -> Task<int> {
        co_await sleep(1s, t, clock);
        throw std::runtime_error("own failure");
    };
    // `operation` is taken by value, so the temporary lambda passed in the loop below lives on in
    // this coroutine's frame while it is suspended.
    auto run = [&](Clock::Duration limit, auto operation) -> Task<void> {
        try {
            co_await withTimeout(limit, operation, {}, clock);
            error = "value";
        } catch (const TimeoutError&) {
            error = "timed out";
        } catch (const CancelledError&) {
            error = "cancelled";
        } catch (const std::exception& e) {
            error = e.what();
        }
    };
    run(3s, failing);
    clock.advance(1s);
    settle();
    EXPECT_EQ(error, "own failure");

    for (Clock::Duration limit : {Clock::Duration(0), Clock::Duration(-2s)}) {
        error.clear();
        run(limit, [&](CancelToken t) { return slowValue(clock, 1ms, t); });
        // Moving by zero lets timers that are already due fire while the work's 1 ms timer stays
        // pending, so only the limit can end the run.
        clock.advance(0s);
        settle();
        EXPECT_EQ(error, "timed out");
    }
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

// Each trigger restarts the 80 ms. The triggers fall at 0, 50 and 100 ms, so the call is due at
// 180 ms: nothing yet at 179, one call at 180. A cancel() after a trigger drops the pending call.
TEST(RuntimeDebouncer, FiresOnceAfterQuiet) {
    ManualClock clock;
    int fired = 0;
    Debouncer debounce(
        80ms, [&] { ++fired; }, clock);
    debounce.trigger();
    clock.advance(50ms);
    debounce.trigger();
    clock.advance(50ms);
    debounce.trigger();
    clock.advance(79ms);
    EXPECT_EQ(fired, 0);
    clock.advance(1ms);
    EXPECT_EQ(fired, 1);
    clock.advance(1s);
    EXPECT_EQ(fired, 1);
    debounce.trigger();
    debounce.cancel();
    clock.advance(1s);
    EXPECT_EQ(fired, 1);
}

TEST(RuntimeMainTimer, ClockFiringOffTheMainThreadPostsToIt) {
    // A clock whose timers fire on another thread (as the real one does): the callback and
    // the resumed sleep still run on the main thread.
    ManualClock clock;
    bool timerOnMain = false;
    bool ran = false;
    auto timer = MainTimer::after(
        1s,
        [&] {
            ran = true;
            timerOnMain = MainThread::isCurrent();
        },
        clock);
    bool sleepOnMain = false;
    auto sleeper = [&]() -> Task<void> {
        co_await sleep(2s, {}, clock);
        sleepOnMain = MainThread::isCurrent();
    };
    sleeper();
    // The advance passes both deadlines, 1 s for the timer and 2 s for the sleep. Joining first
    // means both have fired before the checks below, and it orders the plain bools between the
    // threads.
    std::thread([&] { clock.advance(2s); }).join();
    EXPECT_FALSE(ran);  // posted, not run on the clock's thread
    settle();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(timerOnMain);
    EXPECT_TRUE(sleepOnMain);
}

TEST(RuntimeBlockingPool, ResultsReturnToTheMainThread) {
    BlockingPool pool(2);
    std::thread::id worker;
    int value = 0;
    std::string error;
    bool resumedOnMain = false;
    auto run = [&]() -> Task<void> {
        value = co_await pool.run([&] {
            worker = std::this_thread::get_id();
            return 41 + 1;
        });
        resumedOnMain = MainThread::isCurrent();
        try {
            // The return type is spelled out because a body that only throws would be deduced as
            // void.
            co_await pool.run([]() -> int { throw std::runtime_error("disk gone"); });
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
    };
    run();
    // `error` is the last thing the coroutine sets, so once it is filled the value, the worker id
    // and the thread check are in place too.
    ASSERT_TRUE(testing::spinUntil([&] { return !error.empty(); }));
    EXPECT_EQ(value, 42);
    EXPECT_TRUE(resumedOnMain);
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_EQ(error, "disk gone");
}

// The source is cancelled before the job is handed over, so the wait must end in CancelledError
// and the job's body must not run. `ran` is atomic because a worker would be the one to set it.
TEST(RuntimeBlockingPool, CancelledBeforeStartIsSkipped) {
    BlockingPool pool(1);
    CancelSource source;
    source.cancel();
    bool cancelled = false;
    std::atomic<bool> ran{false};
    auto run = [&]() -> Task<void> {
        try {
            co_await pool.run([&] { ran = true; }, source.token());
        } catch (const CancelledError&) {
            cancelled = true;
        }
    };
    run();
    ASSERT_TRUE(testing::spinUntil([&] { return cancelled; }));
    EXPECT_FALSE(ran);
}

TEST(RuntimeBlockingPool, AnOwnedJobsWaitEndsOnCancelWhileTheJobRunsOnAndElseGivesItsResult) {
    // A job held at a gate it owns a share of, as a slow device read would be.
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        // Atomic because the test polls these two flags without taking the mutex; `open` is
        // guarded by it.
        std::atomic<bool> started{false};
        std::atomic<bool> done{false};
    };
    BlockingPool pool(1);
    // Both rounds use the same single worker, so the second job can start only after the first has
    // left it. That is why each round opens its gate and waits for `done`, even after a cancel.
    for (const bool cancelling : {true, false}) {
        SCOPED_TRACE(cancelling ? "cancelled" : "finished");
        auto gate = std::make_shared<Gate>();
        CancelSource source;
        auto out = std::make_shared<Outcome>();
        auto run = [&]() -> Task<void> {
            try {
                // Named: g++ 12 mis-builds a lambda temporary inside a co_await expression.
                auto job = [gate] {
                    gate->started = true;
                    std::unique_lock lock(gate->mutex);
                    gate->opened.wait(lock, [&] { return gate->open; });
                    gate->done = true;
                    return 7;
                };
                auto waiting = pool.runOwned(std::move(job), source.token());
                out->value = co_await std::move(waiting);
                out->done = true;
            } catch (const CancelledError&) {
                out->cancelled = true;
            }
        };
        run();
        // Waiting for the start makes the cancel meet a running job, not one still in the queue.
        // With the gate closed, neither outcome may be recorded yet.
        ASSERT_TRUE(testing::spinUntil([&] { return gate->started.load(); }, 2s));
        settle();
        EXPECT_FALSE(out->done || out->cancelled);
        if (cancelling) {
            source.cancel();
            ASSERT_TRUE(testing::spinUntil([&] { return out->cancelled; }, 2s));
            EXPECT_FALSE(gate->done) << "the wait ended before the job";
        }
        {
            // Set under the mutex, so the job cannot miss the wake-up between checking `open` and
            // going to sleep.
            std::lock_guard lock(gate->mutex);
            gate->open = true;
        }
        gate->opened.notify_all();
        ASSERT_TRUE(testing::spinUntil([&] { return gate->done.load(); }, 2s));
        if (!cancelling) {
            ASSERT_TRUE(testing::spinUntil([&] { return out->done; }, 2s));
        }
        // A finished job after the cancel changes nothing.
        testing::spinUntil([] { return false; }, 100ms);
        // The spin above has a condition that is never true, so it just runs the event loop for
        // 100 ms and gives a late result the chance to show up. After a cancel the value must
        // still be the initial 0; otherwise it is the job's 7.
        EXPECT_EQ(out->done, !cancelling);
        EXPECT_EQ(out->value, cancelling ? 0 : 7);
    }
}

// The hop is checked without spinning the loop: on the main thread toMainThread() must go on at
// once. The failing assertion ends the process, so EXPECT_DEATH runs that statement in a child
// process and matches the message.
TEST(RuntimeMainThread, KnowsTheMainThread) {
    EXPECT_TRUE(MainThread::isCurrent());
    bool other = true;
    std::thread([&] { other = MainThread::isCurrent(); }).join();
    EXPECT_FALSE(other);
    bool hopped = false;
    auto hop = [&]() -> Task<void> {
        co_await toMainThread();
        hopped = MainThread::isCurrent();
    };
    hop();
    EXPECT_TRUE(hopped);
    EXPECT_DEATH(std::thread([] { MainThread::assertCurrent("test"); }).join(),
                 "must run on the main thread");
}

// A guard may outlive its owner and must then read as dead. The second half shows that end() does
// the same while the Lifetime object still exists.
TEST(RuntimeLifetime, GuardsEndWithTheOwner) {
    Lifetime::Guard guard;
    {
        Lifetime life;
        guard = life.guard();
        EXPECT_TRUE(guard.alive());
    }
    EXPECT_FALSE(guard.alive());
    Lifetime life;
    auto g = life.guard();
    life.end();
    EXPECT_FALSE(g);
}

}  // namespace
}  // namespace dorediz::platform
