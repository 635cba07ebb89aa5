// Notes: the log line, the history, the daily cap, and draining the host's "overlay.notes".

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <string>

#include "DoredizCore/tests/helpers/PeerProcess.h"
#include "platform/system/tests/Eventually.h"

#include "dorediz/Overlay/tests/TracesTesting.h"
#include "platform/system/Iso8601.h"

namespace dorediz::overlay {
namespace {

using namespace dorediz::overlay::testing;

// Exercises the two ways a note comes in: directly through note(), and from JSON lines in the
// "overlay.notes" file that drainHostNotes() reads. Both end in `passed`, the list of notes handed
// on, which the tests compare with the history and with what is left of the file. A drained file
// is emptied but not removed, while one that is not valid UTF-8, is a link or is locked by another
// process stays as it was. The order is always the same: write the file, drain, then look at both
// sides.
class OverlayHostNotesTest : public TracesTest {
  protected:
    std::filesystem::path notes() const { return folder / "overlay.notes"; }

    // One JSON object per line, ended by a newline, is the form the drain expects. The sequence
    // number lets a test tell which lines came through and in which order.
    static std::string line(int i, const std::string& event = "overlay_host_degraded") {
        return Properties{{"event", event}, {"seq", i}}.dump() + "\n";
    }
};

TEST_F(OverlayHostNotesTest, EveryNoteIsLoggedAsPlainTextAndKeptInTheHistory) {
    ::setenv("DOREDIZ_LOG_STDERR", "1", 1);
    ::testing::internal::CaptureStderr();
    // The detail is full of printf and brace placeholders: text used as a format string anywhere
    // on the way to the log would come out changed or read arguments that do not exist.
    traces.note("overlay_host_launched", {{"detail", "%s %n {} {0}"}, {"attempt", 1}});
    const std::string logged = ::testing::internal::GetCapturedStderr();
    ::unsetenv("DOREDIZ_LOG_STDERR");
    EXPECT_NE(logged.find(R"(OverlayEngine: overlay_host_launched {"attempt":1,"detail":"%s %n {} {0}"})"),
              std::string::npos)
        << logged;

    ASSERT_EQ(traces.history().size(), 1u);
    // The history entry is the note's properties plus its event name and the clock's time, whereas
    // the properties passed on below carry neither addition.
    EXPECT_EQ(traces.history()[0], (Properties{{"detail", "%s %n {} {0}"},
                                               {"attempt", 1},
                                               {"event", "overlay_host_launched"},
                                               {"at", "2026-01-01T00:00:00Z"}}));
    ASSERT_EQ(passed.size(), 1u);
    EXPECT_EQ(passed[0].properties, (Properties{{"detail", "%s %n {} {0}"}, {"attempt", 1}}));
}

// Notes 0 to 249 are made one second apart, so the oldest 50 fall out and the front entry is
// number 50, stamped 50 seconds after the start.
TEST_F(OverlayHostNotesTest, TheHistoryKeepsTheLastTwoHundred) {
    for (int i = 0; i < 250; ++i) {
        traces.note("overlay_host_launched", {{"attempt", i}});
        clock.advance(1s);
    }
    ASSERT_EQ(traces.history().size(), 200u);
    EXPECT_EQ(traces.history().front()["attempt"], 50);
    EXPECT_EQ(traces.history().front()["at"], "2026-01-01T00:00:50Z");
    EXPECT_EQ(traces.history().back()["attempt"], 249);
}

TEST_F(OverlayHostNotesTest, AfterThreeHundredNotesADayOnlyTheCapNoteIsPassedOn) {
    // One hour before midnight UTC, so that the one-hour advance further down lands exactly on the
    // next day.
    clock.setNow(*platform::parseInternetDateTime("2026-03-04T23:00:00Z"));
    for (int i = 1; i <= 300; ++i) {
        traces.note("overlay_host_degraded", {{"n", i}});
    }
    ASSERT_EQ(passed.size(), 300u);

    traces.note("overlay_host_degraded", {{"n", 301}});
    traces.note("overlay_host_degraded", {{"n", 302}});
    // Notes 301 and 302 together add a single entry: the first one over the cap is replaced by the
    // cap note, the second is swallowed.
    ASSERT_EQ(passed.size(), 301u);
    EXPECT_EQ(passed.back().event, "overlay_host_notes_capped");
    EXPECT_EQ(passed.back().properties, (Properties{{"cap", 300}}));
    // Still logged and kept; the cap note itself is not.
    EXPECT_EQ(traces.history().back()["n"], 302);
    // The last 200 of 302 notes are 103 to 302, so index 198 is 301 and index 199 is 302. A cap
    // note stored between them would shift this.
    EXPECT_EQ(traces.history()[198]["n"], 301);
    for (const auto& entry : traces.history()) {
        EXPECT_NE(entry["event"], "overlay_host_notes_capped");
    }
    EXPECT_TRUE(traces.capReported());
    EXPECT_EQ(traces.notesDay(), "2026-03-04");

    clock.advance(1h);
    // The day is compared when a note arrives, so this first note of the new day resets both the
    // count and the cap flag.
    traces.note("overlay_host_degraded", {{"n", 1}});
    ASSERT_EQ(passed.size(), 302u);
    EXPECT_EQ(passed.back().event, "overlay_host_degraded");
    EXPECT_EQ(traces.notesDay(), "2026-03-05");
    EXPECT_EQ(traces.notesToday(), 1);
    EXPECT_FALSE(traces.capReported());
}

TEST_F(OverlayHostNotesTest, SeventyLinesAreDrainedAsSixtyFourWithSixDropped) {
    std::string content;
    for (int i = 0; i < 70; ++i) {
        content += line(i);
    }
    write(notes(), content);
    traces.drainHostNotes();

    ASSERT_EQ(passed.size(), 65u);
    // The dropped count is passed on ahead of the lines that were kept. Those are the first 64 of
    // the file, seq 0 to 63, so the six lost are the last ones.
    EXPECT_EQ(passed[0].event, "overlay_host_notes_dropped");
    EXPECT_EQ(passed[0].properties, (Properties{{"dropped", 6}}));
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(passed[i + 1].event, "overlay_host_degraded");
        EXPECT_EQ(passed[i + 1].properties, (Properties{{"seq", i}}));
    }
    EXPECT_EQ(std::filesystem::file_size(notes()), 0u);
}

TEST_F(OverlayHostNotesTest, OnlyTheHostsOwnNoteEventsPassWithTheirEntriesCleaned) {
    // Thirty entries besides the event, against a limit of 24 for one note; the event name is
    // taken out and does not use up a place.
    Properties wide = {{"event", "overlay_host_crash_detail"}};
    for (int i = 0; i < 30; ++i) {
        wide["k" + std::to_string(10 + i)] = i;
    }
    // Brackets nested 10,000 deep, once as a value and once as a whole line: a parser that
    // recurses per level could run out of stack here, and neither line may stop the later ones
    // from being read.
    const std::string deep = std::string(10'000, '[') + std::string(10'000, ']');
    const std::string content =
        "\n\n" + line(1, "overlay_host_exited") +  // an event of the engine's own
        R"({"seq": 2})" "\n" R"({"event": 7})" "\n" "[1]\n" "not json\n" +
        "{\"event\": \"overlay_host_degraded\", \"deep\": " + deep + "}\n" + deep + "\n" +
        R"({"event": "overlay_host_degraded", "path": "/tmp/x", "long": ")" +
        std::string(500, 'q') + R"(", "ok": true, "list": [1], "none": null, "n": 2.5})" "\n" +
        wide.dump() + "\n";
    write(notes(), content);
    traces.drainHostNotes();

    ASSERT_EQ(passed.size(), 2u);  // more lines than 64 never were: nothing dropped
    EXPECT_EQ(passed[0].event, "overlay_host_degraded");
    // Host notes have looser rules than run records: a text with a slash is kept, and the cut
    // comes at 400 characters. Lists and nulls are left out.
    EXPECT_EQ(passed[0].properties, (Properties{{"path", "/tmp/x"},
                                                {"long", std::string(400, 'q')},
                                                {"ok", true},
                                                {"n", 2.5}}));
    EXPECT_EQ(passed[1].event, "overlay_host_crash_detail");
    EXPECT_EQ(passed[1].properties.size(), 24u);
    EXPECT_FALSE(passed[1].properties.contains("event"));
    EXPECT_EQ(std::filesystem::file_size(notes()), 0u);
}

