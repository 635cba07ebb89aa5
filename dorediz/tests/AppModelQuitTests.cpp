// The quit report with its flush limit in virtual time, and the call clock.
#include <algorithm>

#include "dorediz/Drive/GoogleDriveImport.h"
#include "dorediz/Model/tests/ControlTesting.h"
#include "platform/runtime/Sleep.h"

namespace dorediz::model::testing {
namespace {

struct QueuedTelemetry final : Telemetry {
    std::vector<std::string>* log;
    platform::Clock* clock;
    int queued = 1;  // events still to send
    // How long sending the queue takes (the client's flush before exit ends at its limit).
    platform::Clock::Duration sending = std::chrono::milliseconds(300);
    platform::Clock::WallTime launched;
    QueuedTelemetry(std::vector<std::string>* l, platform::Clock* c) : log(l), clock(c), launched(c->now()) {}
    bool started() const override { return true; }
    void send(const std::string& name, const Properties& properties) override {
        log->push_back("telemetry " + name + " " + properties.dump());
    }
    bool isOrphanHelperCrash(const Properties&) const override { return false; }
    void captureHostCrash(const Properties&) override {}
    platform::Task<void> flushBeforeExit(platform::Clock::Duration limit) override {
        if (queued > 0) {
            log->push_back(fmt::format("flush before exit for {} ms",
                                       std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()));
            co_await platform::sleepFor(std::min(sending, limit), {}, *clock);
        }
    }
    std::optional<platform::Clock::WallTime> launchedAt() const override { return launched; }
};

struct ShownWindow final : Windows {
    std::vector<WindowInfo> windows() const override { return {{"main"}}; }
    bool isRegularApp() const override { return true; }
    void becomeRegularApp() override {}
    void activateApp() override {}
    void bringForward(const WindowInfo&) override {}
    void clearUndo() override {}
};

// Keeps the addresses the app asked to open; no browser starts.
struct KeptAddresses final : account::UrlOpener {
    std::vector<QUrl> opened;
    bool open(const QUrl& url) override {
        opened.push_back(url);
        return true;
    }
};

class QuitReporting : public ControlFixture {
  protected:
    AppModel& makeQuitting() {
        AppModel::Environment env = environment();
        auto session = std::make_unique<DeckSession>(&events);
        agentSession = session.get();
        env.services.agent = std::move(session);
        auto tour = std::make_unique<StagedOnboarding>();
        onboarding = tour.get();
        env.services.onboarding = std::move(tour);
        auto analytics = std::make_unique<QueuedTelemetry>(&events, &clock);
        telemetryPart = analytics.get();
        env.services.telemetry = std::move(analytics);
        env.windows = &windows;
        env.accountEnvironment.opener = &browser;
        return make(std::move(env));
    }
    GoogleDriveImport& driveImport() {
        return dynamic_cast<GoogleDriveImport&>(*model->services().driveImport);
    }
    QueuedTelemetry* telemetryPart = nullptr;
    KeptAddresses browser;
    ShownWindow windows;
};

TEST_F(QuitReporting, AQuitDuringWorkReportsTheFlowsAndAbandonsTheImport) {
    AppModel& m = makeQuitting();
    agentSession->busy = true;
    telemetryPart->queued = 0;
    clock.advance(std::chrono::milliseconds(73500));
    // The picker is open in the browser when the app quits.
    driveImport().start(GoogleDriveImport::Purpose::deck, std::nullopt);
    ASSERT_EQ(browser.opened.size(), 1u);
    clock.advance(std::chrono::seconds(2));
    platform::Task<void> quit = m.quitting(QuitReport::Reason::user);
    EXPECT_TRUE(quit.isReady());
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], "telemetry slides_import_started {}");
    EXPECT_EQ(events[1],
              R"(telemetry slides_import_finished {"charts_read":0,"linked_charts":0,"originals":0,)"
              R"("outcome":"abandoned","reason":"quit","seconds":2,"sheets":"none","slides":0})");
    EXPECT_EQ(driveImport().phase(), GoogleDriveImport::Phase::idle());
    EXPECT_FALSE(driveImport().pending());
    EXPECT_EQ(events[2],
              R"(telemetry app_quit {"in_call":false,"place":"none","reason":"user","running":"agent_turn,slides_import",)"
              R"("uptime_seconds":75,"window":"closed"})");
}

