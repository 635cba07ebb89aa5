// Launching, adopting, relaunching and giving up, with real hosts: the supervisor over the
// fake renderer, plain processes, and launches that fail or never answer.

#include <signal.h>
#include <sys/stat.h>

#include "dorediz/Overlay/tests/EngineTesting.h"
#include "dorediz/OverlayPage/tests/HeadlessJob.h"

namespace dorediz::overlay {
namespace {

using namespace dorediz::overlay::testing;

// Adds nothing to the fixture but a suite name of its own. Each test gets a fresh folder, clock
// and note list, and the fixture's destructor ends whatever hosts the test started.
class OverlayEngineLaunchTest : public EngineTest {};

// Runs the real supervisor and fake renderer, so two times are in play: processes start and paint
// in real time, while the engine's polls wait for the virtual clock.
TEST_F(OverlayEngineLaunchTest, SwitchingOnTwiceLaunchesOneHostWhoseFirstFrameIsNoted) {
    hostPath = supervisorHost("");
    make();
    engine->setEnabled(false);
    EXPECT_TRUE(notes.empty()) << "off while off does nothing";

    engine->setEnabled(true);
    // The second call must change nothing, which the launch count of 1 shows both here and after
    // the first frame.
    engine->setEnabled(true);
    ASSERT_TRUE(adopted());
    EXPECT_EQ(count("overlay_host_launched"), 1u);
    // Adoption only means that a pid is known. The host is a shell script that still has to exec
    // the supervisor, so the process list is polled until it shows up under that name.
    ASSERT_TRUE(pumpUntil([this] { return supervisors() == 1; }));
    // The renderer paints: the poll finds its frame within the 40 s of looking.
    for (int look = 0; look < 80 && count("overlay_host_first_frame") == 0; ++look) {
        // 80 looks of 500 ms make up the 40 s. The wall clock is kept at the real time, or the
        // renderer's heartbeats, stamped by another process, would read as old. The extra sleep
        // gives that process real time to paint between looks.
        advanceWithRealWall(500ms);
        std::this_thread::sleep_for(50ms);
    }
    const auto first = named("overlay_host_first_frame");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].properties["attempt"], 1);
    // Virtual time moves in steps of 500 ms here, so a frame found after the first step is already
    // 500 ms from the launch.
    EXPECT_GE(first[0].properties["ms_since_launch"].get<int>(), 500);
    EXPECT_EQ(supervisors(), 1u);
    EXPECT_EQ(count("overlay_host_launched"), 1u);
    // The host was started with the app's process id and nothing else.
    const auto pids = processesOnChannel(channel().string());
    ASSERT_FALSE(pids.empty());
    // The script hands its arguments on with "$@" and execs, which keeps the pid, so the
    // supervisor's own command line is what is read at hostPid.
    EXPECT_TRUE(hasArgument(engine->hostPid(), "--parent-pid=" + std::to_string(::getpid())));
    const auto entry = ReadProcessEntry(engine->hostPid());
    ASSERT_TRUE(entry);
    EXPECT_NE(entry->processGroup, ::getpgrp()) << "the host runs in a session of its own";
}

