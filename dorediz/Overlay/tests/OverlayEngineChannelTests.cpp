// The engine's eyes on the frame channel: the first-frame poll, the watchdog's strikes, forced
// replacement and its spacing, the runtime give-up, and switching off through the shutdown
// flag. Mostly over a channel this test writes, with a plain process as the host; once with
// the real supervisor and fake renderer stopped by SIGSTOP.

#include <signal.h>

#include "dorediz/Overlay/tests/EngineTesting.h"

namespace dorediz::overlay {
namespace {

using namespace dorediz::overlay::testing;

class OverlayEngineChannelTest : public EngineTest {};

TEST_F(OverlayEngineChannelTest, AFirstFramePublishedAfterAdoptionIsFoundAtTheNextLook) {
    hostPath = sleepHost();
    make();
    engine->setEnabled(true);
    ASSERT_TRUE(adopted());
    advance(1200ms);
    publishFrame();
    advance(300ms);
    const auto first = named("overlay_host_first_frame");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].properties["ms_since_launch"], 1500);
    EXPECT_EQ(first[0].properties["attempt"], 1);
}

TEST_F(OverlayEngineChannelTest, FramesOfTheOldWriterAreNotTheNewHostsFirstFrame) {
    hostPath = sleepHost();
    publishFrame();  // the old renderer, still writing
    make();
    engine->setEnabled(true);
    ASSERT_TRUE(adopted());
    for (int second = 0; second < 45; ++second) {
        publishFrame();
        advance(1s);
    }
    EXPECT_EQ(count("overlay_host_first_frame"), 0u);
    EXPECT_EQ(count("overlay_channel_stale"), 0u) << "the channel itself is healthy";
}

TEST_F(OverlayEngineChannelTest, UnreadableChannelsAreSilentAndOnlyRealPhasesAreReported) {
    // Each row pairs a channel that reads as no heartbeat with a phase fragment.
    const struct {
        const char* name;
        std::function<void()> channel;
        std::string phase;
        std::string reported;
    } cases[] = {
        {"no channel file", [] {}, "painting\n", "painting"},
        {"a version-1 channel",
         [this] {
             publishFrame();
             core::testing::RawMapping(channel(), 4096).setU32(4, 1);
         },
         "load/page", "unknown"},
        {"a file shorter than its header",
         [this] { std::ofstream(channel()) << std::string(100, '\0'); }, std::string(1 << 20, 'a'),
         "unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        notes.clear();
        writer.reset();
        std::filesystem::remove(channel());
        c.channel();
        hostPath = sleepHost();
        make();
        engine->setEnabled(true);
        ASSERT_TRUE(adopted());
        const pid_t host = engine->hostPid();
        std::ofstream(folder / "overlay-runs" / (std::to_string(host) + ".phase")) << c.phase;
        advance(30s);  // young until 25 s; the check at 30 s strikes once
        EXPECT_EQ(count("overlay_channel_stale"), 0u);
        advance(5s);
        const auto stale = named("overlay_channel_stale");
        ASSERT_EQ(stale.size(), 1u);
        EXPECT_EQ(stale[0].properties["heartbeat_age_s"], -1);
        EXPECT_EQ(stale[0].properties["host_uptime_s"], 35.0);
        EXPECT_EQ(stale[0].properties["renderer_phase"], c.reported);
        const auto replaced = attemptsOf("forced_replacement");
        ASSERT_EQ(replaced.size(), 1u);
        EXPECT_EQ(replaced[0]["exit_reason"], "channel_silent");
        EXPECT_EQ(replaced[0]["attribution"], "replacement");
        EXPECT_EQ(replaced[0]["renderer_phase"], c.reported);
        ASSERT_EQ(logLines.size(), 1u);
        EXPECT_EQ(logLines[0], "OverlayEngine: host alive but channel_silent; launching a replacement");
        // The replacement is launched at once.
        EXPECT_EQ(count("overlay_host_launched"), 2u);
        ASSERT_TRUE(adopted());
        EXPECT_NE(engine->hostPid(), host);
        engine.reset();
        logLines.clear();
    }
}

TEST_F(OverlayEngineChannelTest, AHostWithoutFramesIsReplacedUntilTheFifthGivesUpAtRuntime) {
    hostPath = sleepHost();
    channelWriter();  // beats, never publishes
    make();
    engine->setEnabled(true);
    ASSERT_TRUE(adopted());
    for (int second = 0; second < 600 && !engine->giveUp(); ++second) {
        advanceBeating(1s);
        if (engine->hostPid() == 0 && !engine->giveUp()) {
            ASSERT_TRUE(adopted());
        }
    }
    ASSERT_TRUE(engine->giveUp());
    EXPECT_EQ(engine->giveUp(), (GiveUp{GiveUp::Kind::runtime, "no_frames", "replacement"}));
    EXPECT_EQ(attemptsOf("forced_replacement").size(), 5u);
    EXPECT_EQ(count("overlay_channel_no_frames"), 1u) << "one note per episode";
    EXPECT_EQ(count("overlay_host_launched"), 5u);
    const auto gaveUp = named("overlay_host_gave_up");
    ASSERT_EQ(gaveUp.size(), 1u);
    EXPECT_EQ(gaveUp[0].properties["kind"], "runtime");
    // The replaced hosts were asked to quit; a host that ignores it is reported after 90 s as
    // still running.
    const auto reported = named("overlay_host_replaced_exited");
    EXPECT_EQ(engine->traces().replacedRuns().size() + reported.size(), 5u);
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported[0].properties["still_running"], true);
    EXPECT_EQ(reported[0].properties["replaced_because"], "no_frames");
}

