// When the engine runs its passes, in virtual time: the full pass at start, the long poll and
// its back-off, the debounced push, held-back passes and stopping.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DoredizAgent/Sync/CueSync.h"
#include "DoredizAgent/tests/CueSyncTesting.h"
#include "platform/runtime/Sleep.h"
#include "platform/runtime/tests/EventLoop.h"

namespace dorediz::agent {
namespace {

using namespace std::chrono_literals;
using platform::Clock;
using platform::ManualClock;
using platform::Task;
using testing::describe;

// Answers after a virtual delay per kind of request; the long poll is held until `hold`
// passes (or it is cancelled).
class ClockedTransport final : public CueSyncTransport {
  public:
    struct Sent {
        std::string kind;  // the op, or "poll" for a changes request that waits
        Clock::TimePoint at;
    };
    struct State {
        std::vector<Sent> sent;
        std::function<Answer(const std::string& kind, const JSONValue&)> answer;
        std::map<std::string, Clock::Duration> delay;
        Clock::Duration hold = 1000s;
        int inFlight = 0;
    };

    explicit ClockedTransport(ManualClock& clock) : clock_(clock) {}
    std::shared_ptr<State> state = std::make_shared<State>();

    Task<Answer> send(JSONValue bodyParameter, platform::CancelToken cancel) const override {
        const JSONValue body = bodyParameter;
        auto s = state;
        ManualClock& clock = clock_;
        const std::string* op = body.stringMember("op");
        const JSONValue* wait = body.member("wait");
        const std::string kind = wait && wait->boolean() == true ? "poll" : (op ? *op : "");
        s->sent.push_back({kind, clock.uptime()});
        Answer out{200, JSONValue(JSONValue::Object{})};
        if (s->answer) {
            out = s->answer(kind, body);
        }
        Clock::Duration delay = kind == "poll" ? s->hold : Clock::Duration::zero();
        if (auto d = s->delay.find(kind); d != s->delay.end()) {
            delay = d->second;
        }
        if (delay > Clock::Duration::zero()) {
            ++s->inFlight;
            const bool slept = co_await platform::sleepFor(delay, cancel, clock);
            --s->inFlight;
            if (!slept) {
                throw platform::CancelledError();
            }
        }
        co_return out;
    }

  private:
    ManualClock& clock_;
};

struct EngineRig {
    platform::testing::TestFolder folder;
    ManualClock clock;
    Workspace workspace{folder.path() / "ws", clock};
    std::shared_ptr<ClockedTransport> transport = std::make_shared<ClockedTransport>(clock);
    std::unique_ptr<CueSync> sync;
    std::vector<std::string> errors;

    EngineRig() {
        workspace.prepare();
        // Every push pass sends the look once: a conflict without a current version leaves
        // it unsynced, so the look request marks each pass.
        transport->state->answer = [](const std::string& kind, const JSONValue&) {
            if (kind == "style") {
                return CueSyncTransport::Answer{409, JSONValue(JSONValue::Object{})};
            }
            return CueSyncTransport::Answer{200, JSONValue(JSONValue::Object{})};
        };
        sync = std::make_unique<CueSync>(workspace, transport, "macos", clock);
        sync->onError = [this](std::exception_ptr e) { errors.push_back(describe(e)); };
    }
    ~EngineRig() {
        sync.reset();
        testing::settle();
    }

