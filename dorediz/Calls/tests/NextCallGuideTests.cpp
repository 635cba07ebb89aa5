// The prepare guide and the follow loop over the real agent session, whose turns the scripted
// model server plays, and the calendar and reminder hooks; polls come from the manual clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "dorediz/Calls/CallInterviewModel.h"
#include "dorediz/Calls/tests/NextCallTesting.h"
#include "tools/scripted-model-server/ScriptedModelServer.h"

namespace dorediz::calls::testing {
namespace {

using tools::ScriptedAnswer;
using tools::ScriptedModelServer;
using Kind = PreparedCall::Kind;
using PhaseKind = NextCallModel::Guide::Phase::Kind;
using Place = NextCallModel::Place;

struct MainWindow final : model::Windows {
    std::vector<std::string>* log;
    explicit MainWindow(std::vector<std::string>* l) : log(l) {}
    std::vector<model::WindowInfo> windows() const override { return {{"main"}}; }
    bool isRegularApp() const override { return true; }
    void becomeRegularApp() override {}
    void activateApp() override {}
    void bringForward(const model::WindowInfo& w) override { log->push_back("forward " + w.identifier); }
    void clearUndo() override {}
};

// The tour at a stage; its next-call stage ends as the guide hands over.
struct Tour final : model::Onboarding {
    model::OnboardingStage at;
    std::vector<std::string>* log;
    Tour(model::OnboardingStage stage, std::vector<std::string>* l) : at(stage), log(l) {}
    void tick(const std::string&, const std::string&) override {}
    std::optional<bool> listeningChoice() const override { return std::nullopt; }
    model::OnboardingStage stage() const override { return at; }
    void finishNextCall(model::AppPage page) override {
        log->push_back(page == model::AppPage::studio ? "finish studio" : "finish other");
        at = model::OnboardingStage::done;
    }
};

struct RecordingPasteboard final : model::Pasteboard {
    std::vector<std::string> log;
    void clearContents() override { log.push_back("clear"); }
    void setString(const std::string& text) override { log.push_back("text " + text); }
};

nlohmann::json call(const std::string& id, const std::string& name, const nlohmann::json& arguments) {
    return {{"type", "function_call"}, {"call_id", id}, {"name", name}, {"arguments", arguments.dump()}};
}
ScriptedAnswer writesCue(const std::string& id, bool visible = false, const std::string& heading = "") {
    return ScriptedAnswer::responses(nlohmann::json::array({call(
        "c-" + id, "write_cue",
        {{"id", id},
         {"name", "Card " + id},
         {"html", "<div class=\"card\"><h1>" + (heading.empty() ? id : heading) + "</h1></div>"},
         {"x", 64},
         {"y", 144},
         {"visible", visible}})}));
}
ScriptedAnswer writesDeck(const std::string& id, const std::string& cue) {
    return ScriptedAnswer::responses(nlohmann::json::array(
        {call("c-" + id, "write_cue",
              {{"id", cue}, {"name", "Slide " + cue}, {"html", "<div class=\"card\"><h1>" + cue + "</h1></div>"},
               {"x", 64}, {"y", 144}, {"visible", false}}),
         call("d-" + id, "write_deck", {{"id", id}, {"name", "Deck " + id}, {"slides", {{{"cues", {cue}}}}}})}));
}
ScriptedAnswer says(const std::string& text = "Done.") { return ScriptedAnswer::responsesText(text); }

class GuideTest : public NextCallTest {
  protected:
    NextCallModel& makeGuide(model::OnboardingStage stage = model::OnboardingStage::done) {
        turns = server.url("/v1/agent/turn");
        pasteboard = &clipboard;
        NextCallModel& made = makeNext([&](model::AppModel::Environment& env) {
            env.windows = &window;
            auto part = std::make_unique<Tour>(stage, &log);
            tour = part.get();
            env.services.onboarding = std::move(part);
        });
        model->setWindowVisible(true);
        return made;
    }
    void polls(int count) {
        for (int i = 0; i < count; ++i) {
            clock.advance(NextCallModel::followEvery);
            platform::testing::settle();
        }
    }
    void agentIdle() {
        ASSERT_TRUE(platform::testing::spinUntil(
            [&] { return !agentSession->isBusy() && agentSession->readingFiles() == 0; }, std::chrono::seconds(60)));
    }
    // A message to the agent, its turn played to the end and followed until it ends.
    void turn(const std::string& text) {
        ASSERT_TRUE(agentSession->send(text));
        polls(1);
        agentIdle();
        polls(NextCallModel::idlePollsToEnd);
    }
    // The flow on the home page with a source chosen and a guide at work on the studio page.
    void working(NextCallSource from, const std::optional<UpcomingCall>& forCall = std::nullopt) {
        next->prepare(forCall);
        next->pick(from);
        model->show(model::AppPage::studio);
        ASSERT_TRUE(agentSession->send("Make my slides"));
        polls(1);
        ASSERT_TRUE(next->guide()) << "the send hands over";
    }
    std::vector<std::string> outcomes() const {
        std::vector<std::string> out;
        for (const nlohmann::json& e : events("next_call_made")) {
            out.push_back(e.at("outcome").get<std::string>());
        }
        return out;
    }
    std::size_t nextCallEvents() const {
        return std::count_if(telemetry->events.begin(), telemetry->events.end(),
                             [](const auto& e) { return e.first.rfind("next_call", 0) == 0; });
    }
    std::optional<nlohmann::json> lastMade() const {
        const auto all = events("next_call_made");
        return all.empty() ? std::nullopt : std::optional<nlohmann::json>(all.back());
    }
    UpcomingCall calendarCall(const std::string& id, std::chrono::seconds in) const {
        UpcomingCall c = callIn(id, in);
        c.link = "https://meet.google.com/abc-defg-hij";
        return c;
    }

