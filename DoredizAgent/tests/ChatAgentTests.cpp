/*
 * Exercises the chat agent around its turns: queueing and steering while it is busy, stopping,
 * undo, clearing the log, and which tool calls the turn handles itself. One fixture holds a turn
 * open at the server, so that queue calls meet a busy agent; the other starts idle and plays whole
 * turns. The checks compare recorded callbacks with the log file and the requests that arrived.
 * Tests that act during a turn start it and spin the loop until a condition holds, so nothing
 * depends on real delays.
 */
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DoredizAgent/tests/ChatAgentTesting.h"
#include "DoredizAgent/tests/WorkspaceTesting.h"
#include "DoredizAgent/Website/Facts.h"
#include "platform/runtime/Sleep.h"

namespace dorediz::agent {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using nlohmann::json;
using Kind = ConversationEntry::Kind;
using TurnOutcome = TurnSummary::Outcome;

Attachment file(const std::string& name) {
    return Attachment::unread(name);
}

TEST(PendingMessageTest, QuickAndCompactNeedASelectedCue) {
    struct Case {
        const char* name;
        std::optional<std::string> selected;
        bool quick, compact;
        bool wantQuick, wantCompact;
    };
    // Without a selected cue both flags are dropped. With one, compact switches quick on as well,
    // so a message is never compact without being quick.
    const std::vector<Case> cases = {
        {"quick without a selection is ordinary", std::nullopt, true, false, false, false},
        {"compact without a selection is ordinary", std::nullopt, true, true, false, false},
        {"quick with a selection", "card", true, false, true, false},
        {"compact alone implies quick", "card", false, true, true, true},
        {"a selection alone is ordinary", "card", false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PendingMessage m("text", {}, {}, c.selected, c.quick, c.compact);
        EXPECT_EQ(m.quick, c.wantQuick);
        EXPECT_EQ(m.compact, c.wantCompact);
    }
}

TEST(PendingMessageTest, OnlyMessagesWithoutFilesOrInterviewAnswersSteer) {
    EXPECT_TRUE(PendingMessage("a", {}, {}, std::nullopt, false, false).steers());
    EXPECT_FALSE(PendingMessage("a", {file("notes.txt")}, {}, std::nullopt, false, false).steers());
    EXPECT_FALSE(PendingMessage("a", {}, {}, std::nullopt, false, false,
                                CallInterview::Turn{"iv", CallInterview::Goal::own, 2, false, {}})
                     .steers());
    // Messages equal in every argument still get different ids, which lets removePending take out
    // one of two identical texts.
    EXPECT_NE(PendingMessage("a", {}, {}, std::nullopt, false, false).id,
              PendingMessage("a", {}, {}, std::nullopt, false, false).id);
}

TEST(ChatAgentTextTest, EarlyStopsReadAsTheirReason) {
    EXPECT_EQ(ChatAgent::stoppedEarly("time_limit"),
              "The turn ran out of time and stopped. What it finished is kept; ask the agent to "
              "carry on.");
    EXPECT_EQ(ChatAgent::stoppedEarly("thinking_only"),
              "The agent thought too long without answering and stopped. Ask again, or for less "
              "at once.");
    // A reason without wording of its own is shown as its raw code in brackets.
    EXPECT_EQ(ChatAgent::stoppedEarly("content_filter"),
              "The model stopped early (content_filter).");
}

// A turn held at its first step, so that the queue can be worked while the agent is busy.
class BusyChatAgentTest : public ::testing::Test {
  protected:
    BusyChatAgentTest() : h(Shape::backend) {
        // A held answer stays at the server until release, so the turn remains at its first step.
        // The constructor waits until the request has arrived; before that, the turn would not yet
        // be at a known point.
        h.server.respondWith([](const RecordedRequest&) {
            ScriptedAnswer answer = ScriptedAnswer::responsesText("Done.");
            answer.hold = true;
            return answer;
        });
        running = start(h.agent->send("first", {}, {}, std::nullopt, false, false));
        EXPECT_TRUE(spinUntil([&] { return h.server.requestCount() == 1; }));
    }
    ~BusyChatAgentTest() override {
        // The queue is emptied before the answer is let go, since a message still waiting could
        // lead to another request. The wait for done then keeps the harness from being destroyed
        // under a running turn.
        while (!h.agent->pending().empty()) {
            h.agent->removePending(h.agent->pending().front().id);
        }
        h.server.release();
        EXPECT_TRUE(spinUntil([&] { return running->done; }));
    }

    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const PendingMessage& m : h.agent->pending()) {
            out.push_back(m.text);
        }
        return out;
    }
    void queue(const std::string& text, bool withFile, bool quick) {
        std::vector<Attachment> files;
        if (withFile) {
            files.push_back(file("deck.pdf"));
        }
        // A quick message needs a selected cue or it would count as ordinary, so "card" is filled
        // in exactly when quick is set. No such cue is written, as these tests take their messages
        // out of the queue before a turn could use them. A failed ASSERT ends only this helper,
        // not the calling test.
        ASSERT_TRUE(h.agent->enqueue(text, files, {},
                                     quick ? std::optional<std::string>("card") : std::nullopt,
                                     quick, false));
    }

