/*
 * Checks a fresh engine's defaults and the guarded section, which lets one pass at a time into the
 * engine and only when canApply agrees. Time is a ManualClock, so a waiting pass looks again only
 * when a test advances it, and the 200 ms polls can be counted exactly. Tests start a pass with
 * begin, move the clock or cancel, and then read the outcome. GatedPass holds the section open for
 * as long as a test needs.
 */
#include "DoredizAgent/Sync/CueSync.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DoredizAgent/tests/CueSyncTesting.h"
#include "DoredizAgent/tests/TransportTesting.h"
#include "platform/runtime/Sleep.h"
#include "platform/system/ManualClock.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::agent {
namespace {

using namespace std::chrono_literals;
using platform::CancelSource;
using platform::ManualClock;
using platform::Task;
using platform::testing::TestFolder;
using testing::RecordingTransport;
using testing::settle;

// Watches a pass that may still be waiting.
std::shared_ptr<testing::Outcome<bool>> begin(Task<void> task) {
    // A void task has no value to report, so it is wrapped to fit an outcome of bool; the tests
    // look only at done and error.
    return testing::launch(testing::detail::asValue(std::move(task)));
}

// The clock and the transport come before the engine, which is built from them and is destroyed
// first. A test may also reset the engine alone and keep advancing the clock.
struct Engine {
    TestFolder folder;
    ManualClock clock;
    std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
    std::unique_ptr<CueSync> sync =
        std::make_unique<CueSync>(Workspace(folder.path()), transport, "macos", clock);
};

// A pass that notes when it starts and ends and runs until its gate opens.
struct GatedPass {
    std::string name;
    std::vector<std::string>* events;
    // Separate from the engine's clock, so advancing the polls cannot end the pass.
    ManualClock* gateClock;
    std::shared_ptr<CancelSource> gate = std::make_shared<CancelSource>();

