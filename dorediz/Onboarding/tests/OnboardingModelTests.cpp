/*
 * Drives OnboardingModel through the stages of the tour and the getting-started list, and checks
 * what it leaves behind: its own state, the stored defaults and the telemetry. A test stores a
 * stage or steps first, launches a model that reads them, then calls an operation, moving time
 * with the fixture's clock. Launching again within a test stands for a restart, since the defaults
 * carry over. Events are mostly compared as a complete ordered list, so an extra or repeated one
 * fails as well.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dorediz/Onboarding/OnboardingModel.h"
#include "dorediz/Onboarding/tests/OnboardingTesting.h"

namespace dorediz::onboarding {
namespace {

using namespace std::chrono_literals;
using testing::OnboardingTest;
using Stage = OnboardingStage;

TEST_F(OnboardingTest, TheStoredStageResumesTheTourAndOlderNamesReadAsTheirStages) {
    struct Case {
        std::optional<std::string> stored;
        Stage stage;
    };
    // "look" reads as cues and "call" as done. Unknown and empty names start the tour from setup,
    // just like an absent one.
    const Case cases[] = {
        {std::nullopt, Stage::setup}, {"setup", Stage::setup},       {"look", Stage::cues},
        {"cues", Stage::cues},        {"practice", Stage::practice}, {"call_app", Stage::callApp},
        {"next_call", Stage::nextCall}, {"call", Stage::done},      {"done", Stage::done},
        {"bogus", Stage::setup},      {"", Stage::setup},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.value_or("(absent)"));
        // The previous row's stage is still stored, so the absent case has to remove the key.
        if (c.stored) {
            storeStage(*c.stored);
        } else {
            defaults->remove("onboarding.stage");
        }
        // Launching at done sets this flag, and without the removal it would leak from the "done"
        // row into "bogus".
        defaults->remove("onboarding.completed");
        OnboardingModel& t = launch();
        EXPECT_EQ(t.stage(), c.stage);
        // A tour found done counts as completed.
        EXPECT_EQ(defaults->getBool("onboarding.completed").value_or(false), c.stage == Stage::done);
        EXPECT_EQ(t.showsGettingStarted(), c.stage == Stage::done);
        // A launch alone reports nothing; the visit to a stage is reported by resume().
        EXPECT_TRUE(telemetry->tour().empty());
    }
}

TEST_F(OnboardingTest, ThePlaceholderNameOfTheCallAppBecomesThePickedApplicationsName) {
    struct Case {
        std::optional<std::string> picked;
        std::string name;
    };
    // "skype" is not a known raw value and ends in the same words as no choice at all.
    const Case cases[] = {{"meet", "Google Meet"}, {"zoom", "Zoom"}, {"other", "your call app"},
                          {std::nullopt, "your call app"}, {"skype", "your call app"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picked.value_or("(none)"));
        // Stored anew for each row, because the launch of the row before has overwritten the
        // placeholder.
        defaults->set("gettingStarted.callApp", std::string("Your call app"));
        if (c.picked) {
            defaults->set("onboarding.callApp", *c.picked);
        } else {
            defaults->remove("onboarding.callApp");
        }
        OnboardingModel& t = launch();
        EXPECT_EQ(t.cameraPickedIn(), c.name);
        EXPECT_EQ(defaults->getString("gettingStarted.callApp"), c.name);
        // The camera seen in use counts as the step, without writing or reporting it.
        EXPECT_EQ(t.gettingStarted().count(Step::callApp), 1u);
        EXPECT_FALSE(defaults->contains("gettingStarted.steps"));
        EXPECT_TRUE(telemetry->tour().empty());
    }
}

// A hidden list stays hidden if its path is complete. Otherwise the launch brings it back, but
// folded, so that it takes little room.
TEST_F(OnboardingTest, AHiddenListComesBackFoldedUntilItsPathIsDone) {
    struct Case {
        const char* name;
        std::vector<std::string> steps;
        bool hidden;
    };
    // The second row lacks just the call and is therefore shown again. In the third, "deck" is the
    // older name and still counts towards the path.
    const Case cases[] = {
        {"nothing done", {}, false},
        {"the call missing", {"call_app", "check", "ready"}, false},
        {"the whole path, an older name among it", {"call", "call_app", "check", "deck"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        storeStage("done");
        storeSteps(c.steps);
        defaults->set("gettingStarted.hidden", true);
        defaults->set("gettingStarted.folded", false);
        OnboardingModel& t = launch();
        EXPECT_EQ(t.gettingStartedHidden(), c.hidden);
        EXPECT_EQ(t.gettingStartedFolded(), !c.hidden);
        // Unhiding removes the key instead of storing false, so the expected value is nullopt and
        // not false.
        EXPECT_EQ(defaults->getBool("gettingStarted.hidden"), c.hidden ? std::optional<bool>(true) : std::nullopt);
        EXPECT_EQ(defaults->getBool("gettingStarted.folded"), !c.hidden);
        EXPECT_EQ(t.showsGettingStarted(), !c.hidden);
    }
}

TEST_F(OnboardingTest, ATickIsWrittenSortedAndSentOnceWithTheNewCount) {
    storeStage("done");
    // The unknown step is dropped on reading, which leaves one step as the starting count.
    storeSteps({"ready", "bogus"});
    OnboardingModel& t = launch();
    EXPECT_EQ(t.gettingStarted(), (std::set<Step>{Step::ready}));
    t.tick(Step::background, "blur");
    t.tick("call_app", "");
    // Stored in alphabetical order, not in the order of ticking: call_app came last but stands in
    // the middle.
    EXPECT_EQ(defaults->getJson("gettingStarted.steps"),
              nlohmann::json({"background", "call_app", "ready"}));
    // ready already counts as one, so the two ticks report 2 and 3. An empty choice is left out of
    // the event.
    EXPECT_EQ(telemetry->tour(),
              (std::vector<std::string>{R"(getting_started_step {"choice":"blur","done":2,"step":"background"})",
                                        R"(getting_started_step {"done":3,"step":"call_app"})"}));

    // A marker in place of the stored steps: had the repeated or the unknown tick written
    // anything, it would be overwritten. The model goes by the set it holds, not by the defaults.
    defaults->set("gettingStarted.steps", nlohmann::json({"changed elsewhere"}));
    t.tick(Step::background, "image");
    t.tick("not a step", "");
    EXPECT_EQ(telemetry->tour().size(), 2u);
    EXPECT_EQ(defaults->getJson("gettingStarted.steps"), nlohmann::json({"changed elsewhere"}));
}

TEST_F(OnboardingTest, AFinishedTourReplayedAndFinishedAgainReportsItsStepsButCompletesOnce) {
    // jump() is refused without this flag.
    internal = true;
    // With the 2.5 s below, 92.5 s have passed at completion and are reported as 92. The step
    // times are rounded up from the half instead: 2.5 s gives 3 and 1.5 s gives 2.
    firstLaunch = clock.now() - 90s;
    OnboardingModel& t = launch();
    t.resume();
    clock.advance(2500ms);
    t.jump(Stage::done);
    EXPECT_EQ(t.stage(), Stage::done);
    EXPECT_EQ(defaults->getString("onboarding.stage"), "done");
    // The first completion also offers opening at login and leaves the autostart entry checked
    // next.
    EXPECT_EQ(defaults->getBool("openAtLogin.offered"), true);
    EXPECT_TRUE(std::filesystem::exists(root / "autostart" / "com.revudizer.dorediz.desktop"));

    // The replay starts setup as visit 2 with "reopen" as its origin. Finishing it reports the
    // step again, but no second onboarding_completed.
    t.replayTour("menu");
    EXPECT_EQ(t.stage(), Stage::setup);
    EXPECT_EQ(t.reopenedFor(), OnboardingModel::Reopened::tour);
    clock.advance(1500ms);
    t.jump(Stage::done);
    EXPECT_EQ(telemetry->tour(),
              (std::vector<std::string>{
                  R"(onboarding_step_started {"from":"launch","step":"setup","visit":1})",
                  R"(onboarding_step {"outcome":"skipped","seconds":3,"step":"setup"})",
                  R"(onboarding_completed {"seconds_since_first_launch":92})",
                  R"(tour_replayed {"from":"menu"})",
                  R"(onboarding_step_started {"from":"reopen","step":"setup","visit":2})",
                  R"(onboarding_step {"outcome":"skipped","seconds":2,"step":"setup"})",
              }));
}

// A stored call means that the next call has already taken place, so on a relaunch there is
// nothing left to wait for at this stage.
TEST_F(OnboardingTest, ARelaunchAtTheNextCallStageAfterARealCallEndsItUnlessItWasJumpedTo) {
    storeStage("next_call");
    storeSteps({"call"});
    OnboardingModel& t = launch();
    model->show(model::AppPage::studio);
    t.resume();
    EXPECT_EQ(t.stage(), Stage::done);
    EXPECT_EQ(model->page(), model::AppPage::home);
    // The stage ends before a visit to it begins, hence no start event and 0 seconds.
    EXPECT_EQ(telemetry->tour(),
              (std::vector<std::string>{R"(onboarding_step {"outcome":"skipped","seconds":0,"step":"next_call"})"}));

    // Reached by a jump, the stage stays for the person to see.
    internal = true;
    storeStage("setup");
    // Clears the call stored for the first half, so that here it is ticked after the jump.
    storeSteps({});
    OnboardingModel& jumped = launch();
    jumped.jump(Stage::nextCall);
    jumped.tick(Step::call);
    jumped.resume();
    EXPECT_EQ(jumped.stage(), Stage::nextCall);
}

// Setup fills the first 0.2 of the bar, the call app stage runs from 0.6 to 0.8, and done is 1.
// Within a stage the value grows with each check that is settled.
TEST_F(OnboardingTest, ProgressFollowsTheSetupChecksAndTheCallAppStep) {
    OnboardingModel& t = launch();
    t.cameraStatus.set(OnboardingModel::Authorisation::notDetermined);
    EXPECT_DOUBLE_EQ(t.progress(), 0);
    t.cameraStatus.set(OnboardingModel::Authorisation::authorised);
    model->extensionManager().health.set(model::ExtensionHealth::active);
    t.extensionAccess.set({OnboardingModel::ExtensionAccess::Kind::granted, {}});
    // Camera permission, an active extension and its granted access together make half of setup's
    // 0.2.
    EXPECT_DOUBLE_EQ(t.progress(), 0.1);
    t.listening.set(true);
    t.microphoneStatus.set(OnboardingModel::Authorisation::authorised);
    // Listening and the microphone add 0.05. Such fractions are not exact in binary, so the
    // comparison allows a tiny difference.
    EXPECT_NEAR(t.progress(), 0.15, 1e-9);
    // A skipped probe counts as settled, so a person who declines it still reaches the full 0.2.
    t.callAudio.set({OnboardingModel::ProbeState::Kind::skipped, {}});
    EXPECT_NEAR(t.progress(), 0.2, 1e-9);

    setStage(Stage::callApp);
    EXPECT_NEAR(t.progress(), 0.6, 1e-9);
    t.pickedCallApp.set(CallApp::zoom);
    // Picking an application is worth 0.06 of the stage's 0.2; the tick below brings the rest.
    EXPECT_NEAR(t.progress(), 0.66, 1e-9);
    t.callAppTicked.set(std::string("zoom"));
    EXPECT_NEAR(t.progress(), 0.8, 1e-9);
    setStage(Stage::nextCall);
    // A finished call app stage ends where the next one begins, so the bar does not move on the
    // change.
    EXPECT_NEAR(t.progress(), 0.8, 1e-9);
    setStage(Stage::done);
    EXPECT_NEAR(t.progress(), 1, 1e-9);
}

// Practice needs something to practise with. Without a call or a made agenda, resume() steps back
// to the cues and stores that stage too.
TEST_F(OnboardingTest, APracticeStageResumedWithoutACallOrItsAgendaGoesBackToTheCues) {
    storeStage("practice");
    OnboardingModel& t = launch();
    t.resume();
    EXPECT_EQ(t.stage(), Stage::cues);
    EXPECT_EQ(defaults->getString("onboarding.stage"), "cues");
    // The practice stage found in the defaults is not reported, just the stage the person actually
    // sees.
    EXPECT_EQ(telemetry->tour(),
              (std::vector<std::string>{R"(onboarding_step_started {"from":"launch","step":"cues","visit":1})"}));
    // Shown again in the same run, the stage is neither moved nor reported again.
    t.resume();
    EXPECT_EQ(telemetry->tour().size(), 1u);

    storeStage("practice");
    OnboardingModel& made = launch();
    // The made agenda is set before resume(), which is where the decision to step back is taken.
    made.agendaTask.set({OnboardingModel::CueTask::Kind::made, "agenda"});
    made.resume();
    EXPECT_EQ(made.stage(), Stage::practice);
}

TEST_F(OnboardingTest, TheTourIsDoneFromItsNextCallStageAndACheckKeepsTheAppInSetup) {
    struct Case {
        const char* stored;
        bool done;
    };
    // next_call is the first stage that counts as done: what remains is waiting for a real call.
    for (const Case& c : {Case{"setup", false}, Case{"cues", false}, Case{"practice", false},
                          Case{"call_app", false}, Case{"next_call", true}, Case{"done", true}}) {
        SCOPED_TRACE(c.stored);
        storeStage(c.stored);
        OnboardingModel& t = launch();
        EXPECT_EQ(t.tourDone(), c.done);
        EXPECT_EQ(t.inSetup(), !c.done);
        // A running check outweighs the finished tour, so inSetup() turns true even for the last
        // two rows.
        t.callCheck.set(OnboardingModel::CallCheckState{CallApp::zoom, "home", std::nullopt, 0});
        EXPECT_TRUE(t.inSetup());
    }
}

TEST_F(OnboardingTest, SkippingTheCuesLeadsToTheCallAppOnAFirstRunAndHomeWhenReopened) {
    storeStage("cues");
    OnboardingModel& t = launch();
    t.resume();
    clock.advance(4s);
    // From cues the skip passes over practice, which gets no event of its own, and the 4 s are
    // reported with the stage that was left.
    t.skipTour();
    EXPECT_EQ(t.stage(), Stage::callApp);
    EXPECT_EQ(telemetry->tour(),
              (std::vector<std::string>{R"(onboarding_step_started {"from":"launch","step":"cues","visit":1})",
                                        R"(onboarding_step {"outcome":"skipped","seconds":4,"step":"cues"})",
                                        R"(onboarding_step_started {"from":"flow","step":"call_app","visit":1})"}));

    storeStage("done");
    OnboardingModel& again = launch();
    model->show(model::AppPage::studio);
    again.replayTour("home");
    // Moves straight to the cues of a reopened tour. The same skip now leads out of the tour,
    // clears the reason for reopening and swaps the studio page for home.
    setStage(Stage::cues);
    again.skipTour();
    EXPECT_EQ(again.stage(), Stage::done);
    EXPECT_EQ(again.reopenedFor(), std::nullopt);
    EXPECT_EQ(model->page(), model::AppPage::home);
}

TEST_F(OnboardingTest, AJumpNeedsTheInternalFlagAndAnotherStage) {
    for (const bool flag : {false, true}) {
        SCOPED_TRACE(flag ? "internal, to the current stage" : "not internal");
        internal = flag;
        storeStage("cues");
        OnboardingModel& t = launch();
        // Each round breaks one condition and meets the other: first a new stage without the flag,
        // then the flag with the current stage.
        t.jump(flag ? Stage::cues : Stage::done);
        EXPECT_EQ(t.stage(), Stage::cues);
        EXPECT_FALSE(t.jumped());
        EXPECT_TRUE(telemetry->tour().empty());
    }
}

TEST_F(OnboardingTest, OperationsOutsideTheirStageReportAndChangeNothing) {
    struct Case {
        const char* name;
        std::string stage;
        std::function<void(OnboardingModel&)> call;
    };
    // Each row calls an operation at a stage where it does not apply. These calls must be
    // harmless, with no state, stored stage or event changed.
    const Case cases[] = {
        {"skipping at setup", "setup", [](OnboardingModel& t) { t.skipTour(); }},
        {"skipping at the call app", "call_app", [](OnboardingModel& t) { t.skipTour(); }},
        {"back to the app on a first run", "cues", [](OnboardingModel& t) { t.backToApp(); }},
        {"reopening before the end", "practice", [](OnboardingModel& t) { t.reopen(); }},
        {"replaying before the end", "call_app", [](OnboardingModel& t) { t.replayTour("menu"); }},
        {"finishing the next call elsewhere", "call_app",
         [](OnboardingModel& t) { t.finishNextCall(model::AppPage::studio); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        storeStage(c.stage);
        OnboardingModel& t = launch();
        const Stage before = t.stage();
        c.call(t);
        // The stage in memory and the stored one are checked separately, as either could change
        // without the other.
        EXPECT_EQ(t.stage(), before);
        EXPECT_EQ(defaults->getString("onboarding.stage"), c.stage);
        EXPECT_EQ(t.reopenedFor(), std::nullopt);
        EXPECT_TRUE(telemetry->tour().empty());
    }
}

TEST_F(OnboardingTest, AfterTheTourTheAgentsOwnCuesAndLiveChangesTickTheirSteps) {
    OnboardingModel& during = launch();
    writeCue("agenda", "Agenda");
    // Lets the pending events run, so that the zero below means the cue was ignored and not merely
    // still on its way.
    platform::testing::settle();
    EXPECT_EQ(during.gettingStarted().count(Step::ready), 0u);
    agentSession->onLiveChange();
    EXPECT_EQ(during.gettingStarted().count(Step::live), 0u);

    storeStage("done");
    OnboardingModel& t = launch();
    // No new cue is written here: the agenda from the first half is still there and ticks ready
    // after the launch. The live change then makes the count 2.
    platform::testing::settle();
    EXPECT_EQ(t.gettingStarted().count(Step::ready), 1u);
    agentSession->onLiveChange();
    EXPECT_EQ(t.gettingStarted().count(Step::live), 1u);
    EXPECT_EQ(telemetry->tour(),
              (std::vector<std::string>{R"(getting_started_step {"done":1,"step":"ready"})",
                                        R"(getting_started_step {"done":2,"step":"live"})"}));
}

TEST_F(OnboardingTest, ABackgroundEffectAlreadyOnCountsWithoutBeingReported) {
    model::AppModel& app = make();
    app.setBackground(core::BackgroundMode::blur);
    // Saved before the launch, so that the launched model finds the effect already switched on.
    app.saveIfNeeded();
    OnboardingModel& t = launch();
    EXPECT_EQ(t.gettingStarted().count(Step::background), 1u);
    // The step is derived from the current settings, so it is counted without being stored as a
    // tick.
    EXPECT_FALSE(defaults->contains("gettingStarted.steps"));
    EXPECT_TRUE(telemetry->tour().empty());
}

TEST_F(OnboardingTest, ShowingTheListUnfoldsAndUnhidesIt) {
    storeStage("done");
    // The path is complete on purpose: with a step missing, the launch itself would unhide the
    // list and prove nothing about showGettingStarted().
    storeSteps({"call", "call_app", "check", "ready"});
    defaults->set("gettingStarted.hidden", true);
    defaults->set("gettingStarted.folded", true);
    OnboardingModel& t = launch();
    EXPECT_FALSE(t.showsGettingStarted());
    t.showGettingStarted();
    EXPECT_TRUE(t.showsGettingStarted());
    EXPECT_FALSE(t.gettingStartedFolded());
    EXPECT_EQ(defaults->getBool("gettingStarted.folded"), false);
    // Shown is expressed by the absent key, while folded is stored as an explicit false.
    EXPECT_FALSE(defaults->contains("gettingStarted.hidden"));
}

TEST_F(OnboardingTest, TheListHiddenByItsFlagStopsShowing) {
    storeStage("done");
    OnboardingModel& t = launch();
    // Makes sure the list was showing, so that the flag is what hides it.
    ASSERT_TRUE(t.showsGettingStarted());
    t.gettingStartedHidden.set(true);
    EXPECT_FALSE(t.showsGettingStarted());
}

TEST_F(OnboardingTest, TheCallAppStepReopensOnlyOnceTheTourIsDoneAndOneCheckRunsAtATime) {
    storeStage("practice");
    OnboardingModel& t = launch();
    // During the tour the call is ignored. After done it goes back to the call app stage, marked
    // as a reopened tour.
    t.openCallAppStep();
    EXPECT_EQ(t.currentStage(), OnboardingStage::practice);
    setStage(OnboardingStage::done);
    t.openCallAppStep();
    EXPECT_EQ(t.currentStage(), OnboardingStage::callApp);
    EXPECT_EQ(t.reopenedFor(), OnboardingModel::Reopened::tour);

    t.startCallCheck(model::CallApp::meet, "home");
    // The second start is ignored while the first check is open: application and origin stay meet
    // and "home", not zoom and "tour".
    t.startCallCheck(model::CallApp::zoom, "tour");
    ASSERT_TRUE(t.callCheck());
    EXPECT_EQ(*t.callCheck(), (OnboardingModel::CallCheckState{model::CallApp::meet, "home", std::nullopt, 0}));
}

}  // namespace
}  // namespace dorediz::onboarding
