// The supervisor in this process on virtual time, with real renderer processes (the fake
// renderer under the renderer's name).

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "DoredizCore/Channels/OverlayChannelControl.h"
#include "DoredizCore/Channels/OverlayFrameChannel.h"
#include "DoredizCore/tests/helpers/ChannelTestSupport.h"
#include "DoredizCore/tests/helpers/PeerProcess.h"
#include "overlay-host/Records/CrashRecord.h"
#include "overlay-host/Records/OverlayHostPaths.h"
#include "overlay-host/Records/OverlayNotes.h"
#include "overlay-host/Records/SmallFile.h"
#include "overlay-host/Supervisor/OverlaySupervisor.h"
#include "overlay-host/Supervisor/SupervisorArguments.h"
#include "overlay-host/tests/SupervisorTestSupport.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::overlay {
namespace {

using namespace std::chrono_literals;
using namespace dorediz::overlay::testing;
using core::testing::ChannelTestFolder;
using core::testing::PeerProcess;

// Run() blocks for the whole life of a renderer, so it gets a thread of its own while the test
// moves the clock and looks on. Two times are in play: the supervisor's watch follows the manual
// clock, but the renderer starts, beats and dies in real time. Helpers therefore wait for the
// process first and move the clock afterwards.
class OverlaySupervisorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        renderer =
            installProgram(folder / "bin", FAKE_OVERLAY_RENDERER, "dorediz-overlay-renderer");
        // Stands in for the supervisor's own executable: records how it was started.
        collector = (folder / "bin" / "collector").string();
        // The script writes its arguments to a file, which lets a test check the collector's
        // command line without any collecting being done.
        std::ofstream(collector) << "#!/bin/sh\necho \"$@\" > '"
                                 << (folder / "collector.args").string() << "'\n";
        // A file written by a stream isn't executable, and the supervisor has to start this one.
        std::filesystem::permissions(collector, std::filesystem::perms::owner_all);
        channel = (folder / "overlay.frame").string();
    }
    void TearDown() override {
        // Still joinable when a test stopped early. The shutdown and the kill give Run() its end,
        // so that the join returns; destroying a joinable thread would terminate the test program.
        if (runner.joinable()) {
            core::OverlayChannelControl(channel).requestShutdown();
            killChannelProcesses(channel);
            runner.join();
        }
        // Also reached after a normal join, for processes a test left on the channel.
        killChannelProcesses(channel);
    }

    // The run's id is not among these arguments: the supervisor adds it for the renderer itself.
    OverlaySupervisorSetup setupFor(const std::string& mode) {
        OverlaySupervisorSetup setup;
        setup.channel = channel;
        setup.rendererPath = renderer;
        setup.selfPath = collector;
        setup.forwarded = {"--overlay-channel=" + channel,
                           "--parent-pid=" + std::to_string(::getpid()),
                           "--overlay-fake-mode=" + mode};
        return setup;
    }

    // For tests that move the watch's time on far faster than the renderer beats in real
    // time: its beats standing still then is no stall.
    OverlaySupervisorSetup quietlyBeating(const std::string& mode) {
        OverlaySupervisorSetup setup = setupFor(mode);
        // Applies to a renderer that has beaten and then stops; an hour is longer than any of
        // these tests moves the clock.
        setup.timings.stalled = std::chrono::hours(1);
        return setup;
    }

    // Starts Run() on its own thread and waits until the renderer runs and the watch is set.
    void start(OverlaySupervisorSetup setup) {
        supervisor = std::make_unique<OverlaySupervisor>(std::move(setup), clock);
        runner = std::thread([this] {
            // The status is stored before the flag is raised, so whoever sees the flag may read
            // the status.
            status = supervisor->Run();
            finished = true;
        });
        // Some modes end so fast that no child is left to be seen, so a finished run ends the wait
        // as well.
        ASSERT_TRUE(eventually([&] { return supervisor->child() > 0 || finished; }));
        // Without this the clock could move before the watch has set its timer, and the first
        // interval would be lost.
        supervisor->Settle();
    }

    // Moves virtual time on in watch intervals until the run ends or `limit` has passed.
    void advanceUntilEnded(std::chrono::seconds limit) {
        // A limit of 48 s makes 24 steps of 2 s. The loop leaves early once the run has ended, so
        // a larger limit costs nothing.
        for (auto passed = 0s; passed < limit && !finished; passed += 2s) {
            clock.advance(2s);
            // Lets the work of this step finish before the clock moves again; otherwise several
            // intervals could run into one.
            supervisor->Settle();
            // The renderer may need a moment of real time to die and be reaped.
            eventually([&] { return finished || supervisor->child() > 0; }, 200ms);
        }
        // After the last step the process may still be dying, so the flag gets a little more real
        // time.
        eventually([&] { return finished.load(); }, 300ms);
    }

    // Real time for the renderer process to get going before virtual time moves.
    void waitForPhase(const std::string& phase) {
        // The supervisor runs inside the test process, which is why the run is named by the test's
        // own process id.
        ASSERT_TRUE(eventually([&] {
            return ReadSmallFile(RunFragmentPath(channel, std::to_string(::getpid()), "phase")) ==
                   phase;
        }));
    }

    void join() {
        // Waiting for the flag first turns a run that never ends into a failed check instead of a
        // join that hangs.
        ASSERT_TRUE(eventually([&] { return finished.load(); }));
        runner.join();
    }

    std::uint64_t currentBeat() const {
        // Maps the file anew for each reading and takes the field straight from its bytes.
        return core::testing::RawMapping(channel, 4096).u64(core::OverlayFrameChannel::Offset::heartbeat);
    }
    // Until the renderer writes a heartbeat other than the last one this saw.
    bool awaitBeat() {
        // Any change counts as a beat; zero means none has been written yet. The value seen is
        // kept between calls, so with the initial 0 the first call accepts a beat that is already
        // there. A test that needs one from now on must set it to the current beat first.
        return eventually([&] {
            const std::uint64_t now = currentBeat();
            const bool fresh = now != 0 && now != seenBeat;
            seenBeat = now;
            return fresh;
        }, 2s);
    }

    ChannelTestFolder folder;
    platform::ManualClock clock;
    std::string renderer;
    std::string collector;
    std::string channel;
    std::unique_ptr<OverlaySupervisor> supervisor;
    std::thread runner;
    // Written by the runner thread and polled by the test, hence atomic.
    std::atomic<bool> finished{false};
    // Neither of the results the tests expect, 0 and 1, so a run that never returned can't pass
    // for one.
    int status = -1;
    std::uint64_t seenBeat = 0;
};

