// The tour's two cues over the real agent session, its turns answered by the scripted model
// server; every wait of the tour on the manual clock, the agent's own work in real time.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DoredizAgent/Calls/PracticeCues.h"
#include "dorediz/Onboarding/TourScripts.h"
#include "dorediz/Onboarding/tests/OnboardingTesting.h"
#include "tools/scripted-model-server/ScriptedModelServer.h"

namespace dorediz::onboarding::testing {
namespace {

using Kind = OnboardingModel::CueTask::Kind;
using tools::ScriptedAnswer;
using tools::ScriptedModelServer;
using namespace std::chrono_literals;

// Drives the tour's agenda cue and own cue from asking to the practice call, and checks what the
// user sees, what is saved and which events are reported. Two kinds of time meet here: the tour
// moves when the manual clock is advanced, while the agent's turns run in real time against a
// local server. A typical test therefore waits for a request, opens a gate, waits until the agent
// is idle and then advances the clock so the tour notices. The fixture supplies a silent practice
// call and a next-call model that records answers. State saved in the defaults outlives a launch,
// which the relaunch test relies on and the looping tests clear.
const std::string agendaID = agent::PracticeCues::agenda().id;
// The name tag's id does not depend on the name in it, so the "x" here yields the id that is also
// expected for a tag made for Ana Lima.
const std::string nameTagID = agent::PracticeCues::nameTag("x").id;

// Builds a model answer holding a single write_cue function call. The arguments travel as JSON
// text inside the JSON answer, hence the dump. The id becomes the cue's id in the library, and it
// is what the tests look for afterwards. The agent answers a tool call with another request, so a
// script needs a further answer after this one.
ScriptedAnswer writeCall(const std::string& id, const std::string& callID) {
    const nlohmann::json arguments = {{"id", id},
                                      {"name", "Card " + id},
                                      {"html", "<div class=\"card\"><h1 style=\"font-size:40px\">" + id + "</h1></div>"},
                                      {"x", 64},
                                      {"y", 144},
                                      {"visible", true}};
    return ScriptedAnswer::responses(nlohmann::json::array(
        {{{"type", "function_call"}, {"call_id", callID}, {"name", "write_cue"}, {"arguments", arguments.dump()}}}));
}

// A clip player with no clips: the practice call rings and ends at once.
struct NoClips final : practice::PracticePlayback {
    void prepare() override {}
    platform::Task<std::optional<double>> play(std::string) override { co_return std::nullopt; }
    void stop() override {}
    void pauseSpeech() override {}
    double currentTime() const override { return 0; }
    bool failedMidway() const override { return false; }
    ItemStatus itemStatus() const override { return ItemStatus::none; }
};

// The next-call model of a test, keeping what the tour hands it.
struct AnswerKeeper final : model::testing::TestNextCall {
    // The two levels of optional and list tell two cases apart: an empty list means the tour never
    // handed anything over, while one entry of nullopt means it did so with nothing heard.
    std::vector<std::optional<std::string>> answers;
    void setPracticeAnswer(std::optional<std::string> answer) override { answers.push_back(std::move(answer)); }
};

class TourCuesTest : public OnboardingTest {
  protected:
    void SetUp() override {
        OnboardingTest::SetUp();
        adjustTour = [this](OnboardingModel::Environment& env) {
            // Reads the fixture's flag when the tour asks, so a test can change it between
            // launches without replacing the environment.
            env.reduceMotion = [this] { return reduceMotion; };
            env.practiceOptions = [] {
                practice::PracticeCallModel::Options options;
                options.player = std::make_unique<NoClips>();
                // With no steps and no clips the call has nothing to wait for, and advancing the
                // clock by a few seconds brings it to its end.
                options.steps = std::vector<agent::PracticeScript::Step>{};
                options.log = [](const std::string&) {};
                return options;
            };
            env.makeNextCall = [this](model::AppModel&) {
                auto made = std::make_unique<AnswerKeeper>();
                // The raw pointer is taken before ownership moves to the caller. It refers to the
                // model made last, and is valid only as long as its owner keeps that model.
                keeper = made.get();
                return std::unique_ptr<model::NextCall>(std::move(made));
            };
        };
    }

