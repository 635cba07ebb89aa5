// The traces against real overlay host processes: four note writers appending while the
// drain runs, and the supervisor over the fake renderer leaving records of real exits.

#include <sys/wait.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "DoredizCore/tests/helpers/PeerProcess.h"
#include "dorediz/Overlay/tests/TracesTesting.h"
#include "overlay-host/tests/SupervisorTestSupport.h"

namespace dorediz::overlay {
namespace {

using namespace dorediz::overlay::testing;
using core::testing::PeerProcess;

// Checks the traces against real child processes instead of staged files. In the first test four
// writers append to one notes file while the test drains it, and the notes collected in `passed`
// are compared with the text each writer must have sent. In the second, a supervisor runs with a
// renderer that fails in a chosen way, and a fresh OverlayTraces on that channel reads the run
// record left behind.
class OverlayTracesProcessTest : public TracesTest {};

TEST_F(OverlayTracesProcessTest, NotesFromFourWritersArriveOnceAndWholeWhileTheDrainRuns) {
    constexpr int writers = 4;
    constexpr int perWriter = 1000;
    const std::string channel = (folder / "overlay.frame").string();
    std::vector<std::unique_ptr<PeerProcess>> processes;
    for (int w = 0; w < writers; ++w) {
        // Backlog of 40 lines of about 200 bytes: a drain never meets more than it takes.
        processes.push_back(std::make_unique<PeerProcess>(std::vector<std::string>{
            OVERLAY_NOTE_WRITER, channel, std::to_string(w), std::to_string(perWriter), "8000"}));
    }
    for (auto& process : processes) {
        // Waiting for all four before the first drain makes sure that each writer has started, so
        // none of them fails to launch unnoticed.
        ASSERT_EQ(process->readLine(10s), "ready");
    }

    // A drain every 10 ms, each on a day of its own so that the daily cap stays out of it.
    const auto finished = [&] {
        // A zero wait only polls, so one writer still at work ends the check at once and the drain
        // keeps its pace.
        for (auto& process : processes) {
            if (process->running() && !process->wait(0ms)) {
                return false;
            }
        }
        return true;
    };
    // Real time, unlike the manual clock that the traces use. If a writer hangs, the loop ends
    // here and the status check below fails.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    for (;;) {
        // Sampled before the drain, not after it: once the writers are seen to have ended, one
        // more drain still runs and takes what they appended last. Checked after the drain, notes
        // written in between would stay in the file.
        const bool last = finished();
        clock.advance(24h);
        traces.drainHostNotes();
        if (last || std::chrono::steady_clock::now() > deadline) {
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    for (auto& process : processes) {
        const auto status = process->wait(0ms);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    }

    std::set<std::pair<int, int>> seen;
    for (const auto& note : passed) {
        ASSERT_EQ(note.event, "overlay_host_degraded") << note.properties.dump();
        const int writer = note.properties["writer"];
        const int seq = note.properties["seq"];
        // The pair identifies a note, so a failed insertion means that the same note was delivered
        // twice.
        EXPECT_TRUE(seen.emplace(writer, seq).second) << writer << ":" << seq << " twice";
        std::string pad;
        const std::string piece = std::to_string(writer) + ":" + std::to_string(seq) + ";";
        // Rebuilds the writer's text by the same rule. Writer 2 with seq 17 repeats the 5
        // characters "2:17;" 30 times, exactly 150; writer 0 with seq 5 repeats "0:5;" 38 times,
        // 152 characters, cut to 150.
        while (pad.size() < 150) {
            pad += piece;
        }
        pad.resize(150);
        EXPECT_EQ(note.properties["pad"], pad);
    }
    // 4 x 1000 distinct pairs means none was lost, as the set does not count repeats. The empty
    // file then shows that the drain left nothing behind.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(writers * perWriter));
    EXPECT_EQ(std::filesystem::file_size(folder / "overlay.notes"), 0u);
}

TEST_F(OverlayTracesProcessTest, RealExitsOfTheRendererLeaveRecordsAttributedByHowItEnded) {
    // One channel per way of ending, side by side, so the 15 s phase deadline is waited once.
    const struct {
        const char* name;
        std::vector<std::string> options;
        ExitAttribution expected;
        std::string lastPhase;
    } cases[] = {
        {"exit code 6", {"--overlay-fake-mode=fail", "--overlay-fake-exit=6"}, {"exit_6", "exit_code"}, "main"},
        {"SIGSEGV", {"--overlay-fake-mode=segv"}, {"SIGSEGV", "signal"}, "first_frame"},
        {"hung before main", {"--overlay-fake-mode=nophase"}, {"hung_before_main", "deadline"}, "before_main"},
    };
    const std::string supervisor =
        installProgram(folder / "bin", DOREDIZ_OVERLAY_SUPERVISOR, "dorediz-overlay");
    // Installed in the same folder as the supervisor, whose arguments below do not name a
    // renderer.
    installProgram(folder / "bin", FAKE_OVERLAY_RENDERER, "dorediz-overlay-renderer");
    std::vector<std::filesystem::path> channels;
    // Whatever happens, no process of these channels outlives the test.
    struct Sweep {
        // A reference, so channels added after this point are swept too. The hosts are declared
        // later and therefore destroyed first; the sweep then runs last, also when an ASSERT
        // returns early.
        std::vector<std::filesystem::path>& channels;
        ~Sweep() {
            for (const auto& channel : channels) {
                killChannelProcesses(channel.string());
            }
        }
    } sweep{channels};
    std::vector<std::unique_ptr<PeerProcess>> hosts;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // A folder for each host keeps its channel and records apart from those of the others
        // running at the same time.
        const auto place = folder / ("host-" + std::to_string(i));
        std::filesystem::create_directories(place);
        // Recorded before the process starts, so the sweep already covers it if the launch fails
        // midway.
        channels.push_back(place / "overlay.frame");
        std::vector<std::string> arguments{
            supervisor, "--overlay-channel=" + channels.back().string(),
            "--parent-pid=" + std::to_string(::getpid()), "--overlay-width=160",
            "--overlay-height=90"};
        arguments.insert(arguments.end(), cases[i].options.begin(), cases[i].options.end());
        hosts.push_back(std::make_unique<PeerProcess>(arguments));
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        // Longer than the 15 s phase deadline, which the case hung before main has to run into
        // before its supervisor ends.
        const auto status = hosts[i]->wait(40s);
        killChannelProcesses(channels[i].string());  // the crash collectors it left
        // Tested only after the kill, so that a host that timed out is cleaned up as well.
        ASSERT_TRUE(status);

        OverlayTraces host(channels[i], clock);
        // The record is looked up by the pid of the supervisor, the process started here, not by
        // that of the renderer.
        const auto taken = host.takeRunRecord(hosts[i]->pid(), std::nullopt);
        EXPECT_EQ(taken.collection, "record");
        EXPECT_EQ(OverlayTraces::attribute(taken.fields, taken.collection, true, false),
                  c.expected)
            << taken.fields.dump();
        EXPECT_EQ(OverlayTraces::lastPhase(taken.fields, taken.collection), c.lastPhase);
        // Taking a record also removes its file, so the same exit cannot be reported again.
        EXPECT_FALSE(exists(RunRecordPath(channels[i].string(), std::to_string(hosts[i]->pid()))));
    }
}

}  // namespace
}  // namespace dorediz::overlay