    ChatAgentHarness h;
    std::shared_ptr<Outcome<bool>> running;
};

TEST_F(BusyChatAgentTest, QuickEditsGoAheadOfMessagesThatCannotSteer) {
    struct Queued {
        std::string text;
        bool withFile, quick;
    };
    struct Case {
        const char* name;
        std::vector<Queued> before;
        std::vector<std::string> want;
    };
    // Q passes B, whose file keeps it from steering, but stays behind A, which can steer, and
    // behind Q1, so quick edits keep the order in which they were asked.
    const std::vector<Case> cases = {
        {"behind steering, before a file",
         {{"A", false, false}, {"B", true, false}},
         {"A", "Q", "B"}},
        {"behind an earlier quick edit",
         {{"A", false, false}, {"Q1", false, true}},
         {"A", "Q1", "Q"}},
        {"alone", {}, {"Q"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one held turn, so what the last case left in the queue has to come out
        // first.
        while (!h.agent->pending().empty()) {
            h.agent->removePending(h.agent->pending().front().id);
        }
        for (const Queued& q : c.before) {
            queue(q.text, q.withFile, q.quick);
        }
        // Read after the setup, because removals and the earlier enqueues report as well. The
        // enqueue under test must add exactly one report, equal to the queue at that moment.
        const std::size_t reports = h.queueReports.size();
        queue("Q", false, true);
        EXPECT_EQ(texts(), c.want);
        ASSERT_EQ(h.queueReports.size(), reports + 1);
        EXPECT_EQ(h.queueReports.back(), h.agent->pending());
    }
}

TEST_F(BusyChatAgentTest, TakingSteersStopsAtTheFirstQuickOrFileMessage) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, bool>> queued;  // text, quick
        std::vector<std::string> taken;
        std::vector<std::string> left;
    };
    // Taking ends at Q even though C behind it could steer, so no later message overtakes a quick
    // edit: A, Q, C gives A and leaves Q, C. With Q at the head nothing is taken.
    const std::vector<Case> cases = {
        {"a steering run before a quick edit",
         {{"A", false}, {"Q", true}, {"C", false}},
         {"A"},
         {"Q", "C"}},
        {"a quick edit at the head", {{"Q", true}, {"A", false}}, {}, {"Q", "A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [text, quick] : c.queued) {
            queue(text, false, quick);
        }
        std::vector<std::string> taken;
        for (const PendingMessage& m : h.agent->takeSteers()) {
            taken.push_back(m.text);
        }
        EXPECT_EQ(taken, c.taken);
        EXPECT_EQ(texts(), c.left);
        while (!h.agent->pending().empty()) {
            h.agent->removePending(h.agent->pending().front().id);
        }
    }
}

TEST_F(BusyChatAgentTest, SendWhileBusyQueuesAndNoSecondTurnStarts) {
    auto second = start(h.agent->send("second", {}, {}, std::nullopt, false, false));
    // The loop has not been spun since the send, so the message must have been queued within the
    // call itself.
    EXPECT_TRUE(second->done) << "send returns at once while a turn runs";
    EXPECT_EQ(texts(), std::vector<std::string>{"second"});
    // Lets outstanding work run, so that a second turn, had one started, would show in the request
    // count.
    settle();
    EXPECT_EQ(h.server.requestCount(), 1u);
    EXPECT_FALSE(h.agent->clear()) << "nothing is cleared while a turn runs";
    // Only the first message is stored: one that waits in the queue is not logged yet, and the
    // refused clear removed nothing.
    EXPECT_EQ(h.logged().size(), 1u);
}

TEST_F(BusyChatAgentTest, RemovingPendingReportsTheQueueEvenWhenNothingMatched) {
    queue("A", false, false);
    queue("B", true, false);
    const std::string a = h.agent->pending().front().id;
    h.agent->removePending(a);
    EXPECT_EQ(texts(), std::vector<std::string>{"B"});
    const std::size_t reports = h.queueReports.size();
    // An unknown id removes nothing but still reports, so a listener cannot take a report as proof
    // that the queue changed.
    h.agent->removePending("no-such-id");
    EXPECT_EQ(h.queueReports.size(), reports + 1);
}

class ChatAgentIdleTest : public ::testing::Test {
  protected:
    ChatAgentIdleTest() : h(Shape::backend) {}
    ChatAgentHarness h;
};

TEST_F(ChatAgentIdleTest, StopReachesAWebsiteInspectionThatWouldWaitAnHour) {
    bool started = false;
    // Put in place on the finished agent, as the executor looks the service up when the call is
    // run. The lambda refers to a local of the test, so the turn has to end before the test does.
    h.agent->executor.services.inspectWebsite =
        [&](QUrl, platform::CancelToken cancel) -> platform::Task<WebsiteInspection> {
        started = true;
        // A download that never ends on its own: only the turn's token stops it.
        co_await platform::sleep(std::chrono::hours(1), cancel, h.clock);
        // Reached only if the sleep runs its full hour. The manual clock is never advanced here,
        // so cancelling is the only way out of the wait.
        throw std::runtime_error("the hour passed");
    };
    // Were the stop lost after the inspection, the second answer would let the turn end as
    // answered, and the outcome check would fail.
    h.server.play({h.answers.calls({{"c1", "inspect_website", {{"url", "https://example.com"}}}}),
                   h.answers.text("never sent")});
    auto out = start(h.agent->send("Look at example.com", {}, {}, std::nullopt, false, false));
    // The stop must come after the tool has begun; sooner, it would end the turn without ever
    // testing the inspection's cancel token.
    ASSERT_TRUE(platform::testing::spinUntil([&] { return started; }));
    h.agent->stop();
    ASSERT_TRUE(platform::testing::spinUntil([&] { return out->done; }))
        << "the stop reaches the inspection, with no time passing";
    ASSERT_EQ(h.summaries.size(), 1u);
    EXPECT_EQ(h.summaries[0].outcome, TurnOutcome::stopped);
}

TEST_F(ChatAgentIdleTest, EnqueueAndStopDoNothingWhileIdle) {
    // Messages are queued only while a turn runs. The false result tells the caller that the text
    // was not kept.
    EXPECT_FALSE(h.agent->enqueue("hello", {}, {}, std::nullopt, false, false));
    EXPECT_TRUE(h.agent->pending().empty());
    EXPECT_TRUE(h.queueReports.empty());
    h.agent->stop();
    EXPECT_TRUE(h.entries.empty());
    EXPECT_FALSE(h.agent->isBusy());
}

TEST_F(ChatAgentIdleTest, UndoRestoresTheChangeAndMarksTheEntryOnce) {
    h.addCue("card", "Card", 40);
    // Taken before the rewrite, so the token holds the 40 px version that the undo must bring back
    // in place of the 30 px one.
    const UndoToken token = h.workspace.snapshotCue("card");
    h.workspace.writeCueHTML("card", ChatAgentHarness::headingHTML("Card", 30));
    ConversationEntry change = ConversationEntry::make(Kind::event, "Rewrote Card", h.clock.now());
    change.cueID = "card";
    change.undo = token;
    h.agent->record(change);

    h.agent->undo(change);
    EXPECT_EQ(*h.workspace.cueHTML("card"), ChatAgentHarness::headingHTML("Card", 40));
    // The flag is read from the stored entry. The repeat below uses that entry too, because change
    // was filled in before the undo.
    EXPECT_TRUE(h.logged().at(0).undone);
    EXPECT_EQ(h.workspaceChanges, 1);

    // Already undone, or nothing to undo: nothing happens and nothing is recorded.
    ConversationEntry undone = h.logged().at(0);
    ConversationEntry plain = ConversationEntry::make(Kind::event, "Noted", h.clock.now());
    const std::size_t before = h.entries.size();
    h.agent->undo(undone);
    h.agent->undo(plain);
    EXPECT_EQ(h.entries.size(), before);
    EXPECT_EQ(h.workspaceChanges, 1);
}

TEST_F(ChatAgentIdleTest, AFailedUndoBecomesAnErrorEvent) {
    ConversationEntry change = ConversationEntry::make(Kind::event, "Added Card", h.clock.now());
    // No snapshot of this name was taken in the workspace, so restoring it fails.
    change.undo = UndoToken{"1700000000000-card", "card", std::nullopt, true, false};
    h.agent->undo(change);
    ASSERT_EQ(h.entries.size(), 1u);
    // A search backwards from position 0 can match only at the very start, so this checks the
    // prefix and leaves the reason after it open.
    EXPECT_EQ(h.entries[0].text.rfind("Could not undo: ", 0), 0u) << h.entries[0].text;
    EXPECT_EQ(h.entries[0].source, "error");
    EXPECT_EQ(h.workspaceChanges, 0);
}

TEST_F(ChatAgentIdleTest, ClearEmptiesTheLogAndResetsOnlyTheAnchor) {
    h.agent->markCall(std::string(ConversationEntry::callStarted));
    // Both fields get a nonzero value first, so that a clear which reset too much would show in
    // composeVersion.
    h.workspace.updateState([](Workspace::State& s) {
        s.historyAnchor = 7;
        s.composeVersion = 3;
    });
    EXPECT_TRUE(h.agent->clear());
    EXPECT_TRUE(h.logged().empty());
    EXPECT_EQ(h.workspace.state().historyAnchor, 0);
    EXPECT_EQ(h.workspace.state().composeVersion, 3);
    // The harness's own list of reported entries is not touched by the clear, so the call mark can
    // still be found there.
    EXPECT_EQ(h.entries.at(0).kind, Kind::call);
}

TEST_F(ChatAgentIdleTest, AClearThatCannotKeepTheUnreadLinesIsRefusedAndChangesNothing) {
    // A log that is a link elsewhere is never read, so what it holds could not be kept.
    platform::testing::TestFolder elsewhere;
    const std::filesystem::path outside = elsewhere.path() / "outside.jsonl";
    testing::spit(outside, "{\"newer\":\"kind\"}\n");
    std::filesystem::create_symlink(outside, h.workspace.conversationURL());
    h.workspace.updateState([](Workspace::State& s) { s.historyAnchor = 7; });
    EXPECT_FALSE(h.agent->clear());
    // This looks at the link itself and would turn false if the clear had put a fresh file in its
    // place.
    EXPECT_TRUE(std::filesystem::is_symlink(h.workspace.conversationURL()));
    EXPECT_EQ(testing::slurp(outside), "{\"newer\":\"kind\"}\n");
    EXPECT_EQ(h.workspace.state().historyAnchor, 7);
}

TEST_F(ChatAgentIdleTest, AFailedLogAppendStillReportsTheEntryAndTheTurnGoesOn) {
    // A directory at the log's path makes appends fail, yet both the user's message and the reply
    // must still reach onEntry.
    std::filesystem::create_directories(h.workspace.conversationURL());  // not a file
    h.server.play({h.answers.text("Hello back.")});
    h.send("Hello");
    ASSERT_EQ(h.entries.size(), 2u);
    EXPECT_EQ(h.entries[1].text, "Hello back.");
    EXPECT_EQ(h.summaries.at(0).outcome, TurnOutcome::answered);
}

TEST_F(ChatAgentIdleTest, AStopBeforeTheFirstStepSendsNothing) {
    h.server.play({h.answers.text("unused")});
    // The callback runs before the first request goes out, so the turn finds the stop already set
    // and the scripted answer stays unused.
    h.agent->onTurnStarted = [&](const PendingMessage&) { h.agent->stop(); };
    h.send("Hello");
    EXPECT_EQ(h.server.requestCount(), 0u);
    ASSERT_EQ(h.summaries.size(), 1u);
    EXPECT_EQ(h.summaries[0].outcome, TurnOutcome::stopped);
    EXPECT_EQ(h.entries.back().text, ChatAgent::stoppedLine);
}

TEST_F(ChatAgentIdleTest, TheStatusClosureSaysThinkingForNoTextAndNothingOnceTheAgentIsGone) {
    auto status = h.agent->statusClosure();
    status(std::string("Drafting slides…"));
    status(std::nullopt);
    EXPECT_EQ(h.statuses, (std::vector<ChatAgent::Status>{std::string("Drafting slides…"),
                                                          std::string(ChatAgent::thinking)}));
    // The closure outlives its agent and has to notice that by itself. The harness and its
    // statuses are still there, so a late report that got through would appear as a third status.
    h.agent.reset();
    status(std::string("late"));
    EXPECT_EQ(h.statuses.size(), 2u);
}

TEST_F(ChatAgentIdleTest, TheTurnTakesRebuildSlidesAndBuildDeckWithoutSlidesItself) {
    struct Case {
        const char* name;
        const char* arguments;
        bool owned;
    };
    // What counts for build_deck is whether a slides key is present, not its value: an empty list
    // and null both leave the call to the executor. Arguments that are not an object, such as
    // "talk", have no such key and go to the turn. rebuild_slides is taken even with slides, and
    // names must match in case.
    const std::vector<Case> cases = {
        {"build_deck", R"({"id": "talk", "minutes": 20, "audience": "the board"})", true},
        {"build_deck", "{}", true},
        {"build_deck", R"("talk")", true},
        {"build_deck", R"({"id": "talk", "slides": []})", false},
        {"build_deck", R"({"slides": null})", false},
        {"rebuild_slides", "{}", true},
        {"rebuild_slides", R"({"id": "q3", "slides": "2"})", true},
        {"Build_Deck", "{}", false},
        {"write_cue", "{}", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.arguments);
        const ChatAgent::OwnedTool* tool =
            ChatAgent::ownedTool(FunctionCall("c", c.name, JSONValue::parse(c.arguments)));
        EXPECT_EQ(tool != nullptr, c.owned);
        if (tool) {
            EXPECT_EQ(tool->name, c.name);
        }
    }
    // The rebuild answers the call, no longer the executor's refusal.
    h.server.play(
        {h.answers.calls({{"c1", "rebuild_slides", json::object()}}), h.answers.text("ok")});
    h.send("Rebuild");
    // The result of c1 travels with the second request, hence index 1. The call gave no id, so the
    // deck name in the message is empty.
    EXPECT_EQ(callOutputs(h.requestItems()[1]).at("c1"),
              "Error: There is no deck ''. The snapshot lists the decks.");
    // The failed call is counted, but it does not end the turn: its text goes back to the model,
    // which then answers.
    EXPECT_EQ(h.summaries.at(0).toolErrors, 1);
}

}  // namespace
}  // namespace dorediz::agent