TEST_F(OverlayEngineChannelTest, AReplacedHostThatEndsIsReapedAndReportedAtTheNextCheck) {
    hostPath = sleepHost();
    make();
    engine->setEnabled(true);
    ASSERT_TRUE(adopted());
    const pid_t old = engine->hostPid();
    advance(35s);  // no channel: struck at 30 and 35 s
    ASSERT_EQ(attemptsOf("forced_replacement").size(), 1u);
    ASSERT_TRUE(adopted());
    // It quits as asked; let go by the engine, it must not linger as a zombie that a null
    // signal still finds.
    ASSERT_EQ(::kill(old, SIGKILL), 0);
    ASSERT_TRUE(pumpUntil([old] { return !processExists(old); }));
    advance(5s);
    const auto reported = named("overlay_host_replaced_exited");
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].properties["still_running"], false);
    EXPECT_EQ(reported[0].properties["replaced_because"], "channel_silent");
    EXPECT_EQ(reported[0].properties["waited_s"], 5.0);
}

TEST_F(OverlayEngineChannelTest, TwoUnhealthyEpisodesFortySecondsApartReplaceTheHostOnce) {
    ASSERT_NO_FATAL_FAILURE(runHealthyHost(30s));
    advance(15s);  // silent from 30 s: struck at 40 and 45 s
    ASSERT_EQ(attemptsOf("forced_replacement").size(), 1u);
    ASSERT_TRUE(adopted());
    advanceBeating(25s);  // the new host is healthy
    advance(30s);         // silent again from 70 s: struck at 80 s, and at 85 s spared
    EXPECT_EQ(attemptsOf("forced_replacement").size(), 1u) << "replacements are 60 s apart";
    EXPECT_EQ(count("overlay_channel_stale"), 2u) << "a live check reset the one-shot note";
    advance(10s);  // 65 s after the first replacement
    EXPECT_EQ(attemptsOf("forced_replacement").size(), 2u);
}

TEST_F(OverlayEngineChannelTest, ALongGapBetweenChecksOnlyResetsTheStaleStrikes) {
    ASSERT_NO_FATAL_FAILURE(runHealthyHost(30s));
    advance(10s);  // the check at 40 s strikes once
    EXPECT_EQ(count("overlay_channel_stale"), 0u);
    // The main thread stalls for ten minutes: the due timers can only post their work.
    std::thread([this] { clock.advance(10min); }).join();
    pump();
    EXPECT_EQ(attemptsOf("forced_replacement").size(), 0u);
    advance(5s);  // strikes once more from zero
    EXPECT_EQ(attemptsOf("forced_replacement").size(), 0u);
    advance(5s);
    EXPECT_EQ(attemptsOf("forced_replacement").size(), 1u);
}

TEST_F(OverlayEngineChannelTest, ThirtyOneSecondsOfFramesEndARunOfFastFailures) {
    // The first launch fails, the second starts a real host.
    HeldLauncher launcher;
    const std::string host = sleepHost();
    launcher.answer = [&host](std::size_t index) {
        return index == 0 ? HostLaunchOutcome{0, "refused"} : SpawnHostLauncher::spawn(host, ::getpid());
    };
    hostPath = host;
    publishFrame();
    make(&launcher);
    engine->setEnabled(true);
    pump();
    EXPECT_EQ(engine->diagnosticsSnapshot()["consecutive_fast_deaths"], 1);
    advance(5s);
    ASSERT_TRUE(adopted());
    advanceBeating(29s);
    EXPECT_EQ(engine->diagnosticsSnapshot()["consecutive_fast_deaths"], 1);
    advanceBeating(2s);
    EXPECT_EQ(engine->diagnosticsSnapshot()["consecutive_fast_deaths"], 0);
    EXPECT_EQ(engine->diagnosticsSnapshot()["relaunch_count"], 1) << "only a switch resets it";
}