    ScriptedModelServer server;
    std::vector<std::string> log;
    MainWindow window{&log};
    Tour* tour = nullptr;
    RecordingPasteboard clipboard;
};

// --- The prepare guide.

TEST_F(GuideTest, PrepareWhileTheGuideWorksOnlyReopensItsCardWithoutTelemetry) {
    server.play({writesCue("a").atGate("hold"), says()});
    makeGuide();
    next->prepare(std::nullopt);
    next->pick(NextCallSource::googleSlides);
    ASSERT_TRUE(agentSession->send("Here are my slides"));
    polls(2);
    ASSERT_TRUE(next->guide());
    EXPECT_EQ(next->guide()->phase.kind, PhaseKind::working);
    next->closeGuide();
    ASSERT_TRUE(next->guide()) << "a working guide stays, closed";
    EXPECT_TRUE(next->guide()->closed);
    model->show(model::AppPage::home);
    const std::size_t sent = nextCallEvents();

    next->prepare(calendarCall("x", 1h));
    EXPECT_FALSE(next->guide()->closed);
    EXPECT_EQ(model->page(), model::AppPage::studio);
    EXPECT_FALSE(next->isOpen()) << "the flow is not restarted";
    EXPECT_EQ(next->source(), NextCallSource::googleSlides);
    EXPECT_EQ(nextCallEvents(), sent);
    server.openGate("hold");
}

TEST_F(GuideTest, BeginAsksWhichCallFromTheCalendarOfferOrFromACallRow) {
    makeGuide();
    writeCue("loose", "Loose");
    next->prepared.set({record(Kind::cue, "loose", std::nullopt, clock.now())});
    const struct {
        const char* name;
        bool offered;
        bool connected;
        bool handCall;
        bool asks;
    } cases[] = {
        {"calendar offerable, no call row", true, false, false, true},
        {"calendar connected, only a call-less row", false, true, false, false},
        {"calendar connected, a call added by hand", false, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        next->connection().offered.set(c.offered);
        next->connection().phase.set(c.connected ? model::CalendarConnection::Phase::connected()
                                                 : model::CalendarConnection::Phase::idle());
        next->added.set(c.handCall ? std::vector<UpcomingCall>{UpcomingCall::added("Sync", clock.now() + 2h)}
                                   : std::vector<UpcomingCall>{});
        next->begin(Place::home);
        EXPECT_EQ(next->asksWhichCall(), c.asks);
        EXPECT_EQ(next->callPicked(), !c.asks);
        EXPECT_TRUE(next->following());
    }
}

TEST_F(GuideTest, APickedCallReportsWholeHoursAheadNeverBelowZero) {
    makeGuide();
    next->connection().calls.set({calendarCall("cal", 3h)});
    const struct {
        const char* name;
        std::optional<std::chrono::seconds> in;
        bool team;
        bool byHand;
        std::string choice;
        std::optional<int> hours;
    } cases[] = {
        {"started 30 minutes ago", -30min, false, false, "call", 0},
        {"in 90 minutes", 90min, false, false, "call", 1},
        {"no call", std::nullopt, false, false, "none", std::nullopt},
        {"the team update", std::nullopt, true, false, "team_update", std::nullopt},
        {"added by hand in 3 hours", 3h, false, true, "by_hand", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<UpcomingCall> chosen;
        if (c.in) {
            chosen = c.byHand ? UpcomingCall::added("Mine", clock.now() + *c.in) : calendarCall("c", *c.in);
        }
        next->begin(Place::tour);
        next->pick(chosen, c.team);
        EXPECT_TRUE(next->callPicked());
        EXPECT_EQ(next->teamUpdate(), c.team);
        const nlohmann::json picked = events("next_call_picked").back();
        EXPECT_EQ(picked["choice"], c.choice);
        EXPECT_EQ(picked["calls"], 1) << "calendar calls only";
        EXPECT_EQ(picked["from"], "tour");
        if (c.hours) {
            EXPECT_EQ(picked["hours_ahead"], *c.hours);
        } else {
            EXPECT_FALSE(picked.contains("hours_ahead"));
        }
    }
}

TEST_F(GuideTest, BackKeepsTheCallFromASourceScreenAndLeavesTheSourceChoiceOnlyWithACallChoice) {
    makeGuide();
    const UpcomingCall chosen = calendarCall("cal", 1h);
    const struct {
        const char* name;
        bool asks;
        std::optional<NextCallSource> from;
        bool picked;
    } cases[] = {
        {"Google Slides", true, NextCallSource::googleSlides, true},
        {"assistant", true, NextCallSource::assistant, true},
        {"source choice with a call choice", true, std::nullopt, false},
        {"source choice without a call choice", false, std::nullopt, true},
        {"PowerPoint's picker is the source choice", true, NextCallSource::powerpoint, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        next->connection().offered.set(c.asks);
        next->begin(Place::home);
        next->pick(chosen, false);
        if (c.from) {
            next->pick(*c.from);
        }
        next->back();
        EXPECT_EQ(next->callPicked(), c.picked);
        EXPECT_EQ(next->call(), chosen);
        EXPECT_EQ(next->source(), std::nullopt);
        EXPECT_EQ(next->problem(), std::nullopt);
    }
}

TEST_F(GuideTest, CopyingTheAssistantAskPutsItOnTheClipboardAsPlainText) {
    makeGuide();
    next->prepare(calendarCall("cal", 1h));
    next->pick(NextCallSource::assistant);
    next->copyAssistantAsk();
    ASSERT_EQ(clipboard.log.size(), 2u);
    EXPECT_EQ(clipboard.log[0], "clear");
    EXPECT_EQ(clipboard.log[1], "text " + agent::NextCallAsk::assistant(calendarCall("cal", 1h)));
    EXPECT_EQ(events("next_call_ask_copied").back()["for_call"], true);
}

TEST_F(GuideTest, AFileTheWorkspaceCannotTakeStaysOnTheSourceChoiceWithAProblem) {
    server.play({writesDeck("talk", "t1").atGate("hold"), says()});
    makeGuide();
    next->prepare(std::nullopt);
    next->pick(NextCallSource::powerpoint);
    next->send(QUrl::fromLocalFile(QString::fromStdString((root / "missing.pptx").string())));
    EXPECT_EQ(next->problem(), std::string(NextCallModel::fileRefused));
    EXPECT_FALSE(next->guide());
    EXPECT_TRUE(next->isOpen());

    const fs::path file = root / "talk.pdf";
    std::ofstream(file) << "%PDF-1.4\n";
    next->send(QUrl::fromLocalFile(QString::fromStdString(file.string())));
    ASSERT_TRUE(next->guide());
    EXPECT_EQ(next->guide()->phase, (NextCallModel::Guide::Phase{PhaseKind::working, "Reading your slides"}));
    EXPECT_EQ(next->guide()->source, NextCallSource::powerpoint);
    EXPECT_FALSE(next->isOpen());
    EXPECT_EQ(model->page(), model::AppPage::studio);
    server.openGate("hold");
}

TEST_F(GuideTest, ClosingWhileTheInterviewWaitsLeavesAClosedGuideFinishingTheCard) {
    server.play({writesCue("card").atGate("hold"), says()});
    makeGuide();
    next->prepare(calendarCall("cal", 1h));
    next->pick(NextCallSource::interview);
    CallInterviewModel& m = next->interview();
    ASSERT_TRUE(m.isOn());
    m.pick(CallInterviewModel::Goal::update);
    m.answer(std::string("Signups doubled"));
    ASSERT_TRUE(m.run()) << "the answer is in flight";

    next->close();
    ASSERT_TRUE(next->guide());
    EXPECT_EQ(next->guide()->phase, (NextCallModel::Guide::Phase{PhaseKind::working, "Finishing your card"}));
    EXPECT_TRUE(next->guide()->closed);
    EXPECT_EQ(next->guide()->call, calendarCall("cal", 1h));
    EXPECT_EQ(next->round(), 1);
    EXPECT_TRUE(next->run());
    EXPECT_TRUE(next->following());
    EXPECT_FALSE(m.isOn());

    // The card is kept ready for the call; the closed guide then goes.
    server.openGate("hold");
    agentIdle();
    polls(NextCallModel::idlePollsToEnd);
    EXPECT_FALSE(next->guide());
    ASSERT_EQ(next->prepared().size(), 1u);
    EXPECT_EQ(next->prepared()[0].itemID, "card");
    EXPECT_EQ(next->prepared()[0].call->id, "cal");
    EXPECT_EQ(lastMade()->at("outcome"), "made");
    EXPECT_EQ(lastMade()->at("round"), 1);
}

TEST_F(GuideTest, AnInterviewCardThenNothingNeededRemovesItsPreparedItem) {
    server.play({writesCue("card"),
                 ScriptedAnswer::responses(nlohmann::json::array(
                     {call("q1", "ask_user", {{"question", "Which number matters most?"}})}))});
    makeGuide();
    const UpcomingCall cal = calendarCall("cal", 1h);
    next->connection().offered.set(true);
    next->prepare(cal);
    next->pick(NextCallSource::interview);
    CallInterviewModel& m = next->interview();
    m.pick(CallInterviewModel::Goal::update);
    m.answer(std::string("Signups doubled"));
    polls(1);
    agentIdle();
    polls(CallInterviewModel::idleLooksBeforeEnd + 2);
    ASSERT_FALSE(m.run());
    ASSERT_EQ(next->prepared().size(), 1u) << "the card is kept ready at once";
    EXPECT_EQ(next->prepared()[0].itemID, "card");
    EXPECT_EQ(next->prepared()[0].source, NextCallSource::interview);
    EXPECT_EQ(next->interviewItem(), "card");

    m.nothingNeeded();
    EXPECT_TRUE(next->prepared().empty());
    EXPECT_EQ(PreparedCall::load(*defaults), std::vector<PreparedCall>{});
    EXPECT_EQ(next->listenOnly(), std::vector<UpcomingCall>{cal});
    EXPECT_TRUE(next->neededNothing());
    EXPECT_EQ(next->call(), std::nullopt);
    EXPECT_FALSE(next->callPicked()) << "back to the call choice";
    EXPECT_EQ(next->source(), std::nullopt);
    EXPECT_FALSE(m.isOn());
}

// --- Following the agent.

TEST_F(GuideTest, AShortPauseIsOneTurnAndFivePollsEndIt) {
    server.play({writesCue("a"), says(), writesCue("a", false, "Better"), says()});
    makeGuide();
    working(NextCallSource::googleSlides);
    agentIdle();
    polls(NextCallModel::idlePollsToEnd - 2);
    EXPECT_TRUE(outcomes().empty()) << "a pause under 1 s";
    ASSERT_TRUE(agentSession->send("Bigger title"));
    polls(1);
    agentIdle();
    polls(NextCallModel::idlePollsToEnd - 1);
    EXPECT_TRUE(outcomes().empty());
    polls(1);
    EXPECT_EQ(outcomes(), (std::vector<std::string>{"made"}));
    EXPECT_EQ(lastMade()->at("round"), 1);
    EXPECT_EQ(lastMade()->at("kind"), "cue");
    EXPECT_EQ(lastMade()->at("source"), "google_slides");
    EXPECT_EQ(next->guide()->phase.kind, PhaseKind::ready);
    EXPECT_TRUE(agentSession->published.onCamera().count("a")) << "shown on the studio preview";
}

TEST_F(GuideTest, ALaterTurnSettlesOrPassesOverItsMaterial) {
    const struct {
        const char* name;
        ScriptedAnswer second;
        std::string outcome;
        std::string made;
        bool firstStaysOn;
    } cases[] = {
        {"a deck after the cue", writesDeck("talk", "t1"), "changed", "talk", false},
        {"another cue beside the first", writesCue("b"), "asked", "a", true},
        {"an edit of the same cue", writesCue("a", false, "Edited"), "changed", "a", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.play({writesCue("a"), says(), c.second, says()});
        makeGuide();
        working(NextCallSource::googleSlides);
        agentIdle();
        polls(NextCallModel::idlePollsToEnd);
        ASSERT_EQ(next->guide()->made->itemID, "a");
        turn("Once more");
        EXPECT_EQ(outcomes().back(), c.outcome);
        EXPECT_EQ(lastMade()->at("round"), 2);
        EXPECT_EQ(next->guide()->made->itemID, c.made);
        EXPECT_EQ(next->guide()->phase.kind, PhaseKind::ready);
        EXPECT_EQ(agentSession->published.onCamera().count("a") > 0, c.firstStaysOn);
        if (c.made == "talk") {
            ASSERT_TRUE(agentSession->published.slide());
            EXPECT_EQ(agentSession->published.slide()->deck, "talk");
            EXPECT_EQ(lastMade()->at("slides"), 1);
        }
        agentSession->stop();
    }
}

TEST_F(GuideTest, AFailedTurnFailsTheGuideUntilTheAgentWorksAgain) {
    server.play({ScriptedAnswer::text("{\"error\": \"bad request\"}", 400), writesCue("a"), says()});
    makeGuide();
    working(NextCallSource::googleSlides);
    agentIdle();
    polls(NextCallModel::idlePollsToEnd);
    ASSERT_TRUE(agentSession->published.turnError());
    EXPECT_EQ(outcomes(), (std::vector<std::string>{"error"}));
    ASSERT_TRUE(next->guide());
    EXPECT_EQ(next->guide()->phase.kind, PhaseKind::failed);
    EXPECT_FALSE(next->run());

    // Retry runs the same message again: no new send, yet the guide works and its turn is followed.
    ASSERT_TRUE(agentSession->hasLastSend());
    agentSession->runLastSend();
    ASSERT_TRUE(agentSession->isBusy());
    polls(1);
    EXPECT_TRUE(next->run());
    EXPECT_EQ(next->guide()->phase.kind, PhaseKind::working);
    agentIdle();
    polls(NextCallModel::idlePollsToEnd);
    EXPECT_EQ(outcomes(), (std::vector<std::string>{"error", "made"}));
    EXPECT_EQ(next->guide()->phase.kind, PhaseKind::ready);
    EXPECT_EQ(next->guide()->made->itemID, "a");
}

TEST_F(GuideTest, ACallApplicationOnTheCameraKeepsSettledMaterialOffUntilItIsFree) {
    server.play({writesCue("a"), says()});
    makeGuide();
    working(NextCallSource::googleSlides);
    core::ActivityState inUse;
    inUse.active = true;
    model->activity.set(inUse);
    agentIdle();
    polls(NextCallModel::idlePollsToEnd);
    EXPECT_EQ(next->guide()->phase.kind, PhaseKind::ready);
    EXPECT_EQ(next->waiting(), NextCallMaterial::cue("a"));
    EXPECT_FALSE(agentSession->published.onCamera().count("a"));

    model->activity.set(core::ActivityState::inactive());
    polls(1);
    EXPECT_EQ(next->waiting(), std::nullopt);
    EXPECT_TRUE(agentSession->published.onCamera().count("a"));

    // While the call uses the camera, putting away leaves what it shows.
    model->activity.set(inUse);
    next->done();
    EXPECT_TRUE(agentSession->published.onCamera().count("a"));
    EXPECT_FALSE(next->following());
}

TEST_F(GuideTest, LeavingTheStudioEndsAReadyGuideAndKeepsFollowingAWorkingOne) {
    server.play({writesCue("a").atGate("hold"), says(), writesCue("b"), says()});
    makeGuide();
    working(NextCallSource::googleSlides);
    polls(1);
    model->show(model::AppPage::home);
    polls(1);
    ASSERT_TRUE(next->guide()) << "still at work";
    EXPECT_TRUE(next->following());
    server.openGate("hold");
    agentIdle();
    polls(NextCallModel::idlePollsToEnd);
    // Made while the user was away: prepared, not shown, and the guide ends.
    EXPECT_FALSE(next->guide());
    EXPECT_FALSE(next->following());
    ASSERT_EQ(next->prepared().size(), 1u);
    EXPECT_FALSE(agentSession->published.onCamera().count("a"));

    working(NextCallSource::googleSlides);
    agentIdle();
    polls(NextCallModel::idlePollsToEnd);
    ASSERT_EQ(next->guide()->phase.kind, PhaseKind::ready);
    EXPECT_TRUE(agentSession->published.onCamera().count("b"));
    model->show(model::AppPage::home);
    polls(1);
    EXPECT_FALSE(next->guide());
    EXPECT_FALSE(next->following());
    EXPECT_FALSE(agentSession->published.onCamera().count("b")) << "put away";
}

TEST_F(GuideTest, AClosedGuideWhoseTurnMakesNothingReportsAskedAndGoes) {
    server.play({says("Which call is it for?")});
    makeGuide();
    working(NextCallSource::googleSlides, calendarCall("cal", 1h));
    next->closeGuide();
    ASSERT_TRUE(next->guide());
    agentIdle();
    polls(NextCallModel::idlePollsToEnd);
    EXPECT_FALSE(next->guide());
    EXPECT_FALSE(next->following());
    EXPECT_EQ(outcomes(), (std::vector<std::string>{"asked"}));
    EXPECT_EQ(lastMade()->at("for_call"), true);
    EXPECT_FALSE(lastMade()->contains("kind"));
}

TEST_F(GuideTest, TheAssistantSourceSettlesTheFirstRemoteMaterialAtOnce) {
    makeGuide();
    next->prepare(std::nullopt);
    next->pick(NextCallSource::assistant);
    model->show(model::AppPage::studio);
    clock.advance(1s);
    writeCue("r", "From the assistant");
    polls(2);
    EXPECT_FALSE(next->guide()) << "a change of the user's own does not count";
    agent::ConversationEntry synced =
        agent::ConversationEntry::make(agent::ConversationEntry::Kind::event, "Wrote r", clock.now());
    synced.cueID = "r";
    synced.source = std::string(agent::ConversationEntry::Source::remote);
    std::vector<agent::ConversationEntry> entries = agentSession->published.entries();
    entries.push_back(synced);
    agentSession->published.entries.set(entries);
    polls(1);
    ASSERT_TRUE(next->guide());
    EXPECT_EQ(next->guide()->phase.kind, PhaseKind::ready);
    EXPECT_EQ(next->guide()->made->itemID, "r");
    EXPECT_EQ(lastMade()->at("outcome"), "made");
    EXPECT_EQ(lastMade()->at("seconds"), 0);
    EXPECT_EQ(lastMade()->at("source"), "assistant");
}

// --- The calendar and reminder hooks.

TEST_F(GuideTest, TheCalendarKeepsPreparedMaterialWithItsCall) {
    makeGuide();
    writeCue("a", "Numbers");
    writeCue("b", "Old news");
    const UpcomingCall soon = calendarCall("soon", 5min);
    const UpcomingCall over = calendarCall("over", -40min);  // ended 10 minutes ago
    const UpcomingCall gone = calendarCall("gone", 3h);
    next->prepared.set({record(Kind::cue, "a", soon, clock.now()), record(Kind::cue, "b", over, clock.now()),
                        record(Kind::cue, "b", gone, clock.now())});
    ASSERT_TRUE(next->offerForCall(std::nullopt));
    ASSERT_EQ(next->offer()->item.itemID, "a");

    // The same calls: nothing changes, the reminders are still checked (a call the calendar
    // already holds comes due).
    next->connection().calls.set({soon, gone, calendarCall("due", 30s)});
    const std::vector<std::string> shownBefore = panelLog;
    next->connection().onCalls({soon, gone}, {});
    EXPECT_EQ(next->prepared().size(), 3u);
    EXPECT_TRUE(next->offer());
    EXPECT_NE(panelLog, shownBefore) << "the reminder was rechecked";

    // Moved by an hour, one cancelled before it starts and one cancelled after it ended.
    UpcomingCall moved = soon;
    moved.start += 1h;
    moved.end += 1h;
    next->connection().onCalls({moved}, {"gone", "over"});
    ASSERT_EQ(next->prepared().size(), 2u);
    EXPECT_EQ(next->prepared()[0].call, moved);
    EXPECT_EQ(next->prepared()[1].call, over) << "a call that ended keeps its item";
    EXPECT_FALSE(next->offer()) << "the offer was for the old time";
    EXPECT_EQ(PreparedCall::load(*defaults), next->prepared());
}

TEST_F(GuideTest, AGuideFollowsItsCallAndClosesWhenTheCalendarDropsIt) {
    server.play({writesCue("a"), says()});
    makeGuide();
    const UpcomingCall cal = calendarCall("cal", 2h);
    working(NextCallSource::googleSlides, cal);
    agentIdle();
    polls(NextCallModel::idlePollsToEnd);
    ASSERT_EQ(next->guide()->phase.kind, PhaseKind::ready);
    UpcomingCall renamed = cal;
    renamed.title = "Pilot review";
    next->connection().onCalls({renamed}, {});
    EXPECT_EQ(next->guide()->call, renamed);
    EXPECT_EQ(next->guide()->made->call, renamed);
    next->connection().onCalls({}, {"cal"});
    EXPECT_FALSE(next->guide());
    EXPECT_TRUE(next->prepared().empty());
}

TEST_F(GuideTest, JoiningOpensAPreparedDeckOnlyWhileTheCameraIsFree) {
    makeGuide();
    writeDeck("talk", "Talk", 2);
    const UpcomingCall cal = calendarCall("cal", 1min);
    next->prepared.set({record(Kind::deck, "talk", cal, clock.now())});
    core::ActivityState inUse;
    inUse.active = true;
    model->activity.set(inUse);
    next->callReminder().onJoin(cal);
    EXPECT_EQ(agentSession->openDeckID(), std::nullopt) << "a call already uses the camera";
    model->activity.set(core::ActivityState::inactive());
    next->callReminder().onJoin(cal);
    EXPECT_EQ(agentSession->openDeckID(), "talk");
    EXPECT_FALSE(agentSession->published.slide()) << "nothing goes on camera yet";
}

TEST_F(GuideTest, OpeningFromTheReminderDuringTheTourOnlyBringsTheWindowForward) {
    makeGuide(model::OnboardingStage::practice);
    writeDeck("talk", "Talk", 1);
    const UpcomingCall cal = calendarCall("cal", 1min);
    next->prepared.set({record(Kind::deck, "talk", cal, clock.now())});
    next->callReminder().onOpen(cal);
    EXPECT_EQ(log, (std::vector<std::string>{"forward main"}));
    EXPECT_EQ(agentSession->openDeckID(), std::nullopt);
    EXPECT_EQ(model->page(), model::AppPage::home);

    tour->at = model::OnboardingStage::done;
    next->callReminder().onOpen(cal);
    EXPECT_EQ(agentSession->openDeckID(), "talk");
    EXPECT_EQ(model->page(), model::AppPage::studio);
}

TEST_F(GuideTest, AHandOverDuringTheTourFinishesItsNextCallStage) {
    server.play({writesCue("a").atGate("hold"), says()});
    makeGuide(model::OnboardingStage::nextCall);
    next->begin(Place::tour);
    next->pick(std::nullopt, false);
    next->pick(NextCallSource::googleSlides);
    ASSERT_TRUE(agentSession->send("My slides"));
    polls(1);
    ASSERT_TRUE(next->guide());
    EXPECT_TRUE(next->guide()->inTour);
    EXPECT_EQ(log, (std::vector<std::string>{"finish studio"}));
    server.openGate("hold");
}

}  // namespace
}  // namespace dorediz::calls::testing