TEST_F(OverlaySupervisorTest, AShutdownEndsCleanlyWithARecordAndNoCollector) {
    const auto logs = std::filesystem::path(LogsDirectory(channel));
    std::filesystem::create_directories(logs);
    for (int i = 0; i < 6; ++i) {
        // Six logs go in and four remain at the end: a run trims the folder instead of letting it
        // grow.
        std::ofstream(logs / ("renderer-" + std::to_string(i) + ".log")) << i;
    }

    start(setupFor("paint"));
    // Read while the renderer lives, to compare with the id in the record after it has ended.
    const pid_t child = supervisor->child();
    const std::string run = std::to_string(::getpid());
    EXPECT_TRUE(hasArgument(child, "--overlay-run=" + run));
    EXPECT_TRUE(hasArgument(child, "--overlay-fake-mode=paint"));
    ASSERT_TRUE(eventually(
        [&] { return ReadSmallFile(RunFragmentPath(channel, run, "phase")) == "first_frame"; }));
    EXPECT_EQ(::getpgid(child), child);  // the renderer leads its own process group
    // The supervisor isn't told directly. The request goes through the channel to the renderer,
    // whose clean exit then ends Run().
    core::OverlayChannelControl(channel).requestShutdown();
    join();

    EXPECT_EQ(status, 0);
    const auto record = supervisor->record();
    EXPECT_EQ(record["run"], ::getpid());
    EXPECT_EQ(record["spawn"], "ok");
    EXPECT_EQ(record["child_pid"], child);
    EXPECT_EQ(record["exit_code"], 0);
    EXPECT_EQ(record["renderer_phase"], "shutdown");
    EXPECT_EQ(record["renderer_reason"], "shutdown");
    // Both fields belong to ends that were forced or came by a signal, so an orderly end must
    // leave them out entirely.
    EXPECT_FALSE(record.contains("deadline"));
    EXPECT_FALSE(record.contains("signal"));
    EXPECT_FALSE(supervisor->collectorStarted());
    // The file on disk must say the same as the record in memory, since other processes can read
    // only the file.
    EXPECT_EQ(readJson(RunRecordPath(channel, run)), record);
    std::size_t left = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(logs)) {
        ++left;
    }
    EXPECT_EQ(left, 4u);
}