// Each round sees one host start and die, then checks the wait before the next from both sides.
// The renderer's exit code 6 has to travel through the run record into every exit note and finally
// into the give-up.
TEST_F(OverlayEngineLaunchTest, FiveFastDeathsBackOffFiveTenTwentyFortySecondsThenGiveUpAtStartup) {
    hostPath = supervisorHost("--overlay-fake-mode=fail --overlay-fake-exit=6");
    make();
    engine->setEnabled(true);
    const platform::Clock::Duration delays[] = {5s, 10s, 20s, 40s};
    for (int death = 1; death <= 5; ++death) {
        SCOPED_TRACE(death);
        // The host may be gone before the pump ever sees its pid, so an exit already noted counts
        // as well as an adoption.
        ASSERT_TRUE(pumpUntil([&] {
            return engine->hostPid() != 0 || count("overlay_host_exited") == std::size_t(death);
        }));
        // These 3 s are the virtual time that can pass between a launch and its exit note, hence
        // the bound of 3.0 on the uptime below.
        advance(3s);
        ASSERT_TRUE(pumpUntil([&] { return count("overlay_host_exited") == std::size_t(death); }));
        // The fifth death has no wait after it: delays holds four entries, and death - 1 would be
        // index 4.
        if (death == 5) {
            break;
        }
        const auto delay = delays[death - 1];
        // Stopping 100 ms short pins the delay from both sides. After the second death nothing may
        // start at 9.9 s, and the third host must be there at 10 s.
        advance(delay - 100ms);
        EXPECT_EQ(count("overlay_host_launched"), std::size_t(death));
        advance(100ms);
        ASSERT_EQ(count("overlay_host_launched"), std::size_t(death + 1));
        EXPECT_EQ(named("overlay_host_launched").back().properties["delay_s"],
                  std::chrono::duration<double>(delay).count());
    }
    const auto exits = named("overlay_host_exited");
    ASSERT_EQ(exits.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(exits[i].properties["attempt"], i + 1);
        // The reason is made from the exit code in the run record, which is why the collection
        // must read "record"; without one there would be no code to name.
        EXPECT_EQ(exits[i].properties["exit_reason"], "exit_6") << exits[i].properties.dump();
        EXPECT_EQ(exits[i].properties["attribution"], "exit_code");
        EXPECT_EQ(exits[i].properties["collection"], "record");
        EXPECT_LE(exits[i].properties["supervisor_uptime_s"].get<double>(), 3.0);
        EXPECT_TRUE(exits[i].properties.contains("os_build"));
    }
    const auto gaveUp = named("overlay_host_gave_up");
    ASSERT_EQ(gaveUp.size(), 1u);
    EXPECT_EQ(gaveUp[0].properties["kind"], "startup");
    EXPECT_EQ(gaveUp[0].properties["attempts"], 5);
    EXPECT_EQ(gaveUp[0].properties["attempt_history"].size(), 5u);
    EXPECT_TRUE(gaveUp[0].properties.contains("security_scan"));
    // The give-up carries the reason and attribution of the deaths that led to it, not a general
    // text.
    EXPECT_EQ(engine->giveUp(), (GiveUp{GiveUp::Kind::startup, "exit_6", "exit_code"}));
    ASSERT_FALSE(gaveUps.empty());
    EXPECT_EQ(gaveUps.back(), engine->giveUp());
    // Given up: no more launches however long it waits.
    advance(10min);
    EXPECT_EQ(count("overlay_host_launched"), 5u);
}

// A run of 40 s is long enough not to count as a fast failure, so the back-off starts again at its
// first step instead of moving on.
TEST_F(OverlayEngineLaunchTest, AHostThatDiesAfterFortySecondsIsRelaunchedAfterFiveWithTheCountAtZero) {
    // An ASSERT inside a helper only leaves the helper; the wrapper makes its failure end the test
    // too.
    ASSERT_NO_FATAL_FAILURE(runHealthyHost(40s));
    ASSERT_EQ(::kill(engine->hostPid(), SIGKILL), 0);
    ASSERT_TRUE(pumpUntil([this] { return count("overlay_host_exited") == 1; }));
    const auto exit = named("overlay_host_exited")[0].properties;
    EXPECT_EQ(exit["attempt"], 1);
    // Exactly 40.0, since virtual time moved only while the host was kept beating; waiting for the
    // adoption and for the death takes none.
    EXPECT_EQ(exit["supervisor_uptime_s"], 40.0);
    EXPECT_EQ(engine->diagnosticsSnapshot()["consecutive_fast_deaths"], 0);
    // The wall clock stepping back does not stretch the wait: uptime decides.
    clock.setNow(clock.now() - 1h);
    advance(4900ms);
    EXPECT_EQ(count("overlay_host_launched"), 1u);
    advance(100ms);
    ASSERT_EQ(count("overlay_host_launched"), 2u);
    EXPECT_EQ(named("overlay_host_launched")[1].properties["delay_s"], 5.0);
    // The attempt number goes on to 2 although the count of fast deaths is zero: the two are kept
    // apart.
    EXPECT_EQ(named("overlay_host_launched")[1].properties["attempt"], 2);
}

