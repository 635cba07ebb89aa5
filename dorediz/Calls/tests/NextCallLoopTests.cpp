// The next-call model driven by the application model's activity loop: a call application
// takes the camera, as the camera service's activity document says once a second, and lets
// it go again, all on the manual clock.

#include <gtest/gtest.h>

#include "DoredizCore/Control/ActivityDocument.h"
#include "dorediz/Calls/tests/NextCallTesting.h"
#include "dorediz/Model/tests/ActivityTesting.h"

namespace dorediz::calls::testing {
namespace {

using Kind = PreparedCall::Kind;

class NextCallLoopTest : public NextCallTest {
  protected:
    void TearDown() override {
        clock.cancel(heartbeat);
        NextCallTest::TearDown();
    }

    NextCallModel& makeLooping() {
        defaults->set("onboarding.stage", std::string("done"));
        NextCallModel& made = makeNext([this](model::AppModel::Environment& env) {
            auto part = std::make_unique<model::testing::LoopAudio>();
            audio = part.get();
            env.services.callAppAudio = std::move(part);
        });
        beat();
        model->startActivityLoop();
        return made;
    }
    // The camera service's heartbeat, with the call application as its client or none.
    void beat() {
        core::ActivityDocument document;
        if (!client.empty()) {
            document.clients = {{1, client}};
            document.streamStatus = "live";
        }
        document.active = !document.clients.empty();
        document.clientCount = static_cast<int>(document.clients.size());
        document.updatedAt = document.heartbeatAt = clock.now();
        document.presence = core::ExtensionPresence{"1", 4100, clock.now()};
        ASSERT_FALSE(document.write(root / "control" / "activity.json"));
        heartbeat = clock.scheduleAfter(1s, [this] { beat(); });
    }
    void callApp(bool holds) {
        client = holds ? "us.zoom.Zoom" : "";
        audio->on = holds;
    }
    bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit) {
        for (auto waited = 0ms; !condition(); waited += 100ms) {
            if (waited > limit) {
                return false;
            }
            clock.advance(100ms);
            platform::testing::settle();
        }
        return true;
    }

    model::testing::LoopAudio* audio = nullptr;
    std::string client;
    platform::Clock::TimerId heartbeat = 0;
};

TEST_F(NextCallLoopTest, ACallStartOffersTheReadyMaterialAndARealCallMarksItShown) {
    makeLooping();
    writeCue("a", "Numbers");
    const UpcomingCall call = UpcomingCall::added("Standup", clock.now() + 5min);
    next->added.set({call});
    next->prepared.set({record(Kind::cue, "a", call, clock.now())});

    // A first call that ends before it is real: offered, then withdrawn by the call's end.
    callApp(true);
    ASSERT_TRUE(waitFor([&] { return next->offer().has_value(); }, 30s));
    EXPECT_EQ(next->offer()->item.itemID, "a");
    EXPECT_TRUE(model->callStartedAt());
    ASSERT_TRUE(waitFor([&] { return next->seenInCall().has_value(); }, 5s));
    callApp(false);
    ASSERT_TRUE(waitFor([&] { return !model->callStartedAt(); }, 60s));
    EXPECT_FALSE(next->offer());
    EXPECT_FALSE(next->prepared()[0].shown);

    // A second call: shown from the offer, and marked once the call has gone on long enough.
    callApp(true);
    ASSERT_TRUE(waitFor([&] { return next->offer().has_value(); }, 30s));
    next->showOffer();
    EXPECT_TRUE(agentSession->published.onCamera().count("a"));
    ASSERT_TRUE(waitFor([&] { return next->prepared()[0].shown; }, 400s));
    EXPECT_GE(std::chrono::duration<double>(clock.now() - *model->callStartedAt()).count(),
              agent::CallLedger::needed);
    EXPECT_EQ(PreparedCall::load(*defaults), next->prepared());
    EXPECT_EQ(events("next_call_shown").size(), 1u);
    EXPECT_EQ(offerSteps(), (std::vector<std::string>{"shown", "shown", "showed"}));
    callApp(false);
    ASSERT_TRUE(waitFor([&] { return !model->callStartedAt(); }, 60s));
}

}  // namespace
}  // namespace dorediz::calls::testing