TEST_F(OverlaySupervisorTest, AnEndWithoutAReasonStartsTheCollector) {
    start(setupFor("noreason"));
    join();
    const auto record = supervisor->record();
    // An exit code of 0 is not enough for a clean end: without a reason left by the renderer it is
    // treated like a crash, and the collector starts.
    EXPECT_EQ(record["exit_code"], 0);
    EXPECT_FALSE(record.contains("renderer_reason"));
    EXPECT_TRUE(supervisor->collectorStarted());
    const auto args = folder / "collector.args";
    // The shell creates the file before echo has written to it, so the wait is for content and not
    // for existence.
    ASSERT_TRUE(eventually([&] { return ReadSmallFile(args.string()) != ""; }));
    EXPECT_EQ(ReadSmallFile(args.string()),
              "--collect-only --after-ms=32000 --overlay-channel=" + channel);
}

TEST_F(OverlaySupervisorTest, ARendererThatStopsBeatingIsKilledAfterFiftySeconds) {
    start(setupFor("silent"));
    waitForPhase("channel_open");
    const pid_t child = supervisor->child();
    // 24 steps, ending just below the 50 s limit. Signal 0 then tests that the process exists
    // without touching it.
    advanceUntilEnded(48s);
    EXPECT_FALSE(finished) << "killed too early";
    EXPECT_EQ(::kill(child, 0), 0);
    advanceUntilEnded(10s);
    join();
    const auto record = supervisor->record();
    EXPECT_EQ(record["signal"], 9);
    EXPECT_EQ(record["signal_name"], "SIGKILL");
    EXPECT_EQ(record["deadline"], "renderer_silent");
    // The watch looks every 2 s and 50 s is still waited for, so the kill falls on the 26th look:
    // 26 * 2 s = 52000 ms.
    EXPECT_EQ(record["silent_ms"], 52000);
    // The renderer did open the frame file, so the file's owner is known although no beat ever
    // came.
    EXPECT_EQ(record["channel_owner"], "self");
    EXPECT_EQ(record["renderer_phase"], "channel_open");
    EXPECT_TRUE(supervisor->collectorStarted());
}

// The renderer's beats come in real time; the watch runs on the test's clock. Each step
// waits for a fresh beat, so the watch sees a renderer that beats all along.
TEST_F(OverlaySupervisorTest, ARendererThatBeatsOnWhileItsPageIdlesIsKept) {
    auto setup = setupFor("paint");
    // The page paints a single frame and then idles, which leaves the heartbeat as the only sign
    // of life.
    setup.forwarded.push_back("--overlay-fake-frames=1");
    start(setup);
    waitForPhase("first_frame");
    const pid_t child = supervisor->child();
    // Ten steps are 20 s of the watch's time, well over the few seconds a renderer that has beaten
    // may stay silent.
    for (int step = 0; step < 10; ++step) {
        // Has to come before the clock moves: a step without a fresh beat would look like silence
        // to the watch.
        ASSERT_TRUE(awaitBeat());
        clock.advance(2s);
        supervisor->Settle();
    }
    EXPECT_FALSE(finished);
    EXPECT_EQ(supervisor->child(), child);
    EXPECT_EQ(::kill(child, 0), 0);
}

TEST_F(OverlaySupervisorTest, ARendererStoppedAfterItBeatIsKilledFiveSecondsLaterWithALogLine) {
    // Sends the log to standard error, where the capture below can pick it up; it lasts for this
    // test.
    platform::testing::ScopedEnv toStandardError("DOREDIZ_LOG_STDERR", "1");
    start(setupFor("paint"));
    waitForPhase("first_frame");
    const pid_t child = supervisor->child();
    clock.advance(2s);
    supervisor->Settle();
    // A beat after that tick, then the renderer stops: the next tick sees its last beat.
    seenBeat = currentBeat();
    // One more beat after the tick, so the next tick has something new to see and counts the
    // silence from there.
    ASSERT_TRUE(awaitBeat());
    // A stopped process still exists but no longer beats. The signal takes effect a moment later,
    // so the test waits for state 'T' before moving the clock; a late beat would shift the count.
    ASSERT_EQ(::kill(child, SIGSTOP), 0);
    ASSERT_TRUE(eventually([&] {
        const auto entry = ReadProcessEntry(child);
        return entry && entry->state == 'T';
    }));
    // Time zero of the silence: this tick sees the last beat.
    clock.advance(2s);
    supervisor->Settle();
    ::testing::internal::CaptureStderr();
    // 2 and 4 s after the last beat was seen, it is still waited for.
    for (int step = 0; step < 2; ++step) {
        clock.advance(2s);
        supervisor->Settle();
    }
    EXPECT_FALSE(finished) << "killed too early";
    // The limit of 5 s lies between two looks, at 4 s and 6 s, so the kill comes at the second and
    // the record says 6000.
    advanceUntilEnded(2s);
    join();
    // Taken after the join, when the run has written what it had to log.
    const std::string logged = ::testing::internal::GetCapturedStderr();
    const auto record = supervisor->record();
    EXPECT_EQ(record["signal_name"], "SIGKILL");
    EXPECT_EQ(record["deadline"], "renderer_silent");
    EXPECT_EQ(record["silent_ms"], 6000);
    EXPECT_EQ(record["channel_owner"], "self");
    EXPECT_TRUE(supervisor->collectorStarted()) << "ended as a crash is";
    EXPECT_NE(logged.find("renderer " + std::to_string(child) +
                          " stopped beating 6000 ms ago; killing it so that it is replaced"),
              std::string::npos)
        << logged;
}