TEST_F(OverlayHostNotesTest, ANotesFileThatIsNotUtf8IsKeptAndTriedAgain) {
    // The byte c3 opens a two-byte UTF-8 character, and 28 cannot continue it. The file is judged
    // as a whole, so the valid first line is held back too.
    const std::string broken = line(1) + "{\"event\": \"overlay_host_degraded\", \"a\": \"\xc3\x28\"}\n";
    write(notes(), broken);
    traces.drainHostNotes();
    traces.drainHostNotes();
    EXPECT_TRUE(passed.empty());
    EXPECT_EQ(read(notes()), broken);

    write(notes(), line(1));
    traces.drainHostNotes();
    ASSERT_EQ(passed.size(), 1u);
    EXPECT_EQ(std::filesystem::file_size(notes()), 0u);
}

TEST_F(OverlayHostNotesTest, ANotesFileIsNeverCreatedNorFollowedThroughALink) {
    traces.drainHostNotes();
    EXPECT_FALSE(exists(notes()));

    write(folder / "elsewhere", line(1));
    std::filesystem::create_symlink(folder / "elsewhere", notes());
    traces.drainHostNotes();
    EXPECT_TRUE(passed.empty());
    // The target must keep its content: a drain that followed the link would have passed the line
    // on and emptied this file.
    EXPECT_EQ(read(folder / "elsewhere"), line(1));
}

