// The activity tick on ManualClock over real activity documents in a temporary control folder.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "dorediz/Account/AccountError.h"
#include "dorediz/Model/HeadlessWidgetPanel.h"
#include "dorediz/Model/tests/ActivityTesting.h"
#include "dorediz/Model/tests/ModelTesting.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/BuildVersion.h"

namespace dorediz::model {
namespace {

using namespace std::chrono_literals;
using Holder = core::CallTracker::CameraHolder;
using testing::LoopWorld;

class LoopTest : public testing::ModelFixture {
  protected:
    AppModel& build(std::function<void(AppModel::Environment&)> adjust = {}) {
        world.needsRestart = Subscription();
        model.reset();
        AppModel::Environment env = environment();
        repair = std::make_shared<testing::ScriptedRepair>(&clock);
        world.fill(env, repair, /*virtualProcesses=*/true);
        if (adjust) {
            adjust(env);
        }
        AppModel& m = make(std::move(env));
        world.attach(m);
        return m;
    }
    std::filesystem::path activityPath() const { return root / "control" / "activity.json"; }

    // A fresh document from a live service with pid 4100.
    core::ActivityDocument document(std::vector<core::ActivityClient> clients) const {
        core::ActivityDocument d;
        d.clients = std::move(clients);
        d.active = true;
        d.clientCount = static_cast<int>(d.clients.size());
        d.streamStatus = "live";
        d.updatedAt = d.heartbeatAt = clock.now();
        d.presence = core::ExtensionPresence{"1", 4100, clock.now() - 60s};
        return d;
    }
    void publish(const core::ActivityDocument& d) { ASSERT_FALSE(d.write(activityPath())); }
    // Ticks once a second for `seconds`, writing `d` afresh before each tick.
    void tickFor(AppModel& m, int seconds, std::optional<core::ActivityDocument> d = std::nullopt) {
        for (int i = 0; i < seconds; ++i) {
            if (d) {
                d->updatedAt = d->heartbeatAt = clock.now();
                publish(*d);
            }
            m.refreshActivity();
            clock.advance(1s);
        }
    }
    int count(const std::string& line) const {
        return static_cast<int>(std::count(world.log.begin(), world.log.end(), line));
    }

