// The renderer's endpoints across processes: a fake renderer painting known frames with the
// overlay host's writer, read by DoredizCore's reader in a third process, fed input through
// DoredizCore's ring writer, stopped through the channel control, and crashed.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "DoredizCore/Channels/OverlayChannelControl.h"
#include "DoredizCore/Channels/OverlayInputWriter.h"
#include "DoredizCore/tests/helpers/ChannelTestSupport.h"
#include "DoredizCore/tests/helpers/PeerProcess.h"
#include "overlay-host/Records/CrashRecord.h"
#include "overlay-host/Records/OverlayHostPaths.h"
#include "overlay-host/Records/OverlayNotes.h"
#include "overlay-host/Records/SmallFile.h"
#include "platform/system/tests/Eventually.h"

namespace dorediz::overlay {
namespace {

using namespace std::chrono_literals;
using core::testing::ChannelTestFolder;
using core::testing::PeerProcess;

// Keeps the whitespace-separated words that hold an equals sign, so "seen=41 bad=0" gives seen 41
// and bad 0; other words are skipped and a repeated key keeps its last value. A value that does
// not start with a number makes std::stoll throw. Callers look keys up with operator[], which
// reads an absent key as 0.
std::map<std::string, std::int64_t> summaryOf(const std::string& line) {
    std::map<std::string, std::int64_t> values;
    std::istringstream words(line);
    for (std::string word; words >> word;) {
        if (const auto equals = word.find('='); equals != std::string::npos) {
            values[word.substr(0, equals)] = std::stoll(word.substr(equals + 1));
        }
    }
    return values;
}

template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 10s) {
    return platform::testing::eventually(condition, limit);
}

// A file that cannot be opened reads as an empty string, so the polling tests can call this before
// the renderer has created its log.
std::string readAll(const std::filesystem::path& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Gives each test its own channel folder. The run number 77 passed to the renderer is also the one
// the tests use to find that run's fragment files, so the two must change together.
class OverlayRendererProcessTest : public ::testing::Test {
  protected:
    std::string channel() const { return (folder / "overlay.frame").string(); }

    // Blocks until the renderer prints its ready line, for at most 10 s. The check is an EXPECT
    // because gtest's ASSERT macros need a void function; a renderer that did not get ready is
    // therefore still returned, with the failure recorded.
    std::unique_ptr<PeerProcess> startRenderer(const std::string& mode, int frames) {
        auto renderer = std::make_unique<PeerProcess>(std::vector<std::string>{
            FAKE_OVERLAY_RENDERER, "--overlay-channel=" + channel(), "--overlay-run=77",
            "--parent-pid=" + std::to_string(::getpid()), "--overlay-width=320",
            "--overlay-height=180", "--overlay-fake-mode=" + mode,
            "--overlay-fake-frames=" + std::to_string(frames), "--overlay-fake-rect=40"});
        const auto ready = renderer->readLine(10s);
        EXPECT_TRUE(ready && ready->starts_with("ready ")) << ready.value_or("(nothing)");
        return renderer;
    }

    ChannelTestFolder folder;
};

TEST_F(OverlayRendererProcessTest, CoreReadersAcceptEveryFrameAndTheShutdownFlagEndsTheRun) {
    auto reader = std::make_unique<PeerProcess>(
        std::vector<std::string>{OVERLAY_CHANNEL_PEER, "frame-reader", channel(), "4", "40", "40"});
    auto renderer = startRenderer("paint", 90);
    const auto line = reader->readLine(15s);
    ASSERT_TRUE(line);
    SCOPED_TRACE(*line);
    auto summary = summaryOf(*line);
    EXPECT_EQ(summary["bad"], 0);
    EXPECT_GE(summary["seen"], 30);    // of 90 painted at 30 fps
    EXPECT_GT(summary["patched"], 0);  // damage rectangles were usable
    EXPECT_EQ(summary["pids"], 1);

    // The stop request travels through the channel file, not as a signal, so a clean exit code of
    // 0 is expected. The fragments are read after wait() has returned, when the process can no
    // longer change them.
    core::OverlayChannelControl(channel()).requestShutdown();
    const auto status = renderer->wait(5s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_EQ(ReadSmallFile(RunFragmentPath(channel(), "77", "reason")), "shutdown");
    EXPECT_EQ(ReadSmallFile(RunFragmentPath(channel(), "77", "phase")), "shutdown");
}

// Truncating the renderer's files over and over, after its crash notes took SIGBUS: the
// renderer neither crashes nor thinks itself taken over, and frames flow again afterwards.
TEST_F(OverlayRendererProcessTest, TruncatedChannelFilesAreNoCrashAndNoTakeover) {
    // At 30 fps, 240 frames last about 8 s, so painting goes on well past the 2 s of truncation
    // and leaves frames for the reader to count.
    auto renderer = startRenderer("paint", 240);
    const auto input = folder / "overlay.input";
    // The two files step through these sizes one apart: in round 0 the channel shrinks to 0 while
    // the input goes to 4096, and in round 2 the channel gets 104,096 bytes and the input 0.
    // truncate also lengthens a file, filling the new part with zeros, so mappings meet both
    // missing pages and blanked contents.
    const off_t sizes[] = {0, 4096, 4096 + 100'000};
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; std::chrono::steady_clock::now() - start < 2s; ++round) {
        ASSERT_EQ(::truncate(channel().c_str(), sizes[round % 3]), 0);
        (void)::truncate(input.c_str(), sizes[(round + 1) % 3]);
        std::this_thread::sleep_for(20ms);
    }
    // Started only once the truncation is over, so the frames it counts were all read from the
    // channel after the damage.
    auto reader = std::make_unique<PeerProcess>(
        std::vector<std::string>{OVERLAY_CHANNEL_PEER, "frame-reader", channel(), "2", "40", "40"});
    const auto line = reader->readLine(15s);
    ASSERT_TRUE(line) << "the reader died";
    SCOPED_TRACE(*line);
    auto summary = summaryOf(*line);
    EXPECT_EQ(summary["bad"], 0);
    EXPECT_GT(summary["seen"], 10) << "no frames after the truncation";

    core::OverlayChannelControl(channel()).requestShutdown();
    const auto status = renderer->wait(5s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_EQ(ReadSmallFile(RunFragmentPath(channel(), "77", "reason")), "shutdown");
}

TEST_F(OverlayRendererProcessTest, TheDoorbellDeliversInputWithoutWaitingForATick) {
    auto renderer = startRenderer("paint", 1);
    core::OverlayInputWriter writer(folder / "overlay.input");
    const auto log = folder / "fake-input.log";
    // The renderer joins the writer's generation on its next drain; events before that are
    // skipped by design, so ring until one arrives.
    core::OverlayInputEvent move;
    // The condition has side effects on purpose: each try stamps and publishes a fresh move, gives
    // the renderer 100 ms, then looks in the log. Once a move has arrived the renderer has joined
    // this writer's generation, so the timed event below cannot be lost to the join.
    ASSERT_TRUE(eventually([&] {
        move.timestampMs = core::channel::wallMilliseconds(std::chrono::system_clock::now());
        writer.publish(move);
        std::this_thread::sleep_for(100ms);
        return readAll(log).find("move") != std::string::npos;
    }));

    core::OverlayInputEvent down;
    down.kind = core::OverlayInputEvent::Kind::down;
    down.clickCount = 2;
    // The log shows 12 for 12.9: the fraction is cut off, not rounded. The command modifier comes
    // out as 128.
    down.x = 12.9f;
    down.y = 34.0f;
    down.modifiers = core::OverlayInputEvent::Modifiers::command;
    down.timestampMs = core::channel::wallMilliseconds(std::chrono::system_clock::now());
    // Taken before the publish, so the 400 ms cover the whole way: ring, drain, log write and the
    // polling that notices it.
    const auto sent = std::chrono::steady_clock::now();
    writer.publish(down);
    ASSERT_TRUE(eventually([&] {
        return readAll(log).find("down 12 34 mods 128 button 0 clicks 2") != std::string::npos;
    }));
    // Well inside one 500 ms tick: the doorbell drained it.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 400ms);

    // An ink event reaches the page as a script call. The && chain in that script makes it do
    // nothing on a page that has not defined the drawing function.
    writer.publish(core::OverlayInputEvent::draw(core::OverlayInputEvent::DrawInk::accent()));
    ASSERT_TRUE(eventually([&] {
        return readAll(log).find(
                   "js window.dorediz && dorediz.__draw && dorediz.__draw(5, 16777216);") !=
               std::string::npos;
    }));
}

// The channels' SIGBUS handler takes only faults on channel mappings: any other bus error
// is still a crash with its notes.
TEST_F(OverlayRendererProcessTest, ABusErrorOutsideTheChannelsIsStillACrash) {
    auto renderer = startRenderer("sigbus", 5);
    const auto status = renderer->wait(10s);
    ASSERT_TRUE(status);
    // The process must die of the signal itself, not exit with a code after writing its notes.
    // This is an ASSERT because WTERMSIG has a meaning only when WIFSIGNALED holds.
    ASSERT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), SIGBUS);
    EXPECT_EQ(ReadSmallFile(RunFragmentPath(channel(), "77", "signal")), "SIGBUS");
    const auto note = DigestCrashReport(RunFragmentPath(channel(), "77", "crash"), 1);
    ASSERT_TRUE(note);
    EXPECT_EQ((*note)["signal"], "SIGBUS");
}

TEST_F(OverlayRendererProcessTest, ASegmentationFaultLeavesASignalFragmentAndACrashRecord) {
    auto renderer = startRenderer("segv", 5);
    const auto status = renderer->wait(10s);
    ASSERT_TRUE(status);
    ASSERT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), SIGSEGV);
    EXPECT_EQ(ReadSmallFile(RunFragmentPath(channel(), "77", "signal")), "SIGSEGV");
    // The phase shows how far the run had got when it crashed. The reason stays empty, which tells
    // a crash from an ending such as a requested shutdown.
    EXPECT_EQ(ReadSmallFile(RunFragmentPath(channel(), "77", "phase")), "first_frame");
    EXPECT_EQ(ReadSmallFile(RunFragmentPath(channel(), "77", "reason")), "");

