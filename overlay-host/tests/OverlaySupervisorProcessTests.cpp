// The supervisor program itself, in real time, over the fake renderer installed under the
// renderer's name beside it.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "DoredizCore/Channels/OverlayChannelControl.h"
#include "DoredizCore/Channels/OverlayFrameChannel.h"
#include "DoredizCore/Channels/OverlayFrameReader.h"
#include "DoredizCore/tests/helpers/ChannelTestSupport.h"
#include "DoredizCore/tests/helpers/PeerProcess.h"
#include "overlay-host/Records/OverlayHostPaths.h"
#include "overlay-host/Records/SmallFile.h"
#include "overlay-host/tests/SupervisorTestSupport.h"

namespace dorediz::overlay {
namespace {

using namespace std::chrono_literals;
using namespace dorediz::overlay::testing;
using core::testing::ChannelTestFolder;
using core::testing::PeerProcess;

// The test process acts as the parent and judges from outside: by exit status, by the run's record
// and fragment files, and by the processes found on the channel. Waits are in real time.
class OverlaySupervisorProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Both programs go into one private folder because the supervisor takes the renderer from
        // beside itself; the last test removes it there.
        supervisorPath =
            installProgram(folder / "bin", DOREDIZ_OVERLAY_SUPERVISOR, "dorediz-overlay");
        installProgram(folder / "bin", FAKE_OVERLAY_RENDERER, "dorediz-overlay-renderer");
        channel = (folder / "overlay.frame").string();
    }
    // A collector outlives the supervisor that started it by design, so whatever still names this
    // channel is ended here.
    void TearDown() override { killChannelProcesses(channel); }

    // The mode is meant for the fake renderer, which the supervisor starts. The last argument
    // belongs to neither program and must not disturb the start.
    std::unique_ptr<PeerProcess> startSupervisor(const std::string& mode) {
        return std::make_unique<PeerProcess>(std::vector<std::string>{
            supervisorPath, "--overlay-channel=" + channel,
            "--parent-pid=" + std::to_string(::getpid()), "--overlay-width=160",
            "--overlay-height=90", "--overlay-fake-mode=" + mode, "--unrelated"});
    }

    // The run is named by the supervisor's process id, so two supervisors on one channel keep
    // separate fragments.
    std::string fragment(pid_t run, const char* name) const {
        return ReadSmallFile(RunFragmentPath(channel, std::to_string(run), name));
    }

    // Collecting copies of the supervisor on this channel.
    std::vector<pid_t> collectors() const {
        std::vector<pid_t> found;
        for (const pid_t pid : processesOnChannel(channel)) {
            // The command line tells a collector from a serving supervisor, as both run the same
            // program.
            if (hasArgument(pid, "--collect-only")) {
                found.push_back(pid);
            }
        }
        return found;
    }

    ChannelTestFolder folder;
    std::string supervisorPath;
    std::string channel;
};

TEST_F(OverlaySupervisorProcessTest, ACrashedRendererIsRecordedAndItsCrashCollected) {
    auto supervisor = startSupervisor("segv");
    const auto status = supervisor->wait(15s);
    ASSERT_TRUE(status);
    // The renderer's crash doesn't become the supervisor's own failure: it exits with 0 and the
    // signal goes into the record.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);

    const auto record = readJson(RunRecordPath(channel, std::to_string(supervisor->pid())));
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record["run"], supervisor->pid());
    EXPECT_EQ(record["spawn"], "ok");
    EXPECT_EQ(record["signal"], 11);
    EXPECT_EQ(record["signal_name"], "SIGSEGV");
    EXPECT_EQ(record["renderer_signal"], "SIGSEGV");
    EXPECT_EQ(record["renderer_phase"], "first_frame");
    // Present only when the supervisor was itself told to stop; here the renderer died on its own.
    EXPECT_FALSE(record.contains("forwarded_signal"));
    const auto child = record["child_pid"].get<pid_t>();

    // The unclean end started a collector; it waits 32 s, so a quicker one collects here.
    ASSERT_TRUE(eventually([&] { return collectors().size() == 1; }));
    // Started after the count above, because it carries the same argument and would have been a
    // second collector.
    PeerProcess quick(
        {supervisorPath, "--collect-only", "--after-ms=2500", "--overlay-channel=" + channel});
    nlohmann::json crash;
    ASSERT_TRUE(eventually([&] {
        // The notes file may hold other events too, so the wait looks for this one and keeps it
        // for the checks below.
        for (const auto& note : readNoteLines(channel)) {
            if (note.value("event", "") == "overlay_host_crash_detail") {
                crash = note;
                return true;
            }
        }
        return false;
    }));
    EXPECT_EQ(crash["pid"], child);
    // The note still names the supervisor, though that process has already exited by the time of
    // the scan.
    EXPECT_EQ(crash["parent_pid"], supervisor->pid());
    EXPECT_EQ(crash["signal"], "SIGSEGV");
    EXPECT_EQ(crash["via_signal_handler"], true);
    // A frame reads as module, function and offset; the offset depends on the build and is left
    // open.
    EXPECT_TRUE(crash["frames"].get<std::string>().starts_with(
        "dorediz-overlay-renderer!DoredizFakeRendererCrashHere+0x"))
        << crash["frames"];
    EXPECT_TRUE(quick.running());  // it still has its later scans to run
}