TEST_F(OverlaySupervisorTest, ARendererThatNeverWritesAPhaseIsKilledAtFifteenSeconds) {
    start(setupFor("nophase"));
    // Seven steps end below the 15 s limit. The next look, at 16 s, is past it, so the 4 s that
    // follow are enough.
    advanceUntilEnded(14s);
    EXPECT_FALSE(finished);
    advanceUntilEnded(4s);
    join();
    const auto record = supervisor->record();
    EXPECT_EQ(record["signal"], 9);
    EXPECT_EQ(record["deadline"], "before_main");
    // Absent rather than empty, which tells a renderer that never got to its main from one that
    // stopped later.
    EXPECT_FALSE(record.contains("renderer_phase"));
    EXPECT_GE(record["uptime_ms"].get<std::int64_t>(), 15000);
}

TEST_F(OverlaySupervisorTest, APhaseWithoutAFrameFileOutlivesTheDeadlineButNotTheSilence) {
    start(setupFor("phaseonly"));
    waitForPhase("main");
    // Twenty seconds are past the 15 s in which a phase has to appear; having written one, the
    // renderer is spared that limit.
    advanceUntilEnded(20s);
    EXPECT_FALSE(finished);
    // Brings the total to at most 60 s, beyond the 50 s allowed without a beat.
    advanceUntilEnded(40s);
    join();
    const auto record = supervisor->record();
    EXPECT_EQ(record["deadline"], "renderer_silent");
    // No frame file was ever created, so there is no owner to name, unlike "self" for the silent
    // renderer above.
    EXPECT_EQ(record["channel_owner"], "never");
    EXPECT_EQ(record["renderer_phase"], "main");
}

TEST_F(OverlaySupervisorTest, CrashRecordsAreDigestedAtThreeSecondsAndEveryTenMinutes) {
    notes_detail::ResetNoteBudgetForTesting();
    // Writes a crash record as a renderer would leave it for the given run. The stream closes
    // within its statement, before the times are set; a later write would make the file new again.
    auto writeRecord = [&](const std::string& run) {
        const std::string path = RunFragmentPath(channel, run, "crash");
        EnsureDirectoryFor(path);
        std::ofstream(path) << crashRecordMagic << "\nsignal SIGABRT\npid " << run << "\nframes\n";
        // A minute old: settled, and newer than any mark.
        timespec times[2];
        ::clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec -= 60;
        times[1] = times[0];
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    };
    // The process ids in the order the notes were written, which shows both what was digested and
    // that nothing was digested twice.
    auto crashNotes = [&] {
        std::vector<std::int64_t> pids;
        for (const auto& note : readNoteLines(channel)) {
            pids.push_back(note.value("pid", std::int64_t{0}));
        }
        return pids;
    };
    writeRecord("901");
    // The test moves through 600 s of virtual time in a moment, which with the usual limits would
    // look like a stalled renderer.
    start(quietlyBeating("paint"));
    waitForPhase("first_frame");
    clock.advance(2s);
    supervisor->Settle();
    // The record was there before the start, yet at 2 s it is still unread: the first digest isn't
    // part of starting up.
    EXPECT_TRUE(crashNotes().empty());
    clock.advance(2s);  // 4 s: the first digest ran at 3 s
    supervisor->Settle();
    EXPECT_EQ(crashNotes(), (std::vector<std::int64_t>{901}));

    writeRecord("902");
    // From 4 s in 297 steps to 598 s, the last look before ten minutes are up. The second record
    // has to wait until then.
    for (auto passed = 4s; passed < 598s; passed += 2s) {
        clock.advance(2s);
        supervisor->Settle();
    }
    EXPECT_EQ(crashNotes().size(), 1u);
    clock.advance(2s);  // 600 s
    supervisor->Settle();
    // The first record is not noted again, though its file was in place at the second digest as
    // well.
    EXPECT_EQ(crashNotes(), (std::vector<std::int64_t>{901, 902}));
}