TEST_F(OverlayHostNotesTest, AFiftyMegabyteNotesFileCountsWhatLiesBeyondAsDropped) {
    // Lines of 100 bytes, the last one torn at the end of the file.
    std::string one = line(0);
    // The bare line is 42 bytes and the empty pad entry adds 11, which leaves 47 for the padding.
    // The entry goes in before the last two bytes, the closing brace and the newline.
    const std::size_t padding = 100 - one.size() - std::string(", \"pad\": \"\"").size();
    one.insert(one.size() - 2, ", \"pad\": \"" + std::string(padding, 'p') + "\"");
    ASSERT_EQ(one.size(), 100u);
    const std::size_t total = (50u << 20) + 50;
    {
        const int fd = ::open(notes().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        std::string block;
        for (int i = 0; i < 10'000; ++i) {
            block += one;
        }
        for (std::size_t written = 0; written < total;) {
            const std::size_t size = std::min(block.size(), total - written);
            ASSERT_EQ(::write(fd, block.data(), size), static_cast<ssize_t>(size));
            written += size;
        }
        ::close(fd);
    }
    traces.drainHostNotes();

    // Rounded up so that the torn line counts: 52,428,850 bytes are 524,288 full lines and one
    // half line, 524,289 in all, of which 524,225 are dropped.
    const std::size_t lines = (total + 99) / 100;
    ASSERT_EQ(passed.size(), 65u);
    EXPECT_EQ(passed[0].event, "overlay_host_notes_dropped");
    EXPECT_EQ(passed[0].properties["dropped"], lines - 64);
    EXPECT_EQ(passed[1].properties["pad"].get<std::string>().size(), padding);
    EXPECT_EQ(std::filesystem::file_size(notes()), 0u);
}

TEST_F(OverlayHostNotesTest, ANotesFileLockedByAStoppedHostIsLeftForTheNextTick) {
    write(notes(), line(1));
    // A host process that took the lock and then stopped (SIGSTOP, a debugger).
    core::testing::PeerProcess holder(
        {"/usr/bin/flock", "--no-fork", notes().string(), "/bin/sleep", "600"});
    // The lock is tried from a descriptor of its own, which conflicts with the holder's. If the
    // try succeeds because the holder is not ready yet, closing the descriptor gives the lock
    // back.
    ASSERT_TRUE(platform::testing::eventually([&] {
        const int fd = ::open(notes().c_str(), O_RDONLY | O_CLOEXEC);
        const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        ::close(fd);
        return held;
    }));
    holder.kill(SIGSTOP);

    // The drain runs on a second thread so that a blocking one can be noticed after 5 s. The
    // assertion waits until the holder is killed and the thread has finished, since leaving
    // earlier would hang in the future's destructor.
    auto drained = std::async(std::launch::async, [this] { traces.drainHostNotes(); });
    const bool returned = drained.wait_for(5s) == std::future_status::ready;
    holder.kill(SIGKILL);  // lets a drain that waited go on
    drained.wait();
    ASSERT_TRUE(returned) << "the drain waited for the lock";
    ASSERT_TRUE(holder.wait(10s));
    EXPECT_TRUE(passed.empty());
    EXPECT_EQ(read(notes()), line(1));

    // The holder is gone and the kernel has released its lock, so the same line that was left
    // alone before now goes through.
    traces.drainHostNotes();
    ASSERT_EQ(passed.size(), 1u);
    EXPECT_EQ(std::filesystem::file_size(notes()), 0u);
}

}  // namespace
}  // namespace dorediz::overlay