    // The tour at its cues with the agenda made by the staged run.
    OnboardingModel& atCuesWithAgenda() {
        OnboardingModel& t = launch();
        setStage(OnboardingStage::cues);
        t.makeAgenda();
        // Ten seconds cover the typing and the three staged lines, which together take 0.6 + 0.9 +
        // 1.1 = 2.6 seconds. The check below is an EXPECT because an ASSERT cannot be used in a
        // function that returns a value.
        clock.advance(10s);
        EXPECT_EQ(t.agendaTask().kind, Kind::made);
        return t;
    }

    // Waits in real time, up to a minute, without moving the manual clock. The tour has not yet
    // seen the result when this returns, so callers follow it with pollIdle or another clock
    // advance. A file still being read counts as work, as it does when an ask is refused.
    bool agentIdle() {
        return platform::testing::spinUntil(
            [&] { return !agentSession->isBusy() && agentSession->published.readingFiles() == 0; }, 60s);
    }
    // The poll's four idle looks.
    void pollIdle() {
        // Advances one poll interval at a time, so the looks happen one after another with the
        // agent idle at each of them.
        for (int i = 0; i < 4; ++i) {
            clock.advance(OnboardingModel::turnPoll);
        }
    }

    // Picks the ask events out of the telemetry in the order they were sent. Tests that launch the
    // tour repeatedly use the last one, as events of earlier passes may still be in the list.
    std::vector<nlohmann::json> asks() const {
        std::vector<nlohmann::json> out;
        for (const auto& [name, properties] : telemetry->events) {
            if (name == "practice_cue_ask") {
                out.push_back(properties);
            }
        }
        return out;
    }
    bool onCamera(const std::string& id) const { return agentSession->published.onCamera().count(id) > 0; }
    // Being in the library and being on camera are separate: hiding a cue takes it off camera but
    // leaves it here, and several tests check both.
    bool inLibrary(const std::string& id) const {
        for (const agent::CueRecord& cue : agentSession->published.cues()) {
            if (cue.id == id) {
                return true;
            }
        }
        return false;
    }
    // Publishes the signed-in state straight to the app model, so it can be called after the
    // launch, with either or both of the name and e-mail missing.
    void signIn(std::optional<std::string> displayName, std::optional<std::string> email) {
        account::DoredizUser user;
        user.uid = "u1";
        user.displayName = std::move(displayName);
        user.email = std::move(email);
        model->account.set({model::AccountState::Kind::signedIn, user});
    }