TEST_F(OverlaySupervisorTest, ARendererThatCannotStartIsRecordedAsSuch) {
    const auto notExecutable = folder / "bin" / "plain";
    std::ofstream(notExecutable) << "data";
    struct Case {
        std::string path;
        std::string spawn;
        // Set only when the system was asked to start a file and refused. An empty path gives the
        // same ENOENT text but no error number.
        std::optional<int> errorNumber;
    };
    // The plain file exists but has no execute permission, so its case gives EACCES and differs
    // from a missing one.
    const std::vector<Case> cases = {
        {"", "failed:ENOENT", std::nullopt},
        {(folder / "bin" / "missing").string(), "failed:ENOENT", ENOENT},
        {notExecutable.string(), "failed:EACCES", EACCES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto setup = setupFor("paint");
        setup.rendererPath = c.path;
        OverlaySupervisor failing(setup, clock);
        // Can run on the test's own thread, since without a child there is nothing to wait for and
        // it returns at once.
        EXPECT_EQ(failing.Run(), 1);
        const auto record = failing.record();
        EXPECT_EQ(record["spawn"], c.spawn);
        EXPECT_EQ(record["uptime_ms"], 0);
        EXPECT_FALSE(record.contains("child_pid"));
        if (c.errorNumber) {
            EXPECT_EQ(record["spawn_errno"], *c.errorNumber);
        } else {
            EXPECT_FALSE(record.contains("spawn_errno"));
        }
        // A failed start leaves a record file too. The cases share one run id, so each is compared
        // before the next one writes.
        EXPECT_EQ(readJson(RunRecordPath(channel, std::to_string(::getpid()))), record);
        EXPECT_FALSE(failing.collectorStarted());
    }
}

TEST_F(OverlaySupervisorTest, OlderRenderersOfTheChannelAreRemovedAfterTheTakeover) {
    // Starts a process with the renderer's name on this channel; the additional arguments give it
    // a run id or make it a collecting one.
    auto older = [&](std::vector<std::string> extra) {
        std::vector<std::string> arguments{renderer, "--overlay-channel=" + channel,
                                           "--overlay-fake-mode=nophase"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return std::make_unique<PeerProcess>(arguments);
    };
    auto stale = older({"--overlay-run=111"});
    auto collecting = older({"--overlay-run=112", "--collect-only"});
    // A different file in a different folder: the program's name alone must not be enough for a
    // removal.
    const std::string otherChannel = (folder / "other" / "overlay.frame").string();
    auto elsewhere = std::make_unique<PeerProcess>(std::vector<std::string>{
        renderer, "--overlay-channel=" + otherChannel, "--overlay-fake-mode=nophase"});
    // Another run's renderer started without a channel: its default comes from its own
    // runtime folder, not from this supervisor's, which this channel is.
    const char* savedRuntime = std::getenv("DOREDIZ_RUNTIME_FOLDER");
    // Copied into a string, because setting the variable below may invalidate the pointer.
    const std::string restoreRuntime = savedRuntime ? savedRuntime : "";
    ::setenv("DOREDIZ_RUNTIME_FOLDER", folder.path().c_str(), 1);
    // The variable just set would be inherited, so env removes it again and gives the process a
    // runtime folder of its own.
    auto otherRun = std::make_unique<PeerProcess>(
        std::vector<std::string>{"/usr/bin/env", "-u", "DOREDIZ_RUNTIME_FOLDER",
                                 "XDG_RUNTIME_DIR=" + (folder / "other-run").string(), renderer,
                                 "--overlay-fake-mode=nophase"});
    // Start times have a resolution of 10 ms: the new renderer must be visibly younger.
    std::this_thread::sleep_for(50ms);

    start(quietlyBeating("paint"));
    ASSERT_TRUE(eventually([&] {
        return ReadSmallFile(RunFragmentPath(channel, std::to_string(::getpid()), "phase")) ==
               "first_frame";
    }));
    // The 45 s of grace count from this tick, at 2 s on the clock, and not from the start of the
    // supervisor.
    clock.advance(2s);  // the first tick sees the new renderer own the file
    supervisor->Settle();
    // 21 steps of 2 s bring the grace to 42 s, with the old renderer untouched.
    for (int i = 0; i < 21; ++i) {  // 42 s after the takeover
        clock.advance(2s);
        supervisor->Settle();
    }
    EXPECT_TRUE(stale->running() && !stale->wait(0ms));
    clock.advance(2s);  // 44 s
    supervisor->Settle();
    EXPECT_FALSE(stale->wait(100ms));
    // 45 s lie between the looks at 44 s and 46 s, so the removal comes with this one.
    clock.advance(2s);  // 46 s
    supervisor->Settle();
    const auto ended = stale->wait(5s);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(WIFSIGNALED(*ended) && WTERMSIG(*ended) == SIGKILL);
    // Left in the old run's own fragment, so that its record can tell a removal by a successor
    // from a crash.
    EXPECT_EQ(ReadSmallFile(RunFragmentPath(channel, "111", "reaped")), "successor");
    EXPECT_FALSE(collecting->wait(200ms)) << "a collecting process was killed";
    EXPECT_FALSE(elsewhere->wait(0ms)) << "a renderer of another channel was killed";
    EXPECT_FALSE(otherRun->wait(0ms)) << "another run's renderer on its own default was killed";
    if (savedRuntime) {
        ::setenv("DOREDIZ_RUNTIME_FOLDER", restoreRuntime.c_str(), 1);
    } else {
        ::unsetenv("DOREDIZ_RUNTIME_FOLDER");
    }
    // The collecting process was spared, so nothing may claim that it was removed.
    EXPECT_EQ(ReadSmallFile(RunFragmentPath(channel, "112", "reaped")), "");
    EXPECT_GT(supervisor->child(), 0);  // the new renderer beats and stays

    core::OverlayChannelControl(channel).requestShutdown();
    join();
    EXPECT_EQ(supervisor->record()["renderer_reason"], "shutdown");
    // TearDown looks only at the fixture's channel, so the other one is emptied here.
    killChannelProcesses(otherChannel);
}

TEST(OverlaySupervisorProcessTable, OlderOnChannelFindsOnlyOlderServingProcessesByName) {
    ChannelTestFolder folder;
    const std::string program =
        installProgram(folder / "bin", FAKE_OVERLAY_RENDERER, "dorediz-overlay");
    const std::string channel = (folder / "overlay.frame").string();
    PeerProcess older({program, "--overlay-channel=" + channel, "--overlay-fake-mode=nophase"});
    PeerProcess collecting(
        {program, "--overlay-channel=" + channel, "--collect-only", "--overlay-fake-mode=nophase"});
    // Until the new program has replaced the starting process's image, the path is a different one
    // and a search by name would miss it.
    ASSERT_TRUE(eventually([&] { return ExecutablePath(older.pid()) == program; }));
    std::this_thread::sleep_for(50ms);
    // Serves as a start time before both helpers, so a search for anything older than this must
    // come back empty.
    const auto now = IdentityOf(::getpid()).startTime;  // the test process is older still
    // As a limit it lets every start time through, leaving name, channel and the excluded process
    // to decide.
    const std::int64_t later = std::numeric_limits<std::int64_t>::max();

    auto found = OlderOnChannel("dorediz-overlay", channel, later, 0);
    // Two processes share the name and the channel, but the collecting one isn't serving and must
    // not be listed.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].pid, older.pid());
    EXPECT_TRUE(StillAlive(found[0], "dorediz-overlay"));
    // The name has to match in full; being the beginning of a longer one is not enough.
    EXPECT_FALSE(StillAlive(found[0], "dorediz-overlay-renderer"));
    // The same process id with another start time is a different process. This guards against an
    // id the system has given out again.
    EXPECT_FALSE(StillAlive({found[0].pid, found[0].startTime + 10'000}, "dorediz-overlay"));
    EXPECT_TRUE(OlderOnChannel("dorediz-overlay", channel, now, 0).empty());
    // The last argument leaves one process out of the search; 0 leaves out none.
    EXPECT_TRUE(OlderOnChannel("dorediz-overlay", channel, later, older.pid()).empty());
    EXPECT_TRUE(OlderOnChannel("dorediz-overlay", channel + "x", later, 0).empty());

    older.kill(SIGKILL);
    // Waited for, so the process is really gone and not merely signalled when it is looked up
    // again.
    ASSERT_TRUE(older.wait(5s));
    EXPECT_FALSE(StillAlive(found[0], "dorediz-overlay"));

    // A process's channel is its own: its default comes from its environment, relative and
    // linked paths are resolved. Only the same file counts.
    std::filesystem::create_directories(folder / "other");
    // Gives the channel a second path that differs as text but leads to the same file.
    std::filesystem::create_directory_symlink(folder.path(), folder / "link");
    struct Case {
        const char* what;
        std::vector<std::string> environment;
        std::vector<std::string> arguments;
        bool found;
    };
    const std::string otherRuntime = (folder / "other").string();
    // This process's own default is the channel, as for a supervisor started without one.
    const char* savedRuntime = std::getenv("DOREDIZ_RUNTIME_FOLDER");
    const std::string restore = savedRuntime ? savedRuntime : "";
    ::setenv("DOREDIZ_RUNTIME_FOLDER", folder.path().c_str(), 1);
    // A default is worked out from the environment of the process looked at and not of the one
    // looking, which is what separates the first two cases.
    for (const Case& c : std::vector<Case>{
             {"default of another runtime folder", {"XDG_RUNTIME_DIR=" + otherRuntime}, {}, false},
             {"default of this runtime folder",
              {"DOREDIZ_RUNTIME_FOLDER=" + folder.path().string()},
              {},
              true},
             {"through a linked folder",
              {},
              {"--overlay-channel=" + (folder / "link" / "overlay.frame").string()},
              true},
             {"another file", {}, {"--overlay-channel=" + otherRuntime + "/overlay.frame"}, false},
         }) {
        SCOPED_TRACE(c.what);
        // The order matters to env: first the variable to remove, then the case's settings, then
        // the program and its own arguments.
        std::vector<std::string> command{"/usr/bin/env", "-u", "DOREDIZ_RUNTIME_FOLDER"};
        command.insert(command.end(), c.environment.begin(), c.environment.end());
        command.push_back(program);
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        command.push_back("--overlay-fake-mode=nophase");
        PeerProcess peer(command);
        ASSERT_TRUE(eventually([&] { return ExecutablePath(peer.pid()) == program; }));
        std::this_thread::sleep_for(50ms);
        // The first serving process was killed above, so a match can only be this peer; the
        // collecting one still runs but doesn't count.
        EXPECT_EQ(OlderOnChannel("dorediz-overlay", channel, later, 0).size(), c.found ? 1u : 0u);
        // Ended before the next case starts, or it would be found there as well.
        peer.kill(SIGKILL);
        EXPECT_TRUE(peer.wait(5s));
    }
    if (savedRuntime) {
        ::setenv("DOREDIZ_RUNTIME_FOLDER", restore.c_str(), 1);
    } else {
        ::unsetenv("DOREDIZ_RUNTIME_FOLDER");
    }

    // The run id becomes part of a file name and comes from another process's command line. One
    // that would lead out of the folder, or is empty, must write nothing; the plain 55 after them
    // is written as usual.
    NoteReaped(channel, "../escape");
    NoteReaped(channel, "");
    NoteReaped(channel, "55");
    EXPECT_EQ(ReadSmallFile(RunFragmentPath(channel, "55", "reaped")), "successor");
    EXPECT_FALSE(std::filesystem::exists(folder / "escape.reaped"));
}

TEST(OverlaySupervisorProcessTable, AnyProcessNamedCountsOnlyThisUsersProcesses) {
    // Only root may start a process under another user's id, so the test is skipped otherwise.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "starting another user's process needs root";
    }
    ChannelTestFolder folder;
    namespace fs = std::filesystem;
    // A folder and program another user may run.
    const std::string name = "app-of-" + std::to_string(::getpid());
    // The name contains the test's process id, so no process outside this test can match it.
    const std::string program = installProgram(folder / "bin", "/bin/sleep", name);
    for (const fs::path& path : {folder.path(), folder / "bin", fs::path(program)}) {
        // The other user must be able to enter both folders and run the program, which takes the
        // read and execute bits on all three paths.
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    }
    EXPECT_FALSE(AnyProcessNamed(name));
    {
        // Starts the program without root's user, group and supplementary groups. The wait below
        // covers the time before setpriv has handed over to it.
        PeerProcess theirs({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                            program, "30"});
        ASSERT_TRUE(eventually([&] { return ExecutablePath(theirs.pid()) == program; }));
        EXPECT_FALSE(AnyProcessNamed(name)) << "another user's process is not this user's app";
    }
    // Begins after the block above has ended, and differs from that process only in its user.
    PeerProcess ours({program, "30"});
    ASSERT_TRUE(eventually([&] { return ExecutablePath(ours.pid()) == program; }));
    EXPECT_TRUE(AnyProcessNamed(name));
}

TEST(OverlaySupervisorArguments, ParsesTheCommandLine) {
    // Three kinds of argument: the collector's own two are used up here, the overlay and parent
    // ones are passed on in their order, and the unknown one is dropped.
    const auto parsed = Arguments::Parse({"--collect-only", "--after-ms=32000", "--verbose",
                                          "--overlay-channel=/x/overlay.frame", "--overlay-fps=60",
                                          "--parent-pid=12", "--overlay-run=9"});
    EXPECT_TRUE(parsed.collectOnly);
    EXPECT_EQ(parsed.afterMs, 32000);
    EXPECT_EQ(parsed.channel, "/x/overlay.frame");
    EXPECT_EQ(parsed.forwarded,
              (std::vector<std::string>{"--overlay-channel=/x/overlay.frame", "--overlay-fps=60",
                                        "--parent-pid=12", "--overlay-run=9"}));
    // A value that is no number counts as 0, and the flag is taken only in its bare form, so "=no"
    // doesn't set it.
    const auto bare = Arguments::Parse({"--after-ms=soon", "--collect-only=no"});
    EXPECT_FALSE(bare.collectOnly);
    EXPECT_EQ(bare.afterMs, 0);
    EXPECT_EQ(bare.channel, DefaultChannelPath());
    EXPECT_TRUE(bare.forwarded.empty());

    // The name must match right up to the equals sign, which rules out the longer one, and the
    // first of two matches wins.
    EXPECT_EQ(
        ArgumentValue({"--overlay-runx=1", "--overlay-run=2", "--overlay-run=3"}, "--overlay-run"),
        "2");
    // A name without an equals sign has no value, which gives the same empty text as a missing
    // argument.
    EXPECT_EQ(ArgumentValue({"--overlay-run"}, "--overlay-run"), "");

    // Only the listed signals have names. The rest, including 0 and numbers beyond the ordinary
    // signals, share "other", so a record never lacks a text.
    const std::vector<std::pair<int, std::string>> names = {
        {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "other"},   {SIGILL, "SIGILL"},
        {SIGTRAP, "SIGTRAP"}, {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},
        {SIGKILL, "SIGKILL"}, {SIGUSR1, "other"},   {SIGSEGV, "SIGSEGV"}, {SIGPIPE, "SIGPIPE"},
        {SIGALRM, "other"},   {SIGTERM, "SIGTERM"}, {SIGSYS, "SIGSYS"},   {0, "other"},
        {64, "other"}};
    for (const auto& [signal, name] : names) {
        EXPECT_EQ(SignalName(signal), name) << signal;
    }
}

TEST(OverlayCrashCollector, ScansAtTheGivenTimeThenAtOneAndTwoMinutes) {
    // The given time comes first, followed by those of 60 s and 120 s that are still ahead. So
    // 90000 skips the first of them, 200000 skips both, and a negative time asks for no scan of
    // its own.
    const std::vector<std::pair<long long, std::vector<long long>>> cases = {
        {32000, {32000, 60000, 120000}},
        {90000, {90000, 120000}},
        {-1, {60000, 120000}},
        {200000, {200000}},
    };
    ChannelTestFolder folder;
    for (const auto& [afterMs, expected] : cases) {
        SCOPED_TRACE(afterMs);
        // New for each case, so that scan times count from zero.
        platform::ManualClock clock;
        std::mutex mutex;
        std::vector<long long> scans;
        std::atomic<bool> done{false};
        // The delay is captured as a named copy, since a structured binding can't be captured by
        // reference in older language standards.
        std::thread collector([&, afterMs = afterMs] {
            RunCrashCollector((folder / "overlay.frame").string(), afterMs, clock,
                              [&](long long at) {
                                  // Scans are recorded on the collector's thread, and the list is
                                  // read without the lock only after the join.
                                  std::lock_guard lock(mutex);
                                  scans.push_back(at);
                              });
            done = true;
        });
        // 250 steps reach beyond the latest scan, at 200 s, and still bound the loop if the
        // collector never ends.
        for (int second = 0; second < 250 && !done; ++second) {
            // Wait until the collector sleeps on the clock, then move a second on.
            eventually([&] { return clock.pendingTimers() > 0 || done; }, 2s);
            // Moving on while the collector isn't yet asleep would let time pass before its timer
            // is set, and the scan would come late.
            clock.advance(1s);
        }
        collector.join();
        EXPECT_EQ(scans, expected);
    }
}

}  // namespace
}  // namespace dorediz::overlay
