// The call-app step and the test-card check over the camera service's stand-in, which lists
// the camera's clients in its activity document; the check's time limit on the manual clock.

#include <gtest/gtest.h>

#include <QProcess>
#include <QUrl>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "DoredizCore/Control/ActivityReader.h"
#include "dorediz/Onboarding/OnboardingModel.h"
#include "dorediz/Onboarding/tests/OnboardingTesting.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/tests/Eventually.h"

namespace dorediz::onboarding {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using agent::CallCheck::Answer;
using Stage = OnboardingStage;

// The camera service's stand-in, writing the activity document the application model reads.
class CameraService {
  public:
    // The client list must exist before the process starts, as its path is handed over on the
    // command line; an empty list means nobody holds the camera. The checks are EXPECT rather than
    // ASSERT because a constructor cannot use the return that ASSERT makes.
    CameraService(fs::path activity, fs::path clients)
        : activity_(std::move(activity)), clients_(std::move(clients)) {
        EXPECT_FALSE(platform::AtomicFile::write(clients_, ""));
        process_.start(QStringLiteral(FAKE_EXTENSION),
                       {"--clients", QString::fromStdString(clients_.string()), "--folder",
                        QString::fromStdString(activity_.parent_path().string())});
        EXPECT_TRUE(process_.waitForStarted(5000));
    }
    // Asks the process to exit and waits up to five seconds, so it normally stops writing to the
    // activity folder before the test goes on. If it has not ended by then, QProcess kills it when
    // process_ is destroyed.
    ~CameraService() {
        process_.terminate();
        process_.waitForFinished(5000);
    }

    // The activity once the service lists these clients ("PID IDENTITY" lines); none is the
    // camera let go.
    core::ActivityState listing(const std::vector<std::string>& lines) {
        // Each line ends in a newline, the same form that listed() builds from the document, so
        // the two can be compared as whole strings: {"4242 us.zoom.xos"} becomes "4242
        // us.zoom.xos\n" and no clients become "".
        std::string text;
        for (const std::string& line : lines) {
            text += line + "\n";
        }
        EXPECT_FALSE(platform::AtomicFile::write(clients_, text));
        // Reads with the system clock because the document is written by another process, which
        // the test's manual clock cannot reach.
        const core::ActivityReader reader(activity_);
        core::ActivityState state;
        EXPECT_TRUE(platform::testing::eventually([&] {
            state = reader.read(platform::Clock::system().now());
            return state.presence && state.active == !lines.empty() && listed(state) == text;
        })) << text;
        return state;
    }

  private:
    // Rebuilds the client list from the parsed activity. A client without a signing ID gives its
    // PID alone, so "999999" comes back as "999999\n" with no trailing space.
    static std::string listed(const core::ActivityState& state) {
        std::string text;
        for (const core::ActivityClient& client : state.clients) {
            text += std::to_string(client.pid) + (client.signingID ? " " + *client.signingID : "") +
                    "\n";
        }
        return text;
    }

