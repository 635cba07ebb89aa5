// Presence reports across launches, days and wakes, in virtual time; the wake notice over a
// private D-Bus session standing in for the system bus.
#include <QDBusConnection>
#include <QDBusMessage>

#include "dorediz/Listening/tests/LogindStandin.h"
#include "dorediz/Model/AppPresence.h"
#include "dorediz/Model/LogindWake.h"
#include "dorediz/Model/PermissionRead.h"
#include "dorediz/Model/tests/ControlTesting.h"
#include "platform/system/tests/Eventually.h"

namespace dorediz::model::testing {
namespace {

struct VersionedTelemetry final : Telemetry {
    std::vector<std::string>* log;
    std::string version = "1.0";
    platform::Clock::WallTime launched;
    platform::Clock::WallTime first;
    VersionedTelemetry(std::vector<std::string>* l, platform::Clock::WallTime at) : log(l), launched(at), first(at) {}
    bool started() const override { return true; }
    void send(const std::string& name, const Properties& properties) override {
        log->push_back(name + " " + properties.dump());
    }
    bool isOrphanHelperCrash(const Properties&) const override { return false; }
    void captureHostCrash(const Properties&) override {}
    std::optional<platform::Clock::WallTime> launchedAt() const override { return launched; }
    std::optional<platform::Clock::WallTime> firstLaunchAt() const override { return first; }
    std::string appVersion() const override { return version; }
};

struct FixedMicrophone final : MicrophoneAccess {
    std::optional<std::string> answer;
    std::optional<std::string> word() const override { return answer; }
};

class Presence : public ModelFixture {
  protected:
    AppModel& launch(std::string version = "1.0") {
        presence.reset();
        model.reset();
        AppModel::Environment env = environment();
        auto analytics = std::make_unique<VersionedTelemetry>(&events, clock.now());
        analytics->version = std::move(version);
        analytics->first = firstLaunch;
        env.services.telemetry = std::move(analytics);
        env.microphoneAccess = &microphone;
        AppModel& m = make(std::move(env));
        presence = std::make_unique<AppPresence>(m, &microphone, core::DayCalendar::fixedOffset(std::chrono::seconds(0)));
        return m;
    }
    void setCameraAnswer(AppModel& m, const char* status) {
        core::ActivityState state;
        state.cameraAccess = core::CameraAccessReport{"r", status, std::nullopt};
        m.activity.set(state);
    }
    std::vector<std::string> named(const std::string& name) const {
        std::vector<std::string> found;
        for (const std::string& e : events) {
            if (e.rfind(name + " ", 0) == 0) {
                found.push_back(e.substr(name.size() + 1));
            }
        }
        return found;
    }
    void TearDown() override {
        presence.reset();
        ModelFixture::TearDown();
    }