    bool reduceMotion = false;
    AnswerKeeper* keeper = nullptr;
};

TEST(TourScripts, TheStartersLabelAndPromptByNameAndReadOnlyTheirExactRawValues) {
    using S = OwnCueStarter;
    struct Case {
        S starter;
        std::optional<std::string> name;
        std::optional<std::string> pill;
        std::string prompt;
    };
    // Only the name tag depends on the name. Without one it has no pill to show, yet its prompt
    // still works by saying "my name"; the other two starters read the same either way.
    const std::vector<Case> cases = {
        {S::nameTag, "Ana", "A name tag: Ana", "Make me a name tag: Ana."},
        {S::nameTag, std::nullopt, std::nullopt, "Make me a name tag: my name."},
        {S::numbers, "Ana", "Three numbers, side by side",
         "Show three numbers side by side: 120 customers, 98% retention, 4.8 stars."},
        {S::numbers, std::nullopt, "Three numbers, side by side",
         "Show three numbers side by side: 120 customers, 98% retention, 4.8 stars."},
        {S::back, "Ana", "A \u201cBack in 5 minutes\u201d card", "Make a big \u201cBack in 5 minutes\u201d card."},
        {S::back, std::nullopt, "A \u201cBack in 5 minutes\u201d card", "Make a big \u201cBack in 5 minutes\u201d card."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(OwnCueStarters::rawValue(c.starter)) + " " + c.name.value_or("(no name)"));
        EXPECT_EQ(OwnCueStarters::pill(c.starter, c.name), c.pill);
        EXPECT_EQ(OwnCueStarters::prompt(c.starter, c.name), c.prompt);
    }
    // Raw values match exactly, with no trimming or case folding: "back" is found, but "back "
    // with its trailing space and "Name_Tag" are not.
    const std::vector<std::pair<std::string, std::optional<S>>> raws = {
        {"name_tag", S::nameTag}, {"numbers", S::numbers}, {"back", S::back}, {"nameTag", std::nullopt},
        {"Name_Tag", std::nullopt}, {"", std::nullopt},   {"back ", std::nullopt}};
    for (const auto& [raw, starter] : raws) {
        SCOPED_TRACE("raw \"" + raw + "\"");
        EXPECT_EQ(OwnCueStarters::named(raw), starter);
    }
}

TEST(TourScripts, TheStagedAgendaTypesThePromptAndWritesTheCannedAgenda) {
    const StagedCue& staged = StagedCue::agenda();
    EXPECT_EQ(staged.script.text(), agent::PracticeCues::agendaPrompt);
    EXPECT_FALSE(staged.script.attachment());
    EXPECT_FALSE(staged.script.link());
    EXPECT_EQ(staged.cue, agent::PracticeCues::agenda());
    // The number beside each text is how many seconds it stays up before the next one, or before
    // the agenda is written after the last. The staged run test below advances the clock by these
    // same amounts.
    const std::vector<StagedCue::Line> lines = {
        {"Reading your ask", 0.6},
        {"Four items: intros, your first cue, your next call, next steps", 0.9},
        {"Making it live, so it follows the call", 1.1}};
    EXPECT_EQ(staged.lines, lines);
    EXPECT_EQ(staged.note, "The **agenda** is live at the top right. It follows the call once you\u2019re on it.");
}

TEST_F(TourCuesTest, TheStagedAgendaWaitsForTheTypingThenShowsEachLineAndWritesTheAgenda) {
    for (const bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduce motion" : "motion");
        reduceMotion = reduced;
        OnboardingModel& t = launch();
        // The second pass would otherwise start with the agenda saved by the first one, and
        // makeAgenda does nothing unless the task is idle.
        t.forgetTourCues();
        setStage(OnboardingStage::cues);
        t.makeAgenda();
        EXPECT_EQ(t.agendaTask().kind, Kind::composing);
        const StagedCue& staged = StagedCue::agenda();
        // With reduced motion the typing is replaced by a fixed 0.7 second wait. Otherwise the
        // wait is the script's own start and duration plus 0.3 and 0.28 seconds.
        const double typing = reduced ? 0.7
                                      : staged.script.typingStart() + staged.script.typingDuration() + 0.3 + 0.28;
        // Stops one millisecond short of the end, so the next single millisecond pins the change
        // from composing to working to the exact moment.
        clock.advance(std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(typing)) -
                      1ms);
        EXPECT_EQ(t.agendaTask().kind, Kind::composing);
        clock.advance(1ms);
        EXPECT_EQ(t.agendaTask(), (OnboardingModel::CueTask{Kind::working, "Reading your ask"}));
        t.makeAgenda();  // only from idle
        // These steps also show that the repeated call above restarted nothing: the second line
        // arrives 0.6 seconds after the first, the third 0.9 later, and the cue 1.1 after that.
        clock.advance(600ms);
        EXPECT_EQ(t.agendaTask().text, staged.lines[1].text);
        clock.advance(900ms);
        EXPECT_EQ(t.agendaTask().text, staged.lines[2].text);
        clock.advance(1100ms);
        EXPECT_EQ(t.agendaTask(), (OnboardingModel::CueTask{Kind::made, agendaID}));
        EXPECT_EQ(defaults->getString("onboarding.agendaCue"), agendaID);
        EXPECT_TRUE(inLibrary(agendaID));
        EXPECT_EQ(t.practiceCueIDs(), std::vector<std::string>{agendaID});
    }
}

TEST_F(TourCuesTest, AskingIsRefusedForBlankTextsBeforeTheAgendaAndWhileTheAgentWorks) {
    ScriptedModelServer server;
    // The gate holds the answer back until the test opens it, which keeps the agent busy for as
    // long as needed.
    server.play({ScriptedAnswer::responsesText("Still thinking.").atGate("turn")});
    turnURL = server.url("/v1/agent/turn");
    OnboardingModel& t = launch();
    setStage(OnboardingStage::cues);
    EXPECT_FALSE(t.askForCue("A thank-you card", std::nullopt)) << "no agenda yet";
    t.makeAgenda();
    clock.advance(10s);

    for (const std::string blank : {"", "   ", " \n\t \n"}) {
        SCOPED_TRACE("blank \"" + blank + "\"");
        EXPECT_FALSE(t.askForCue(blank, std::nullopt));
    }
    EXPECT_EQ(t.staticTask().kind, Kind::idle);
    EXPECT_FALSE(t.ownAsk());
    // The refused texts stopped in the tour; none of them reached the agent session.
    EXPECT_EQ(agentSession->sends(), 0);

    // The count is set by hand to stand for a file being read, with no turn running, so this
    // refusal comes from the count alone.
    agentSession->published.readingFiles.set(1);
    EXPECT_FALSE(t.askForCue("A thank-you card", std::nullopt)) << "reading a dropped file";
    agentSession->published.readingFiles.set(0);

    ASSERT_TRUE(agentSession->send("Something else first"));
    // Once the server has the request, the turn is known to be waiting at the gate, so the refusal
    // that follows does not depend on timing.
    ASSERT_TRUE(platform::testing::spinUntil([&] { return server.requests().size() == 1; }, 30s));
    EXPECT_FALSE(t.askForCue("A thank-you card", std::nullopt)) << "the agent is busy";
    server.openGate("turn");
    ASSERT_TRUE(agentIdle());

    // The ask is trimmed before it is kept, so the padded text is stored as "A thank-you card".
    EXPECT_TRUE(t.askForCue("  A thank-you card \n", std::nullopt));
    EXPECT_EQ(t.ownAsk(), "A thank-you card");
    EXPECT_EQ(t.staticTask(), (OnboardingModel::CueTask{Kind::working, "Reading your ask"}));
    EXPECT_FALSE(t.askForCue("Another", std::nullopt)) << "the own cue is not idle";
    // An ask is reported when it ends, with its outcome. Neither the refusals nor the ask still
    // running have produced an event.
    EXPECT_TRUE(asks().empty());
}

TEST_F(TourCuesTest, ATurnThatMakesTwoCuesAnswersWithTheNewestAndAppPracticeCuesNeverCount) {
    ScriptedModelServer server;
    // The server gives these out in order, one per request: the first tool call, the second after
    // that cue is written, then the closing text that ends the turn.
    server.play({writeCall("zeta", "c1").atGate("first"), writeCall("alpha", "c2").atGate("second"),
                 ScriptedAnswer::responsesText("Both are up.")});
    turnURL = server.url("/v1/agent/turn");
    OnboardingModel& t = atCuesWithAgenda();
    ASSERT_TRUE(t.askForCue("Two cards", OwnCueStarter::numbers));
    ASSERT_TRUE(platform::testing::spinUntil([&] { return server.requests().size() == 1; }, 30s));
    server.openGate("first");
    ASSERT_TRUE(platform::testing::spinUntil([&] { return server.requests().size() == 2; }, 30s));
    // The second card is written a second later, though its id sorts first.
    clock.advance(1s);
    server.openGate("second");
    ASSERT_TRUE(agentIdle());
    // A practice cue written by the app meanwhile is newer still, and no answer.
    clock.advance(1s);
    ASSERT_TRUE(agentSession->writePracticeCue(agent::PracticeCues::nameTag("Ana")));
    pollIdle();

    // Counted from the writing of "zeta", "alpha" follows at one second and the name tag at two.
    // The tag is the newest but is skipped as a practice cue, which leaves "alpha" as the answer.
    // Going by id order could pick the wrong card.
    EXPECT_EQ(t.staticTask(), (OnboardingModel::CueTask{Kind::made, "alpha"}));
    EXPECT_EQ(defaults->getString("onboarding.staticCue"), "alpha");
    // Made and ready are different states: the cue counts as ready only after it has been shown
    // for shownFor and taken off camera again.
    EXPECT_FALSE(t.staticReady());
    EXPECT_TRUE(onCamera("alpha")) << "left on camera for a look";
    ASSERT_EQ(asks().size(), 1u);
    EXPECT_EQ(asks()[0]["outcome"], "made");
    EXPECT_EQ(asks()[0]["starter"], "numbers");
    EXPECT_EQ(asks()[0]["round"], 1);

    clock.advance(OnboardingModel::shownFor);
    EXPECT_TRUE(t.staticReady());
    EXPECT_FALSE(onCamera("alpha"));
    EXPECT_TRUE(t.cuesReady());
    EXPECT_EQ(t.practiceCueIDs(), (std::vector<std::string>{agendaID, "alpha"}));
}

TEST_F(TourCuesTest, ATurnWithoutACueLeavesTheAgentsReplyOrAFailureAsTheNote) {
    struct Case {
        std::string name;
        ScriptedAnswer answer;
        OnboardingModel::OwnCueNote note;
        std::string outcome;
    };
    // A turn that ends in plain text is taken as the agent asking back, and its text becomes the
    // note. A turn the server rejects gives a failure note without text. Both put the task back to
    // idle, so the user can ask again.
    const std::vector<Case> cases = {
        {"a reply", ScriptedAnswer::responsesText("Which three numbers?"),
         {OnboardingModel::OwnCueNote::Kind::asked, "Which three numbers?"}, "asked"},
        {"a failed turn", ScriptedAnswer::json(R"({"error":"bad request"})", 400),
         {OnboardingModel::OwnCueNote::Kind::failed, ""}, "error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedModelServer server;
        server.play({c.answer});
        turnURL = server.url("/v1/agent/turn");
        OnboardingModel& t = atCuesWithAgenda();
        ASSERT_TRUE(t.askForCue("Numbers please", std::nullopt));
        ASSERT_TRUE(platform::testing::spinUntil([&] { return server.requests().size() >= 1; }, 30s));
        ASSERT_TRUE(agentIdle());
        pollIdle();
        EXPECT_EQ(t.staticTask().kind, Kind::idle);
        EXPECT_EQ(t.ownCueNote(), c.note);
        EXPECT_EQ(t.ownAsk(), "Numbers please") << "the ask stays shown";
        ASSERT_FALSE(asks().empty());
        EXPECT_EQ(asks().back()["outcome"], c.outcome);
        // When the user typed the ask without a starter, the property is left out of the event
        // instead of being sent as null or empty.
        EXPECT_FALSE(asks().back().contains("starter"));
    }
}

TEST_F(TourCuesTest, AnIdleAgentWithNoReplyGivesAnEmptyAskedNote) {
    OnboardingModel& t = atCuesWithAgenda();
    // The turn goes nowhere and fails; with its error entry gone nothing answers the ask.
    ASSERT_TRUE(t.askForCue("Numbers please", std::nullopt));
    ASSERT_TRUE(agentIdle());
    // The error is published in two places, as the turn error and as a conversation entry. Both
    // have to go, so only the user's own entries are kept below; a leftover error could be taken
    // for a failed turn.
    agentSession->published.turnError.set(std::nullopt);
    std::vector<agent::ConversationEntry> users;
    for (const agent::ConversationEntry& e : agentSession->published.entries()) {
        if (e.kind == agent::ConversationEntry::Kind::user) {
            users.push_back(e);
        }
    }
    agentSession->published.entries.set(users);
    pollIdle();
    EXPECT_EQ(t.ownCueNote(), (OnboardingModel::OwnCueNote{OnboardingModel::OwnCueNote::Kind::asked, ""}));
    EXPECT_EQ(t.staticTask().kind, Kind::idle);
}

TEST_F(TourCuesTest, AnAskStillRunningAt75SecondsTurnsIntoTheNameTagReportedAsSlow) {
    ScriptedModelServer server;
    server.play({ScriptedAnswer::responsesText("Here it is.").atGate("late")});
    turnURL = server.url("/v1/agent/turn");
    OnboardingModel& t = atCuesWithAgenda();
    signIn("Ana Lima", std::nullopt);
    ASSERT_TRUE(t.askForCue("A big chart", OwnCueStarter::back));
    ASSERT_TRUE(platform::testing::spinUntil([&] { return server.requests().size() == 1; }, 30s));

    // The looks fall every 150 ms: the one at 19.95 s is not slow yet, the next one is.
    clock.advance(OnboardingModel::slowAfter - 100ms);
    EXPECT_FALSE(t.ownCueSlow());
    clock.advance(200ms);
    EXPECT_TRUE(t.ownCueSlow());
    EXPECT_EQ(t.staticTask().kind, Kind::working);
    // Adds 55 seconds and ends at 75.1, just past the look at 75.0 where the tour gives up. That
    // look swaps in the name tag, clears the ask and the slow flag, and reports 75 seconds.
    clock.advance(OnboardingModel::giveUpAfter - OnboardingModel::slowAfter);

    EXPECT_EQ(t.staticTask(), (OnboardingModel::CueTask{Kind::made, nameTagID}));
    EXPECT_FALSE(t.ownAsk());
    EXPECT_FALSE(t.ownCueSlow());
    ASSERT_EQ(asks().size(), 1u) << "the slow ask, and no name_tag event";
    EXPECT_EQ(asks()[0]["outcome"], "slow");
    EXPECT_EQ(asks()[0]["seconds"], 75);
    EXPECT_EQ(asks()[0]["starter"], "back");
    // The server is a local of the test and goes away before the fixture does, so the held turn is
    // released and finished while it can still be answered.
    server.openGate("late");
    ASSERT_TRUE(agentIdle());
}

TEST_F(TourCuesTest, ACueTheAgentMakesAfterTheNameTagReplacedTheAskIsKeptOffCamera) {
    ScriptedModelServer server;
    server.play({writeCall("late", "c1").atGate("late"), ScriptedAnswer::responsesText("Here it is.")});
    turnURL = server.url("/v1/agent/turn");
    OnboardingModel& t = atCuesWithAgenda();
    ASSERT_TRUE(t.askForCue("A big chart", std::nullopt));
    ASSERT_TRUE(platform::testing::spinUntil([&] { return server.requests().size() == 1; }, 30s));
    clock.advance(OnboardingModel::slowAfter + 200ms);
    ASSERT_TRUE(t.ownCueSlow());
    // Choosing the tag ends the running ask in the tour, but the agent's turn goes on and is still
    // waiting at the gate.
    t.useNameTag("choice");
    EXPECT_EQ(t.staticTask(), (OnboardingModel::CueTask{Kind::made, nameTagID}));
    ASSERT_EQ(asks().size(), 1u);
    EXPECT_EQ(asks()[0]["outcome"], "name_tag");
    EXPECT_EQ(asks()[0]["round"], 1);

    server.openGate("late");
    ASSERT_TRUE(agentIdle());
    ASSERT_TRUE(inLibrary("late"));
    // The tour keeps watching for what the abandoned turn makes and at this look takes the late
    // cue off camera. It stays in the library, as the user did ask for it.
    clock.advance(OnboardingModel::lateLook);
    EXPECT_FALSE(onCamera("late"));
    EXPECT_TRUE(inLibrary("late"));
    clock.advance(OnboardingModel::shownFor);
    EXPECT_EQ(t.staticTask(), (OnboardingModel::CueTask{Kind::made, nameTagID})) << "the late cue is no answer";
    EXPECT_TRUE(t.staticReady());
    // The late cue adds no second event; the ask was already reported when the name tag replaced
    // it.
    EXPECT_EQ(asks().size(), 1u);
}

TEST_F(TourCuesTest, TheNameTagUsesTheNameOrTheEmailOrDorediz) {
    struct Case {
        std::string name;
        bool signedIn;
        std::optional<std::string> displayName;
        std::optional<std::string> email;
        std::optional<std::string> ownName;
    };
    const std::vector<Case> cases = {
        {"display name", true, "Ana Lima", "ana@example.com", "Ana Lima"},
        {"empty display name", true, "", "bo@example.com", "bo"},
        {"e-mail starting with @", true, std::nullopt, "@cy@example.com", "cy"},
        {"neither", true, std::nullopt, std::nullopt, std::nullopt},
        {"signed out", false, "Ana", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnboardingModel& t = atCuesWithAgenda();
        if (c.signedIn) {
            signIn(c.displayName, c.email);
        }
        EXPECT_EQ(t.ownName(), c.ownName);
        t.useNameTag("choice");
        ASSERT_EQ(t.staticTask(), (OnboardingModel::CueTask{Kind::made, nameTagID}));
        // Reads the card back through a second workspace over the same folder, so the comparison
        // is with what was really stored. With no name to use, the tag says "dorediz".
        const std::string html = agent::Workspace(root / "workspace", clock).cueHTML(nameTagID).value_or("");
        const std::string expected = agent::PracticeCues::nameTag(c.ownName.value_or("dorediz")).html;
        EXPECT_EQ(html, expected);
        ASSERT_FALSE(asks().empty());
        EXPECT_EQ(asks().back()["outcome"], "name_tag");
        // No ask was running, so the event carries zero seconds.
        EXPECT_EQ(asks().back()["seconds"], 0);
        // Forgets the saved cues so that the next pass finds the agenda task idle and can make it
        // again.
        t.forgetTourCues();
    }
}

TEST_F(TourCuesTest, AnotherCueDuringTheShowingCancelsTheHidingAndHidesAtOnce) {
    OnboardingModel& t = atCuesWithAgenda();
    t.useNameTag("choice");
    ASSERT_TRUE(onCamera(nameTagID));
    // One second is still within the showing, so the hiding is pending when another cue is asked
    // for. Were it left to run, it would mark a cue as ready that the user has just turned down.
    clock.advance(1s);
    t.pickAnotherStatic();
    EXPECT_FALSE(onCamera(nameTagID));
    EXPECT_TRUE(inLibrary(nameTagID));
    EXPECT_EQ(t.staticTask().kind, Kind::idle);
    EXPECT_EQ(defaults->getString("onboarding.staticCue"), nameTagID) << "kept until a new cue is made";
    clock.advance(5s);
    EXPECT_FALSE(t.staticReady()) << "the cancelled hiding never lands";
    EXPECT_FALSE(t.cuesReady());
}

TEST_F(TourCuesTest, TheStashSurvivesARelaunchUntilTheTourEndsAndForgettingKeepsIt) {
    OnboardingModel& first = launch();
    writeCue("own", "My card");
    agentSession->setVisible("own", true);
    ASSERT_TRUE(onCamera("own"));
    setStage(OnboardingStage::cues);
    // Takes the user's own card off camera for the length of the tour and saves its id, so that it
    // can be put back even after a restart.
    first.restoreCues();
    EXPECT_FALSE(onCamera("own"));
    EXPECT_EQ(defaults->getJson("onboarding.cameraStash"), nlohmann::json({"own"}));
    // Makes both cues at once, without a staged run or an ask, so the relaunched tour has
    // something saved to pick up.
    first.fillTourCues();

    OnboardingModel& second = launch();
    // The own card is already off camera at this point. A fresh stash would no longer contain it,
    // and the card would not come back when the tour ends.
    second.resume();
    EXPECT_EQ(defaults->getJson("onboarding.cameraStash"), nlohmann::json({"own"})) << "never overwritten";
    EXPECT_EQ(second.agendaTask(), (OnboardingModel::CueTask{Kind::made, agendaID}));
    EXPECT_EQ(second.staticTask(), (OnboardingModel::CueTask{Kind::made, nameTagID}));
    EXPECT_TRUE(second.staticReady());

    // Forgetting clears the tour's record of its cues but deletes nothing: the cards stay in the
    // library, and the stash must last until the tour really ends.
    second.forgetTourCues();
    EXPECT_TRUE(inLibrary(agendaID));
    EXPECT_TRUE(inLibrary(nameTagID));
    EXPECT_EQ(defaults->getJson("onboarding.cameraStash"), nlohmann::json({"own"}));
    EXPECT_FALSE(defaults->getString("onboarding.agendaCue"));
    EXPECT_FALSE(second.practiceCueIDs().size());

    second.skipTour();
    EXPECT_EQ(second.stage(), OnboardingStage::callApp);
    EXPECT_TRUE(onCamera("own")) << "back on camera as the tour ends";
    EXPECT_FALSE(defaults->getJson("onboarding.cameraStash"));
}

TEST_F(TourCuesTest, JoiningStartsThePracticeCallAndFinishingHandsOverWhatWasHeard) {
    OnboardingModel& t = atCuesWithAgenda();
    t.joinCall();
    EXPECT_EQ(t.stage(), OnboardingStage::cues) << "the own cue is not ready";
    t.useNameTag("choice");
    t.joinCall();
    EXPECT_EQ(t.stage(), OnboardingStage::cues) << "not put away yet";
    clock.advance(OnboardingModel::shownFor);
    // The sum is 0.38: a base of 0.2 for this stage plus three smaller steps, complete now that
    // the own cue has been put away.
    EXPECT_DOUBLE_EQ(t.progress(), 0.2 + 0.08 + 0.06 + 0.04) << "both cues ready";
    t.finishPractice();
    EXPECT_TRUE(keeper->answers.empty()) << "outside the practice stage nothing happens";
    t.joinCall();
    ASSERT_EQ(t.stage(), OnboardingStage::practice);
    ASSERT_NE(t.practice(), nullptr);
    EXPECT_EQ(t.practice()->staticCueID(), nameTagID);
    EXPECT_EQ(model->practiceCall(), t.practice()) << "the app's current practice call";
    // Nothing is played, so the call rings and ends well within these ten seconds.
    clock.advance(10s);
    EXPECT_TRUE(t.practiceFinished());
    t.windowClosed();
    EXPECT_EQ(t.practice(), nullptr) << "the practice call ends with the window";
    EXPECT_EQ(model->practiceCall(), nullptr);

    // Finishing still works after the window has closed and the practice call is gone: the stage
    // moves on and the answer is handed over exactly once.
    t.finishPractice();
    EXPECT_EQ(t.stage(), OnboardingStage::callApp);
    EXPECT_EQ(t.practice(), nullptr);
    ASSERT_EQ(keeper->answers.size(), 1u);
    EXPECT_EQ(keeper->answers[0], std::nullopt) << "nothing heard quotes as nothing";
}

TEST_F(TourCuesTest, AReopenedTourFinishesThePracticeWithoutTouchingTheNextCall) {
    OnboardingModel& t = launch();
    setStage(OnboardingStage::done);
    // Replaying a finished tour is what marks it as reopened. The next-call model may already hold
    // the user's real state, so finishing must not hand it a practice answer.
    t.replayTour("home");
    setStage(OnboardingStage::practice);
    t.finishPractice();
    EXPECT_EQ(t.stage(), OnboardingStage::callApp);
    EXPECT_TRUE(keeper->answers.empty());
}

TEST_F(TourCuesTest, LeavingTheTourWhileAnAskRunsReportsItAbandoned) {
    ScriptedModelServer server;
    server.play({ScriptedAnswer::responsesText("Fine.").atGate("turn")});
    turnURL = server.url("/v1/agent/turn");
    OnboardingModel& t = atCuesWithAgenda();
    ASSERT_TRUE(t.askForCue("A card", OwnCueStarter::numbers));
    // The seconds in the event are measured on the manual clock from the moment of asking, so
    // these three give exactly 3 however long the real request takes.
    clock.advance(3s);
    t.skipTour();
    ASSERT_EQ(asks().size(), 1u);
    EXPECT_EQ(asks()[0]["outcome"], "abandoned");
    EXPECT_EQ(asks()[0]["seconds"], 3);
    EXPECT_EQ(asks()[0]["starter"], "numbers");
    // Leaving the tour has already reported the ask, so a further call finds nothing running and
    // sends no second event.
    t.abandonAsk();
    EXPECT_EQ(asks().size(), 1u) << "once";
    server.openGate("turn");
    ASSERT_TRUE(agentIdle());
}

TEST_F(TourCuesTest, AJumpToThePracticeFillsBothCuesAndAJumpAwayPutsThemAwayAndUnstashes) {
    internal = true;
    OnboardingModel& t = launch();
    writeCue("own", "My card");
    agentSession->setVisible("own", true);
    // A jump straight to the practice stands in for the steps it skips: both cues are filled in
    // and ready without the showing time, and the user's card is stashed first.
    t.jump(OnboardingStage::practice);
    ASSERT_EQ(t.stage(), OnboardingStage::practice);
    EXPECT_EQ(t.practiceCueIDs(), (std::vector<std::string>{agendaID, nameTagID}));
    EXPECT_TRUE(t.staticReady());
    EXPECT_FALSE(onCamera("own")) << "stashed for the tour";
    EXPECT_FALSE(onCamera(nameTagID)) << "hidden until the practice call shows it";
    ASSERT_NE(t.practice(), nullptr);
    EXPECT_EQ(t.practice()->staticCueID(), nameTagID);

    // Jumping away undoes this: the practice call ends, the tour's cues go off camera, and the
    // stashed card returns with its saved record cleared.
    t.jump(OnboardingStage::callApp);
    EXPECT_EQ(t.practice(), nullptr);
    EXPECT_TRUE(onCamera("own"));
    EXPECT_FALSE(onCamera(agendaID)) << "put away, still in the library";
    EXPECT_TRUE(inLibrary(agendaID));
    EXPECT_FALSE(defaults->getJson("onboarding.cameraStash"));
}

}  // namespace
}  // namespace dorediz::onboarding::testing