TEST_F(OverlayEngineChannelTest, SwitchingOffAsksForShutdownFourTimesAndOnAgainStopsAsking) {
    hostPath = sleepHost();
    publishFrame();
    make();
    engine->setEnabled(true);
    ASSERT_TRUE(adopted());
    const pid_t host = engine->hostPid();
    engine->setEnabled(false);
    EXPECT_EQ(engine->hostPid(), 0);
    EXPECT_TRUE(processExists(host)) << "never signalled";
    // At 0, 2, 6 and 15 s, and not in between.
    for (const auto gap : {0s, 2s, 4s, 9s}) {
        SCOPED_TRACE(gap.count());
        if (gap > 0s) {
            advance(gap - 100ms);
            EXPECT_EQ(flags() & 1, 0u);
            advance(100ms);
        }
        EXPECT_EQ(flags() & 1, 1u);
        clearFlags();
    }
    advance(60s);
    EXPECT_EQ(flags() & 1, 0u);

    // Off, then on within 2 s: the requests stop and a host is launched at once, from zero.
    engine->setEnabled(true);
    ASSERT_TRUE(adopted());
    clearFlags();
    engine->setEnabled(false);
    clearFlags();
    advance(1s);
    const std::size_t launched = count("overlay_host_launched");
    engine->setEnabled(true);
    EXPECT_EQ(count("overlay_host_launched"), launched + 1);
    EXPECT_EQ(named("overlay_host_launched").back().properties["attempt"], 1);
    EXPECT_EQ(engine->diagnosticsSnapshot()["relaunch_count"], 0);
    ASSERT_TRUE(adopted());
    advanceBeating(20s);
    EXPECT_EQ(flags() & 1, 0u);
}

TEST_F(OverlayEngineChannelTest, ARendererStoppedAtSixtySecondsIsStruckTwiceAndReplacedOnce) {
    hostPath = supervisorHost("");
    make();
    engine->setEnabled(true);
    ASSERT_TRUE(adopted());
    // The real renderer beats in real time: virtual time runs only once it has started, or a
    // slow start (under the sanitizers) looks like a silent channel.
    const core::OverlayChannelControl control(channel());
    ASSERT_TRUE(pumpUntil([&] { return control.hasPublishedFrame().value_or(false); }));
    advanceWithRealWall(60s);
    ASSERT_EQ(count("overlay_channel_stale"), 0u);
    ASSERT_EQ(count("overlay_host_first_frame"), 1u);
    const auto renderer = control.writerPid();
    ASSERT_TRUE(renderer);
    ASSERT_EQ(::kill(static_cast<pid_t>(*renderer), SIGSTOP), 0);
    clock.setNow(std::chrono::system_clock::now());
    // The heartbeat ages with virtual time from here; within four checks it is struck twice.
    int checks = 0;
    while (checks < 4 && count("overlay_channel_stale") == 0) {
        advance(5s);
        ++checks;
    }
    const auto stale = named("overlay_channel_stale");
    ASSERT_EQ(stale.size(), 1u);
    EXPECT_GT(stale[0].properties["heartbeat_age_s"].get<double>(), 6 + 5) << "the second old look";
    EXPECT_EQ(stale[0].properties["renderer_phase"], "first_frame");
    const auto replaced = attemptsOf("forced_replacement");
    ASSERT_EQ(replaced.size(), 1u);
    EXPECT_EQ(replaced[0]["exit_reason"], "channel_silent");
    EXPECT_EQ(count("overlay_host_launched"), 2u);
    ::kill(static_cast<pid_t>(*renderer), SIGKILL);
}

TEST_F(OverlayEngineChannelTest, ARendererStoppedAfterItBeatEndsItsHostAndTheHostIsStartedAgain) {
    hostPath = supervisorHost("");
    make();
    engine->setEnabled(true);
    ASSERT_TRUE(adopted());
    const core::OverlayChannelControl control(channel());
    ASSERT_TRUE(pumpUntil([&] {
        return control.hasPublishedFrame().value_or(false) &&
               control.heartbeatAge(std::chrono::system_clock::now()).has_value();
    }));
    const pid_t host = engine->hostPid();
    const auto renderer = control.writerPid();
    ASSERT_TRUE(renderer);
    ASSERT_EQ(::kill(static_cast<pid_t>(*renderer), SIGSTOP), 0);
    // The supervisor watches in real time: 5 s after the last beat it ends the renderer, and
    // the host with it, as after a crash.
    ASSERT_TRUE(pumpUntil([&] { return count("overlay_host_exited") == 1; }, 10s));
    EXPECT_EQ(named("overlay_host_exited")[0].properties["exit_reason"], "hung_renderer_silent");
    EXPECT_EQ(count("overlay_channel_stale"), 0u) << "ended before the engine's own checks";
    advance(5s);
    ASSERT_TRUE(adopted());
    EXPECT_NE(engine->hostPid(), host);
    EXPECT_EQ(count("overlay_host_launched"), 2u);
}

}  // namespace
}  // namespace dorediz::overlay