    std::vector<std::string> events;
    FixedMicrophone microphone;
    platform::Clock::WallTime firstLaunch = clock.now();
    std::unique_ptr<AppPresence> presence;
};

TEST_F(Presence, TheFirstLaunchWritesTheSnapshotAndReportsDayZeroOnceTheCameraIsKnown) {
    AppModel& m = launch();
    setCameraAnswer(m, "authorized");
    presence->start();
    drainEvents();
    EXPECT_FALSE(presence->launchRead()) << "the camera extension is still being checked";
    m.extensionManager().health.set(ExtensionHealth::active);
    drainEvents();
    ASSERT_TRUE(presence->launchRead());
    EXPECT_TRUE(named("permission_changed").empty());
    EXPECT_EQ(named("app_active"),
              (std::vector<std::string>{R"({"camera_installed":"active","days_since_first_launch":0,)"
                                        R"("onboarding_done":false,"perm_call_audio":"unknown","perm_camera":"granted",)"
                                        R"("perm_microphone":"not_determined","uptime_hours":0.0,"window":"closed"})"}));
    EXPECT_EQ(defaults->getJson("telemetry.permissionSnapshot"),
              nlohmann::json({{"camera", "granted"}, {"microphone", "not_determined"}, {"call_audio", "unknown"},
                              {"camera_installed", "active"}, {"version", "1.0"}}));
    EXPECT_EQ(defaults->getString("telemetry.lastActiveDay"), "2026-01-01");
}

TEST_F(Presence, ChangesSinceTheLastLaunchAreReportedAndUnknownWordsKeepTheStoredOnes) {
    defaults->set("telemetry.permissionSnapshot",
                  nlohmann::json({{"camera", "denied"}, {"microphone", "granted"}, {"call_audio", "granted"},
                                  {"camera_installed", "active"}, {"version", "0.9"}}));
    struct Case {
        const char* version;
        bool afterUpdate;
    };
    for (const Case& c : {Case{"1.0", true}, Case{"0.9", false}}) {
        SCOPED_TRACE(c.version);
        events.clear();
        defaults->set("telemetry.permissionSnapshot",
                      nlohmann::json({{"camera", "denied"}, {"microphone", "granted"}, {"call_audio", "granted"},
                                      {"camera_installed", "active"}, {"version", "0.9"}}));
        AppModel& m = launch(c.version);
        setCameraAnswer(m, "authorized");
        microphone.answer = "granted";
        m.extensionManager().health.set(ExtensionHealth::active);
        presence->readAtLaunch();
        EXPECT_EQ(named("permission_changed"),
                  (std::vector<std::string>{fmt::format(
                       R"({{"after_update":{},"from":"denied","from_version":"0.9","kind":"camera","to":"granted"}})",
                       c.afterUpdate)}));
        const nlohmann::json stored = *defaults->getJson("telemetry.permissionSnapshot");
        EXPECT_EQ(stored["call_audio"], "granted") << "an unknown word keeps what an earlier launch learned";
        EXPECT_EQ(stored["version"], c.version);
    }
}

TEST_F(Presence, AMalformedSnapshotCountsAsNone) {
    defaults->set("telemetry.permissionSnapshot", nlohmann::json({{"camera", "denied"}}));
    AppModel& m = launch();
    presence->readAtLaunch();
    EXPECT_TRUE(named("permission_changed").empty());
    EXPECT_EQ((*defaults->getJson("telemetry.permissionSnapshot"))["version"], "1.0");
    (void)m;
}

TEST_F(Presence, WithoutACameraStateTheLaunchReadComesAfterSixtySeconds) {
    launch();
    presence->start();
    clock.advance(std::chrono::seconds(59));
    drainEvents();
    EXPECT_FALSE(presence->launchRead());
    clock.advance(std::chrono::seconds(1));
    EXPECT_TRUE(presence->launchRead());
    ASSERT_EQ(named("app_active").size(), 1u);
    EXPECT_NE(named("app_active")[0].find(R"("camera_installed":"unknown")"), std::string::npos);
}

TEST_F(Presence, OneReportPerDayAcrossMidnightAndNeverAgainForADayWhenTheClockGoesBack) {
    AppModel& m = launch();
    presence->start();
    presence->readAtLaunch();
    ASSERT_EQ(named("app_active").size(), 1u);
    // Ticks every 900 s through the day send nothing more; past midnight the next tick does.
    clock.advance(std::chrono::hours(23) + std::chrono::minutes(50));
    EXPECT_EQ(named("app_active").size(), 1u);
    clock.advance(std::chrono::minutes(25));
    ASSERT_EQ(named("app_active").size(), 2u);
    EXPECT_NE(named("app_active")[1].find(R"("days_since_first_launch":1)"), std::string::npos);
    EXPECT_EQ(defaults->getString("telemetry.lastActiveDay"), "2026-01-02");
    clock.advance(std::chrono::hours(2));
    EXPECT_EQ(named("app_active").size(), 2u);

    // Set back across midnight: the first day is not reported twice, nor the second.
    clock.setNow(platform::Clock::WallTime{platform::ManualClock::defaultStart} + std::chrono::hours(23));
    clock.advance(std::chrono::hours(2));
    EXPECT_EQ(named("app_active").size(), 2u);
    EXPECT_EQ(defaults->getString("telemetry.lastActiveDay"), "2026-01-02");
    (void)m;
}

TEST_F(Presence, AWakeNoticeFromLogindChecksTheDay) {
    // Another connection owns logind's name; one that does not is ignored.
    listening::testing::LogindStandin logind;
    ASSERT_TRUE(logind.owned());
    QDBusConnection bus = logind.bus();
    auto sleep = [&logind](bool fromStranger, bool starting) {
        logind.send("PrepareForSleep", starting, fromStranger);
    };

    launch();
    LogindWake wake(bus);
    ASSERT_TRUE(wake.listening());
    presence->start(&wake);
    presence->readAtLaunch();
    clock.setNow(clock.now() + std::chrono::hours(30));  // slept past midnight; no tick yet

    sleep(/*fromStranger=*/true, false);
    sleep(false, true);
    platform::testing::eventually([&] {
        drainEvents();
        return false;
    }, std::chrono::milliseconds(200));
    EXPECT_EQ(named("app_active").size(), 1u) << "neither a stranger's wake nor going to sleep counts";

    sleep(false, false);
    EXPECT_TRUE(platform::testing::eventually([&] {
        drainEvents();
        return named("app_active").size() == 2u;
    }));
    sleep(false, false);  // a second wake the same day
    platform::testing::eventually([&] {
        drainEvents();
        return false;
    }, std::chrono::milliseconds(200));
    EXPECT_EQ(named("app_active").size(), 2u);
}

TEST(PermissionWords, CameraAnswersAndExtensionStatesBecomeReportWords) {
    struct Case {
        std::optional<std::string> status;
        const char* word;
    };
    const Case cases[] = {{"authorized", "granted"}, {"denied", "denied"}, {"not-determined", "not_determined"},
                          {"asking", "not_determined"}, {"bogus", "unknown"}, {std::nullopt, "unknown"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        std::optional<core::CameraAccessReport> report;
        if (c.status) {
            report = core::CameraAccessReport{"r", *c.status, std::nullopt};
        }
        EXPECT_EQ(PermissionRead::cameraWord(report), c.word);
    }
    EXPECT_EQ(PermissionRead::cameraInstalledWord(ExtensionHealth::needsReboot), "inactive");
    EXPECT_EQ(PermissionRead::cameraInstalledWord(ExtensionHealth::installing), "unknown");
    FixedMicrophone mic;
    mic.answer = "denied";
    EXPECT_EQ(PermissionRead::values(ExtensionHealth::active, std::nullopt, &mic).at("microphone"), "denied");
}

}  // namespace
}  // namespace dorediz::model::testing