    fs::path activity_;
    fs::path clients_;
    QProcess process_;
};

// Tests drive the tour through its public calls and feed camera use into model->activity
// themselves, then read the tour's state, the stored defaults, the telemetry and the opened pages.
class CallAppCheckTest : public testing::OnboardingTest {
  protected:
    OnboardingModel& atCallApp() {
        OnboardingModel& t = launch();
        setStage(Stage::callApp);
        return t;
    }
    CameraService& camera() {
        if (!camera_) {
            camera_.emplace(model->activityReader().url(), root / "clients");
        }
        return *camera_;
    }
    // The camera held by these clients, as the activity loop would publish it.
    void use(const std::vector<std::string>& clients) {
        model->activity.set(camera().listing(clients));
        platform::testing::settle();
    }
    void letGo() {
        model->activity.set(core::ActivityState::inactive());
        platform::testing::settle();
    }
    // The call-app events as "name properties" lines.
    std::vector<std::string> sent() const {
        // Other telemetry is dropped, so the expected lists hold just these events in the order
        // sent. The properties are compared as dump() prints them, compact and without spaces, so
        // a new property changes the expected lines.
        std::vector<std::string> out;
        for (const auto& [name, properties] : telemetry->events) {
            if (name.starts_with("call_app") || name == "onboarding_step") {
                out.push_back(name + " " + properties.dump());
            }
        }
        return out;
    }
    // What the composed page carries, read from its folder.
    bool pageCarriesTestCard() const {
        // Joins page and manifest and asks for both markers, so a card with one side alone counts
        // as none.
        std::string text;
        for (const fs::path& file :
             {agentSession->composer().pageURL(), agentSession->composer().manifestURL()}) {
            std::ifstream in(file);
            text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        // A file that cannot be opened reads as empty text, which would otherwise pass for a page
        // without the card in the tests that expect false.
        EXPECT_FALSE(text.empty());
        return text.find("dorediz-check-left") != std::string::npos &&
               text.find("dorediz-check-right") != std::string::npos;
    }

    // Being a member of the derived fixture, it is destroyed before the members of the base
    // fixture.
    std::optional<CameraService> camera_;
};

TEST_F(CallAppCheckTest,
       PickingTheSameApplicationTwiceReportsOnceAndAnotherTicksAtOnceWhileTheCameraIsInUse) {
    OnboardingModel& t = atCallApp();
    t.pickCallApp(CallApp::zoom);
    t.pickCallApp(CallApp::zoom);
    // The second pick of Zoom changes nothing and so adds no second event.
    EXPECT_EQ(sent(), std::vector<std::string>{R"(call_app_picked {"app":"zoom"})"});
    EXPECT_EQ(defaults->getString("onboarding.callApp"), "zoom");
    EXPECT_EQ(t.callAppTicked(), std::nullopt);

    use({"4242 us.zoom.xos"});
    // The camera's use ticks the step, and the same moment stores the name for Getting started,
    // which outlives the tick.
    EXPECT_EQ(t.callAppTicked(), "Zoom");
    EXPECT_EQ(t.cameraPickedIn(), "Zoom");
    EXPECT_EQ(defaults->getString("gettingStarted.callApp"), "Zoom");
    EXPECT_EQ(t.gettingStarted().count(Step::callApp), 1u);
    EXPECT_EQ(t.callAppHoldingCamera(), "Zoom");

    // Another pick asks afresh, and the camera still in use answers at once.
    t.pickCallApp(CallApp::teams);
    // The tick names who holds the camera, not what was picked: Teams is picked while Zoom's
    // client is still there, so it reads "Zoom".
    EXPECT_EQ(t.callAppTicked(), "Zoom");
    EXPECT_EQ(sent().back(), R"(call_app_picked {"app":"teams"})");
    letGo();
    t.pickCallApp(CallApp::meet);
    // With the camera free, a new pick clears the tick and nothing sets it again.
    EXPECT_EQ(t.callAppTicked(), std::nullopt);
    EXPECT_EQ(t.callAppHoldingCamera(), std::nullopt);
    // Seen once, kept.
    EXPECT_EQ(t.cameraPickedIn(), "Zoom");
}

TEST_F(CallAppCheckTest,
       TheHolderIsNamedByItsClientElseByThePickAndOnlyKnownCallAppsBecomeTheLastOne) {
    // One holder of the camera: what was picked before, the client as the service lists it, the
    // name the step should tick with, and the call app and name that should be remembered, where
    // nullopt means nothing is stored.
    struct Case {
        const char* name;
        std::optional<CallApp> picked;
        std::string client;
        std::string ticked;
        std::optional<CallApp> last;
        std::optional<std::string> lastName;
    };
    // A pick can lend its name to an unknown client without being remembered: "999999" with Teams
    // picked ticks as "Microsoft Teams" yet leaves the last call app empty. With Meet picked, a
    // browser counts as Meet but keeps its own name, so "4242 chromium" stores the app meet with
    // the name "Chromium".
    const Case cases[] = {
        {"a recorder", std::nullopt, "4242 obs", "OBS Studio", std::nullopt, std::nullopt},
        {"nothing known of it, nothing picked", std::nullopt, "999999", "your call app",
         std::nullopt, std::nullopt},
        {"nothing known of it, Teams picked", CallApp::teams, "999999", "Microsoft Teams",
         std::nullopt, std::nullopt},
        {"Teams by its Flatpak id", std::nullopt, "4242 com.github.IsmaelMartinez.teams_for_linux",
         "Microsoft Teams", CallApp::teams, "Microsoft Teams"},
        {"Meet in a browser", CallApp::meet, "4242 chromium", "Chromium", CallApp::meet,
         "Chromium"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one store, and the first name seen is kept. Without this the second case
        // would still find "OBS Studio" from the first.
        defaults->remove("gettingStarted.callApp");
        defaults->remove("gettingStarted.lastCallApp");
        defaults->remove("gettingStarted.lastCallAppName");
        // The pick is written to the store before the launch instead of through pickCallApp(), so
        // the tour has to take it up from there.
        if (c.picked) {
            defaults->set("onboarding.callApp", std::string(CallApps::rawValue(*c.picked)));
        } else {
            defaults->remove("onboarding.callApp");
        }
        OnboardingModel& t = atCallApp();
        use({c.client});
        EXPECT_EQ(t.callAppTicked(), c.ticked);
        EXPECT_EQ(t.cameraPickedIn(), c.ticked);
        EXPECT_EQ(t.lastCallApp(), c.last);
        EXPECT_EQ(t.lastCallAppName(), c.lastName);
        // Checks the store as well as the getters, because a later launch has just the stored
        // values to go by.
        EXPECT_EQ(defaults->getString("gettingStarted.lastCallApp"),
                  c.last ? std::optional<std::string>(CallApps::rawValue(*c.last)) : std::nullopt);
        EXPECT_EQ(defaults->getString("gettingStarted.lastCallAppName"), c.lastName);
        letGo();
    }
}

TEST_F(CallAppCheckTest, AViewerNamedOnlyByItsProgramHoldsTheCameraWithoutTickingTheStep) {
    OnboardingModel& t = atCallApp();
    // The bare name and the full path must come out alike: "/usr/bin/gst-launch-1.0" is named by
    // its last path part.
    for (const char* viewer : {"4242 gst-launch-1.0", "4242 /usr/bin/gst-launch-1.0"}) {
        SCOPED_TRACE(viewer);
        use({viewer});
        EXPECT_EQ(t.callAppHoldingCamera(), "gst-launch-1.0") << "named as it is";
        EXPECT_EQ(t.callAppTicked(), std::nullopt);
        EXPECT_EQ(t.cameraPickedIn(), std::nullopt);
        EXPECT_EQ(defaults->getString("gettingStarted.callApp"), std::nullopt);
        EXPECT_EQ(t.gettingStarted().count(Step::callApp), 0u);
        letGo();
    }
    // An application by its app id may be a call app.
    use({"4242 org.example.CallApp"});
    // An app id that is not a known call app still ticks, named by its last part:
    // "org.example.CallApp" gives "CallApp".
    EXPECT_EQ(t.callAppTicked(), "CallApp");
    letGo();
    // Once ticked, the step keeps its name when another application takes the camera; it takes a
    // new pick to ask afresh.
    use({"4242 us.zoom.xos"});
    EXPECT_EQ(t.callAppTicked(), "CallApp");
    EXPECT_EQ(t.cameraPickedIn(), "CallApp");
}

TEST_F(CallAppCheckTest,
       TheLastCallAppChangesOnlyWithTheApplicationOrItsNameAndOutsideTheStepNothingTicks) {
    // The stage is stored before the launch so that the tour starts out finished, away from the
    // call-app step.
    storeStage("done");
    OnboardingModel& t = launch();
    use({"4242 us.zoom.xos"});
    // Not at the step: remembered, not ticked.
    EXPECT_EQ(t.callAppTicked(), std::nullopt);
    EXPECT_EQ(t.cameraPickedIn(), "Zoom");
    EXPECT_EQ(t.lastCallApp(), CallApp::zoom);
    // A marker in place of "Zoom". The same client coming back must leave it alone; a model that
    // stored the name at each use would overwrite it.
    defaults->set("gettingStarted.lastCallAppName", std::string("written elsewhere"));
    letGo();
    use({"4242 us.zoom.xos"});
    EXPECT_EQ(defaults->getString("gettingStarted.lastCallAppName"), "written elsewhere");
    // Teams now comes ahead of Zoom in the list and becomes the last call app, which replaces the
    // marker too.
    use({"4243 com.microsoft.teams2", "4242 us.zoom.xos"});
    EXPECT_EQ(t.lastCallApp(), CallApp::teams);
    EXPECT_EQ(defaults->getString("gettingStarted.lastCallAppName"), "Microsoft Teams");
    // The first seen stays.
    EXPECT_EQ(t.cameraPickedIn(), "Zoom");
}

TEST_F(CallAppCheckTest, LeavingTheStepIsDoneOnceTheCameraWasSeenInUseAndSkippedOtherwise) {
    // The outcome follows from whether the camera was ever seen in use, earlier or now; the next
    // stage follows from how the step was reached.
    struct Case {
        const char* name;
        bool seenEarlier;
        bool usedNow;
        bool reopened;
        const char* outcome;
        Stage next;
    };
    // The last case differs from the first in its way in alone: both are skipped, but a step
    // reopened from Home goes back to done instead of on to the next call.
    const Case cases[] = {
        {"never seen", false, false, false, "skipped", Stage::nextCall},
        {"seen on an earlier day", true, false, false, "done", Stage::nextCall},
        {"in use now", false, true, false, "done", Stage::nextCall},
        {"reopened from Home", false, false, true, "skipped", Stage::done},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        defaults->remove("gettingStarted.callApp");
        // The previous case left this true, so without the removal the check after finishCallApp()
        // would prove nothing.
        defaults->remove("onboarding.completed");
        if (c.seenEarlier) {
            defaults->set("gettingStarted.callApp", std::string("Zoom"));
        }
        // A stored "call_app" launches straight into the step, while a reopened one starts from a
        // finished tour and enters through openCallAppStep().
        storeStage(c.reopened ? "done" : "call_app");
        OnboardingModel& t = launch();
        if (c.reopened) {
            t.openCallAppStep();
            EXPECT_EQ(t.reopenedFor(), OnboardingModel::Reopened::tour);
            EXPECT_FALSE(t.callAppLeadsOn());
        } else {
            EXPECT_TRUE(t.callAppLeadsOn());
        }
        EXPECT_EQ(t.stage(), Stage::callApp);
        if (c.usedNow) {
            use({"4242 us.zoom.xos"});
        }
        // Drops what launching and camera use sent, so that the first event below comes from
        // finishCallApp().
        telemetry->events.clear();
        t.finishCallApp();
        // Stops the test here on an empty list, as front() on an empty vector is undefined.
        ASSERT_FALSE(sent().empty());
        // Searches for the quoted pair, such as "outcome":"skipped", wherever it stands among the
        // event's properties.
        EXPECT_NE(sent().front().find(std::string(R"("outcome":")") + c.outcome + "\""),
                  std::string::npos)
            << sent().front();
        EXPECT_EQ(t.stage(), c.next);
        EXPECT_EQ(t.reopenedFor(), std::nullopt);
        EXPECT_TRUE(defaults->getBool("onboarding.completed").value_or(false));
        // Only at the step.
        telemetry->events.clear();
        // The stage has moved on, so a second finish must send nothing.
        t.finishCallApp();
        EXPECT_TRUE(sent().empty());
    }
}

TEST_F(CallAppCheckTest, ATourCheckForMeetOpensNoMeetingPageAndAHomeCheckDoes) {
    OnboardingModel& t = atCallApp();
    t.startCallCheck(CallApp::meet, "tour");
    EXPECT_TRUE(browser.opened.empty());
    // The first check has to end before the next, since a start during a running check is ignored.
    t.closeCallCheck();
    t.startCallCheck(CallApp::meet, "home");
    EXPECT_EQ(browser.opened, std::vector<std::string>{"https://meet.google.com/new"});
    EXPECT_EQ(sent(),
              (std::vector<std::string>{
                  R"(call_app_check {"app":"meet","from":"tour","round":0,"step":"started"})",
                  R"(call_app_check {"app":"meet","from":"tour","round":0,"step":"closed"})",
                  R"(call_app_check {"app":"meet","from":"home","round":0,"step":"started"})"}));
}

TEST_F(CallAppCheckTest, AnswersCountRoundsAndOnlyAWholeOneConfirmsTheCheck) {
    OnboardingModel& t = atCallApp();
    // Shows that the card is absent beforehand, so its presence below is the check's doing.
    EXPECT_FALSE(pageCarriesTestCard());
    t.startCallCheck(CallApp::zoom, "tour");
    EXPECT_TRUE(agentSession->published.testCard());
    EXPECT_TRUE(pageCarriesTestCard());
    EXPECT_TRUE(t.inSetup());

    t.answerCallCheck(Answer::cut);
    // The current answer is cut, so confirming neither ends the check nor sends an event; the
    // expected list below has no "done" in round 1.
    t.confirmCallCheck();
    EXPECT_TRUE(t.callCheck());
    t.answerCallCheck(Answer::cut);
    t.openCheckLink(CallApps::zoomHD());
    t.answerCallCheck(Answer::whole);
    // Each answer counts a round, a repeated one too: cut, cut, whole make 3. Opening the link
    // between them leaves the count at 2, as its event shows.
    EXPECT_EQ(t.callCheck()->rounds, 3);
    EXPECT_EQ(t.callCheck()->answer, Answer::whole);
    t.confirmCallCheck();

    EXPECT_EQ(t.callCheck(), std::nullopt);
    EXPECT_FALSE(agentSession->published.testCard());
    EXPECT_FALSE(pageCarriesTestCard());
    EXPECT_EQ(t.checkSettled(), std::set<std::string>{"zoom"});
    EXPECT_EQ(defaults->getJson("gettingStarted.checkSettled"), nlohmann::json({"zoom"}));
    EXPECT_EQ(t.gettingStarted().count(Step::check), 1u);
    // The link is compared in fully encoded form, so it goes through the same QUrl encoding here
    // instead of being compared as written in CallApps.
    const std::string hd = QUrl(QString::fromStdString(CallApps::zoomHD().url))
                               .toString(QUrl::FullyEncoded)
                               .toStdString();
    EXPECT_EQ(browser.opened, std::vector<std::string>{hd});
    EXPECT_EQ(sent(),
              (std::vector<std::string>{
                  R"(call_app_check {"app":"zoom","from":"tour","round":0,"step":"started"})",
                  R"(call_app_check {"app":"zoom","from":"tour","round":1,"step":"cut"})",
                  R"(call_app_check {"app":"zoom","from":"tour","round":2,"step":"cut"})",
                  R"(call_app_check {"app":"zoom","from":"tour","round":2,"step":"hd_setting"})",
                  R"(call_app_check {"app":"zoom","from":"tour","round":3,"step":"whole"})",
                  R"(call_app_check {"app":"zoom","from":"tour","round":3,"step":"done"})"}));

    // Without a running check answers, links and confirmations do nothing.
    telemetry->events.clear();
    t.answerCallCheck(Answer::whole);
    t.openCheckLink(CallApps::zoomHD());
    t.confirmCallCheck();
    t.closeCallCheck();
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(browser.opened.size(), 1u);
}

TEST_F(CallAppCheckTest, ASecondCheckWhileOneRunsIsIgnored) {
    OnboardingModel& t = atCallApp();
    t.startCallCheck(CallApp::zoom, "tour");
    t.answerCallCheck(Answer::blurred);
    t.startCallCheck(CallApp::meet, "home");
    // The whole state is still the first check's: Zoom, from the tour, blurred, round 1. A Meet
    // check from Home would have opened a meeting page, so an empty browser log shows that nothing
    // of it ran.
    EXPECT_EQ(t.callCheck(),
              (OnboardingModel::CallCheckState{CallApp::zoom, "tour", Answer::blurred, 1}));
    EXPECT_TRUE(browser.opened.empty());
    // Started and blurred, both from the first check.
    EXPECT_EQ(sent().size(), 2u);
}

TEST_F(CallAppCheckTest,
       ACheckEndsClosedByItsTimeLimitAStageChangeOrTheQuitAndThePageLosesTheTestCard) {
    // The three ways a check ends without the user closing it. All must clear the state, take the
    // card off the page and report "closed" once.
    enum class End { timeLimit, stageChange, quit };
    for (End end : {End::timeLimit, End::stageChange, End::quit}) {
        SCOPED_TRACE(static_cast<int>(end));
        OnboardingModel& t = atCallApp();
        telemetry->events.clear();
        t.startCallCheck(CallApp::teams, "home");
        t.answerCallCheck(Answer::blurred);
        ASSERT_TRUE(pageCarriesTestCard());
        switch (end) {
            case End::timeLimit:
                // Tests both sides of the limit: one second short the check still runs, and at the
                // limit itself it ends.
                clock.advance(OnboardingModel::checkLimit - 1s);
                EXPECT_TRUE(t.callCheck());
                clock.advance(1s);
                break;
            case End::stageChange:
                setStage(Stage::nextCall);
                break;
            case End::quit:
                // As the program holds it: the application model's own onboarding.
                model->adoptOnboarding(std::move(tour));
                // Ownership of the tour has passed to the model, and t refers to the same object,
                // which must outlive stop() because it is read after the switch.
                model->stop();
                break;
        }
        EXPECT_EQ(t.callCheck(), std::nullopt);
        EXPECT_FALSE(agentSession->published.testCard());
        EXPECT_FALSE(pageCarriesTestCard());
        EXPECT_EQ(sent().back(),
                  R"(call_app_check {"app":"teams","from":"home","round":1,"step":"closed"})");
        // A limit cancelled by the end fires nothing later.
        const std::size_t count = sent().size();
        clock.advance(OnboardingModel::checkLimit);
        EXPECT_EQ(sent().size(), count);
    }
}

TEST_F(CallAppCheckTest, HomesDismissedNoticeSettlesTheApplicationAndTheNoticeComesBackForAnother) {
    storeStage("done");
    // The notice needs a passed check on record; the step is stored before the launch so the tour
    // starts with it.
    storeSteps({"check"});
    OnboardingModel& t = launch();
    // No call app has been seen yet, so there is nothing to give notice of.
    EXPECT_EQ(t.uncheckedCallApp(), std::nullopt);
    use({"4242 us.zoom.xos"});
    EXPECT_EQ(t.uncheckedCallApp(), (OnboardingModel::UncheckedCallApp{CallApp::zoom, "Zoom"}));
    t.startCallCheck(CallApp::zoom, "notice");
    // While the check runs the notice is withheld, even though Zoom is not settled yet.
    EXPECT_EQ(t.uncheckedCallApp(), std::nullopt);
    t.closeCallCheck();
    t.settleCheck(CallApp::zoom);
    EXPECT_EQ(t.uncheckedCallApp(), std::nullopt);
    // Settling twice must not list the application twice.
    t.settleCheck(CallApp::zoom);
    EXPECT_EQ(defaults->getJson("gettingStarted.checkSettled"), nlohmann::json({"zoom"}));

    use({"4243 com.microsoft.teams2"});
    EXPECT_EQ(t.uncheckedCallApp(),
              (OnboardingModel::UncheckedCallApp{CallApp::teams, "Microsoft Teams"}));
    t.settleCheck(CallApp::teams);
    // The settled names form a sorted set, so teams comes before zoom although Zoom was settled
    // first.
    EXPECT_EQ(defaults->getJson("gettingStarted.checkSettled"), nlohmann::json({"teams", "zoom"}));

    // Without a stored name the application's title stands in; nothing before a passed check.
    defaults->set("gettingStarted.lastCallApp", std::string("meet"));
    // Meet is stored without a name and is not among the settled ones, so the notice falls back to
    // the title "Google Meet".
    defaults->remove("gettingStarted.lastCallAppName");
    OnboardingModel& again = launch();
    EXPECT_EQ(again.uncheckedCallApp(),
              (OnboardingModel::UncheckedCallApp{CallApp::meet, "Google Meet"}));
    // With the passed check taken away, the same stored call app gives no notice.
    storeSteps({});
    EXPECT_EQ(launch().uncheckedCallApp(), std::nullopt);
}

// The guide the program makes, writing down when it is asked back and what the browser had
// opened by then.
struct RecordingGuide final : CallAppGuideControl {
    // Holds references, not copies, so both the log and the browser must outlive the guide; even
    // its destructor writes to the log.
    RecordingGuide(std::vector<std::string>& log, const testing::RecordingOpener& browser) : log(log), browser(browser) {}
    ~RecordingGuide() override { log.push_back("guide gone"); }
    void reopen() override { log.push_back("reopen with " + std::to_string(browser.opened.size()) + " pages open"); }
    void hide() override { log.push_back("hide"); }
    std::vector<std::string>& log;
    const testing::RecordingOpener& browser;
};

TEST_F(CallAppCheckTest, TheStepsOpenButtonBringsTheGuideBackBeforeTheApplicationOpens) {
    std::vector<std::string> log;
    OnboardingModel* madeFor = nullptr;
    // Must be set before the launch, which builds the tour from this environment. The factory
    // keeps references to this test's locals.
    adjustTour = [&](OnboardingModel::Environment& environment) {
        environment.makeCallAppGuide = [&](OnboardingModel& tour) {
            madeFor = &tour;
            return std::make_unique<RecordingGuide>(log, browser);
        };
    };
    OnboardingModel& t = atCallApp();
    // The guide is made for this very tour, at launch rather than at the first opening.
    EXPECT_EQ(madeFor, &t);
    ASSERT_NE(t.callAppGuide(), nullptr);
    t.openCallApp(CallApp::meet);
    EXPECT_EQ(browser.opened, std::vector<std::string>{"https://meet.google.com/new"});
    // Destroys the tour while log still exists. The tour belongs to the fixture and would
    // otherwise outlive this local, leaving the guide's destructor to write to a dead vector.
    tour.reset();
    // The page count proves the order: 0 means the guide came back before the browser was asked,
    // where the reverse order would log 1.
    EXPECT_EQ(log, (std::vector<std::string>{"reopen with 0 pages open", "guide gone"}));
}

}  // namespace
}  // namespace dorediz::onboarding