TEST_F(QuitReporting, ThePlaceFollowsTheWindowTheSignInAndTheTour) {
    AppModel& m = makeQuitting();
    account::DoredizUser user;
    struct Case {
        const char* name;
        bool window;
        bool signedIn;
        OnboardingStage stage;
        std::string place;
        std::optional<QuitReport::OnboardingStep> step;
    };
    const Case cases[] = {
        {"window closed", false, true, OnboardingStage::done, "none", std::nullopt},
        {"sign-in screen", true, false, OnboardingStage::setup, "onboarding", std::nullopt},
        {"in the tour", true, true, OnboardingStage::nextCall, "onboarding",
         QuitReport::OnboardingStep{"next_call", 13}},
        {"tour done", true, true, OnboardingStage::done, "studio", std::nullopt},
    };
    m.setPage(AppPage::studio);
    onboarding->entered = clock.now();
    clock.advance(std::chrono::milliseconds(12600));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m.setWindowVisible(c.window);
        m.account.set(c.signedIn ? AccountState{AccountState::Kind::signedIn, user} : AccountState{AccountState::Kind::signedOut, {}});
        onboarding->current = c.stage;
        const QuitReport report = m.quitReport(QuitReport::Reason::system, {});
        EXPECT_EQ(report.place, c.place);
        EXPECT_EQ(report.windowOpen, c.window);
        EXPECT_EQ(report.onboardingStep, c.step);
        EXPECT_EQ(report.properties().find("onboarding_step") != nullptr, c.step.has_value());
    }
}

TEST_F(QuitReporting, TheQuitWaitsForTheClientsFlushBeforeExitForTwoSecondsAtMost) {
    AppModel& m = makeQuitting();
    telemetryPart->sending = std::chrono::hours(1);  // the queue never gets through
    platform::Task<void> quit = m.quitting(QuitReport::Reason::update);
    EXPECT_FALSE(quit.isReady());
    clock.advance(std::chrono::milliseconds(1990));
    EXPECT_FALSE(quit.isReady());
    clock.advance(std::chrono::milliseconds(10));
    EXPECT_TRUE(quit.isReady());
    // The client's own flush, once, with the quit's limit.
    EXPECT_EQ(std::count(events.begin(), events.end(), "flush before exit for 2000 ms"), 1);
}

TEST_F(QuitReporting, TheQuitEndsAsSoonAsTheFlushHasSentTheQueue) {
    AppModel& m = makeQuitting();
    platform::Task<void> quit = m.quitting(QuitReport::Reason::user);
    clock.advance(std::chrono::milliseconds(299));
    EXPECT_FALSE(quit.isReady());
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(quit.isReady());
}

TEST_F(QuitReporting, TheCallClockCountsWholeMinutesAndSeconds) {
    AppModel& m = makeQuitting();
    const platform::Clock::WallTime start = clock.now();
    EXPECT_EQ(m.callElapsed(start), "0:00") << "no call";
    m.callStartedAt.set(start);
    struct Case {
        std::chrono::milliseconds after;
        const char* text;
    };
    const Case cases[] = {{std::chrono::milliseconds(3999), "0:03"},
                          {std::chrono::minutes(75) + std::chrono::seconds(3), "75:03"},
                          {std::chrono::milliseconds(-5000), "0:00"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(m.callElapsed(start + c.after), c.text);
    }
}

}  // namespace
}  // namespace dorediz::model::testing
