// The engine inside the application model: a give-up stops the cues, restarting them launches
// again from zero, and the app's stop switches the engine off.

#include "dorediz/Model/tests/ModelTesting.h"
#include "dorediz/Overlay/tests/EngineTesting.h"

namespace dorediz::overlay {
namespace {

using namespace std::chrono_literals;
using model::OverlayGiveUp;
using model::testing::ModelFixture;
using testing::HeldLauncher;

// Runs a real OverlayEngine inside an AppModel with a launcher that refuses each start, and
// follows it through give-up, restart and stop. The model owns and drives the engine, while the
// test keeps a reference to look inside and reads the launcher's request list as the number of
// starts. Time is the fixture's clock, so each advance is followed by drainEvents() before results
// are read.
class OverlayEngineInTheModel : public ModelFixture {};

TEST_F(OverlayEngineInTheModel, RestartingTheCuesAfterAGiveUpLaunchesAgainAndTheAppsStopSwitchesItOff) {
    HeldLauncher launcher;
    launcher.answer = [](std::size_t) { return HostLaunchOutcome{0, "refused"}; };
    OverlayEngine::Setup setup;
    setup.channel = root / "run" / "overlay.frame";
    setup.clock = &clock;
    setup.launcher = &launcher;
    setup.environment = [](const char*) -> std::optional<std::string> { return "/unused"; };
    std::vector<std::string> telemetry;
    model::AppModel::Environment env = environment();
    env.services.telemetry = std::make_unique<model::testing::RecordingTelemetry>(&telemetry);
    auto owned = std::make_unique<OverlayEngine>(std::move(setup));
    OverlayEngine& engine = *owned;
    // Moving the unique_ptr hands over ownership without moving the engine itself, so the
    // reference taken above still points at it.
    env.services.overlayEngine = std::move(owned);
    model::AppModel& m = make(std::move(env));

    m.reconcileOverlaySurfaces();
    model::testing::drainEvents();
    ASSERT_TRUE(engine.isEnabled());
    // The waits double between retries: one first start plus four retries make the 5 requests
    // below, and the fifth refusal is the give-up.
    for (const auto delay : {5s, 10s, 20s, 40s}) {
        clock.advance(delay);
        model::testing::drainEvents();
    }
    ASSERT_EQ(launcher.requests.size(), 5u);
    ASSERT_TRUE(m.cuesStopped());
    EXPECT_EQ(*m.cuesStopped(), (model::CuesStopped{OverlayGiveUp::Kind::startup, "launch_failed", "launch"}));
    // Every note reached telemetry as an event of its name.
    EXPECT_TRUE(std::any_of(telemetry.begin(), telemetry.end(), [](const std::string& line) {
        return line.rfind("telemetry overlay_host_gave_up ", 0) == 0;
    }));

    m.restartCues();
    model::testing::drainEvents();
    EXPECT_FALSE(m.cuesStopped());
    EXPECT_EQ(engine.giveUp(), std::nullopt);
    EXPECT_EQ(launcher.requests.size(), 6u);
    EXPECT_TRUE(engine.isEnabled());
    // The sixth start was refused too, so the fresh count stands at 1; a count carried over from
    // before the give-up would be higher.
    EXPECT_EQ(engine.diagnosticsSnapshot()["relaunch_count"], 1) << "counted from zero again";

    m.stop();
    EXPECT_FALSE(engine.isEnabled());
    // Longer than the longest wait above, so a retry still pending after the stop would show up as
    // a seventh request.
    clock.advance(60s);
    model::testing::drainEvents();
    EXPECT_EQ(launcher.requests.size(), 6u);
}

}  // namespace
}  // namespace dorediz::overlay