    const auto note = DigestCrashReport(RunFragmentPath(channel(), "77", "crash"), 1);
    ASSERT_TRUE(note);
    EXPECT_EQ((*note)["signal"], "SIGSEGV");
    EXPECT_EQ((*note)["exc_type"], "SEGV_MAPERR");
    EXPECT_EQ((*note)["exc_subtype"], "0x10");
    EXPECT_EQ((*note)["pid"], renderer->pid());
    EXPECT_EQ((*note)["parent_pid"], ::getpid());
    // These are the first 15 characters of fake-overlay-renderer, the longest process name Linux
    // keeps.
    EXPECT_EQ((*note)["proc"], "fake-overlay-re");
    EXPECT_EQ((*note)["via_signal_handler"], true);
    // Without this check a missing entry would turn up as null, and get<std::string>() would throw
    // instead of failing the test plainly.
    ASSERT_TRUE(note->contains("frames"));
    // The text must begin with the function that crashed, so no frame of the signal handler may
    // come before it. Only the start is compared, leaving the offset after +0x free to change with
    // the build.
    EXPECT_TRUE((*note)["frames"].get<std::string>().starts_with(
        "fake-overlay-renderer!DoredizFakeRendererCrashHere+0x"))
        << (*note)["frames"];
}

}  // namespace
}  // namespace dorediz::overlay