    LoopWorld world;
    std::shared_ptr<testing::ScriptedRepair> repair;
    double disk = 100;
};

TEST_F(LoopTest, TheOwnAppFilterAndTheCameraHolderFollowTheClients) {
    struct Case {
        const char* name;
        std::vector<core::ActivityClient> clients;
        bool published;
        Holder holder;
    };
    const std::vector<Case> cases = {
        {"only the app's own preview", {{10, "com.revudizer.dorediz"}}, false, Holder::nobody},
        {"the app's own executable", {{10, "/usr/bin/dorediz"}}, false, Holder::nobody},
        {"streaming to nobody known", {}, true, Holder::unknownApp},
        {"a client of no identity whose process is gone", {{999'999'999, "unknown"}}, true, Holder::unknownApp},
        {"a call application among others", {{10, "com.revudizer.dorediz"}, {11, "org.example.x"}, {12, "us.zoom.Zoom"}},
         true, Holder::callApp},
        {"a known recorder only", {{13, "com.obsproject.obs-studio"}}, true, Holder::nobody},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world.log.clear();
        AppModel& m = build();
        publish(document(c.clients));
        m.refreshActivity();
        EXPECT_EQ(m.activity().active, c.published);
        EXPECT_EQ(m.activity().clients.empty(), !c.published || c.clients.empty());
        EXPECT_EQ(m.cameraHolder(m.activity()), c.holder);
        EXPECT_EQ(count("widget shown folded auto"), c.published ? 1 : 0);
    }
}

TEST_F(LoopTest, CallApplicationsOnTheCameraJoinTheUsedListKeptSortedWithoutDuplicates) {
    struct Case {
        const char* name;
        std::optional<Properties> stored;
        std::vector<core::ActivityClient> clients;
        std::optional<Properties> expected;
    };
    const std::vector<Case> cases = {
        {"new call apps join in plain string order", Properties{"us.zoom.xos"},
         {{11, "webex"}, {12, "us.zoom.Zoom"}}, Properties{"us.zoom.Zoom", "us.zoom.xos", "webex"}},
        {"nothing new leaves the stored list as it is", Properties{"webex", "us.zoom.Zoom"},
         {{12, "us.zoom.Zoom"}}, Properties{"webex", "us.zoom.Zoom"}},
        {"a stored value of another type counts as empty", Properties("broken"), {{12, "us.zoom.Zoom"}},
         Properties{"us.zoom.Zoom"}},
        {"clients that are not call apps write nothing", std::nullopt, {{13, "com.obsproject.obs-studio"}},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        defaults->remove("camera.usedCallApps");
        if (c.stored) {
            defaults->set("camera.usedCallApps", *c.stored);
        }
        AppModel& m = build();
        publish(document(c.clients));
        m.refreshActivity();
        EXPECT_EQ(defaults->getJson("camera.usedCallApps"), c.expected);
    }
}

TEST_F(LoopTest, DocumentsThatAreNotTheServicesOwnReadAsNoActivity) {
    struct Case {
        const char* name;
        std::function<void()> place;
        bool active;
        bool needsRoot = false;
    };
    const std::filesystem::path elsewhere = root / "elsewhere.json";
    const std::vector<Case> cases = {
        {"a link to a live document",
         [&] {
             ASSERT_FALSE(document({{1, "us.zoom.Zoom"}}).write(elsewhere));
             std::filesystem::create_symlink(elsewhere, activityPath());
         },
         false},
        {"a document of another user",
         [&] {
             publish(document({{1, "us.zoom.Zoom"}}));
             ASSERT_EQ(::chown(activityPath().c_str(), 65534, 65534), 0);
         },
         false, true},
        {"an oversized document",
         [&] {
             std::string big = document({{1, "us.zoom.Zoom"}}).encoded();
             big.insert(big.size() - 2, std::string(core::maxActivityDocumentBytes, ' '));
             std::ofstream(activityPath()) << big;
         },
         false},
        {"our own whole document", [&] { publish(document({{1, "us.zoom.Zoom"}})); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) {
            continue;  // only root can hand a file to another user
        }
        std::filesystem::remove(activityPath());
        AppModel& m = build();
        c.place();
        m.refreshActivity();
        EXPECT_EQ(m.activity().active, c.active);
    }
}

TEST_F(LoopTest, AHalfWrittenDocumentCountsAsTheLastWholeOneWhichKeepsAgeing) {
    AppModel& m = build();
    publish(document({{1, "us.zoom.Zoom"}}));
    m.refreshActivity();
    ASSERT_TRUE(m.activity().active);
    const std::string whole = document({{1, "us.zoom.Zoom"}}).encoded();
    std::ofstream(activityPath(), std::ios::trunc) << whole.substr(0, whole.size() / 2);
    clock.advance(1s);
    m.refreshActivity();
    EXPECT_TRUE(m.activity().active);  // no flicker: the widget stays, the call goes on
    EXPECT_EQ(count("widget hidden"), 0);
    clock.advance(3s);
    m.refreshActivity();
    EXPECT_TRUE(m.activity().stale);  // a writer that only tears its writes goes stale
}

TEST_F(LoopTest, APresencePidThatNamesNoProcessIsGoneAndGetsKicked) {
    struct Case {
        const char* name;
        std::string pid;
    };
    // pid 0 and negative pids would address process groups with kill(); a pid beyond 32 bits
    // fits no process. None is a live service.
    for (const Case& c : std::vector<Case>{{"zero", "0"}, {"negative", "-1"}, {"beyond 32 bits", "1099511627776"}}) {
        SCOPED_TRACE(c.name);
        world.log.clear();
        AppModel& m = build([](AppModel::Environment& env) { env.activityParts.processGone = {}; });
        for (int i = 0; i < 6; ++i) {
            core::ActivityDocument d = document({});
            d.active = false;
            std::string text = d.encoded();
            const auto at = text.find("4100");
            ASSERT_NE(at, std::string::npos);
            text.replace(at, 4, c.pid);
            ASSERT_FALSE(platform::AtomicFile::write(activityPath(), text));
            m.refreshActivity();
            clock.advance(1s);
        }
        clock.advance(3s);
        EXPECT_EQ(count("helper kick"), 1);
    }
}

// A camera service that died leaves its pid in the document; the kernel soon gives that pid to
// another program, and a watch that only asks whether the pid lives would count it as running.
TEST_F(LoopTest, APresencePidGivenToALaterProcessIsGoneAndGetsKicked) {
    struct Case {
        const char* name;
        std::chrono::seconds recordedBeforeStart;
        int kicks;
    };
    const Case cases[] = {
        {"the process that recorded the launch", 0s, 0},
        {"a process started a minute after the launch", 60s, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world.log.clear();
        pid_t other = 0;
        char sleepProgram[] = "sleep";
        char seconds[] = "30";
        char* argv[] = {sleepProgram, seconds, nullptr};
        ASSERT_EQ(::posix_spawnp(&other, "sleep", nullptr, nullptr, argv, environ), 0);
        AppModel& m = build([](AppModel::Environment& env) { env.activityParts.processGone = {}; });
        core::ActivityDocument d = document({});
        d.active = false;
        d.presence = core::ExtensionPresence{"1", static_cast<std::int32_t>(other), clock.now() - c.recordedBeforeStart};
        for (int i = 0; i < 6; ++i) {
            publish(d);
            m.refreshActivity();
            clock.advance(1s);
        }
        clock.advance(3s);
        m.refreshActivity();
        EXPECT_EQ(count("helper kick"), c.kicks);
        ::kill(other, SIGKILL);
        ::waitpid(other, nullptr, 0);
    }
}

TEST_F(LoopTest, AWallClockSetBackNeverStretchesTheKickSchedule) {
    AppModel& m = build();
    core::ActivityDocument d = document({});
    world.gone[4100] = true;
    publish(d);
    m.refreshActivity();  // the service is missing from here on
    clock.setNow(clock.now() - 1h);
    for (int i = 0; i < 6; ++i) {
        clock.advance(1s);
        m.refreshActivity();
    }
    EXPECT_EQ(count("helper kick"), 1);
}

TEST_F(LoopTest, ThePreviewGoesOffForThisRunAfterThreeSecondsOfVirtualCameraUse) {
    struct Case {
        int seconds;
        bool previewOn;
    };
    for (const Case& c : std::vector<Case>{{2, true}, {4, false}}) {
        SCOPED_TRACE(c.seconds);
        cameraSource.list = {testing::camera("usb-a", "Alpha")};
        AppModel& m = build();
        m.account.set(AccountState{AccountState::Kind::signedIn, std::nullopt});
        m.setWindowVisible(true);
        m.setPage(AppPage::studio);
        tickFor(m, c.seconds, document({{1, "us.zoom.Zoom"}}));
        EXPECT_EQ(m.previewEnabled(), c.previewOn);
        EXPECT_TRUE(defaults->getBool("preview.enabled").value_or(true));  // the saved choice stays on
    }
}

TEST_F(LoopTest, TheApprovalIsPolledEveryThirdTickOfWaitingOnly) {
    AppModel& m = build();
    world.manager->health.set(ExtensionHealth::needsApproval);
    tickFor(m, 5);
    EXPECT_EQ(world.manager->polls, 1);
    world.manager->health.set(ExtensionHealth::active);
    tickFor(m, 1);
    world.manager->health.set(ExtensionHealth::needsApproval);
    tickFor(m, 2);
    EXPECT_EQ(world.manager->polls, 1);
    tickFor(m, 1);
    EXPECT_EQ(world.manager->polls, 2);
}

TEST_F(LoopTest, TheLoopTicksOncePerSecondUntilStoppedAndStartsOnce) {
    AppModel& m = build();
    m.startActivityLoop();
    m.startActivityLoop();  // running: nothing more
    EXPECT_TRUE(m.activityLoopRunning());
    EXPECT_EQ(world.recorder->ticks, 1);  // at once
    clock.advance(3s);
    EXPECT_EQ(world.recorder->ticks, 4);
    auto stopped = m.stopActivityLoop();
    testing::drainEvents();
    EXPECT_TRUE(stopped.isReady());
    EXPECT_FALSE(m.activityLoopRunning());
    clock.advance(5s);
    testing::drainEvents();
    EXPECT_EQ(world.recorder->ticks, 4);
    m.startActivityLoop();
    EXPECT_EQ(world.recorder->ticks, 5);
    // Stopped before the clock goes.
    auto again = m.stopActivityLoop();
    testing::drainEvents();
    EXPECT_TRUE(again.isReady());
}

// At the app's exit no event loop runs after the model goes: the loop's wait must go with it.
TEST_F(LoopTest, AModelThatGoesWhileItsLoopWaitsLeavesNoWaitBehind) {
    for (const bool stoppedFirst : {false, true}) {
        SCOPED_TRACE(stoppedFirst ? "stopped as the quit does" : "still running");
        AppModel& m = build();
        m.startActivityLoop();
        clock.advance(2s);
        ASSERT_EQ(world.recorder->ticks, 3);
        if (stoppedFirst) {
            auto stopped = m.stopActivityLoop();
            EXPECT_TRUE(stopped.isReady()) << "the stop waits for nothing";
        }
        model.reset();
        EXPECT_EQ(clock.pendingTimers(), 0u) << "the loop's wait outlived its model";
        platform::testing::dropPosted();
    }
}

TEST_F(LoopTest, KickCountersOutliveTheAppForTheSameBuildOnly) {
    {
        AppModel& m = build();
        world.gone[4100] = true;
        tickFor(m, 11, document({}));
        clock.advance(3s);
        ASSERT_EQ(count("helper kick"), 2);
    }
    const auto stored = core::ExtensionLaunchWatch::Record::load(*defaults);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->build, "1");
    EXPECT_EQ(stored->attempts, 2);
    model.reset();
    struct Case {
        std::string build;
        int kicks;
    };
    for (const Case& c : std::vector<Case>{{"1", 2}, {"2", 0}}) {
        SCOPED_TRACE(c.build);
        AppModel& m = build([&](AppModel::Environment& env) { env.activityParts.installedCameraBuild = c.build; });
        EXPECT_EQ(m.activityFields().launchWatch.totalKicks(), c.kicks);
        model.reset();
        core::ExtensionLaunchWatch::Record::store(*defaults, stored);
    }
}

TEST_F(LoopTest, CameraSwapsAreReportedOnceEachWithTheirSettlement) {
    AppModel& m = build();
    CameraSwapReport report;
    report.oldPid = 4100;
    report.handoff = "gone";
    m.cameraSwapped(report, std::string("denied by the user"));
    EXPECT_FALSE(m.activityFields().pendingSwap);
    m.cameraSwapped(report, std::nullopt);
    m.cameraSwapped(report, std::nullopt);
    core::ActivityDocument d = document({{10, "com.revudizer.dorediz"}});
    d.presence->pid = 4200;  // the new process is up
    world.gone[4200] = false;
    tickFor(m, 1, d);
    EXPECT_EQ(world.log, (testing::EventLog{
                             R"(telemetry camera_swap result="request_failed" kicks=0 error="denied by the user")",
                             R"(telemetry camera_swap result="superseded" kicks=0)",
                             R"(telemetry camera_swap result="clean" kicks=0)"}));
}

TEST_F(LoopTest, AStaleServiceIsNotFrozenWhileASwapRunsTheAccessCheckRunsOrTheDiskIsFull) {
    struct Case {
        const char* name;
        std::function<void(AppModel&)> arrange;
        int restarts;
    };
    const std::vector<Case> cases = {
        {"nothing in the way", [](AppModel&) {}, 1},
        {"a swap pending (the old process still answers for it)",
         [](AppModel& m) {
             CameraSwapReport report;
             report.oldPid = 4100;
             m.cameraSwapped(report, std::nullopt);
         },
         0},
        {"the access check running", [](AppModel& m) { m.setExtensionAccessCheckRunning(true); }, 0},
        {"a full disk", [this](AppModel&) { disk = 0; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world.log.clear();
        disk = 100;
        AppModel& m = build([this](AppModel::Environment& env) {
            env.activityParts.machineLoad = [this] {
                MacLoad load;
                load.freeDiskGB = disk;
                return load;
            };
        });
        world.gone[4100] = false;
        c.arrange(m);
        publish(document({{1, "us.zoom.Zoom"}}));
        tickFor(m, 20);  // the heartbeat ages from here
        EXPECT_EQ(count("helper restart"), c.restarts);
    }
}

TEST_F(LoopTest, AStreamProblemIsReportedOnceAndOnlyAfterTheSetupStage) {
    AppModel& m = build();
    world.onboarding->current = OnboardingStage::setup;
    core::ActivityDocument d = document({{1, "us.zoom.Zoom"}});
    d.streamStatus = "publish-failed";
    tickFor(m, 2, d);
    world.onboarding->current = OnboardingStage::done;
    tickFor(m, 3, d);
    EXPECT_EQ(count(R"(telemetry extension_unhealthy reason="publish-failed")"), 1);
}

TEST_F(LoopTest, ACallWithoutListeningReportsNoNullsAndNoLineCounts) {
    AppModel& m = build();
    m.setListenDuringCalls(false);
    const core::ActivityDocument call = document({{1, "us.zoom.Zoom"}});
    tickFor(m, 30, call);
    tickFor(m, 30, document({}));
    const auto& last = world.telemetry->last;
    ASSERT_TRUE(last.count("call_started"));
    ASSERT_TRUE(last.count("call_ended"));
    EXPECT_EQ(last.at("call_started"),
              Properties({{"live_cues", 0}, {"listening", false}, {"consumer", "us.zoom.Zoom"}}));
    const Properties& ended = last.at("call_ended");
    for (const auto& [key, value] : ended.items()) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(value.is_null());
    }
    for (const char* key : {"transcription", "lines", "lines_you", "lines_them", "lines_by_speaker"}) {
        EXPECT_FALSE(ended.contains(key)) << key;
    }
    EXPECT_TRUE(ended.contains("real"));
}

TEST_F(LoopTest, TheCallDescriptionNamesTheNearestCalendarCallUnderWay) {
    struct Rows final : testing::TestNextCall {
        std::vector<agent::CallList::Row> list;
        std::vector<agent::CallList::Row> rows(platform::Clock::WallTime) const override { return list; }
    };
    const auto now = clock.now();
    const auto call = [&](std::string title, std::chrono::minutes startIn, std::chrono::minutes length) {
        agent::CallList::Row row;
        row.call = agent::UpcomingCall{title, title, now + startIn, now + startIn + length, {"Ann"}, std::nullopt};
        return row;
    };
    struct Case {
        const char* name;
        std::vector<agent::CallList::Row> rows;
        std::optional<std::string> title;
    };
    const std::vector<Case> cases = {
        {"starts in ten minutes", {call("soon", 10min, 30min)}, "soon"},
        {"starts in eleven minutes", {call("later", 11min, 30min)}, std::nullopt},
        {"has just ended", {call("over", -30min, 30min)}, std::nullopt},
        {"two overlapping: the nearer start", {call("early", -20min, 60min), call("now", -5min, 60min)}, "now"},
        {"a tie: the first in the list", {call("first", -5min, 60min), call("second", 5min, 60min)}, "first"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto rows = std::make_unique<Rows>();
        rows->list = c.rows;
        AppModel& m = build([&](AppModel::Environment& env) { env.services.nextCall = std::move(rows); });
        const Properties about = m.aboutCall(now);
        // The app's version and build are the build's own.
        const std::string build = platform::buildCommit().empty() ? "0" : platform::buildCommit();
        EXPECT_EQ(about.at("dorediz"), std::string(platform::projectVersion()) + " (" + build + ")");
        EXPECT_FALSE(about.contains("prepared"));
        if (c.title) {
            EXPECT_EQ(about.at("calendar").at("title"), *c.title);
            EXPECT_EQ(about.at("calendar").at("people"), Properties::array({"Ann"}));
        } else {
            EXPECT_FALSE(about.contains("calendar"));
        }
    }
}

TEST_F(LoopTest, ListeningEntriesKeepTheirOriginAndTheUsersChoice) {
    AppModel& m = build();
    m.toggleListening(ListenFrom::menu, /*byKeyPress=*/true);
    EXPECT_EQ(world.log.back(), "listening start");
    m.toggleListening(ListenFrom::menu);  // busy: stopped by hand
    EXPECT_EQ(world.log.back(), "listening stop");
    EXPECT_TRUE(m.startAnswering([](const agent::TranscriptLine&) {}));
    EXPECT_EQ(world.log.back(), "listening start mic only");
    EXPECT_FALSE(m.startAnswering([](const agent::TranscriptLine&) {}));  // busy now

    world.log.clear();
    m.chooseListening(true, AppModel::ListeningChoicePlace::settings);  // unchanged: nothing
    m.chooseListening(true, AppModel::ListeningChoicePlace::setup);     // setup: always
    m.chooseListening(false, AppModel::ListeningChoicePlace::menu);
    m.chooseListening(true, AppModel::ListeningChoicePlace::settings);
    testing::drainEvents();
    EXPECT_EQ(world.log, (testing::EventLog{R"(telemetry listening_choice on=true place="setup")",
                                            R"(telemetry listening_choice on=false place="menu")",
                                            R"(telemetry listening_choice on=true place="settings")",
                                            R"(telemetry permission_granted kind="microphone")"}));
}

TEST_F(LoopTest, SignInFailuresGetShortReasonWords) {
    struct Case {
        std::function<void()> raise;
        std::string word;
    };
    const std::vector<Case> cases = {
        {[] { throw account::AccountError::httpStatus(503, std::nullopt); }, "http_503"},
        {[] { throw account::AccountError::credentialsRejected(401, "no"); }, "rejected_401"},
        {[] { throw account::AccountError::invalidAuthState(); }, "invalid_state"},
        {[] { throw account::AccountError::notSignedIn(); }, "not_signed_in"},
        {[] { throw account::AccountError::unexpectedResponse(std::nullopt); }, "unexpected_response"},
        {[] { throw std::system_error(ECONNREFUSED, std::generic_category()); }, "generic_111"},
        {[] { throw platform::TimeoutError(); }, "timeout_0"},
        {[] { throw std::runtime_error("else"); }, "error_0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        try {
            c.raise();
        } catch (const std::exception& error) {
            EXPECT_EQ(AppModel::reasonLabel(error), c.word);
        }
    }
}

TEST_F(LoopTest, ThePreviewGateGivesTheFirstReasonThatApplies) {
    using Account = AccountState::Kind;
    struct Case {
        const char* name;
        OnboardingStage stage;
        bool enabled;
        bool visible;
        AppPage page;
        SettingsPane pane;
        bool camera;
        std::optional<PreviewPauseReason> reason;
        Account account = Account::signedIn;
    };
    using R = PreviewPauseReason;
    const std::vector<Case> cases = {
        {"switched off during onboarding on home", OnboardingStage::setup, false, true, AppPage::home,
         SettingsPane::account, true, std::nullopt},
        {"switched off after onboarding", OnboardingStage::done, false, true, AppPage::studio, SettingsPane::account,
         true, R::userOff},
        {"window hidden", OnboardingStage::done, true, false, AppPage::studio, SettingsPane::account, true,
         R::windowHidden},
        {"settings camera pane", OnboardingStage::done, true, true, AppPage::settings, SettingsPane::camera, true,
         std::nullopt},
        {"settings look pane", OnboardingStage::done, true, true, AppPage::settings, SettingsPane::look, true,
         R::offStudio},
        {"studio without a camera", OnboardingStage::done, true, true, AppPage::studio, SettingsPane::account, false,
         R::noCamera},
        // The sign-in screen and the splash paint no camera picture.
        {"signed out during onboarding", OnboardingStage::setup, true, true, AppPage::home, SettingsPane::account, true,
         R::offStudio, Account::signedOut},
        {"restoring during onboarding", OnboardingStage::setup, true, true, AppPage::home, SettingsPane::account, true,
         R::offStudio, Account::restoring},
        {"signed out on the studio", OnboardingStage::done, true, true, AppPage::studio, SettingsPane::account, true,
         R::offStudio, Account::signedOut},
        {"signed out with the window hidden", OnboardingStage::setup, true, false, AppPage::home,
         SettingsPane::account, true, R::windowHidden, Account::signedOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cameraSource.list = c.camera ? std::vector<CameraInfo>{testing::camera("usb-a", "Alpha")}
                                     : std::vector<CameraInfo>{};
        AppModel& m = build();
        world.onboarding->current = c.stage;
        m.account.set(AccountState{c.account, std::nullopt});
        m.setPreviewEnabled(c.enabled);
        m.setWindowVisible(c.visible);
        m.setPage(c.page);
        m.setSettingsPane(c.pane);
        EXPECT_EQ(m.previewGate(), c.reason);
    }
    // Camera access not yet asked for.
    AppModel& m = build([](AppModel::Environment& env) {
        env.activityParts.cameraAuthorization = [] { return core::CameraAccessResponder::Authorization::notDetermined; };
    });
    m.account.set(AccountState{AccountState::Kind::signedIn, std::nullopt});
    cameraSource.list = {testing::camera("usb-a", "Alpha")};
    m.refreshCameras();
    m.setWindowVisible(true);
    m.setPage(AppPage::studio);
    EXPECT_EQ(m.previewGate(), PreviewPauseReason::awaitingCameraAccess);
    m.setExtensionAccessCheckRunning(true);
    EXPECT_EQ(m.previewGate(), PreviewPauseReason::extensionAccessCheck);
    // A camera made of code needs nobody's consent, as the preview engine knows.
    m.setExtensionAccessCheckRunning(false);
    cameraSource.list = {testing::camera("synthetic:pattern", "Synthetic Camera")};
    m.refreshCameras();
    EXPECT_EQ(m.previewGate(), std::nullopt);
}


// The loop driving the model's own widget onto the headless panel.
class CallWidgetTest : public LoopTest {
  protected:
    AppModel& buildWithOwnWidget() {
        AppModel& m = build([this](AppModel::Environment& env) {
            env.activityParts.widgetControl = nullptr;
            env.widgetPanel = &panel;
        });
        base = clock.now();
        return m;
    }
    // Ticks with `d` until the log shows `line`, at most `limit` ticks; the time of that tick.
    std::optional<platform::Clock::WallTime> tickUntil(AppModel& m, const std::string& line,
                                                       const core::ActivityDocument& d, int limit) {
        for (int i = 0; i < limit; ++i) {
            const platform::Clock::WallTime at = clock.now();
            tickFor(m, 1, d);
            if (world.saw(line)) {
                return at;
            }
        }
        return std::nullopt;
    }
    // The camera let go: no document at all reads as no activity.
    void release() { std::filesystem::remove(activityPath()); }
    long long msSinceBase(platform::Clock::WallTime at) const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(at - base).count();
    }

    HeadlessWidgetPanel panel;
    platform::Clock::WallTime base{};
};

TEST_F(CallWidgetTest, ACallShowsTheWidgetFoldedPulsesItShowsTheTipAndHidesItAfterwards) {
    AppModel& m = buildWithOwnWidget();
    std::vector<std::string> changes;  // "<ms> pulse on|off", "<ms> tip zoom|off"
    Subscription pulse = m.pillPulseAt.subscribe([&](const std::optional<platform::Clock::WallTime>& at) {
        changes.push_back(fmt::format("{} pulse {}", msSinceBase(clock.now()), at ? "on" : "off"));
    });
    Subscription tip = m.firstCallTip.subscribe([&](const std::optional<FirstCallTip>& t) {
        changes.push_back(fmt::format("{} tip {}", msSinceBase(clock.now()),
                                      !t ? "off" : t->app == CallApp::zoom ? "zoom" : "other"));
    });
    changes.clear();

    const core::ActivityDocument call = document({{1, "us.zoom.Zoom"}});
    tickFor(m, 1, call);
    EXPECT_TRUE(m.widgetShowing());
    EXPECT_TRUE(m.widgetFolded());
    EXPECT_TRUE(m.widgetAutoShown());
    EXPECT_EQ(panel.calls, std::vector<std::string>{"present"});
    // The first folded showing ever pulses the pill once.
    EXPECT_EQ(changes, (std::vector<std::string>{"0 pulse on"}));

    const std::optional<platform::Clock::WallTime> started = tickUntil(m, "telemetry call_started", call, 30);
    ASSERT_TRUE(started);
    const long long s = msSinceBase(*started);
    // The call's start pulses again and offers the tip; the pulse ends 3.6 s on, the tip 30 s on.
    tickFor(m, 35, call);
    EXPECT_EQ(changes, (std::vector<std::string>{
                           "0 pulse on", "3600 pulse off",
                           fmt::format("{} pulse on", s), fmt::format("{} tip zoom", s),
                           fmt::format("{} pulse off", s + 3600), fmt::format("{} tip off", s + 30000)}));
    EXPECT_TRUE(defaults->getBool("widget.firstCallTipShown").value_or(false));
    EXPECT_TRUE(m.widgetShowing());

    release();
    tickFor(m, 1);
    EXPECT_FALSE(m.widgetShowing());
    EXPECT_FALSE(m.widgetAutoShown());
    EXPECT_EQ(panel.calls, (std::vector<std::string>{"present", "dismiss"}));
}

TEST_F(CallWidgetTest, AWidgetHiddenByHandStaysHiddenUntilTheCallEnds) {
    struct Case {
        const char* name;
        bool openedByHand;          // shown again by hand before it was hidden
        bool shownAfterCameraGap;   // a short camera gap within the call
    };
    const Case cases[] = {
        {"opened by hand, then hidden", true, false},
        {"the automatic pill hidden", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world.log.clear();
        release();
        AppModel& m = buildWithOwnWidget();
        const core::ActivityDocument call = document({{1, "us.zoom.Zoom"}});
        ASSERT_TRUE(tickUntil(m, "telemetry call_started", call, 30));
        if (c.openedByHand) {
            m.showWidget(/*folded=*/false, /*automatic=*/false, WidgetOpenSource::button);
        }
        m.hideWidget();
        EXPECT_EQ(m.widgetSuppressedForCall(), c.openedByHand);

        // The call application lets the camera go for two seconds and takes it again.
        release();
        tickFor(m, 2);
        ASSERT_TRUE(m.callStartedAt()) << "a short gap is still the same call";
        tickFor(m, 1, call);
        EXPECT_EQ(m.widgetShowing(), c.shownAfterCameraGap);

        // The call ends; the next use of the camera shows the widget again.
        m.hideWidget();
        release();
        for (int i = 0; i < 2000 && m.callStartedAt(); ++i) {
            tickFor(m, 1);
        }
        ASSERT_FALSE(m.callStartedAt());
        EXPECT_FALSE(m.widgetSuppressedForCall());
        tickFor(m, 1, call);
        EXPECT_TRUE(m.widgetShowing());
        EXPECT_TRUE(m.widgetAutoShown());
    }
}

}  // namespace
}  // namespace dorediz::model