// A path given by the variable is launched as it stands. Even a missing file ends as a failed
// launch with the system's error text and a retry, not as the give-up for a missing host.
TEST_F(OverlayEngineLaunchTest, HostPathsThatCannotRunFailThroughTheLaunchCompletion) {
    const auto directory = folder / "a-folder";
    std::filesystem::create_directories(directory);
    const auto plain = folder / "not-executable";
    std::ofstream(plain) << "#!/bin/sh\nexit 0\n";
    // Readable and writable but without the execute bit, so the file is found and it is the exec
    // that is refused.
    std::filesystem::permissions(plain, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const struct {
        const char* name;
        std::string path;
        std::string error;
    } cases[] = {
        {"missing", (folder / "nothing-here").string(), "No such file or directory"},
        {"a folder", directory.string(), "Permission denied"},
        {"without execute permission", plain.string(), "Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        notes.clear();
        hostPath = c.path;
        make();
        engine->setEnabled(true);
        // The real launcher answers through the event loop, so the failure has to be pumped for
        // and cannot be read straight after switching on.
        ASSERT_TRUE(pumpUntil([this] { return count("overlay_host_launch_failed") == 1; }));
        const auto failed = named("overlay_host_launch_failed")[0].properties;
        EXPECT_EQ(failed["error"], c.error);
        EXPECT_EQ(failed["exit_reason"], "launch_failed");
        EXPECT_EQ(failed["attribution"], "launch");
        EXPECT_EQ(failed["collection"], "none");
        EXPECT_EQ(failed["attempt"], 1);
        EXPECT_EQ(engine->hostPid(), 0);
        // Tried again after the first back-off.
        advance(5s);
        EXPECT_TRUE(pumpUntil([this] { return count("overlay_host_launch_failed") == 2; }));
        // The engine goes with its row, so a retry still pending cannot add a note to the next
        // row's count.
        engine.reset();
    }
}

// The script ends without writing a run record, so its code 3 is not known to the engine: the exit
// is reported with reason "none" instead of "exit_3".
TEST_F(OverlayEngineLaunchTest, AHostThatExitsAtOnceIsADeathWithNoTrace) {
    hostPath = script("host", "exit 3");
    make();
    engine->setEnabled(true);
    ASSERT_TRUE(pumpUntil([this] { return count("overlay_host_exited") == 1; }));
    const auto exit = named("overlay_host_exited")[0].properties;
    EXPECT_EQ(exit["collection"], "none");
    EXPECT_EQ(exit["exit_reason"], "none");
    EXPECT_EQ(exit["attribution"], "unknown");
    EXPECT_EQ(exit["runs_dir_writable"], true);
    EXPECT_EQ(exit["channel_dir_writable"], true);
    EXPECT_EQ(exit["published_frame"], false);
    // With no channel file there is no heartbeat to measure, and -1 stands for that.
    EXPECT_EQ(exit["heartbeat_age_s"], -1);
    EXPECT_EQ(count("overlay_host_launch_failed"), 0u);
    // A death without a trace still counts towards giving up.
    EXPECT_EQ(engine->diagnosticsSnapshot()["consecutive_fast_deaths"], 1);
}

// The launcher here keeps the callback without calling it, so the engine's own timeout has to end
// the attempt. The path is a placeholder that nothing runs.
TEST_F(OverlayEngineLaunchTest, ACompletionAfterTheLaunchTimeoutIsIgnored) {
    HeldLauncher launcher;
    hostPath = "/unused";
    make(&launcher);
    engine->setEnabled(true);
    ASSERT_EQ(launcher.requests.size(), 1u);
    // 19.9 s and then 0.1 s: the timeout falls at 20 s and not before.
    advance(19900ms);
    EXPECT_EQ(count("overlay_host_launch_failed"), 0u);
    advance(100ms);
    ASSERT_EQ(count("overlay_host_launch_failed"), 1u);
    EXPECT_EQ(named("overlay_host_launch_failed")[0].properties["exit_reason"],
              "launch_callback_never_fired");
    // No outcome arrived, so there is no error text to pass on.
    EXPECT_FALSE(named("overlay_host_launch_failed")[0].properties.contains("error"));

    // The late answer names a live process; it is not adopted.
    const std::string live = sleepHost();
    // A process that really lives is used, so that the refusal to adopt it can only come from the
    // answer being late. The fixture ends it afterwards as a child of the test.
    const HostLaunchOutcome late = SpawnHostLauncher::spawn(live, ::getpid());
    ASSERT_GT(late.pid, 0);
    launcher.requests[0].done(late);
    pump();
    EXPECT_EQ(engine->hostPid(), 0);
    // The relaunch after 5 s is a new request, and its answer is taken.
    advance(5s);
    ASSERT_EQ(launcher.requests.size(), 2u);
    const HostLaunchOutcome second = SpawnHostLauncher::spawn(live, ::getpid());
    // Answers the new request with a different pid, which shows that the timeout closed only the
    // first request and not the launcher as a whole.
    launcher.requests[1].done(second);
    ASSERT_TRUE(adopted());
    EXPECT_EQ(engine->hostPid(), second.pid);
}

// The launcher's answer and the run record disagree. The record wins as the account of what
// happened, and the launch error is kept beside it.
TEST_F(OverlayEngineLaunchTest, ALaunchFailureThatFindsAFreshRunRecordIsReportedAsAnExit) {
    HeldLauncher launcher;
    launcher.answer = [this](std::size_t) {
        // The host ran long enough to leave its record, yet the launch reported an error.
        std::ofstream(folder / "overlay-runs" / "4242.json") << R"({"spawn":"ok","exit_code":2})";
        // The record is on disk before this answer is given, so the engine finds it when it
        // handles the failure.
        return HostLaunchOutcome{0, "spawned but lost"};
    };
    hostPath = "/unused";
    make(&launcher);
    engine->setEnabled(true);
    ASSERT_TRUE(pumpUntil([this] { return count("overlay_host_exited") == 1; }));
    EXPECT_EQ(count("overlay_host_launch_failed"), 0u);
    const auto exit = named("overlay_host_exited")[0].properties;
    // Both stories are in the one note: launch_error names how the launch failed, while
    // exit_reason comes from the record, where code 2 becomes "exit_2".
    EXPECT_EQ(exit["launch_error"], "launch_failed");
    EXPECT_EQ(exit["error"], "spawned but lost");
    EXPECT_EQ(exit["exit_reason"], "exit_2");
    EXPECT_EQ(exit["attribution"], "exit_code");
    EXPECT_EQ(exit["collection"], "record");
    ASSERT_EQ(attemptsOf("overlay_host_exited").size(), 1u);
    // The launch was answered at once, with no virtual time passing, so the run has no length.
    EXPECT_EQ(attemptsOf("overlay_host_exited")[0]["uptime_s"], 0.0);
    // A record is removed once collected; left there, it could be taken for the trace of the next
    // attempt.
    EXPECT_FALSE(std::filesystem::exists(folder / "overlay-runs" / "4242.json"));
    // One attempt counts once, though it was both a failed launch and an exit.
    EXPECT_EQ(engine->diagnosticsSnapshot()["consecutive_fast_deaths"], 1);
}

// hostPath is left unset and the app folder is empty, so neither place has a host. The give-up is
// there as soon as setEnabled returns, with no launch and no back-off before it.
TEST_F(OverlayEngineLaunchTest, AMissingHostGivesUpOnceWithoutNoteOrCollectionAndOneBesideTheAppIsFound) {
    make();
    engine->setEnabled(true);
    EXPECT_EQ(engine->giveUp(), (GiveUp{GiveUp::Kind::missing, "host_missing", "missing"}));
    ASSERT_EQ(gaveUps.size(), 1u);
    EXPECT_EQ(gaveUps[0], engine->giveUp());
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_EQ(logLines[0], "OverlayEngine: dorediz-overlay not found beside the app — overlay unavailable.");
    EXPECT_EQ(count("overlay_host_missing"), 1u);
    // Well past the 135 s after which a startup give-up settles, so the zeros below mean that no
    // collection was started.
    advance(200s);
    EXPECT_EQ(count("overlay_host_gave_up"), 0u);
    EXPECT_EQ(count("overlay_host_launched"), 0u);
    EXPECT_EQ(settled, 0);

    // Looked for again at the next switch; the note stays once per run.
    engine->setEnabled(false);
    engine->setEnabled(true);
    // The log line comes with each switch that finds no host, but the note does not.
    EXPECT_EQ(logLines.size(), 2u);
    EXPECT_EQ(count("overlay_host_missing"), 1u);

    // A host beside the app's executable is found without the variable.
    engine->setEnabled(false);
    // The copy keeps the execute permission. hostPath stays unset, since sleepHost only returns
    // the script's path, so the host can be found only by its place beside the app.
    std::filesystem::copy_file(sleepHost(), folder / "app" / "dorediz-overlay");
    engine->setEnabled(true);
    EXPECT_EQ(engine->giveUp(), std::nullopt);
    // Lifting a give-up is told through the same callback, with an empty value.
    EXPECT_EQ(gaveUps.back(), std::nullopt);
    ASSERT_TRUE(adopted());
    EXPECT_EQ(count("overlay_host_launched"), 1u);
}

// Each row gives up after 75 s of back-off and then counts 135 s in three parts, 50 + 84 + 1, with
// the switch thrown after the first. Switching off lets the collection run on; switching on again
// drops it.
TEST_F(OverlayEngineLaunchTest, TheGiveUpSettlesAbout135SecondsLaterUnlessSwitchedOnAgain) {
    enum class Meanwhile { nothing, off, offAndOn };
    const struct {
        const char* name;
        Meanwhile meanwhile;
        int settled;
    } cases[] = {
        {"kept on", Meanwhile::nothing, 1},
        {"switched off meanwhile", Meanwhile::off, 1},
        {"switched on again meanwhile", Meanwhile::offAndOn, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settled = 0;
        notes.clear();
        HeldLauncher launcher;
        switchOnRefused(launcher);
        waitOutTheBackOff();
        ASSERT_EQ(count("overlay_host_gave_up"), 1u);
        EXPECT_EQ(engine->giveUp(), (GiveUp{GiveUp::Kind::startup, "launch_failed", "launch"}));
        advance(50s);
        if (c.meanwhile != Meanwhile::nothing) {
            // Off alone must not stop the collection: the second row still expects one settling.
            engine->setEnabled(false);
        }
        if (c.meanwhile == Meanwhile::offAndOn) {
            refuseEveryLaunch(launcher);
            // Starts a new series of failures. Its give-up comes 75 s later at the earliest and
            // would settle 135 s after that, far beyond the 85 s still to run, so 0 is expected.
            engine->setEnabled(true);
            pump();
        }
        advance(84s);
        EXPECT_EQ(settled, 0) << "not before 135 s";
        advance(1s);
        EXPECT_EQ(settled, c.settled);
        // The engine holds a plain pointer to this row's launcher, so it must end before the
        // launcher leaves scope.
        engine.reset();
    }
}

// The launch requests tell the story: 5 up to the first give-up, a sixth on the change, and 10 at
// the second give-up. Refusals are immediate, so every request is also one failure.
TEST_F(OverlayEngineLaunchTest, AWorkspaceChangeLiftsAStartupGiveUpAndCountsAfresh) {
    HeldLauncher launcher;
    switchOnRefused(launcher);
    // Nothing given up, nothing to lift: no launch of its own.
    engine->workspaceChanged();
    EXPECT_EQ(launcher.requests.size(), 1u);
    waitOutTheBackOff();
    // The first launch and the four after waits of 5, 10, 20 and 40 s.
    ASSERT_EQ(launcher.requests.size(), 5u);
    ASSERT_EQ(engine->giveUp(), (GiveUp{GiveUp::Kind::startup, "launch_failed", "launch"}));

    // The card that kept ending the host was changed: one launch at once, then the same
    // back-off from five seconds as after switching on, and a give-up only after five more.
    advance(30s);
    engine->workspaceChanged();
    pump();
    EXPECT_EQ(engine->giveUp(), std::nullopt);
    EXPECT_EQ(gaveUps.back(), std::nullopt);
    EXPECT_EQ(launcher.requests.size(), 6u);
    // One millisecond short of the first wait: had the old count been kept, the engine would be
    // giving up here instead of waiting 5 s.
    advance(5s - 1ms);
    EXPECT_EQ(launcher.requests.size(), 6u);
    advance(1ms);
    EXPECT_EQ(launcher.requests.size(), 7u);
    // Requests 8, 9 and 10. The tenth is the fifth failure since the change, which brings the
    // second give-up.
    for (const auto delay : {10s, 20s, 40s}) {
        advance(delay);
    }
    EXPECT_EQ(launcher.requests.size(), 10u);
    EXPECT_EQ(count("overlay_host_gave_up"), 2u);
    // The collection after the first give-up was stopped: only the second one settles.
    advance(135s);
    // By now 30 + 75 + 135 = 240 s have passed since the first give-up, so its collection would
    // have settled too if it had gone on, making this 2.
    EXPECT_EQ(settled, 1);
    EXPECT_EQ(launcher.requests.size(), 10u);

    // Switched off, or with no host to find, a change lifts nothing.
    engine->setEnabled(false);
    engine->workspaceChanged();
    EXPECT_EQ(launcher.requests.size(), 10u);
    // Without the variable the next switch finds no host. That give-up is lifted by looking again
    // at a switch, not by a change of workspace.
    hostPath.reset();
    engine->setEnabled(true);
    ASSERT_EQ(engine->giveUp(), (GiveUp{GiveUp::Kind::missing, "host_missing", "missing"}));
    engine->workspaceChanged();
    EXPECT_EQ(engine->giveUp(), (GiveUp{GiveUp::Kind::missing, "host_missing", "missing"}));
    EXPECT_EQ(launcher.requests.size(), 10u);
}

// The headless job is a real process holding the page of this folder. The engine must neither
// write the page nor launch, and must not touch the shutdown flag in a channel it does not own.
TEST_F(OverlayEngineLaunchTest, WhileTheHeadlessJobHoldsThePageTheEngineNamesItAndLeavesItsChannel) {
    HeadlessJob job(folder.path(), folder / "job");
    ASSERT_TRUE(job.start());
    ASSERT_TRUE(job.awaitRunning()) << job.standardError();
    // The job's renderer paints into the channel.
    publishFrame();
    // The channel exists by now, as the frame above created it. The flags start from zero, so a
    // bit found later would be the engine's doing.
    clearFlags();

    hostPath = sleepHost();
    make();
    engine->setEnabled(true);
    // The message names the holder by pid and command, and it serves as the give-up's reason, so
    // it is compared in full.
    const std::string problem = "another dorediz overlay is already running (pid " +
                                std::to_string(job.pid()) + "): scripts/run-cues";
    EXPECT_EQ(engine->giveUp(),
              (GiveUp{GiveUp::Kind::startup, problem, OverlayEngine::takenAttribution}));
    EXPECT_FALSE(engine->ownsPage());
    EXPECT_EQ(count("overlay_host_launched"), 0u);
    EXPECT_FALSE(std::filesystem::exists(folder / "overlay-runtime.js")) << "the page was written";
    advance(200s);
    EXPECT_EQ(count("overlay_host_launched"), 0u);
    EXPECT_EQ(settled, 0) << "nothing to collect or diagnose";
    // Switched off, it asks the job's renderer nothing.
    engine->setEnabled(false);
    EXPECT_EQ(engine->giveUp(), std::nullopt);
    // A host switched off is asked to quit at 0, 2, 6 and 15 s; 20 s covers all four requests,
    // none of which may reach the job.
    advance(20s);
    EXPECT_EQ(flags() & 1, 0u);
    EXPECT_TRUE(job.running());

    // Switched on again while the job runs: the same give-up, told again.
    const std::size_t told = gaveUps.size();
    engine->setEnabled(true);
    EXPECT_EQ(engine->giveUp()->reason, problem);
    // Switching off cleared the give-up, so the same one counts as news and is reported once more.
    EXPECT_EQ(gaveUps.size(), told + 1);

    // Once the job is gone the page is the app's.
    job.stop();
    engine->setEnabled(false);
    // A new switch claims the page at once, without waiting for the next look.
    engine->setEnabled(true);
    EXPECT_TRUE(engine->ownsPage());
    EXPECT_EQ(engine->giveUp(), std::nullopt);
    ASSERT_TRUE(adopted());
    EXPECT_EQ(count("overlay_host_launched"), 1u);
}

// Covers both ends of the waiting: switching off stops the looks, and staying on turns the first
// free look into a claim and a launch. The lock is held in this process, so the moment of release
// is exact.
TEST_F(OverlayEngineLaunchTest, OnceTheOtherOverlayLetsGoTheEngineTakesThePageAtItsNextLook) {
    // Another holder: this process's own open of the lock file conflicts as another's would.
    std::string heldProblem;
    std::optional<OverlayPageLock> other =
        OverlayPageLock::acquire(folder.path(), "scripts/run-cues", heldProblem);
    ASSERT_TRUE(other) << heldProblem;
    hostPath = sleepHost();
    make();

    // Switched off while it waits, it stops looking: the freed page stays untouched.
    engine->setEnabled(true);
    ASSERT_TRUE(engine->giveUp());
    engine->setEnabled(false);
    other.reset();
    // Several looks' worth of time: had the engine still been looking, it would hold the page by
    // now.
    advance(5s);
    EXPECT_FALSE(engine->ownsPage());
    EXPECT_EQ(claims, 0);

    // This can succeed only because the engine left the freed page alone.
    other = OverlayPageLock::acquire(folder.path(), "scripts/run-cues", heldProblem);
    ASSERT_TRUE(other) << heldProblem;
    engine->setEnabled(true);
    // The holder is this process, so the pid in the message is the test's own.
    const std::string problem = "another dorediz overlay is already running (pid " +
                                std::to_string(::getpid()) + "): scripts/run-cues";
    ASSERT_EQ(engine->giveUp(),
              (GiveUp{GiveUp::Kind::startup, problem, OverlayEngine::takenAttribution}));
    const std::size_t told = gaveUps.size();
    const std::size_t logged = logLines.size();
    // Steps of a second let each look run by itself; all ten find the lock held and must add
    // neither a report nor a log line.
    for (int second = 0; second < 10; ++second) {
        advance(1s);
    }
    // Looked at every second, said once.
    EXPECT_EQ(count("overlay_host_launched"), 0u);
    EXPECT_EQ(gaveUps.size(), told);
    EXPECT_EQ(logLines.size(), logged);

    other.reset();
    // One interval is enough, wherever in its cycle the last look fell.
    advance(OverlayEngine::claimRetryInterval);
    EXPECT_TRUE(engine->ownsPage());
    // The claim is announced once, and the count must stay at 1 in the ten seconds that follow.
    EXPECT_EQ(claims, 1);
    EXPECT_EQ(engine->giveUp(), std::nullopt);
    ASSERT_FALSE(gaveUps.empty());
    EXPECT_EQ(gaveUps.back(), std::nullopt) << "the banner stays";
    ASSERT_TRUE(adopted());
    EXPECT_EQ(count("overlay_host_launched"), 1u);
    ASSERT_FALSE(logLines.empty());
    EXPECT_EQ(logLines.back(), "OverlayEngine: the other overlay ended; the cues go back on the camera.");
    // Held now: no more looking, no second launch.
    advance(10s);
    EXPECT_EQ(claims, 1);
    EXPECT_EQ(count("overlay_host_launched"), 1u);
}

// The same handover with a real job in place of a lock held by the test, so the lock has to be
// freed by the end of another process.
TEST_F(OverlayEngineLaunchTest, WhenTheHeadlessJobEndsTheEngineStartsItsHostWithinFiveSeconds) {
    HeadlessJob job(folder.path(), folder / "job");
    ASSERT_TRUE(job.start());
    ASSERT_TRUE(job.awaitRunning()) << job.standardError();
    hostPath = sleepHost();
    make();
    engine->setEnabled(true);
    ASSERT_TRUE(engine->giveUp());
    // The attribution is what marks this give-up as a page held elsewhere; its kind is the same as
    // that of a host failing at startup.
    EXPECT_EQ(engine->giveUp()->attribution, OverlayEngine::takenAttribution);
    advance(3s);
    EXPECT_EQ(count("overlay_host_launched"), 0u);

    job.stop();
    // Stops at the first look that gets the page, and at the latest after five virtual seconds,
    // the limit being tested.
    for (int second = 0; second < 5 && !engine->ownsPage(); ++second) {
        advance(1s);
    }
    EXPECT_TRUE(engine->ownsPage());
    EXPECT_EQ(engine->giveUp(), std::nullopt);
    ASSERT_TRUE(adopted());
    EXPECT_EQ(count("overlay_host_launched"), 1u);
}

}  // namespace
}  // namespace dorediz::overlay