    std::function<Task<void>()> pass() {
        // Captures this, so the GatedPass must outlive every run of its pass. The list of events
        // is shared between passes to show their order.
        return [this]() -> Task<void> {
            events->push_back(name + " in");
            auto opened = gate;
            // Waits on a clock of its own: only cancelling the gate ends it.
            co_await platform::sleepFor(24h, opened->token(), *gateClock);
            events->push_back(name + " out");
        };
    }
    void open() {
        // The cancelled sleep returns normally, so the pass goes on to note "out". Settling lets
        // that happen before open returns, and tests can check the events straight away.
        gate->cancel();
        settle();
    }
};

TEST(CueSync, ANewEngineStartsStoppedWithItsDefaults) {
    Engine e;
    EXPECT_FALSE(e.sync->isRunning());
    EXPECT_FALSE(e.sync->isBusy());
    EXPECT_EQ(e.sync->client(), "macos");
    EXPECT_EQ(e.sync->ledgerURL(), e.folder.path() / "sync" / "ledger.json");
    EXPECT_EQ(e.sync->who(SyncSubject::cue("agenda")), "user");
    EXPECT_EQ(e.sync->who(SyncSubject::look()), "user");
    EXPECT_TRUE(e.sync->canApply());
    EXPECT_EQ(e.sync->debounceDelay.count(), 1.0);
    EXPECT_EQ(e.sync->now(), e.clock.now());
    e.clock.advance(5s);
    EXPECT_EQ(e.sync->now(), e.clock.now());
    // Nobody has assigned these callbacks, so this shows that the engine can call them from the
    // start, even with an empty list or a null error.
    e.sync->onApplied({});
    e.sync->onError(nullptr);
    EXPECT_TRUE(e.transport->state->sent.empty());
}

TEST(CueSyncGuardedSection, TwoWaitersNeverRunAtOnceAndBothWaitForTheApp) {
    Engine e;
    ManualClock gateClock;
    std::vector<std::string> events;
    bool allowed = false;
    int asked = 0;
    e.sync->canApply = [&] {
        // Counts each look at the condition, which shows how often the waiters poll.
        ++asked;
        return allowed;
    };
    GatedPass first{"first", &events, &gateClock};
    GatedPass second{"second", &events, &gateClock};
    auto a = begin(CueSyncTestAccess::guarded(*e.sync, first.pass()));
    auto b = begin(CueSyncTestAccess::guarded(*e.sync, second.pass()));

    // Held back: neither enters, each looks again every 200 ms.
    for (int i = 0; i < 5; ++i) {
        e.clock.advance(200ms);
    }
    EXPECT_TRUE(events.empty());
    // Two looks on arrival, then two at each of the five polls: 2 + 2 * 5 = 12.
    EXPECT_EQ(asked, 12);
    // Waiting for permission does not count as busy; only a pass inside the section does.
    EXPECT_FALSE(e.sync->isBusy());

    allowed = true;
    // The last poll was at 1000 ms and the next is due at 1200, so at 1199 the new permission is
    // still unseen.
    e.clock.advance(199ms);
    EXPECT_TRUE(events.empty()) << "nobody looks before the next poll";
    e.clock.advance(1ms);
    // The first to wake enters; the other finds the section taken and waits on.
    EXPECT_EQ(events, std::vector<std::string>{"first in"});
    EXPECT_TRUE(e.sync->isBusy());
    // The second waiter polls at 1400 and 1600 ms. Permission is given by now, so only the taken
    // section keeps it out.
    e.clock.advance(200ms);
    e.clock.advance(200ms);
    EXPECT_EQ(events, std::vector<std::string>{"first in"});

    first.open();
    EXPECT_TRUE(a->done);
    EXPECT_FALSE(e.sync->isBusy());
    EXPECT_EQ(events, (std::vector<std::string>{"first in", "first out"}));
    // The second wakes at its own next poll, not at once.
    e.clock.advance(199ms);
    EXPECT_EQ(events.size(), 2u);
    e.clock.advance(1ms);
    EXPECT_EQ(events, (std::vector<std::string>{"first in", "first out", "second in"}));
    second.open();
    EXPECT_TRUE(b->done);
    EXPECT_FALSE(a->error);
    EXPECT_FALSE(b->error);
    EXPECT_FALSE(e.sync->isBusy());
}

TEST(CueSyncGuardedSection, AFreeSectionIsEnteredAtOnce) {
    Engine e;
    bool ran = false;
    auto out = begin(CueSyncTestAccess::guarded(*e.sync, [&]() -> Task<void> {
        EXPECT_TRUE(e.sync->isBusy());
        ran = true;
        co_return;
    }));
    EXPECT_TRUE(out->done);
    EXPECT_TRUE(ran);
    // No timer was started: the condition is checked before the first wait, not after it.
    EXPECT_EQ(e.clock.pendingTimers(), 0u);
}

// A type of its own, so the test can tell the pass's error from one raised by the engine.
struct PassFailed : std::runtime_error {
    PassFailed() : std::runtime_error("pass failed") {}
};

TEST(CueSyncGuardedSection, APassThatThrowsLeavesTheSectionFree) {
    Engine e;
    auto out = begin(CueSyncTestAccess::guarded(*e.sync, []() -> Task<void> {
        throw PassFailed();
        // Never reached, but it makes the lambda a coroutine, so the exception ends up in the task
        // instead of leaving the call itself.
        co_return;
    }));
    ASSERT_TRUE(out->done);
    EXPECT_TRUE(out->errorAs<PassFailed>());
    EXPECT_FALSE(e.sync->isBusy());
    // A second pass proves that the section can really be entered again, beyond what isBusy says.
    auto next = begin(CueSyncTestAccess::guarded(*e.sync, []() -> Task<void> { co_return; }));
    EXPECT_TRUE(next->done);
    EXPECT_FALSE(next->error);
}

TEST(CueSyncGuardedSection, CancellingAWaiterEndsItWithoutRunningThePass) {
    Engine e;
    e.sync->canApply = [] { return false; };
    CancelSource stop;
    bool ran = false;
    auto out = begin(CueSyncTestAccess::guarded(
        *e.sync,
        [&]() -> Task<void> {
            ran = true;
            co_return;
        },
        stop.token()));
    // Two refused polls go by, so the cancel meets a waiter that is asleep between polls. The
    // clock does not move after it, which shows that cancelling ends the sleep itself.
    e.clock.advance(400ms);
    stop.cancel();
    settle();
    ASSERT_TRUE(out->done);
    EXPECT_TRUE(out->errorAs<platform::CancelledError>()) << out->errorText();
    EXPECT_FALSE(ran);
    EXPECT_FALSE(e.sync->isBusy());
}

TEST(CueSyncGuardedSection, AWaiterOutlivingItsEngineEndsAtItsNextPoll) {
    Engine e;
    e.sync->canApply = [] { return false; };
    bool ran = false;
    auto out = begin(CueSyncTestAccess::guarded(*e.sync, [&]() -> Task<void> {
        ran = true;
        co_return;
    }));
    e.clock.advance(200ms);
    // Only the engine goes; its clock stays in the fixture and can still wake the waiter. That
    // wake-up must notice the missing engine and end as cancelled, without asking canApply or
    // running the pass.
    e.sync.reset();
    e.clock.advance(200ms);
    ASSERT_TRUE(out->done);
    EXPECT_TRUE(out->errorAs<platform::CancelledError>()) << out->errorText();
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace dorediz::agent