    std::vector<Clock::TimePoint> times(const std::string& kind) const {
        std::vector<Clock::TimePoint> out;
        for (const auto& s : transport->state->sent) {
            if (s.kind == kind) {
                out.push_back(s.at);
            }
        }
        return out;
    }
    std::size_t count(const std::string& kind) const { return times(kind).size(); }
    void advance(Clock::Duration by, Clock::Duration step = 100ms) {
        for (Clock::Duration done{}; done < by; done += step) {
            clock.advance(std::min(step, by - done));
            testing::settle();
        }
    }
};

TEST(CueSyncEngine, StartRunsOneFullPassThenHoldsOneLongPoll) {
    EngineRig rig;
    rig.sync->localChanged();
    rig.advance(5s);
    EXPECT_TRUE(rig.transport->state->sent.empty()) << "nothing is scheduled while stopped";

    rig.sync->start();
    rig.sync->start();
    rig.advance(5s);
    EXPECT_EQ(rig.count("style"), 1u) << "one full pass, pushing first";
    EXPECT_EQ(rig.count("changes"), 1u);
    EXPECT_EQ(rig.count("poll"), 1u) << "a second start keeps the one loop";
    EXPECT_TRUE(rig.sync->isRunning());

    rig.sync->stop();
    EXPECT_FALSE(rig.sync->isRunning());
    rig.advance(1s);
    rig.sync->start();
    rig.advance(1s);
    EXPECT_EQ(rig.count("style"), 2u) << "a new start begins with a full pass";
    EXPECT_EQ(rig.count("changes"), 2u);
    EXPECT_TRUE(rig.errors.empty()) << rig.errors.front();
}

TEST(CueSyncEngine, ABurstOfChangesLeadsToOnePushOneSecondAfterTheLast) {
    EngineRig rig;
    rig.sync->start();
    rig.advance(2s);
    ASSERT_EQ(rig.count("style"), 1u);
    for (int i = 0; i < 10; ++i) {
        rig.sync->localChanged();
        rig.advance(50ms, 50ms);
    }
    const Clock::TimePoint last = rig.clock.uptime() - 50ms;
    rig.advance(10s, 10ms);
    const auto pushes = rig.times("style");
    ASSERT_EQ(pushes.size(), 2u);
    EXPECT_EQ(pushes[1] - last, Clock::Duration(1s));
}

TEST(CueSyncEngine, AChangeDuringAPushLeadsToOneMorePushAfterIt) {
    EngineRig rig;
    rig.transport->state->delay["style"] = 2s;
    rig.sync->start();
    rig.advance(3s);
    ASSERT_EQ(rig.count("style"), 1u);
    rig.sync->localChanged();
    rig.advance(1500ms);
    ASSERT_EQ(rig.count("style"), 2u);
    EXPECT_TRUE(rig.sync->isBusy());
    rig.sync->localChanged();
    rig.advance(1500ms);
    EXPECT_EQ(rig.count("style"), 2u) << "the second push waits for the first";
    rig.advance(20s);
    EXPECT_EQ(rig.count("style"), 3u);
    EXPECT_FALSE(rig.sync->isBusy());
}

TEST(CueSyncEngine, NoPassStartsWhileHeldBackAndAPollAnswerWaitsForPermission) {
    EngineRig rig;
    bool allowed = false;
    rig.sync->canApply = [&] { return allowed; };
    rig.transport->state->hold = 3s;
    rig.transport->state->answer = [](const std::string& kind, const JSONValue&) {
        if (kind == "poll") {
            return CueSyncTransport::Answer{200, JSONValue::parse(R"({"rev": 9})")};
        }
        return CueSyncTransport::Answer{200, JSONValue(JSONValue::Object{})};
    };
    rig.sync->start();
    rig.advance(10s);
    EXPECT_EQ(rig.count("changes"), 0u) << "the full pass waits";
    EXPECT_EQ(rig.count("poll"), 0u);
    allowed = true;
    rig.advance(1s);
    EXPECT_EQ(rig.count("changes"), 1u);
    ASSERT_EQ(rig.count("poll"), 1u) << "the poll itself is not guarded";
    allowed = false;
    rig.advance(10s);
    EXPECT_EQ(rig.sync->ledger().since, 0) << "its answer waits";
    EXPECT_EQ(rig.count("poll"), 1u);
    allowed = true;
    rig.advance(300ms);
    EXPECT_EQ(rig.sync->ledger().since, 9);
    EXPECT_EQ(rig.count("poll"), 2u);
}

TEST(CueSyncEngine, FailuresInARowBackOffAndOneGoodCycleResetsTheWait) {
    EngineRig rig;
    bool failing = true;
    rig.transport->state->hold = 500s;
    rig.transport->state->answer = [&](const std::string& kind, const JSONValue&) {
        if (kind == "poll" && failing) {
            rig.transport->state->delay["poll"] = Clock::Duration::zero();
            return CueSyncTransport::Answer{401, JSONValue::parse(R"({"message": "Signed out."})")};
        }
        rig.transport->state->delay.erase("poll");
        return CueSyncTransport::Answer{200, JSONValue(JSONValue::Object{})};
    };
    rig.sync->start();
    rig.advance(200s, 500ms);
    const auto polls = rig.times("poll");
    ASSERT_GE(polls.size(), 9u);
    const long expected[] = {1, 2, 4, 8, 16, 32, 60, 60};
    for (std::size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(polls[i + 1] - polls[i])
                      .count(),
                  expected[i] * 1000);
    }
    ASSERT_FALSE(rig.errors.empty());
    EXPECT_EQ(rig.errors.front(), "The cue library answered 401: Signed out.");
    EXPECT_EQ(rig.count("changes"), 1u) << "after a good first pass every cycle polls";

