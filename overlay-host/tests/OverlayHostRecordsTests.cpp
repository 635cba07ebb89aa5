/*
 * Tests the records kept beside a channel: paths derived from its name, small private files,
 * renderer logs, the note file, and crash records digested into notes. Crash scans tie most of
 * these together, since they read records from the runs folder or from a core dump catalogue,
 * append notes within a per-process budget and move a mark file so that a later scan starts after
 * what was already handled. Both the note budget and the catalogue tool's path are process-wide,
 * so the fixture sets them before each test. Several tests also fork, because appending and scan
 * locking must hold between processes.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "overlay-host/Records/CrashRecord.h"
#include "overlay-host/Records/OverlayHostPaths.h"
#include "overlay-host/Records/OverlayNotes.h"
#include "overlay-host/Records/RendererLogs.h"
#include "overlay-host/Records/SmallFile.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::overlay {
namespace {

namespace fs = std::filesystem;
using platform::testing::TestFolder;

// Doubles as a check of the format: parse throws on a line that is not complete JSON, which fails
// the calling test. A note file that does not exist reads as no notes.
std::vector<nlohmann::json> readNotes(const std::string& channel) {
    std::vector<nlohmann::json> notes;
    std::ifstream file(NotesFilePath(channel));
    std::string line;
    while (std::getline(file, line)) {
        notes.push_back(nlohmann::json::parse(line));
    }
    return notes;
}

// Sets access and modification time alike. The milliseconds are split for timespec: 1234567
// becomes 1234 s and 567,000,000 ns. Scans and log rotation order files by this time, so tests
// choose it instead of sleeping between writes.
void setModified(const fs::path& path, std::int64_t ms) {
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = ms / 1000;
    times[0].tv_nsec = times[1].tv_nsec = (ms % 1000) * 1'000'000;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Every test gets a new fixture and so its own folder, but the note counter lives in the process
// and would carry over from test to test. Pointing the catalogue tool at a name that is not there
// keeps real core dumps of the machine out of the counts.
class OverlayHostRecordsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        notes_detail::ResetNoteBudgetForTesting();
        SetCoredumpctlPathForTesting((folder / "no-coredumpctl").string());
    }
    void TearDown() override { SetCoredumpctlPathForTesting(""); }

    // The "ctl" folder is not created here, so whatever writes first beside the channel has to
    // make it.
    std::string channel() const { return (folder / "ctl" / "overlay.frame").string(); }

    // A crash record as the renderer's fatal-signal handler writes it.
    void writeCrashRecord(const std::string& run, std::int64_t modifiedMs,
                          const std::string& frames) {
        // The run name is also written as the pid, so tests that check the pid need a numeric run.
        const std::string path = RunFragmentPath(channel(), run, "crash");
        EnsureDirectoryFor(path);
        std::ofstream(path) << crashRecordMagic << "\nsignal SIGSEGV\ncode SEGV_MAPERR\n"
                            << "address 0x0\npid " << run << "\nparent_pid 77\nparent exited\n"
                            << "proc dorediz-overlay-r\nqueue main\nos_build 6.1.0\n"
                            << "version 0.1.0\nuptime_ms 5230\nvia_signal_handler 1\nframes\n"
                            << frames;
        // Must come after the write: the temporary stream has closed by now, and a later flush
        // would set the modification time back to the present.
        setModified(path, modifiedMs);
    }

    TestFolder folder;
};

TEST_F(OverlayHostRecordsTest, PathsFollowTheChannelFolder) {
    struct Case {
        std::string channel, folder, runs, notes;
    };
    // The edge cases are the names without a folder. A bare file name gives "." so that joined
    // paths stay relative, while a file in the root gives an empty folder, so that adding
    // "/overlay-runs" yields one slash and not two.
    const std::vector<Case> cases = {
        {"/run/user/1000/dorediz/overlay.frame", "/run/user/1000/dorediz",
         "/run/user/1000/dorediz/overlay-runs", "/run/user/1000/dorediz/overlay.notes"},
        {"overlay.frame", ".", "./overlay-runs", "./overlay.notes"},
        {"/overlay.frame", "", "/overlay-runs", "/overlay.notes"},
        {"ctl/overlay.frame", "ctl", "ctl/overlay-runs", "ctl/overlay.notes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channel);
        EXPECT_EQ(ChannelDirectory(c.channel), c.folder);
        EXPECT_EQ(RunsDirectory(c.channel), c.runs);
        EXPECT_EQ(NotesFilePath(c.channel), c.notes);
    }
    EXPECT_EQ(RunFragmentPath("a/overlay.frame", "42", "phase"), "a/overlay-runs/42.phase");
    EXPECT_EQ(RunRecordPath("a/overlay.frame", "42"), "a/overlay-runs/42.json");
    EXPECT_EQ(RendererLogPath("a/overlay.frame", "42"), "a/overlay-logs/renderer-42.log");
    EXPECT_EQ(CrashMarkPath("a/overlay.frame"), "a/overlay.crashmark");
    EXPECT_EQ(CrashLockPath("a/overlay.frame"), "a/overlay.crashmark.lock");
}

TEST_F(OverlayHostRecordsTest, SmallFilesAreWrittenWholePrivatelyAndReadTrimmed) {
    // The run folder does not exist yet, so the write has to create it. The trailing newline,
    // carriage return and space are there for the reader to trim.
    const std::string path = RunFragmentPath(channel(), "7", "reason");
    WriteSmallFile(path, "shutdown\n\r ");
    EXPECT_EQ(ReadSmallFile(path), "shutdown");
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    WriteSmallFile(path, "a\tb\t");  // rewritten whole; tabs stay
    EXPECT_EQ(ReadSmallFile(path), "a\tb\t");
    // The reader returns at most 511 bytes, so 600 written bytes come back cut, without an error.
    // A missing file reads as empty, which callers cannot tell from an empty file.
    WriteSmallFile(path, std::string(600, 'x'));
    EXPECT_EQ(ReadSmallFile(path).size(), 511u);
    EXPECT_EQ(ReadSmallFile((folder / "missing").string()), "");

    // A planted link is neither followed by the writer nor by the reader.
    const fs::path victim = folder / "victim";
    std::ofstream(victim) << "keep";
    const std::string link = RunFragmentPath(channel(), "7", "phase");
    fs::create_symlink(victim, link);
    WriteSmallFile(link, "main");
    EXPECT_EQ(ReadSmallFile(victim.string()), "keep");
    EXPECT_EQ(ReadSmallFile(link), "");
}

TEST_F(OverlayHostRecordsTest, RotationKeepsTheNewestRendererLogsOnly) {
    const fs::path logs = LogsDirectory(channel());
    fs::create_directories(logs);
    // The six logs get times one second apart, all in the past, so their order does not depend on
    // how fast the loop runs.
    const std::int64_t base = nowMs() - 100'000;
    for (int i = 0; i < 6; ++i) {
        const fs::path log = logs / ("renderer-" + std::to_string(100 + i) + ".log");
        std::ofstream(log) << i;
        setModified(log, base + i * 1000);
    }
    std::ofstream(logs / "notes.txt") << "other";
    std::ofstream(logs / "renderer-9.txt") << "other";
    // Older than every log, this file would be the first to go if rotation looked at age alone. It
    // stays because its name does not have the form renderer-*.log.
    setModified(logs / "notes.txt", base - 50'000);

    // Of the logs 100 to 105 the four newest stay, so 100 and 101 are removed. The two other files
    // do not count towards the four.
    RotateRendererLogs(channel(), 4);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(logs)) {
        left.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left,
              (std::vector<std::string>{"notes.txt", "renderer-102.log", "renderer-103.log",
                                        "renderer-104.log", "renderer-105.log", "renderer-9.txt"}));
}

TEST_F(OverlayHostRecordsTest, NotesAreCompactLinesWithinTheBudget) {
    EXPECT_TRUE(AppendNote(channel(),
                           {{"event", "overlay_host_degraded"}, {"reason", "cue_script_failed"}}));
    // Both of these are refused for their content: the first is too long for a note line, the
    // second is not valid UTF-8 and cannot be written as JSON.
    EXPECT_FALSE(AppendNote(channel(), {{"event", "big"}, {"blob", std::string(2100, 'x')}}));
    EXPECT_FALSE(AppendNote(channel(), {{"event", "bad"}, {"text", "\xff\xfe"}}));
    EXPECT_EQ(NotesWritten(), 3);  // dropped notes keep their slots
    // The budget is eight. Three slots are gone, one on a written note and two on dropped ones, so
    // these five use up the rest and the ninth attempt fails.
    for (int i = 3; i < 8; ++i) {
        EXPECT_TRUE(AppendNote(channel(), {{"event", "n"}, {"i", i}}));
    }
    EXPECT_FALSE(AppendNote(channel(), {{"event", "ninth"}}));

    std::ifstream file(NotesFilePath(channel()));
    std::string first;
    std::getline(file, first);
    EXPECT_EQ(first, R"({"event":"overlay_host_degraded","reason":"cue_script_failed"})");
    // One note from the start and five from the loop; the dropped ones leave no partial line
    // behind.
    EXPECT_EQ(readNotes(channel()).size(), 6u);
    struct stat status {};
    ASSERT_EQ(::stat(NotesFilePath(channel()).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(OverlayHostRecordsTest, NotesFromManyProcessesNeverInterleave) {
    std::vector<pid_t> children;
    for (int k = 0; k < 6; ++k) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // A forked child inherits the parent's count, so each starts its own budget here. With
            // the full eight slots, all of its eight notes should be written.
            notes_detail::ResetNoteBudgetForTesting();
            for (int i = 0; i < 8; ++i) {
                // Long lines of a single letter per child make a mix of two writers likely to
                // show, while staying under the length that gets a note dropped.
                AppendNote(channel(),
                           {{"event", "n"}, {"k", k}, {"pad", std::string(1500, 'a' + k)}});
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    // All children must have ended before the file is read, or the count of 6 * 8 = 48 lines could
    // come up short.
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
    }
    const auto notes = readNotes(channel());  // parse fails on a torn line
    EXPECT_EQ(notes.size(), 48u);
}

TEST_F(OverlayHostRecordsTest, SanitizeDiagnosticCleansAndCutsByUtf16Units) {
    struct Case {
        std::string value;
        std::size_t maximum;
        std::optional<std::string> expected;
    };
    // Line breaks turn into spaces, and a CR LF pair into one space only. An empty value, a path
    // and invalid UTF-8 give nothing at all. The limit counts UTF-16 units, not bytes: "ab" plus
    // the emoji is four units, so a limit of three drops the whole emoji and the "c" after it too.
    // The literals are split before "c" because it would otherwise be read as part of the hex
    // escape.
    const std::vector<Case> cases = {
        {"SIGSEGV", 24, "SIGSEGV"},
        {"", 24, std::nullopt},
        {"/usr/bin/x", 48, std::nullopt},
        {"a\nb\rc\r\nd", 24, "a b c d"},
        {"x\xe2\x80\xa8y\xc2\x85z", 24, "x y z"},  // U+2028, NEL
        {"abcdef", 4, "abcd"},
        {"ab\xf0\x9f\x98\x80"
         "c",
         3, "ab"},  // the emoji needs two units
        {"ab\xf0\x9f\x98\x80"
         "c",
         4, "ab\xf0\x9f\x98\x80"},
        {"\xc3\xa9t\xc3\xa9", 2, "\xc3\xa9t"},
        {"bad\xff", 24, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(SanitizeDiagnostic(std::string_view(c.value), c.maximum), c.expected);
    }
    // A JSON value that is not a string is refused, not converted to text.
    EXPECT_EQ(SanitizeDiagnostic(nlohmann::json(12), 24), std::nullopt);
}

TEST_F(OverlayHostRecordsTest, CrashRecordDigestNamesTheFaultingFrames) {
    const std::int64_t at = nowMs() - 10'000;
    writeCrashRecord("4242", at,
                     "/opt/dorediz/bin/dorediz-overlay-renderer(DoredizCrash+0x1f) [0x55d0]\n"
                     "/lib/x86_64-linux-gnu/libc.so.6(+0x271ca) [0x7f00]\n"
                     "[0x1234]\n"
                     "/opt/dorediz/bin/dorediz-overlay-renderer(main+0x10) [0x55e0]\n"
                     "/opt/dorediz/bin/dorediz-overlay-renderer(_start+0x2) [0x55f0]\n");
    const auto note = DigestCrashReport(RunFragmentPath(channel(), "4242", "crash"), at);
    ASSERT_TRUE(note);
    EXPECT_EQ((*note)["event"], "overlay_host_crash_detail");
    // The time comes from the second argument, not from the record's text.
    EXPECT_EQ((*note)["crashed_at_ms"], at);
    EXPECT_EQ((*note)["signal"], "SIGSEGV");
    EXPECT_EQ((*note)["exc_type"], "SEGV_MAPERR");
    EXPECT_EQ((*note)["exc_subtype"], "0x0");
    EXPECT_EQ((*note)["pid"], 4242);
    EXPECT_EQ((*note)["parent_pid"], 77);
    EXPECT_EQ((*note)["parent"], "exited");
    EXPECT_EQ((*note)["uptime_ms"], 5230);
    EXPECT_EQ((*note)["via_signal_handler"], true);
    // Five frame lines give three entries. Folders are cut from the module, a frame without a
    // symbol keeps only its offset, and neither the bare address nor the _start frame appears.
    EXPECT_EQ((*note)["frames"],
              "dorediz-overlay-renderer!DoredizCrash+0x1f < libc.so.6+0x271ca < "
              "dorediz-overlay-renderer!main+0x10");

    const fs::path other = folder / "other.crash";
    std::ofstream(other) << "not a crash record\n";
    EXPECT_FALSE(DigestCrashReport(other.string(), at));
    EXPECT_FALSE(DigestCrashReport((folder / "missing").string(), at));
    // A link in a fragment's place is not read: it could name any file of the user's.
    const fs::path linked = folder / "linked.crash";
    fs::create_symlink(RunFragmentPath(channel(), "4242", "crash"), linked);
    EXPECT_FALSE(DigestCrashReport(linked.string(), at));
}

TEST_F(OverlayHostRecordsTest, ScansDigestFourAtATimeOldestFirstAndOnlyOnce) {
    const std::int64_t base = nowMs() - 60'000;
    for (int i = 0; i < 5; ++i) {
        writeCrashRecord(std::to_string(100 + i), base + i * 1000, "x(f+0x1) [0x1]\n");
    }
    // One scan takes at most four records, oldest first. The mark then holds the time of the
    // fourth, base + 3000, and the next scan finds only the fifth.
    EXPECT_EQ(DigestNewCrashReports(channel()), 4);
    EXPECT_EQ(ReadSmallFile(CrashMarkPath(channel())), std::to_string(base + 3000));
    EXPECT_EQ(DigestNewCrashReports(channel()), 1);
    EXPECT_EQ(DigestNewCrashReports(channel()), 0);
    const auto notes = readNotes(channel());
    ASSERT_EQ(notes.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(notes[i]["pid"], 100 + i);
    }

    // A record that is no crash record moves the mark but gives its note slot back.
    const fs::path junk = RunFragmentPath(channel(), "999", "crash");
    std::ofstream(junk) << "junk";
    setModified(junk, base + 10'000);
    // The result counts records dealt with, not notes written: the junk file counts as one
    // although the note total stays at five. Since the mark moves past it, later scans do not meet
    // it again.
    EXPECT_EQ(DigestNewCrashReports(channel()), 1);
    EXPECT_EQ(NotesWritten(), 5);
    EXPECT_EQ(ReadSmallFile(CrashMarkPath(channel())), std::to_string(base + 10'000));
}

TEST_F(OverlayHostRecordsTest, ScansRespectTheBudgetAndLeaveFreshRecordsForLater) {
    for (int i = 0; i < 7; ++i) {
        AppendNote(channel(), {{"event", "n"}});
    }
    const std::int64_t base = nowMs() - 60'000;
    writeCrashRecord("1", base, "");
    writeCrashRecord("2", base + 1, "");
    // The scan stops when the budget is used up, and the mark stays at the first record. Moving it
    // further would lose the second one for good.
    EXPECT_EQ(DigestNewCrashReports(channel()), 1);  // one slot was left
    EXPECT_EQ(ReadSmallFile(CrashMarkPath(channel())), std::to_string(base));

    notes_detail::ResetNoteBudgetForTesting();
    writeCrashRecord("3", nowMs(), "");  // may still be being written
    // Record 2, left over from the scan before, is digested now. The mark stops at its time, so
    // record 3 is still ahead of it for a later scan.
    EXPECT_EQ(DigestNewCrashReports(channel()), 1);
    EXPECT_EQ(ReadSmallFile(CrashMarkPath(channel())), std::to_string(base + 1));
}

TEST_F(OverlayHostRecordsTest, NoSourceAtAllIsMinusOne) {
    // With neither a runs folder nor the catalogue tool there is nothing to scan, which -1 tells
    // apart from 0, a scan that found nothing new. No lock file is left behind in that case.
    EXPECT_EQ(DigestNewCrashReports(channel()), -1);
    EXPECT_FALSE(fs::exists(CrashLockPath(channel())));
}

TEST_F(OverlayHostRecordsTest, CoredumpCatalogueEntriesOfOverlayProgramsBecomeNotes) {
    const std::int64_t at = nowMs() - 30'000;
    const fs::path tool = folder / "coredumpctl";
    // A shell script stands in for the tool and prints three entries; the quoted END keeps the
    // shell from expanding anything in them. Catalogue times are in microseconds, hence at * 1000.
    // Only pid 321 qualifies: 322 is another program, and 323 belongs to another user.
    std::ofstream(tool)
        << "#!/bin/sh\ncat <<'END'\n["
        << R"({"time":)" << at * 1000 << R"(,"pid":321,"uid":)" << ::getuid()
        << R"(,"sig":11,"corefile":"present","exe":"/opt/bin/dorediz-overlay-renderer"},)"
        << R"({"time":)" << at * 1000 << R"(,"pid":322,"uid":)" << ::getuid()
        << R"(,"sig":6,"exe":"/usr/bin/bash"},)"
        << R"({"time":)" << (at + 5) * 1000 << R"(,"pid":323,"uid":)" << ::getuid() + 1
        << R"(,"sig":6,"exe":"/opt/bin/dorediz-overlay"}])"
        << "\nEND\n";
    // The script has to be executable to be run, and its stream is closed by now; Linux refuses to
    // run a file that is still open for writing.
    fs::permissions(tool, fs::perms::owner_all);
    SetCoredumpctlPathForTesting(tool.string());

    // No crash record was written, so the catalogue alone is enough for a scan.
    EXPECT_EQ(DigestNewCrashReports(channel()), 1);
    const auto notes = readNotes(channel());
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0]["pid"], 321);
    EXPECT_EQ(notes[0]["signal"], "SIGSEGV");
    EXPECT_EQ(notes[0]["proc"], "dorediz-overlay-renderer");
    EXPECT_EQ(notes[0]["crashed_at_ms"], at);
    EXPECT_EQ(DigestNewCrashReports(channel()), 0);
}

TEST_F(OverlayHostRecordsTest, AHeldScanLockMakesOtherProcessesWait) {
    writeCrashRecord("5", nowMs() - 20'000, "");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // The child takes the lock before it writes to the pipe, so the parent's read returns only
        // once the lock is held. Without that order the parent might scan first and never wait.
        // The lock goes when the child exits.
        HoldCrashScansUntilExit(channel());
        [[maybe_unused]] auto ignored = ::write(ready[1], "x", 1);
        ::usleep(300'000);
        ::_exit(0);
    }
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DigestNewCrashReports(channel()), 1);
    // The child sleeps 300 ms, but the parent starts its clock a little after the lock was taken,
    // so only 200 ms are demanded.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    int status = 0;
    ::waitpid(holder, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

}  // namespace
}  // namespace dorediz::overlay
