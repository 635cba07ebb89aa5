#include <gtest/gtest.h>

#include "dorediz/Calls/tests/CallInterviewTesting.h"
#include "dorediz/Model/PermissionRead.h"
#include "platform/system/Uuid.h"

namespace dorediz::calls::testing {
namespace {

using Goal = agent::CallInterview::Goal;
using Mic = CallInterviewModel::Microphone;

// The user message of a request to the model service, as the request's last user input.
bool requestCarries(const tools::RecordedRequest& request, const std::string& text) {
    // A plain search of the raw body, conversation history included. The body is JSON, so a text
    // with a quote or a line break would be escaped there and not match; callers pass a short
    // piece without either.
    return request.body.find(text) != std::string::npos;
}

// Follows one interview through start, pick, back, restart and end, and reads the telemetry after
// the fact, so the order of the steps is checked as well as the state.
TEST_F(InterviewTest, StartingPickingAndGoingBackMoveBetweenTheOpeningAndTheGoalsQuestion) {
    CallInterviewModel& m = makeInterview();
    EXPECT_FALSE(m.isOn());
    EXPECT_FALSE(model->buildCallState().preparingCall);
    m.start(std::nullopt);
    ASSERT_TRUE(m.isOn());
    EXPECT_TRUE(model->buildCallState().preparingCall) << "the agent hears that a call is being prepared";
    EXPECT_TRUE(platform::isUuidText(m.interview()->id));
    EXPECT_EQ(m.interview()->question, agent::CallInterview::opening());
    EXPECT_FALSE(m.canGoBack()) << "no goal yet";

    // The manual clock moves only here, so the time on the opening question is exactly 3.4 s,
    // which the event below gives as 3 whole seconds.
    clock.advance(3400ms);
    m.pick(Goal::yes);
    EXPECT_EQ(m.interview()->goal, Goal::yes);
    EXPECT_EQ(m.interview()->question.text, "What are you asking them for?");
    EXPECT_TRUE(m.canGoBack());
    // A second pick must leave both the goal and the telemetry alone; the list of steps below has
    // no second "answered" for it.
    m.pick(Goal::learn);
    EXPECT_EQ(m.interview()->goal, Goal::yes) << "a goal is picked once";

    // Puts something in the draft so that its emptying by goBack() can be seen.
    m.draft.set("half an answer");
    m.goBack();
    EXPECT_EQ(m.interview()->question, agent::CallInterview::opening());
    EXPECT_FALSE(m.interview()->goal);
    EXPECT_EQ(m.draft(), "");

    const std::vector<nlohmann::json> events = telemetry.interview();
    // Start gives "shown", the pick gives "answered" and then "shown" for the goal's question, and
    // going back gives the last "shown" for the opening.
    ASSERT_EQ(telemetry.steps(), (std::vector<std::string>{"shown", "answered", "shown", "shown"}));
    const std::string id = m.interview()->id;
    // The whole object is compared, so a "goal" key in it would fail the test. That absence is
    // what proves the event was made before the goal was stored.
    EXPECT_EQ(events[1], (nlohmann::json{{"step", "answered"}, {"interview", id}, {"question", 1}, {"seconds", 3},
                                         {"for_call", false}, {"from", "home"}, {"how", "tapped"}}))
        << "the pick is counted before the goal is set";
    EXPECT_EQ(events[2]["goal"], "yes");
    EXPECT_EQ(events[2]["question"], 2);
    // The seconds count from when a question appears, so a question that has just been shown
    // reports 0.
    EXPECT_EQ(events[2]["seconds"], 0);
    EXPECT_FALSE(events[2].contains("how"));

    // A start with a goal stands at that goal's question.
    m.start(Goal::update);
    // Starting over a running interview makes a new one with its own id, so events of the two can
    // be told apart.
    EXPECT_NE(m.interview()->id, id);
    EXPECT_EQ(m.interview()->question.text, "What changed since you last spoke?");
    m.end("left");
    EXPECT_FALSE(m.isOn());
    EXPECT_FALSE(model->buildCallState().preparingCall);
    EXPECT_EQ(telemetry.steps().back(), "left");
    m.end("left");
    EXPECT_EQ(telemetry.steps().back(), "left");
    // Four steps from before, one "shown" from the restart and one "left" make six. The restart
    // reports no end for the interview it replaced, and the second end() adds nothing.
    EXPECT_EQ(telemetry.steps().size(), 6u) << "ending no interview reports nothing";
}

// Holds the agent in the middle of another turn, answers the interview meanwhile, and then reads
// the three requests in order to see which of them carries the answer.
TEST_F(InterviewTest, AnAnswerGoesToTheAgentAsAnInterviewTurnQueuedBehindARunningTurnNotSteeringIt) {
    ScriptedModelServer server;
    // The person's own message: a tool call, then a reply, each a step a steer could join.
    std::vector<ScriptedAnswer> script{
        ScriptedAnswer::responses(nlohmann::json::array(
                                      {{{"type", "function_call"}, {"call_id", "s1"}, {"name", "read_style"}, {"arguments", "{}"}}}))
            .atGate("first"),
        ScriptedAnswer::responsesText("Here is the plan.")};
    for (ScriptedAnswer& a : asks("Which number matters most?", {"Signups", "Ads", "Churn", "Revenue", "Costs", "Team"})) {
        script.push_back(std::move(a));
    }
    // The answers are played in order, one per request: the tool call, the plan, and then the
    // question that replies to the interview.
    server.play(std::move(script));
    CallInterviewModel& m = makeInterview(server.url("/v1/agent/turn"));
    // The hook reads this flag when it is called, so setting it after the model is made still
    // reaches the events.
    forCall = true;
    m.start(Goal::update);
    // A message of the person's own is being answered.
    ASSERT_TRUE(agentSession->send("Make an agenda"));
    // The first answer waits at its gate, so once this request has arrived the agent stays busy
    // until the gate opens. Without the wait the answer below might not meet a running turn.
    ASSERT_TRUE(platform::testing::spinUntil([&] { return server.requests().size() == 1; }));
    ASSERT_TRUE(agentSession->isBusy());

    clock.advance(5s);
    // Spaces at both ends and inside, plus a line break, show how much is tidied: the sent text
    // loses the outer spaces and keeps everything between.
    m.draft.set("  Signups doubled.\n The ads are   kind of working ");
    // With no text given, the answer is taken from the draft and counted as "typed"; a text passed
    // in is counted as "tapped".
    m.answer(std::nullopt);
    EXPECT_EQ(m.said(), "Signups doubled.\n The ads are   kind of working");
    EXPECT_EQ(m.status(), "Reading your answer");
    EXPECT_EQ(m.draft(), "  Signups doubled.\n The ads are   kind of working ") << "the draft keeps the text";
    ASSERT_TRUE(m.run());
    // The answer is counted as soon as it is handed over, while the agent is still held at the
    // gate.
    EXPECT_EQ(m.interview()->answered, 1);
    const nlohmann::json answered = telemetry.interview().back();
    EXPECT_EQ(answered["step"], "answered");
    EXPECT_EQ(answered["how"], "typed");
    // Words are split at any run of whitespace: Signups, doubled., The, ads, are, kind, of,
    // working make 8, despite the line break and the triple space.
    EXPECT_EQ(answered["words"], 8);
    // An interview started with a goal begins at question 2, since the opening counts as question
    // 1 even when it was not shown.
    EXPECT_EQ(answered["question"], 2) << "the number of the question answered";
    EXPECT_EQ(answered["seconds"], 5);
    EXPECT_EQ(answered["for_call"], true);
    EXPECT_EQ(answered["goal"], "update");

    server.openGate("first");
    untilIdle();
    // Request 0 is the person's message, 1 is the step after its tool call, and 2 is the
    // interview's turn. A steered answer would have shown up in request 1.
    ASSERT_EQ(server.requests().size(), 3u);
    // The running turn's second step does not carry the answer.
    EXPECT_FALSE(requestCarries(server.requests()[1], "Signups doubled"));
    ASSERT_TRUE(server.requests()[2].json);
    const nlohmann::json meta = (*server.requests()[2].json)["meta"];
    ASSERT_TRUE(meta.contains("interview")) << server.requests()[2].body;
    // The interview's own id, goal and answer number travel in the request's meta, which is absent
    // from the person's ordinary message checked below.
    EXPECT_EQ(meta["interview"], (nlohmann::json{{"id", m.interview()->id}, {"goal", "update"}, {"answer", 1}}));
    EXPECT_TRUE(requestCarries(server.requests()[2], "Signups doubled"));
    EXPECT_FALSE((*server.requests()[0].json)["meta"].contains("interview"));

    // The agent's question becomes the next one, with four of its six options.
    turnEnds();
    EXPECT_EQ(m.said(), std::nullopt);
    EXPECT_EQ(m.interview()->question.text, "Which number matters most?");
    EXPECT_EQ(m.interview()->question.options, (std::vector<std::string>{"Signups", "Ads", "Churn", "Revenue"}));
    EXPECT_EQ(m.interview()->question.hint, std::nullopt);
    EXPECT_EQ(m.draft(), "");
    EXPECT_EQ(telemetry.steps().back(), "shown");
    EXPECT_EQ(lastAnswers, 0);
}

TEST_F(InterviewTest, SixIdleLooksEndTheTurnAndABusyLookInBetweenStartsTheCountAgain) {
    ScriptedModelServer server;
    std::vector<ScriptedAnswer> script = asks("What is stuck?");
    for (ScriptedAnswer& a : asks("Who is waiting on it?")) {
        script.push_back(std::move(a));
    }
    // Only the first question is gated, so a look can be made while the agent is certainly busy.
    script.front().atGate("answer");
    server.play(std::move(script));
    CallInterviewModel& m = makeInterview(server.url("/v1/agent/turn"));
    m.start(Goal::update);
    m.answer("Signups doubled");
    ASSERT_TRUE(platform::testing::spinUntil([&] { return server.requests().size() == 1; }));
    look();
    // The expected text depends on whether the agent has published a status line by now: a line
    // that is not empty is shown as it is, otherwise the fixed one stands in.
    const std::optional<std::string> line = agentSession->published.status();
    EXPECT_EQ(m.status(), line && !line->empty() ? *line : "Reading your answer");
    EXPECT_EQ(m.run()->idle, 0);
    server.openGate("answer");
    // Waiting for the agent makes no looks, so the idle count is still 0 here and the next five
    // looks bring it to exactly 5.
    untilIdle();
    looks(5);
    EXPECT_TRUE(m.run()) << "five idle looks are not enough";
    EXPECT_EQ(m.said(), "Signups doubled");

    // The agent works again before the sixth look: the count starts over.
    ASSERT_TRUE(agentSession->send("Also mention the ads"));
    // This look finds the agent busy and sets the count back from 5 to 0. Had it gone on counting,
    // this would have been the sixth look and ended the run.
    look();
    EXPECT_EQ(m.run()->idle, 0);
    untilIdle();
    looks(5);
    ASSERT_TRUE(m.run());
    // The sixth idle look in a row closes the run, and only then does the interview take up a
    // question.
    look();
    EXPECT_FALSE(m.run());
    EXPECT_EQ(m.said(), std::nullopt);
    EXPECT_EQ(m.interview()->question.text, "Who is waiting on it?") << "the newest question of the turn";
}

// While one answer is being read, every way of sending or leaving is tried in turn, and none may
// reach the agent or the hooks.
TEST_F(InterviewTest, AnotherAnswerOrAnotherCallWhileAnAnswerIsReadIsIgnored) {
    ScriptedModelServer server;
    server.play(asks("Which part is first?"));
    CallInterviewModel& m = makeInterview(server.url("/v1/agent/turn"));
    m.start(Goal::explain);
    m.answer("How refunds get paid");
    // Taken after the first answer, so any later difference comes from the presses that should be
    // ignored.
    const int sends = agentSession->sends();
    m.answer("Something else entirely");
    m.skip();
    m.finish();
    m.answer(std::string(agent::CallInterview::anotherCall));
    m.nothingNeeded();
    EXPECT_EQ(agentSession->sends(), sends);
    EXPECT_EQ(nothings, 0);
    EXPECT_EQ(m.said(), "How refunds get paid");
    turnEnds();
    EXPECT_EQ(server.requests().size(), 1u);

    // Once the answer has been read, "Pick another call" is not sent but hands back.
    m.answer(std::string(agent::CallInterview::anotherCall));
    // This option's text is recognised by comparison with the constant and calls the onNothing
    // hook instead of going to the agent.
    EXPECT_EQ(nothings, 1);
    EXPECT_EQ(agentSession->sends(), sends);
    EXPECT_EQ(m.said(), std::nullopt);
}

// Both ways of giving a last answer share one body: the table says how many ordinary answers come
// first and whether finish() or a fourth answer closes the interview.
TEST_F(InterviewTest, TheFourthAnswerAndThatsEnoughAreLastAnswersReportedRightAfterTheSend) {
    struct Case {
        const char* name;
        int answersBefore;
        bool finishing;
        const char* step;
        const char* text;
    };
    const Case cases[] = {
        {"the fourth answer", 3, false, "answered", "We start in May"},
        {"that's enough after one answer", 1, true, "enough", "That’s enough. Finish it with what you have."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedModelServer server;
        std::vector<ScriptedAnswer> script;
        // One scripted question for each answer before and one more for the last, hence <=. The
        // numbering starts at 3 because the goal's question is number 2.
        for (int i = 0; i <= c.answersBefore; ++i) {
            for (ScriptedAnswer& a : asks("Question " + std::to_string(i + 3) + "?")) {
                script.push_back(std::move(a));
            }
        }
        server.play(std::move(script));
        // The model owns the interview, so the bare pointer is cleared before the model is
        // destroyed.
        interview = nullptr;
        model.reset();
        platform::testing::settle();
        // Each case gets its own workspace name, "workspace-3" and then "workspace-1", so the
        // second does not open the first one's conversation.
        workspace = std::string("workspace-") + std::to_string(c.answersBefore);
        // The counter belongs to the fixture and outlives the model, so the first case's last
        // answer would otherwise still be counted.
        lastAnswers = 0;
        CallInterviewModel& m = makeInterview(server.url("/v1/agent/turn"));
        m.start(Goal::yes);
        for (int i = 0; i < c.answersBefore; ++i) {
            m.answer("Answer " + std::to_string(i + 1));
            turnEnds();
            // Checked after each ordinary answer, so the hook firing on the first, second or third
            // one fails the test there.
            ASSERT_EQ(lastAnswers, 0);
        }
        if (c.finishing) {
            m.finish();
        } else {
            m.answer(std::string(c.text));
        }
        EXPECT_EQ(lastAnswers, 1) << "at once, before the turn ends";
        EXPECT_EQ(m.said(), c.text);
        EXPECT_EQ(telemetry.interview().back()["step"], c.step);
        if (c.finishing) {
            EXPECT_FALSE(telemetry.interview().back().contains("how"));
        } else {
            EXPECT_EQ(telemetry.interview().back()["how"], "tapped");
        }
        untilIdle();
        const nlohmann::json meta = (*server.requests().back().json)["meta"];
        // Finishing is not an answer of its own: after one answer it is sent with number 1, while
        // the real fourth answer is sent with 4.
        EXPECT_EQ(meta["interview"]["answer"], c.finishing ? c.answersBefore : 4);
    }
}

TEST_F(InterviewTest, ATurnThatFailsPutsTheQuestionAndTheAnswerBackWithTheFailureLine) {
    ScriptedModelServer server;
    server.play({ScriptedAnswer::json(R"({"error":"bad request"})", 400)});
    CallInterviewModel& m = makeInterview(server.url("/v1/agent/turn"));
    m.start(Goal::learn);
    // A copy, since the interview itself changes when the answer goes out; it is what the restored
    // state is compared with.
    const agent::CallInterview before = *m.interview();
    m.draft.set("Who decides");
    m.answer(std::nullopt);
    EXPECT_EQ(m.interview()->answered, 1);
    // The failure comes back over a real socket, so it is awaited in real time. Only the looks in
    // turnEnds() then let the interview act on it.
    ASSERT_TRUE(platform::testing::spinUntil([&] { return agentSession->published.turnError().has_value(); },
                                             std::chrono::seconds(60)));
    turnEnds();
    EXPECT_EQ(*m.interview(), before.asking());
    // The count goes from 1 back to 0, so sending the same answer again is once more the first.
    EXPECT_EQ(m.interview()->answered, 0);
    EXPECT_EQ(m.draft(), "Who decides");
    EXPECT_EQ(m.problem(), "That didn’t go through. Send it again.");
    EXPECT_EQ(m.said(), std::nullopt);
    EXPECT_EQ(telemetry.steps().back(), "failed");
    // The failure is reported under the question that was put back, number 2, not under a
    // following one.
    EXPECT_EQ(telemetry.interview().back()["question"], 2);
}

TEST_F(InterviewTest, ATurnThatLeavesNoQuestionReplyOrCardKeepsTheQuestionAndTheDraft) {
    ScriptedModelServer server;
    // An empty list of outputs is a turn that succeeds and says nothing, unlike the 400 above: the
    // answer stays counted and no problem line appears.
    server.play({ScriptedAnswer::responses(nlohmann::json::array())});
    CallInterviewModel& m = makeInterview(server.url("/v1/agent/turn"));
    m.start(Goal::update);
    const agent::CallInterview::Question asked = m.interview()->question;
    m.draft.set("Signups doubled");
    m.answer(std::nullopt);
    turnEnds();
    EXPECT_EQ(m.interview()->question, asked);
    EXPECT_EQ(m.interview()->answered, 1) << "counted as answered";
    EXPECT_EQ(m.said(), std::nullopt);
    EXPECT_EQ(m.draft(), "Signups doubled");
    EXPECT_EQ(m.problem(), std::nullopt);
    // Having no next question is not enough to finish; in the card test below, a turn without a
    // question does finish, because it left a card.
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(telemetry.steps().back(), "answered");
}

TEST_F(InterviewTest, CardsGoOnCameraWhileThePersonLooksAndTheNextAnswersCardsReplaceThem) {
    ScriptedModelServer server;
    // Writing a card does not end a turn, so each turn takes two answers: pilot and then a
    // question, fix and then an empty one that closes the turn.
    std::vector<ScriptedAnswer> script{writesCard("pilot")};
    for (ScriptedAnswer& a : asks("What does it fix for them?")) {
        script.push_back(std::move(a));
    }
    script.push_back(writesCard("fix"));
    script.push_back(ScriptedAnswer::responses(nlohmann::json::array()));
    server.play(std::move(script));
    CallInterviewModel& m = makeInterview(server.url("/v1/agent/turn"));
    m.start(Goal::yes);
    m.answer("A two-month pilot");
    turnEnds();
    EXPECT_TRUE(m.hasCards());
    EXPECT_EQ(cardsFound, 1);
    EXPECT_EQ(m.cards(), std::set<std::string>{"pilot"});
    // The card was written with visible set to false, so it is the interview that put it on
    // camera.
    EXPECT_TRUE(onCamera("pilot"));
    const std::optional<agent::ConversationEntry> shown = entry("Showed Card pilot, to see it before the call");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->source, "app");
    EXPECT_TRUE(shown->undo) << "an app change that can be taken back";
    EXPECT_EQ(m.interview()->question.text, "What does it fix for them?");
    EXPECT_EQ(finished, 0) << "a question came";

    // Away from the interview the card leaves the camera; the next look brings it back.
    looking = false;
    look();
    EXPECT_FALSE(onCamera("pilot"));
    EXPECT_TRUE(entry("Hid Card pilot until it is shown on the call"));
    looking = true;
    look();
    EXPECT_TRUE(onCamera("pilot"));

    // A call takes the camera: the cards stay as they are.
    cameraInUse(true);
    looking = false;
    look();
    EXPECT_TRUE(onCamera("pilot"));
    // Both flags are put back before the next look. A look with the camera free and nobody looking
    // would hide the card, as it did above.
    cameraInUse(false);
    looking = true;

    // The next answer's card takes the first one's place, and no question means finished.
    m.answer("Their support team answers faster");
    turnEnds();
    // The hook has fired once for each turn that brought a card; hiding and showing pilot in
    // between did not call it.
    EXPECT_EQ(cardsFound, 2);
    EXPECT_EQ(m.cards(), std::set<std::string>{"fix"});
    EXPECT_FALSE(onCamera("pilot"));
    EXPECT_TRUE(onCamera("fix"));
    EXPECT_EQ(finished, 1);

    m.end("finished");
    EXPECT_FALSE(onCamera("fix"));
    // The set of cards empties at the end while hasCards() stays true, so the two answer different
    // questions once an interview is over.
    EXPECT_TRUE(m.cards().empty());
    EXPECT_TRUE(m.hasCards()) << "kept until the next start";
    EXPECT_FALSE(m.isOn());
    EXPECT_EQ(m.said(), std::nullopt);
    EXPECT_EQ(m.draft(), "");
    look();
    EXPECT_FALSE(onCamera("fix")) << "an ended interview shows nothing";
    m.start(std::nullopt);
    EXPECT_FALSE(m.hasCards());
}

// --- The microphone.

TEST_F(InterviewTest, AnAnswerWhileTheMicrophoneIsOnIsSentOnceFromTheSettledDraft) {
    ScriptedModelServer server;
    server.play(asks("And the ads?"));
    CallInterviewModel& m = makeInterview(server.url("/v1/agent/turn"));
    m.start(Goal::update);
    // The spaces around the typed text show that dictated words are joined to it with a single
    // space.
    m.draft.set(" About signups ");
    m.toggleMicrophone();
    EXPECT_EQ(m.microphone(), Mic::starting());
    // Switching on takes two looks: after the first the model is answering, after the second the
    // microphone reads as on.
    look();
    EXPECT_TRUE(model->isAnswering());
    look();
    EXPECT_EQ(m.microphone(), Mic::on());

    listeningParts.hear("they doubled", 0.5);
    platform::testing::settle();
    EXPECT_EQ(m.draft(), "About signups they doubled");
    EXPECT_TRUE(m.spoke());

    // With the microphone on, the answer is only noted and the microphone settles first, so words
    // still on their way can join the draft.
    m.answer(std::nullopt);
    EXPECT_EQ(m.microphone(), Mic::settling());
    EXPECT_EQ(agentSession->sends(), 0) << "the last words may still come";
    clock.advance(600ms);
    listeningParts.hear("last month", 2.0);
    platform::testing::settle();
    m.answer(std::nullopt);  // pressed again while settling
    // 600 ms and 599 ms make 1199 ms since the first press, and nothing has gone out; the next
    // millisecond sends it. The press halfway neither sends early nor delays this.
    clock.advance(599ms);
    EXPECT_EQ(agentSession->sends(), 0);
    clock.advance(1ms);
    platform::testing::settle();
    EXPECT_EQ(agentSession->sends(), 1);
    EXPECT_EQ(m.said(), "About signups they doubled last month");
    EXPECT_EQ(m.microphone(), Mic::off());
    EXPECT_FALSE(model->isAnswering());
    EXPECT_EQ(model->listening().status(), model::ListeningSession::Status::idle());
    EXPECT_EQ(telemetry.interview().back()["how"], "spoken");
    // Goes well past another settling time, so a send left waiting by the second press would show
    // itself here.
    clock.advance(5s);
    platform::testing::settle();
    EXPECT_EQ(agentSession->sends(), 1) << "the second press sends nothing more";
    untilIdle();
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(InterviewTest, RevisedLinesReplaceTheirTextBehindWhatWasTyped) {
    CallInterviewModel& m = makeInterview();
    m.start(std::nullopt);
    m.draft.set("Pricing.");
    m.toggleMicrophone();
    looks(2);
    ASSERT_EQ(m.microphone(), Mic::on());
    listeningParts.hear("the ads are kind of walking", 0.5);
    listeningParts.hear("mostly", 3.0);
    platform::testing::settle();
    EXPECT_EQ(m.draft(), "Pricing. the ads are kind of walking mostly");
    const std::shared_ptr<agent::TranscriptStore> store = model->listening().transcript();
    ASSERT_TRUE(store);
    const std::vector<agent::TranscriptLine> lines = store->lines();
    ASSERT_EQ(lines.size(), 2u);
    // Lines are revised by id, and the draft is built again from the typed text and the current
    // lines in order, so a longer or shorter text replaces the old one in its place.
    store->revise(lines[0].id, "the ads are kind of working", std::nullopt);
    store->revise(lines[1].id, "mostly small accounts", std::nullopt);
    // The revision reaches the draft with the next look.
    look();
    EXPECT_EQ(m.draft(), "Pricing. the ads are kind of working mostly small accounts");

    // Stopping keeps the dictated draft; a new start hears from there.
    m.toggleMicrophone();
    EXPECT_EQ(m.microphone(), Mic::settling());
    clock.advance(CallInterviewModel::settleTime);
    platform::testing::settle();
    EXPECT_EQ(m.microphone(), Mic::off());
    EXPECT_EQ(m.draft(), "Pricing. the ads are kind of working mostly small accounts");
    EXPECT_EQ(agentSession->sends(), 0) << "settling without an answer sends nothing";
}

TEST_F(InterviewTest, AMicrophoneStoppedAndStartedAgainBeforeTheAccessAnswerStartsListeningOnce) {
    CallInterviewModel& m = makeInterview();
    m.start(std::nullopt);
    m.toggleMicrophone();
    // Stopping while still starting goes straight to off, without settling, since nothing has been
    // heard yet.
    m.toggleMicrophone();
    EXPECT_EQ(m.microphone(), Mic::off());
    m.toggleMicrophone();
    EXPECT_EQ(m.microphone(), Mic::starting());
    looks(3);
    EXPECT_EQ(m.microphone(), Mic::on()) << "the first start's late answer is not a second start";
    // One transcriber is made per listening run, so a second run started by the late answer would
    // make this 2.
    EXPECT_EQ(listeningParts.transcribers.size(), 1u);
}

struct DeniedMicrophone final : model::MicrophoneAccess {
    std::optional<std::string> word() const override { return "denied"; }
};

// Each case gets in the microphone's way at a different moment; a refusal or failure leaves a
// message, while a call using the camera leaves it plainly off.
TEST_F(InterviewTest, TheMicrophoneFailsWithItsReasonAndACallTakingTheCameraStopsIt) {
    enum class Trouble { denied, listeningBusy, runFails, callStarts, callBeforeStart };
    struct Case {
        const char* name;
        Trouble trouble;
        Mic expected;
    };
    const Case cases[] = {
        {"the desktop refuses the microphone", Trouble::denied, Mic::failed(std::string(CallInterviewModel::microphoneRefused))},
        {"listening already runs", Trouble::listeningBusy, Mic::failed(std::string(CallInterviewModel::microphoneInUse))},
        {"the run fails to start", Trouble::runFails, Mic::failed(std::string(CallInterviewModel::microphoneDidNotStart))},
        {"a call takes the camera", Trouble::callStarts, Mic::off()},
        {"the camera is in use already", Trouble::callBeforeStart, Mic::off()},
    };
    // Declared outside the loop because the interview that was given its address is destroyed only
    // at the start of the next pass.
    const DeniedMicrophone denied;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        interview = nullptr;
        model.reset();
        platform::testing::settle();
        workspace = std::string("workspace-") + std::to_string(static_cast<int>(c.trouble));
        // Cleared for each case, as the fixture keeps it and the failure set for one case would
        // otherwise stop the microphone in the next ones.
        listeningParts.sourceStart = {};
        if (c.trouble == Trouble::runFails) {
            listeningParts.sourceStart.failure = "no microphone";
        }
        CallInterviewModel& m = makeInterview("http://127.0.0.1:9/v1/agent/turn",
                                              c.trouble == Trouble::denied ? &denied : nullptr);
        m.start(std::nullopt);
        if (c.trouble == Trouble::listeningBusy) {
            model->toggleListening(model::ListenFrom::listenSwitch);
        }
        if (c.trouble == Trouble::callBeforeStart) {
            cameraInUse(true);
        }
        m.toggleMicrophone();
        if (c.trouble == Trouble::denied) {
            // The refusal is awaited in real time, so the looks that follow find the outcome
            // already settled.
            ASSERT_TRUE(platform::testing::spinUntil([&] { return m.microphone() != Mic::starting(); }));
        }
        looks(3);
        // The call has to arrive while the microphone is really on, so that state is required
        // first and one more look lets the interview notice the camera.
        if (c.trouble == Trouble::callStarts) {
            ASSERT_EQ(m.microphone(), Mic::on());
            cameraInUse(true);
            look();
        }
        EXPECT_EQ(m.microphone(), c.expected);
        // In the busy case the listening was started by the app's own switch and is not the
        // interview's to stop, so these checks leave it out.
        if (c.trouble != Trouble::listeningBusy) {
            EXPECT_FALSE(model->isAnswering());
            EXPECT_NE(model->listening().status().kind, model::ListeningSession::Status::Kind::listening);
        }
        // Typing stays possible whatever the microphone did.
        m.draft.set("Typed instead");
        // The text and the event are set at the send itself, so no scripted server is needed to
        // check them, and with the microphone not on there is no settling to wait for.
        m.answer(std::nullopt);
        EXPECT_EQ(m.said(), "Typed instead");
        EXPECT_EQ(telemetry.interview().back()["how"], "typed");
    }
}

}  // namespace
}  // namespace dorediz::calls::testing