    failing = false;
    rig.advance(61s, 500ms);  // the next poll is held (a good cycle once it answers)
    rig.advance(500s, 1s);
    failing = true;
    const std::size_t before = rig.count("poll");
    rig.advance(600s, 500ms);
    const auto after = rig.times("poll");
    ASSERT_GE(after.size(), before + 2);
    EXPECT_EQ(after[before + 1] - after[before], Clock::Duration(1s));
}

TEST(CueSyncEngine, AHeldBackAnswerLeadsToAFullPassAfterAGrowingWait) {
    EngineRig rig;
    rig.transport->state->hold = 100ms;
    rig.transport->state->answer = [](const std::string& kind, const JSONValue&) {
        if (kind == "poll") {
            // Another library each time: the ledger is reset and a full pass must follow.
            static int n = 0;
            return CueSyncTransport::Answer{
                200, JSONValue::parse(R"({"library": "lib-)" + std::to_string(++n) + R"("})")};
        }
        if (kind == "style") {
            return CueSyncTransport::Answer{409, JSONValue(JSONValue::Object{})};
        }
        return CueSyncTransport::Answer{200, JSONValue::parse(R"({"library": "lib-0"})")};
    };
    rig.sync->start();
    rig.advance(20s, 50ms);
    const auto passes = rig.times("changes");
    ASSERT_GE(passes.size(), 4u);
    // Each full pass follows the held-back answer (100 ms hold) after 1, 2, 4 … s.
    const long expected[] = {1100, 2100, 4100};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(passes[i + 1] - passes[i])
                      .count(),
                  expected[i]);
    }
    EXPECT_EQ(rig.count("style"), passes.size()) << "each full pass pushes first";
}

TEST(CueSyncEngine, AFailedPushIsRetriedWithoutAnotherEdit) {
    EngineRig rig;
    int failures = 2;
    rig.transport->state->answer = [&](const std::string& kind, const JSONValue&) {
        if (kind == "style" && rig.count("style") > 1 && failures > 0) {
            --failures;
            return CueSyncTransport::Answer{503, JSONValue::parse(R"({"message": "Busy."})")};
        }
        if (kind == "style") {
            return CueSyncTransport::Answer{409, JSONValue(JSONValue::Object{})};
        }
        return CueSyncTransport::Answer{200, JSONValue(JSONValue::Object{})};
    };
    rig.sync->start();
    rig.advance(2s);
    rig.sync->localChanged();
    rig.advance(60s, 50ms);
    EXPECT_EQ(rig.errors, (std::vector<std::string>{"The cue library answered 503: Busy.",
                                                    "The cue library answered 503: Busy."}));
    const auto pushes = rig.times("style");
    ASSERT_EQ(pushes.size(), 4u) << "two failures, then one push that goes through";
    EXPECT_EQ(pushes[2] - pushes[1], Clock::Duration(1s));
    EXPECT_EQ(pushes[3] - pushes[2], Clock::Duration(2s));
}

TEST(CueSyncEngine, AFileWhoseBackOffEndsWakesAPush) {
    EngineRig rig;
    rig.workspace.writeFile("a.png", "bytes");
    int uploads = 0;
    rig.transport->state->answer = [&](const std::string& kind, const JSONValue&) {
        if (kind == "putFile" && ++uploads == 1) {
            return CueSyncTransport::Answer{503, JSONValue::parse(R"({"message": "Later."})")};
        }
        return CueSyncTransport::Answer{200, JSONValue(JSONValue::Object{})};
    };
    rig.sync->start();
    rig.advance(100s, 500ms);
    const auto puts = rig.times("putFile");
    ASSERT_EQ(puts.size(), 2u) << "no edit, yet the file is tried again once its wait ends";
    EXPECT_EQ(puts[1] - puts[0], Clock::Duration(30s));
    EXPECT_EQ(rig.sync->ledger().files.count("a.png"), 1u);
}