TEST_F(OverlaySupervisorProcessTest, ATerminationSignalReachesTheRendererAndTheHostEndsWithIt) {
    auto supervisor = startSupervisor("paint");
    ASSERT_TRUE(eventually([&] { return fragment(supervisor->pid(), "phase") == "first_frame"; }));
    core::OverlayFrameReader reader{channel};
    // The frame has to be readable before the signal, or finding none at the end would say nothing
    // about the stop.
    ASSERT_TRUE(eventually([&] { return reader.latest(std::chrono::system_clock::now()); }));
    supervisor->kill(SIGTERM);
    const auto status = supervisor->wait(10s);
    ASSERT_TRUE(status);
    // Being asked to stop is an orderly end for the supervisor, even though its renderer ended by
    // a signal.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    const auto record = readJson(RunRecordPath(channel, std::to_string(supervisor->pid())));
    EXPECT_EQ(record["signal"], SIGTERM);
    EXPECT_EQ(record["signal_name"], "SIGTERM");
    EXPECT_EQ(record["forwarded_signal"], "SIGTERM");
    EXPECT_EQ(record["renderer_signal"], "SIGTERM");
    // Asked to stop, it leaves nothing behind: no collector, and no last card for a camera
    // client that comes within the heartbeat's 3 s.
    EXPECT_TRUE(collectors().empty());
    EXPECT_FALSE(reader.latest(std::chrono::system_clock::now()));
}

TEST_F(OverlaySupervisorProcessTest, ANewSupervisorTakesTheChannelOver) {
    auto first = startSupervisor("paint");
    // The first must own the channel and paint before the second starts, so that there is
    // something to take over.
    ASSERT_TRUE(eventually([&] { return fragment(first->pid(), "phase") == "first_frame"; }));
    auto second = startSupervisor("paint");

    const auto status = first->wait(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    const auto record = readJson(RunRecordPath(channel, std::to_string(first->pid())));
    EXPECT_EQ(record["exit_code"], 0);
    EXPECT_EQ(record["renderer_reason"], "taken_over");
    EXPECT_TRUE(collectors().empty());  // a takeover is a clean end

    // The second is shown to serve in its own right before it is asked to end, and its record then
    // gives a different reason from the first's.
    ASSERT_TRUE(eventually([&] { return fragment(second->pid(), "phase") == "first_frame"; }));
    EXPECT_TRUE(second->running());
    core::OverlayChannelControl(channel).requestShutdown();
    const auto secondStatus = second->wait(10s);
    ASSERT_TRUE(secondStatus);
    const auto secondRecord = readJson(RunRecordPath(channel, std::to_string(second->pid())));
    EXPECT_EQ(secondRecord["renderer_reason"], "shutdown");
    EXPECT_TRUE(collectors().empty());
}

TEST_F(OverlaySupervisorProcessTest, WithoutARendererBesideItTheSupervisorFails) {
    std::filesystem::remove(folder / "bin" / "dorediz-overlay-renderer");
    auto supervisor = startSupervisor("paint");
    const auto status = supervisor->wait(10s);
    ASSERT_TRUE(status);
    // The one case here with exit status 1: no renderer ever ran, so the uptime in the record is 0
    // as well.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1);
    const auto record = readJson(RunRecordPath(channel, std::to_string(supervisor->pid())));
    EXPECT_EQ(record["spawn"], "failed:ENOENT");
    EXPECT_EQ(record["uptime_ms"], 0);
}

}  // namespace
}  // namespace dorediz::overlay
