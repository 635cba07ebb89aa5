/*
 * Plays scripted model answers to a chat agent through a test server and checks what a turn leaves
 * behind: log entries, the summary, the requests sent and the workspace. One fixture repeats its
 * tests for three wire shapes, the other holds rules checked on the backend shape alone. Answers
 * are set up before the message is sent, and the harness collects what the agent reports through
 * its callbacks. Tests that act in the middle of a turn start the send without waiting, spin until
 * the server has the request they need, and then queue a message, release the answer or stop the
 * agent.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DoredizAgent/Cues/FileEntry.h"
#include "DoredizAgent/Protocol/AgentError.h"
#include "DoredizAgent/Tools/QuickEditGuard.h"
#include "DoredizAgent/tests/ChatAgentTesting.h"

namespace dorediz::agent {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using nlohmann::json;
using Kind = ConversationEntry::Kind;
using TurnOutcome = TurnSummary::Outcome;

// Gives no width, so a width found on the cue afterwards comes from measuring the render. Tests
// that need another id change a copy.
const json agendaArguments = {
    {"id", "agenda"},
    {"name", "Agenda"},
    {"html", "<div class=\"card\"><h1 style=\"font-size:40px\">Agenda</h1></div>"},
    {"x", 64},
    {"y", 144},
    {"visible", true}};

// Each body runs once per wire shape with a harness of its own, so its expectations must hold for
// all three unless it branches on h.shape.
class ChatTurnTest : public ::testing::TestWithParam<Shape> {
  protected:
    ChatTurnTest() : h(GetParam()) {}
    ChatAgentHarness h;
};

TEST_P(ChatTurnTest, AWriteThenAReplyIsAnsweredInTwoStepsWithTheCallOutputAndTheRender) {
    // The call in the first answer forces a second request that carries its output. The second
    // answer has no call, which ends the turn, hence two steps.
    h.server.play({h.answers.calls({{"c1", "write_cue", agendaArguments}}, h.answers.reasoning()),
                   h.answers.text("Added an agenda card.")});
    auto out = h.send("Add an agenda");
    ASSERT_TRUE(out->done);

    const std::vector<ConversationEntry> logged = h.logged();
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[0].kind, Kind::user);
    EXPECT_EQ(logged[0].text, "Add an agenda");
    EXPECT_EQ(logged[1].kind, Kind::event);
    EXPECT_EQ(logged[1].text, "Added Agenda");
    EXPECT_EQ(logged[1].cueID, "agenda");
    // The event keeps a snapshot to go back to, and it must still be restorable after the turn has
    // ended.
    ASSERT_TRUE(logged[1].undo);
    EXPECT_TRUE(h.workspace.canRestore(*logged[1].undo));
    EXPECT_EQ(logged[2].kind, Kind::agent);
    EXPECT_EQ(logged[2].text, "Added an agenda card.");
    EXPECT_TRUE(logged[2].turn);
    EXPECT_EQ(h.entries, logged) << "every logged entry is reported, in order";

    ASSERT_EQ(h.summaries.size(), 1u);
    const TurnSummary& summary = h.summaries[0];
    EXPECT_EQ(summary.outcome, TurnOutcome::answered);
    EXPECT_EQ(summary.steps, 2);
    EXPECT_EQ(summary.tools, std::vector<std::string>{"write_cue"});
    EXPECT_EQ(summary.toolErrors, 0);
    EXPECT_FALSE(summary.queued);
    EXPECT_EQ(h.workspaceChanges, 1);

    ASSERT_EQ(h.server.requestCount(), 2u);
    const std::vector<json> items = h.requestItems();
    // items[1] belongs to the second request, the first one that can hold the output of c1.
    const auto outputs = callOutputs(items[1]);
    ASSERT_EQ(outputs.count("c1"), 1u);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(outputs.at("c1").rfind("ok", 0), 0u) << outputs.at("c1");
    EXPECT_TRUE(containsItem(items[1], h.answers.reasoning()))
        << "the reasoning comes back exactly as the model sent it";
    EXPECT_EQ(occurrences(h.server.requests()[1].body, "the render after your changes"), 1u);
    ASSERT_EQ(h.renderCalls.size(), 1u);
    // The focus names just the cue that this step wrote.
    EXPECT_EQ(h.renderCalls[0].focus, (std::set<std::string>{"agenda"}));
    EXPECT_TRUE(h.renderCalls[0].shown);
    EXPECT_TRUE(h.workspace.cue("agenda")->width) << "the measured size is stored with the cue";

    EXPECT_EQ(h.statuses.front(), std::string(ChatAgent::thinking));
    EXPECT_EQ(h.statuses.back(), std::nullopt) << "the status clears when the agent is idle";
    EXPECT_FALSE(h.agent->isBusy());

    // The meta block and the authorization header are checked for the backend shape alone. seq
    // counts the steps of the turn from 1, and the set ends with one element only if both requests
    // carry the same turn id.
    if (h.shape == Shape::backend) {
        std::set<std::string> turns;
        const auto requests = h.server.requests();
        for (std::size_t i = 0; i < 2; ++i) {
            const json& meta = (*requests[i].json)["meta"];
            EXPECT_EQ(meta["seq"], static_cast<int>(i + 1));
            turns.insert(meta["turn"].get<std::string>());
        }
        EXPECT_EQ(turns.size(), 1u) << "every step of a turn carries the same turn id";
        EXPECT_EQ(h.server.requests()[0].header("Authorization"), "Bearer test-token");
    }
}

TEST_P(ChatTurnTest, AQuestionBesideAWriteEndsTheTurnAsAskedAndTheRenderIsNotShown) {
    // One answer is enough: the question ends the turn, so the output of the write is not sent
    // back in a second request.
    h.server.play({h.answers.calls(
        {{"c1",
          "ask_user",
          {{"question", "Which colour?"}, {"options", json::array({"Blue", "Green"})}}},
         {"c2", "write_cue", agendaArguments}})});
    h.send("Make me a card");

    const auto questions = h.ofKind(Kind::question);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].text, "Which colour?");
    EXPECT_EQ(questions[0].options, (std::vector<std::string>{"Blue", "Green"}));
    EXPECT_TRUE(h.workspace.cue("agenda")) << "the other call still ran";
    ASSERT_EQ(h.renderCalls.size(), 1u) << "the canvas is still measured";
    // No further step follows that could carry the picture to the model, so the render serves the
    // measuring alone.
    EXPECT_FALSE(h.renderCalls[0].shown);
    EXPECT_TRUE(h.workspace.cue("agenda")->width);
    ASSERT_EQ(h.summaries.size(), 1u);
    EXPECT_EQ(h.summaries[0].outcome, TurnOutcome::asked);
    EXPECT_EQ(h.summaries[0].steps, 1);
    EXPECT_EQ(h.server.requestCount(), 1u);
}

TEST_P(ChatTurnTest, SixteenStepsOfReadingEndAsExhausted) {
    h.addCue("card", "Card", 40);
    // Every request is answered with another call, so the model never finishes and only the step
    // limit can end the turn.
    h.server.respondWith([&](const RecordedRequest&) {
        return h.answers.calls({{"r", "read_cue", {{"id", "card"}}}});
    });
    h.send("Look at the card");

    EXPECT_EQ(h.server.requestCount(), 16u);
    ASSERT_EQ(h.summaries.size(), 1u);
    EXPECT_EQ(h.summaries[0].outcome, TurnOutcome::exhausted);
    EXPECT_EQ(h.summaries[0].steps, 16);
    // The list keeps repeats: one entry per call, not one per tool name.
    EXPECT_EQ(h.summaries[0].tools.size(), 16u);
    ASSERT_FALSE(h.entries.empty());
    EXPECT_EQ(h.entries.back().text, "Stopped after 16 steps without finishing.");
    EXPECT_EQ(h.entries.back().source, "error");
    EXPECT_TRUE(h.renderCalls.empty()) << "reading changes nothing, so nothing is rendered";
}

TEST_P(ChatTurnTest, ASteerFoldedInAtStepTenAllowsSixteenMoreSteps) {
    h.addCue("card", "Card", 40);
    h.server.respondWith([&](const RecordedRequest&) {
        ScriptedAnswer answer = h.answers.calls({{"r", "read_cue", {{"id", "card"}}}});
        // Step 10 waits until the test has queued its message.
        answer.hold = h.server.requestCount() == 10;
        return answer;
    });
    // start returns while the turn is still running, which lets the test queue a message in the
    // middle of it.
    auto out = start(h.agent->send("Look at the card", {}, {}, std::nullopt, false, false));
    // Queuing before step 10 is under way would fold the message in earlier and change the total
    // below.
    ASSERT_TRUE(spinUntil([&] { return h.server.requestCount() == 10; }));
    EXPECT_TRUE(h.agent->enqueue("And the agenda too", {}, {}, std::string("card"), false, false));
    h.server.release();
    ASSERT_TRUE(spinUntil([&] { return out->done; }, 30s));

    // The limit counts afresh from the step that takes the message in: 10 steps before it and 16
    // after it make 26.
    EXPECT_EQ(h.server.requestCount(), 26u);
    ASSERT_EQ(h.summaries.size(), 1u);
    EXPECT_EQ(h.summaries[0].outcome, TurnOutcome::exhausted);
    EXPECT_EQ(h.summaries[0].steps, 26);
    EXPECT_EQ(h.summaries[0].steered, 1);
    const auto users = h.ofKind(Kind::user);
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[1].text, "And the agenda too");
    // The list starts at 0, so index 10 is the eleventh request, the first one after the message
    // was queued.
    const std::string step11 = h.server.requests()[10].body;
    EXPECT_EQ(occurrences(step11, "The user sent the next message while you were still working"),
              1u);
    // The turn began with no selection and the queued message came with card, so the note reports
    // the change.
    EXPECT_EQ(occurrences(step11, "Selected now: card."), 1u);
    // The message became part of the running turn and must not stay queued, or it would run again
    // as a turn of its own.
    EXPECT_TRUE(h.agent->pending().empty());
}

TEST_P(ChatTurnTest, StoppingAWaitingStepRecordsTheStoppedEntryAtOnceAndTheQueueStillRuns) {
    ScriptedAnswer slow = h.answers.text("Too late.");
    // Far longer than the one second allowed below, so a stop that waited for the answer would
    // fail the test.
    slow.delay = 10s;
    h.server.play({slow, h.answers.text("First queued."), h.answers.text("Second queued.")});
    auto out = start(h.agent->send("Write a long answer", {}, {}, std::nullopt, false, false));
    ASSERT_TRUE(spinUntil([&] { return h.server.requestCount() == 1; }));
    EXPECT_TRUE(h.agent->enqueue("one", {}, {}, std::nullopt, false, false));
    EXPECT_TRUE(h.agent->enqueue("two", {}, {}, std::nullopt, false, false));
    // The first turn still waits for the model: the queued messages are not steps of it.
    std::optional<std::chrono::steady_clock::time_point> recordedAt;
    // This replaces the harness's own callback, so it has to keep filling h.entries itself.
    h.agent->onEntry = [&](const ConversationEntry& e) {
        h.entries.push_back(e);
        if (e.text == ChatAgent::stoppedLine) {
            EXPECT_EQ(e.source, "user");
            recordedAt = std::chrono::steady_clock::now();
        }
    };
    // Read before the call, because the entry may be recorded while stop() is still running.
    const auto stoppedAt = std::chrono::steady_clock::now();
    h.agent->stop();
    ASSERT_TRUE(spinUntil([&] { return recordedAt.has_value(); }, 2s));
    EXPECT_LT(*recordedAt - stoppedAt, 1s);
    // The send is done only after the queued messages have had their turns, so all three summaries
    // are there once this holds.
    ASSERT_TRUE(spinUntil([&] { return out->done; }, 20s));

    // The stopped turn takes none of the queued messages in. Each becomes a turn of its own, in
    // the order of queuing, where a steer would have joined the running turn.
    ASSERT_EQ(h.summaries.size(), 3u);
    EXPECT_EQ(h.summaries[0].outcome, TurnOutcome::stopped);
    EXPECT_FALSE(h.summaries[0].queued);
    EXPECT_EQ(h.summaries[1].outcome, TurnOutcome::answered);
    EXPECT_TRUE(h.summaries[1].queued);
    EXPECT_EQ(h.summaries[2].outcome, TurnOutcome::answered);
    const auto replies = h.ofKind(Kind::agent);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].text, "First queued.");
    EXPECT_EQ(replies[1].text, "Second queued.");
    EXPECT_FALSE(h.agent->isBusy());
}

TEST_P(ChatTurnTest, FailedAndIncompleteStepsEndWithTheirTextAndErrorKind) {
    struct Case {
        const char* name;
        std::vector<ScriptedAnswer> answers;
        std::string textStart;  // empty: the turn ends as answered with nothing recorded
        // Not compared when textStart is empty, since such a turn has no error.
        std::string kind;
    };
    const bool messages = h.shape == Shape::messages;
    // Messages retries an overloaded service four times; its answers are read as the API
    // sends them, so a body that is no JSON fails with the reader's own error and one without
    // content is an empty answer.
    const std::vector<ScriptedAnswer> busy(messages ? 5 : 1,
                                           ScriptedAnswer::json(R"({"error": "busy"})", 429));
    // For Messages, busy holds five answers: the first try and four retries. The other shapes give
    // up at the first 429, so they need one. The HTML body comes with status 200, so it fails in
    // the reading and not on the status.
    const std::vector<Case> cases = {
        {"rate limited", busy, "The agent endpoint answered 429", "http_429"},
        {"not JSON",
         {ScriptedAnswer::text("<html>oops</html>", 200, "text/html")},
         messages ? "[json.exception.parse_error" : "Could not read the model's answer",
         messages ? "JSONParseError_0" : "malformed"},
        {"no output",
         {ScriptedAnswer::json("{}")},
         messages ? "" : "Could not read the model's answer",
         messages ? "" : "malformed"},
        {"out of tokens",
         {h.answers.outOfTokens()},
         "The model stopped early (max_output_tokens).",
         "incomplete_max_output_tokens"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one harness, so entries and summaries left by the case before would
        // spoil the size checks below.
        h.summaries.clear();
        h.entries.clear();
        h.server.play(c.answers);
        auto out = start(h.agent->send("Hello", {}, {}, std::nullopt, false, false));
        // Overloaded Messages answers are retried after waits on the clock.
        ASSERT_TRUE(spinUntil(
            [&] {
                // Only the retry waits (at most 32 s); the requests' own limits are far longer.
                const auto wait = h.clock.nextDeadline() - h.clock.uptime();
                // The condition is called again and again and moves the clock as a side effect.
                // Each call advances exactly to the next timer, so every retry wait runs out in
                // its turn. Without the 32 s cap, the limit of a request still in flight could run
                // out too, and the case would end with a different error.
                if (h.clock.pendingTimers() > 0 && wait <= 32s) {
                    h.clock.advance(wait);
                }
                return out->done;
            },
            20s));
        ASSERT_EQ(h.summaries.size(), 1u);
        // Retries belong to the step they repeat: five requests to Messages still count as one
        // step.
        EXPECT_EQ(h.summaries[0].steps, 1);
        if (c.textStart.empty()) {
            EXPECT_EQ(h.summaries[0].outcome, TurnOutcome::answered);
            EXPECT_EQ(h.entries.size(), 1u) << "only the user's message";
            continue;
        }
        EXPECT_EQ(h.summaries[0].outcome, TurnOutcome::error);
        EXPECT_EQ(h.summaries[0].errorKind, c.kind);
        ASSERT_FALSE(h.entries.empty());
        EXPECT_EQ(h.entries.back().kind, Kind::event);
        EXPECT_EQ(h.entries.back().source, "error");
        EXPECT_EQ(h.entries.back().text.rfind(c.textStart, 0), 0u) << h.entries.back().text;
    }
}

// The last argument names each instance after its shape instead of an index. gtest accepts only
// unique names made of letters, digits and underscores here.
INSTANTIATE_TEST_SUITE_P(Shapes, ChatTurnTest,
                         ::testing::Values(Shape::backend, Shape::direct, Shape::messages),
                         [](const auto& info) { return shapeName(info.param); });

// Turn rules that do not depend on the wire: one shape is enough.
class ChatTurnRulesTest : public ::testing::Test {
  protected:
    // Several tests below read the meta block, which the backend shape puts in its requests.
    ChatTurnRulesTest() : h(Shape::backend) {}
    ChatAgentHarness h;
};

TEST_F(ChatTurnRulesTest, AQuickEditThatWritesAnotherCueIsRefusedAndTheCueIsUntouched) {
    h.addCue("card", "Card", 40);
    h.addCue("other", "Other", 40);
    const std::string before = *h.workspace.cueHTML("other");
    // The shared arguments are copied and only the id is changed, so the write is valid in itself
    // and is refused just for its target.
    json write = agendaArguments;
    write["id"] = "other";
    h.server.play({h.answers.calls({{"c1", "write_cue", write}}), h.answers.text("Done.")});
    // card is selected and the flag after it makes this a quick edit, so a write to other falls
    // outside it.
    h.send("Make it blue", {}, std::string("card"), true, false);

    EXPECT_EQ(*h.workspace.cueHTML("other"), before);
    ASSERT_EQ(h.summaries.size(), 1u);
    // The refusal counts as a tool error but does not end the turn: the model gets it as the
    // call's output and answers in the next step.
    EXPECT_EQ(h.summaries[0].toolErrors, 1);
    const auto outputs = callOutputs(h.requestItems()[1]);
    // The expected text comes from the guard itself, given the same call, so a new wording needs
    // no change here.
    const auto refusal = QuickEditGuard::refusal(
        FunctionCall("c1", "write_cue", JSONValue::fromAny(write)), "card", std::string("Card"));
    ASSERT_TRUE(refusal);
    EXPECT_EQ(outputs.at("c1"), "Error: " + *refusal);
    EXPECT_TRUE(h.ofKind(Kind::event).empty());
    const auto users = h.ofKind(Kind::user);
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].cueID, "card") << "a quick edit's message names its cue";
    const json note = {{"role", "developer"},
                       {"content", QuickEditGuard::note("card", std::string("Card"))}};
    EXPECT_TRUE(containsItem(h.requestItems()[0], note));
    EXPECT_TRUE((*h.server.requests()[0].json).value("quick", false))
        << "quick messages go through runQuick";
}

TEST_F(ChatTurnRulesTest, AnInterviewReplyAboutTheCameraIsAskedAgainOnlyOnce) {
    CallInterview::Turn interview{"iv-1", CallInterview::Goal::update, 2, false, {}};
    const std::string hiddenReply = "I made three cards; they stay hidden until the call.";
    // The second reply speaks of hidden cards as well, yet it is accepted, because the agent asks
    // again just once. The third answer is there to be picked up if it asked a second time, which
    // the request count would show.
    h.server.play({h.answers.text(hiddenReply), h.answers.text("Still hidden until you start."),
                   h.answers.text("unused")});
    h.send("We review the budget", {}, std::nullopt, false, false, interview);

    EXPECT_EQ(h.server.requestCount(), 2u);
    const auto replies = h.ofKind(Kind::agent);
    ASSERT_EQ(replies.size(), 1u) << "the first reply is never shown";
    EXPECT_EQ(replies[0].text, "Still hidden until you start.");
    const std::string second = h.server.requests()[1].body;
    EXPECT_EQ(occurrences(second, "From the app: the user has not seen that reply."), 1u);
    ASSERT_EQ(h.summaries.size(), 1u);
    EXPECT_EQ(h.summaries[0].outcome, TurnOutcome::answered);
    // Asking again costs a step, although the user sees a single reply.
    EXPECT_EQ(h.summaries[0].steps, 2);
    const json meta = (*h.server.requests()[0].json)["meta"];
    EXPECT_EQ(meta["interview"]["id"], "iv-1");
    EXPECT_EQ(meta["interview"]["goal"], "update");
    EXPECT_EQ(meta["interview"]["answer"], 2);
}

TEST_F(ChatTurnRulesTest, TheLastInterviewAnswerRefusesAnotherQuestion) {
    // The true marks the last answer of the interview. A question would normally end the turn as
    // asked; here the call gets an error as its output and the turn goes on to a reply.
    CallInterview::Turn interview{"iv-2", CallInterview::Goal::yes, 5, true, {}};
    h.server.play({h.answers.calls({{"c1", "ask_user", {{"question", "One more thing?"}}}}),
                   h.answers.text("Here are your cards.")});
    h.send("That's all", {}, std::nullopt, false, false, interview);

    EXPECT_TRUE(h.ofKind(Kind::question).empty());
    const auto outputs = callOutputs(h.requestItems()[1]);
    EXPECT_EQ(outputs.at("c1"), "Error: " + std::string(CallInterview::Turn::noMoreQuestions));
    EXPECT_EQ(h.summaries.at(0).outcome, TurnOutcome::answered);
}

TEST_F(ChatTurnRulesTest, AnInterviewQuestionWithTheNothingToShowMarkerBecomesTheFixedQuestion) {
    CallInterview::Turn interview{"iv-3", CallInterview::Goal::learn, 2, false, {}};
    // The model sends the marker in place of a question and gives no options. Both the text and
    // the options that get recorded come from the fixed question.
    h.server.play({h.answers.calls({{"c1", "ask_user", {{"question", "NOTHING_TO_SHOW"}}}})});
    h.send("They pitch to us", {}, std::nullopt, false, false, interview);

    const auto questions = h.ofKind(Kind::question);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].text, CallInterview::needsNothing().text);
    EXPECT_EQ(questions[0].options, CallInterview::needsNothing().options);
}

TEST_F(ChatTurnRulesTest, AnEmptyReplyRecordsNothingAndStillAnswers) {
    h.server.play({h.answers.text("")});
    // An empty text is a valid answer, so the turn ends without an agent entry and without an
    // error.
    h.send("Hi");
    EXPECT_TRUE(h.ofKind(Kind::agent).empty());
    ASSERT_EQ(h.summaries.size(), 1u);
    EXPECT_EQ(h.summaries[0].outcome, TurnOutcome::answered);
    EXPECT_EQ(h.summaries[0].steps, 1);
}

TEST_F(ChatTurnRulesTest, TheTransportIsReadAgainAtEachStep) {
    ScriptedModelServer second;
    second.play({h.answers.text("From the new transport.")});
    h.server.respondWith([&](const RecordedRequest&) {
        // There is no cue of that name, but the failed call still has an output to send back, and
        // that brings about the second step.
        return h.answers.calls({{"r", "read_cue", {{"id", "nothing"}}}});
    });
    h.agent->onStatus = [&](const ChatAgent::Status& s) {
        // The first thinking status comes before any request, when the count is 0. At the next one
        // the count is 1, so the swap falls between the answer to step 1 and the request of step
        // 2.
        if (s && *s == ChatAgent::thinking && h.server.requestCount() == 1) {
            h.agent->transport = makeTransport(Shape::backend, second, h.clock);
        }
    };
    h.send("Hi");
    // An agent that kept its transport for the whole turn would come back here and be told to read
    // again until the step limit.
    EXPECT_EQ(h.server.requestCount(), 1u);
    EXPECT_EQ(second.requestCount(), 1u);
    EXPECT_EQ(h.ofKind(Kind::agent).at(0).text, "From the new transport.");
}

TEST_F(ChatTurnRulesTest, TheHistoryAnchorIsWrittenBackAndTheLogFeedsTheNextTurn) {
    h.server.play({h.answers.text("First reply."), h.answers.text("Second reply.")});
    h.send("First message");
    h.send("Second message");
    // The second request is built from the log plus the new message. Counting each text once shows
    // that the earlier turn is carried along and that the new message is not sent twice, from the
    // log and on its own.
    const std::string second = h.server.requests()[1].body;
    EXPECT_EQ(occurrences(second, "First message"), 1u);
    EXPECT_EQ(occurrences(second, "First reply."), 1u);
    EXPECT_EQ(occurrences(second, "Second message"), 1u);
    EXPECT_EQ(h.workspace.state().historyAnchor, 0);
}

TEST_F(ChatTurnRulesTest, APreparingCallGetsItsNoteInFrontOfTheMessage) {
    CallState preparing;
    preparing.preparingCall = true;
    h.server.play({h.answers.text("Ready.")});
    h.send("Prepare my pitch", preparing);
    const json input = h.requestItems()[0];
    // This also keeps the unsigned size() - 2 below from wrapping around on a short list.
    ASSERT_GE(input.size(), 3u);
    const json& note = input[input.size() - 2];
    EXPECT_EQ(note["role"], "developer");
    EXPECT_EQ(note["content"], std::string(ChatAgent::preparingNote));
    EXPECT_EQ(input.back()["role"], "user");
}

TEST_F(ChatTurnRulesTest, StoppingDuringTheThirdCallRunsItAndNoneAfterIt) {
    json first = agendaArguments;
    json last = agendaArguments;
    // An id of its own shows whether the fourth call ran, since the first call already creates
    // agenda.
    last["id"] = "late";
    h.server.play({h.answers.calls({{"c1", "write_cue", first},
                                    {"c2", "read_cue", {{"id", "agenda"}}},
                                    {"c3", "read_cue", {{"id", "agenda"}}},
                                    {"c4", "write_cue", last}})});
    int calls = 0;
    h.agent->onStatus = [&](const ChatAgent::Status& s) {
        // Each call reports a status of its own before it runs, so leaving out thinking and the
        // cleared status makes this a count of calls. The stop arrives with the status of c3: that
        // call still runs and is listed, and c4 is dropped.
        if (s && *s != ChatAgent::thinking && ++calls == 3) {
            h.agent->stop();
        }
    };
    h.send("Two cards");

    ASSERT_EQ(h.summaries.size(), 1u);
    EXPECT_EQ(h.summaries[0].outcome, TurnOutcome::stopped);
    EXPECT_EQ(h.summaries[0].tools,
              (std::vector<std::string>{"write_cue", "read_cue", "read_cue"}));
    EXPECT_TRUE(h.workspace.cue("agenda"));
    EXPECT_FALSE(h.workspace.cue("late")) << "calls after the stop are not run";
    EXPECT_EQ(h.workspaceChanges, 1) << "the change before the stop is reported";
    EXPECT_TRUE(h.renderCalls.empty()) << "a stopped step is not rendered";
    EXPECT_EQ(h.entries.back().text, ChatAgent::stoppedLine);
    EXPECT_EQ(h.server.requestCount(), 1u);
}

TEST_F(ChatTurnRulesTest, ASteerNamesTheNewSelectionOnlyWhenItChanged) {
    struct Case {
        const char* name;
        // The selection given with the first message and the one given with the queued message.
        std::optional<std::string> before, after;
        std::string suffix;
    };
    const std::vector<Case> cases = {
        {"the same cue", "card", "card", ""},
        {"nothing before and after", std::nullopt, std::nullopt, ""},
        {"another cue", "card", "other", " Selected now: other."},
        {"nothing any more", "card", std::nullopt, " Selected now: nothing."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A harness per case keeps the selection and the log of one case out of the next. No cue
        // is added, so the read fails, but its output still calls for a second step.
        ChatAgentHarness run(Shape::backend);
        ScriptedAnswer held = run.answers.calls({{"r", "read_cue", {{"id", "card"}}}});
        // Holding the first answer keeps step 1 open until the message is queued, so the message
        // joins this turn.
        held.hold = true;
        run.server.play({held, run.answers.text("Done.")});
        auto out = start(run.agent->send("Look", {}, {}, c.before, false, false));
        ASSERT_TRUE(spinUntil([&] { return run.server.requestCount() == 1; }));
        ASSERT_TRUE(run.agent->enqueue("Also this", {}, {}, c.after, false, false));
        run.server.release();
        ASSERT_TRUE(spinUntil([&] { return out->done; }));

        const json note = {{"role", "developer"},
                           {"content", std::string(ChatAgent::steerNote) + c.suffix}};
        const auto items = run.requestItems();
        ASSERT_EQ(items.size(), 2u);
        EXPECT_TRUE(containsItem(items[1], note)) << items[1].dump();
        const json meta = (*run.server.requests()[1].json)["meta"];
        // The default makes a missing key and a null look alike, and either one means that nothing
        // is selected.
        EXPECT_EQ(meta.value("selected", json()), c.after ? json(*c.after) : json());
        EXPECT_EQ(run.summaries.at(0).steered, 1);
    }
}

TEST_F(ChatTurnRulesTest, TheSummaryCarriesTheAttachmentsAndTheTurnsDuration) {
    h.server.play({h.answers.text("Read them.")});
    bool advanced = false;
    h.agent->onStatus = [&](const ChatAgent::Status& s) {
        // The clock moves once, at the first status, which falls inside the turn. Without the flag
        // each later status would add another 3 s to the duration.
        if (s && !advanced) {
            advanced = true;
            h.clock.advance(3s);
        }
    };
    const std::vector<Attachment> files{Attachment::unread("b.pdf"), Attachment::unread("a.PDF"),
                                        Attachment::unread("notes.txt")};
    auto out = finish(h.agent->send("Look at these", files, {}, std::nullopt, false, false));
    ASSERT_TRUE(out->done);

    ASSERT_EQ(h.summaries.size(), 1u);
    // A set sorts the labels and drops duplicates, and the summary is expected in that form. The
    // user's entry below keeps the full names in the order they were attached.
    std::set<std::string> labels;
    for (const char* name : {"b.pdf", "a.PDF", "notes.txt"}) {
        labels.insert(FileEntry::extensionLabel(name));
    }
    EXPECT_EQ(h.summaries[0].attached, std::vector<std::string>(labels.begin(), labels.end()));
    EXPECT_DOUBLE_EQ(h.summaries[0].duration, 3);
    EXPECT_EQ(h.ofKind(Kind::user).at(0).attachments,
              (std::vector<std::string>{"b.pdf", "a.PDF", "notes.txt"}));
    const json meta = (*h.server.requests()[0].json)["meta"];
    EXPECT_EQ(meta["attachments"].size(), 3u);
}

}  // namespace
}  // namespace dorediz::agent