TEST(CueSyncEngine, StopDuringAPushCancelsItAndFreesTheSection) {
    EngineRig rig;
    rig.sync->start();
    rig.advance(2s);
    rig.transport->state->delay["style"] = 30s;
    rig.sync->localChanged();
    rig.advance(1500ms);
    ASSERT_EQ(rig.count("style"), 2u);
    ASSERT_TRUE(rig.sync->isBusy());
    rig.sync->stop();
    rig.advance(1s);
    EXPECT_FALSE(rig.sync->isBusy());
    EXPECT_EQ(rig.transport->state->inFlight, 0);
    rig.transport->state->delay.erase("style");
    rig.sync->start();
    rig.advance(1s);
    EXPECT_EQ(rig.count("changes"), 2u) << "the new full pass does not wait forever";
    EXPECT_TRUE(rig.errors.empty()) << "cancellation is never reported";
}

TEST(CueSyncEngine, AnEngineReleasedMidPollEndsItsTasks) {
    EngineRig rig;
    rig.sync->start();
    rig.advance(1s);
    ASSERT_EQ(rig.transport->state->inFlight, 1);
    rig.sync->localChanged();
    rig.sync.reset();
    rig.advance(5s);
    EXPECT_EQ(rig.transport->state->inFlight, 0);
    EXPECT_EQ(rig.clock.pendingTimers(), 0u);
    EXPECT_EQ(rig.count("style"), 1u);
}

// At the app's exit no event loop runs after the engine goes: every wait of its loop and of a
// pending push must go with it, or the suspended tasks are never freed.
TEST(CueSyncEngine, AnEngineReleasedWhileItWaitsLeavesNoWaitBehind) {
    const auto failingPolls = [](EngineRig& rig) {
        rig.transport->state->delay["poll"] = Clock::Duration::zero();
        rig.transport->state->answer = [](const std::string& kind, const JSONValue&) {
            if (kind == "poll") {
                return CueSyncTransport::Answer{503, JSONValue::parse(R"({"message": "Later."})")};
            }
            return CueSyncTransport::Answer{200, JSONValue(JSONValue::Object{})};
        };
    };
    struct Case {
        const char* name;
        std::function<void(EngineRig&, bool& allowed)> before;  // before start
        std::function<void(EngineRig&, bool& allowed)> after;   // once the first pass ran
    };
    const auto nothing = [](EngineRig&, bool&) {};
    const Case cases[] = {
        {"the back-off after a failed poll", [&](EngineRig& rig, bool&) { failingPolls(rig); }, nothing},
        {"the wait after a held-back answer",
         [](EngineRig& rig, bool&) {
             rig.transport->state->delay["poll"] = Clock::Duration::zero();
             rig.transport->state->answer = [](const std::string& kind, const JSONValue&) {
                 if (kind == "style") {
                     return CueSyncTransport::Answer{409, JSONValue(JSONValue::Object{})};
                 }
                 // Another library: the ledger is reset and a full pass follows after a wait.
                 return CueSyncTransport::Answer{
                     200, JSONValue::parse(kind == "poll" ? R"({"library": "lib-1"})" : R"({"library": "lib-0"})")};
             };
         },
         nothing},
        {"the full pass waiting for the section", [](EngineRig&, bool& allowed) { allowed = false; }, nothing},
        {"a debounced push", [&](EngineRig& rig, bool&) { failingPolls(rig); },
         [](EngineRig& rig, bool&) { rig.sync->localChanged(); }},
        {"a push waiting for the section", [&](EngineRig& rig, bool&) { failingPolls(rig); },
         [](EngineRig& rig, bool& allowed) {
             allowed = false;
             rig.sync->localChanged();
             rig.advance(1500ms);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        bool allowed = true;
        rig.sync->canApply = [&allowed] { return allowed; };
        c.before(rig, allowed);
        rig.sync->start();
        rig.advance(500ms);
        c.after(rig, allowed);
        ASSERT_EQ(rig.transport->state->inFlight, 0);
        ASSERT_GT(rig.clock.pendingTimers(), 0u);
        rig.sync.reset();
        EXPECT_EQ(rig.clock.pendingTimers(), 0u) << "a wait outlived its engine";
        platform::testing::dropPosted();
    }
}

}  // namespace
}  // namespace dorediz::agent
