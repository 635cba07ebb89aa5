// Run records and fragments in a real runs folder: taking, sanitising, attributing, sweeping,
// the attempt list, replaced hosts and the diagnostics snapshot.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "DoredizCore/tests/helpers/PeerProcess.h"
#include "dorediz/Overlay/tests/TracesTesting.h"

namespace dorediz::overlay {
namespace {

using namespace dorediz::overlay::testing;
using core::testing::PeerProcess;

// Follows the files a host leaves in the runs folder until they become a reported exit.
// takeRunRecord() reads "<pid>.json" or, failing that, the single-value fragments beside it, and
// returns the fields with a word for where they came from; attribute() and lastPhase() turn that
// pair into a reason and a phase. claimReplacedRuns() goes the whole way for hosts that were
// replaced and ends in a note. Taking uses files up, so the order of calls matters, and file ages
// are set against the fixture's clock rather than real time.
class OverlayRunRecordTest : public TracesTest {};

// The string constructor can only repeat a single char, while the pieces repeated here, such as a
// flag or CR LF, are several bytes long.
std::string repeated(const std::string& piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

TEST_F(OverlayRunRecordTest, ARecordOfThirtyEntriesKeepsTwentyFourInItsOwnOrder) {
    // Written in reverse alphabetical order: the first 24 kept entries of the file survive.
    std::string record = "{";
    // Nine special entries come first, and five of them are usable: zy_long, zx_flags, zt_clean,
    // zs_code and zr_ratio. The slash, the list, the object and the null cost no place among the
    // 24.
    record += "\"zz_path\": \"/usr/lib/x\", \"zy_long\": \"" + std::string(200, 'x') + "\", ";
    // Each flag is two code points and 8 bytes, so 120 flags are 960 bytes, and the cut to 96
    // flags must leave 768. Counting bytes or code points would give a shorter text.
    record += "\"zx_flags\": \"" + repeated("\U0001F1E9\U0001F1EA", 120) + "\", ";
    record += "\"zw_list\": [1, 2], \"zv_object\": {\"a\": 1}, \"zu_null\": null, ";
    record += "\"zt_clean\": true, \"zs_code\": 6, \"zr_ratio\": 0.5";
    // The keys run down from k99 to k79. With five places used, 19 are left, which k99 to k81
    // fill. Reading the record into a sorted map first would keep k79 and lose zy_long instead.
    for (int i = 0; i < 21; ++i) {
        record += ", \"k" + std::to_string(99 - i) + "\": \"v" + std::to_string(i) + "\"";
    }
    record += "}";
    write(run("4242.json"), record);

    const auto taken = traces.takeRunRecord(4242, std::nullopt);
    EXPECT_EQ(taken.collection, "record");
    EXPECT_EQ(taken.fields.size(), 24u);
    EXPECT_FALSE(taken.fields.contains("zz_path"));
    EXPECT_EQ(taken.fields["zy_long"], std::string(96, 'x'));
    // Characters are what a reader counts: a flag is one, however many bytes it takes.
    EXPECT_EQ(taken.fields["zx_flags"], repeated("\U0001F1E9\U0001F1EA", 96));
    EXPECT_FALSE(taken.fields.contains("zw_list"));
    EXPECT_FALSE(taken.fields.contains("zv_object"));
    EXPECT_FALSE(taken.fields.contains("zu_null"));
    EXPECT_EQ(taken.fields["zt_clean"], true);
    EXPECT_EQ(taken.fields["zs_code"], 6);
    EXPECT_EQ(taken.fields["zr_ratio"], 0.5);
    EXPECT_TRUE(taken.fields.contains("k81"));   // the 24th kept
    EXPECT_FALSE(taken.fields.contains("k80"));  // the 25th
    EXPECT_FALSE(exists(run("4242.json")));
}

TEST_F(OverlayRunRecordTest, SanitizingAMapKeepsTextsNumbersAndBooleansOnly) {
    // Of these six entries only text, number and flag are usable; with the thirty added below
    // there are 33 candidates for 24 places.
    Properties record = {{"slash", "a/b"}, {"text", std::string(150, 'y')}, {"number", 3},
                         {"flag", false}, {"list", {1}}, {"nothing", nullptr}};
    for (int i = 0; i < 30; ++i) {
        record["n" + std::to_string(10 + i)] = i;
    }
    const auto clean = OverlayTraces::sanitize(record);
    EXPECT_EQ(clean.size(), 24u);
    EXPECT_FALSE(clean.contains("slash"));
    EXPECT_FALSE(clean.contains("list"));
    EXPECT_FALSE(clean.contains("nothing"));
    // A boolean false is a value like any other and must not be taken for a missing one.
    EXPECT_EQ(clean["flag"], false);
    // Anything but an object gives an empty object, so callers can look up keys in the result
    // without checking its type first.
    EXPECT_EQ(OverlayTraces::sanitize(Properties::array()), Properties::object());

    // Where a cut falls: CR LF is one character, and an accent stays with its letter.
    const auto cut = OverlayTraces::sanitize(
        {{"crlf", repeated("\r\n", 100)},
         {"accent", std::string(95, 'e') + "e\u0301tail"},
         {"short", "e\u0301"}});
    EXPECT_EQ(cut["crlf"], repeated("\r\n", 96));
    EXPECT_EQ(cut["accent"], std::string(95, 'e') + "e\u0301");
    EXPECT_EQ(cut["short"], "e\u0301");
}

TEST_F(OverlayRunRecordTest, ARecordWinsAndItsFragmentsGoUnread) {
    // All fragments hold the word "successor", so any of them merged into the record would show up
    // in the exact comparison of the fields.
    write(run("77.json"), R"({"spawn": "ok", "exit_code": 6})");
    for (const char* extension : {"phase", "signal", "reason", "reaped", "json.tmp"}) {
        write(run(std::string("77.") + extension), "successor");
    }
    const auto taken = traces.takeRunRecord(77, std::nullopt);
    EXPECT_EQ(taken.collection, "record");
    EXPECT_EQ(taken.fields, (Properties{{"spawn", "ok"}, {"exit_code", 6}}));
    // The unread fragments go together with the record, the unfinished json.tmp included; left
    // behind, they could be taken for traces of a later process with the same pid.
    for (const char* name : {"json", "phase", "signal", "reason", "reaped", "json.tmp"}) {
        EXPECT_FALSE(exists(run(std::string("77.") + name))) << name;
    }
    // Consumed once: a later look finds nothing.
    EXPECT_EQ(traces.takeRunRecord(77, std::nullopt).collection, "none");
}

// The file extension decides the field: phase becomes renderer_phase and reason becomes
// renderer_reason. Surrounding white space is trimmed before the cut to 96 characters, and a file
// that is blank or holds a slash gives no field at all.
TEST_F(OverlayRunRecordTest, FragmentsAreTrimmedCutAndDeletedWhateverTheyHeld) {
    write(run("9.phase"), "  first_frame\n");
    write(run("9.signal"), "SIG/SEGV");  // a slash: no value
    write(run("9.reason"), std::string(200, 'r') + "\n");
    write(run("9.reaped"), " \n\t");
    const auto taken = traces.takeRunRecord(9, std::nullopt);
    EXPECT_EQ(taken.collection, "fragment");
    EXPECT_EQ(taken.fields,
              (Properties{{"renderer_phase", "first_frame"}, {"renderer_reason", std::string(96, 'r')}}));
    for (const char* name : {"phase", "signal", "reason", "reaped"}) {
        EXPECT_FALSE(exists(run(std::string("9.") + name))) << name;
    }
}

TEST_F(OverlayRunRecordTest, ARecordThatIsNotAnObjectStaysAndTheFragmentsAreRead) {
    const std::string deep = std::string(10'000, '[') + std::string(10'000, ']');
    // The outermost value is an object here, so a check of the first character alone would let it
    // through to the deep part.
    const std::string deepObject =
        "{\"a\": " + std::string(10'000, '[') + std::string(10'000, ']') + "}";
    const struct {
        const char* name;
        std::string record;
    } cases[] = {{"not JSON", "{\"spawn\": \"ok\""},
                 {"a list", "[1, 2]"},
                 {"a number", "5"},
                 {"nested 10,000 deep", deep},
                 {"an object nested 10,000 deep", deepObject},
                 {"trailing garbage", "{} {}"},
                 {"not UTF-8", "{\"a\": \"\xff\"}"}};
    // Both files are written anew in each round: the take deletes the phase fragment, while the
    // rejected record stays on disk and has to be replaced by the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(run("31.json"), c.record);
        write(run("31.phase"), "main");
        // A record that cannot be used counts as no record, so the result says "fragment" and
        // holds nothing from the JSON text, not even from the parts that would parse.
        const auto taken = traces.takeRunRecord(31, std::nullopt);
        EXPECT_EQ(taken.collection, "fragment");
        EXPECT_EQ(taken.fields, (Properties{{"renderer_phase", "main"}}));
        EXPECT_EQ(read(run("31.json")), c.record);
    }
}

TEST_F(OverlayRunRecordTest, ALinkedRecordIsNotFollowed) {
    write(folder / "elsewhere.json", R"({"spawn": "ok"})");
    std::filesystem::create_symlink(folder / "elsewhere.json", run("12.json"));
    // With the link refused, the take falls back to this fragment, just as it does for a record
    // that does not parse.
    write(run("12.reason"), "shutdown");
    const auto taken = traces.takeRunRecord(12, std::nullopt);
    EXPECT_EQ(taken.collection, "fragment");
    EXPECT_EQ(taken.fields, (Properties{{"renderer_reason", "shutdown"}}));
    EXPECT_TRUE(exists(folder / "elsewhere.json"));
}

TEST_F(OverlayRunRecordTest, AnotherUsersRecordIsSkipped) {
    write(run("13.json"), R"({"spawn": "ok"})");
    // Giving a file away needs privileges that an ordinary user lacks, hence the skip. Where it
    // works, the process could usually read the file anyway, so the refusal must come from the
    // owner check and not from a failed open.
    if (::chown(run("13.json").c_str(), 65534, 65534) != 0) {
        GTEST_SKIP() << "files cannot be given to another user here";
    }
    EXPECT_EQ(traces.takeRunRecord(13, std::nullopt).collection, "none");
    EXPECT_TRUE(exists(run("13.json")));
}

// The candidates are picked by modification time, so each file gets one relative to the launch.
// 111 lies one second before it and inside the two-second margin, 222 lies three seconds before it
// and outside.
TEST_F(OverlayRunRecordTest, WithoutAPidTheNewestRecordSinceTwoSecondsBeforeTheLaunchIsTaken) {
    const auto launch = clock.now();
    write(run("111.json"), R"({"run": 111})");
    setModified(run("111.json"), launch - 1s);
    write(run("222.json"), R"({"run": 222})");
    setModified(run("222.json"), launch - 3s);
    // Newer, but no runs: a link, a pid beyond 32 bits, a name that is no pid, a fragment.
    write(folder / "target.json", R"({"run": 333})");
    std::filesystem::create_symlink(folder / "target.json", run("333.json"));
    // The time is set on the link itself and not on its target, so the link really is newer than
    // 111 and can only lose by being a link.
    setModified(run("333.json"), launch, /*link=*/true);
    // 4294967297 is 2^32 + 1 and would turn into pid 1 if cut to 32 bits; 2147483648 is one more
    // than a signed 32-bit pid can hold. The leading zero in 0444 is refused as well, and all of
    // these are newer than 111.
    for (const char* name : {"4294967297.json", "2147483648.json", "abc.json", "0444.json",
                             "555.json.tmp"}) {
        write(run(name), R"({"run": 0})");
        setModified(run(name), launch + 1s);
    }

    // With neither a pid nor a launch time there is nothing to match against, so no record is
    // guessed even though several lie in the folder.
    EXPECT_EQ(traces.takeRunRecord(-1, std::nullopt).collection, "none");
    const auto taken = traces.takeRunRecord(-1, launch);
    EXPECT_EQ(taken.collection, "record");
    EXPECT_EQ(taken.fields["run"], 111);
    // The one written 3 s before the launch is no candidate.
    EXPECT_EQ(traces.takeRunRecord(0, launch).collection, "none");
    EXPECT_TRUE(exists(run("222.json")));
}

// The rows go from the strongest rule to the weakest. A denied container matters only when there
// is no trace at all, and being reaped by a successor beats everything else found. In a record, a
// failed spawn comes before the deadline, the deadline before a signal, and a signal before the
// exit code.
TEST_F(OverlayRunRecordTest, ExitsAreAttributedByTheFirstRuleThatApplies) {
    // Some rows carry facts for two rules to pin the order: the deadline row also has SIGKILL and
    // still gives "deadline", and SIGKILL with exit code 3 gives "signal". A reason together with
    // a signal is joined, R and S becoming "R+S". Fragments without a record point to a lost
    // supervisor only if the runs folder is writable.
    const struct {
        const char* name;
        Properties fields;
        std::string collection;
        bool runsWritable;
        bool denied;
        // The first text is the exit reason and the second the rule it came from; they are
        // reported as exit_reason and attribution.
        ExitAttribution expected;
    } cases[] = {
        {"no trace in a denied container", {}, "none", true, true, {"container_denied", "container_denied"}},
        {"no trace", {}, "none", true, false, {"none", "unknown"}},
        {"reaped", {{"reaped_by", "successor"}, {"exit_code", 1}}, "record", true, true, {"reaped", "successor"}},
        {"reaped, fragments", {{"reaped_by", "successor"}}, "fragment", false, false, {"reaped", "successor"}},
        {"reason fragment, runs writable", {{"renderer_reason", "R"}}, "fragment", true, false, {"R", "supervisor_lost"}},
        {"reason fragment, runs read-only", {{"renderer_reason", "R"}}, "fragment", false, false, {"R", "unknown"}},
        {"phase fragment, runs writable", {{"renderer_phase", "main"}}, "fragment", true, false, {"supervisor_lost", "supervisor_lost"}},
        {"phase fragment, runs read-only", {{"renderer_phase", "main"}}, "fragment", false, false, {"none", "unknown"}},
        {"spawn failed", {{"spawn", "failed:ENOENT"}, {"exit_code", 1}}, "record", true, false, {"failed:ENOENT", "spawn"}},
        {"deadline", {{"spawn", "ok"}, {"deadline", "before_main"}, {"signal_name", "SIGKILL"}}, "record", true, false, {"hung_before_main", "deadline"}},
        {"reason alone", {{"spawn", "ok"}, {"renderer_reason", "shutdown"}, {"exit_code", 0}}, "record", true, false, {"shutdown", "reason"}},
        {"reason and signal", {{"spawn", "ok"}, {"renderer_reason", "R"}, {"signal_name", "S"}}, "record", true, false, {"R+S", "signal"}},
        {"renderer signal", {{"renderer_signal", "SIGSEGV"}, {"signal_name", "SIGSEGV"}}, "record", true, false, {"SIGSEGV", "signal"}},
        {"signal name", {{"signal_name", "SIGKILL"}, {"exit_code", 3}}, "record", true, false, {"SIGKILL", "signal"}},
        {"exit code", {{"exit_code", 6}}, "record", true, false, {"exit_6", "exit_code"}},
        {"exit code written as 6.0", {{"exit_code", 6.0}}, "record", true, false, {"exit_6", "exit_code"}},
        {"exit code not a number", {{"exit_code", "6"}}, "record", true, false, {"none", "unknown"}},
        {"spawn ok only", {{"spawn", "ok"}}, "record", true, false, {"none", "unknown"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OverlayTraces::attribute(c.fields, c.collection, c.runsWritable, c.denied),
                  c.expected);
    }
}

// Joins the two halves that are tested apart above: the fields come from a real take, and the
// writable flag from the real folder instead of a table.
TEST_F(OverlayRunRecordTest, AReasonFragmentAloneIsASupervisorLostInAWritableRunsFolder) {
    write(run("50.reason"), "R\n");
    const auto taken = traces.takeRunRecord(50, std::nullopt);
    const bool writable = ::access(runs().c_str(), W_OK) == 0;
    ASSERT_TRUE(writable);
    EXPECT_EQ(OverlayTraces::attribute(taken.fields, taken.collection, writable, false),
              (ExitAttribution{"R", "supervisor_lost"}));
}

// A phase counts only if it is text. Without one, a record with spawn "ok" means the process
// started but never reported a phase, hence "before_main". The same spawn value among fragments is
// not enough and gives "unknown".
TEST_F(OverlayRunRecordTest, TheLastPhaseComesFromTheRendererOrFromTheSpawn) {
    const struct {
        const char* name;
        Properties fields;
        std::string collection;
        std::string expected;
    } cases[] = {
        {"phase", {{"renderer_phase", "first_frame"}, {"spawn", "ok"}}, "record", "first_frame"},
        {"started without a phase", {{"spawn", "ok"}, {"signal_name", "S"}, {"renderer_reason", "R"}}, "record", "before_main"},
        {"never started", {{"spawn", "failed:EACCES"}}, "record", "unknown"},
        {"fragments without a phase", {{"spawn", "ok"}}, "fragment", "unknown"},
        {"nothing", {}, "none", "unknown"},
        {"a phase that is no text", {{"renderer_phase", 3}}, "record", "unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OverlayTraces::lastPhase(c.fields, c.collection), c.expected);
    }
}

TEST_F(OverlayRunRecordTest, TheSweepRemovesLeftoversAndRunsOlderThanADay) {
    const auto now = clock.now();
    write(folder / "overlay.exit", "1");
    write(folder / "overlay.signal", "2");
    write(run("1.json"), "{}");
    // A day is 86,400 seconds; this file is one second past it and 2.phase one second short, so
    // the limit is pinned from both sides.
    setModified(run("1.json"), now - 86'401s);
    write(run("2.phase"), "main");
    setModified(run("2.phase"), now - 86'399s);
    // The extension is none of those used by the takes: the sweep goes by age and not by a list of
    // known names.
    write(run("3.crash"), "x");
    setModified(run("3.crash"), now - 200h);
    write(folder / "kept", "x");
    std::filesystem::create_symlink(folder / "kept", run("4.json"));
    // The link itself is made old, since otherwise it could survive merely by being new.
    setModified(run("4.json"), now - 200h, /*link=*/true);
    std::filesystem::create_directory(run("old-folder"));
    // The folder is older than the limit as well, so it stays because it is not a regular file.
    setModified(run("old-folder"), now - 200h);

    traces.sweepStaleRuns();
    EXPECT_FALSE(exists(folder / "overlay.exit"));
    EXPECT_FALSE(exists(folder / "overlay.signal"));
    EXPECT_FALSE(exists(run("1.json")));
    EXPECT_TRUE(exists(run("2.phase")));
    EXPECT_FALSE(exists(run("3.crash")));
    EXPECT_TRUE(exists(run("4.json")));  // a link is skipped
    EXPECT_TRUE(exists(folder / "kept"));
    EXPECT_TRUE(exists(run("old-folder")));

    // The runs folder may be missing altogether, and the sweep must come through that without
    // throwing.
    std::filesystem::remove_all(runs());
    traces.sweepStaleRuns();  // no runs folder: nothing to do
}

TEST_F(OverlayRunRecordTest, AttemptsKeepTheTenListedKeysAndTheLastSixteen) {
    // Nine fields go in and seven come out: run and launch_error are not on the list. Together
    // with kind, attempt and uptime_s that makes the ten keys.
    const Properties fields = {{"exit_reason", "exit_6"}, {"attribution", "exit_code"},
                               {"renderer_phase", "main"}, {"exit_code", 6},
                               {"spawn", "ok"},            {"collection", "record"},
                               {"error", "e"},             {"run", 5},
                               {"launch_error", "x"}};
    for (int i = 1; i <= 20; ++i) {
        // The attempt number is not an argument of recordAttempt(); it is read from this counter,
        // which therefore has to be set before each call.
        relaunches = i;
        traces.recordAttempt("overlay_host_exited", fields, i == 20 ? std::nullopt
                                                                     : std::optional(i + 0.25));
    }
    ASSERT_EQ(traces.attempts().size(), 16u);
    // Of 20 attempts the last 16 are numbers 5 to 20. The front one was given 5.25 seconds, which
    // is rounded to 5.3.
    EXPECT_EQ(traces.attempts().front()["attempt"], 5);
    EXPECT_EQ(traces.attempts().front()["uptime_s"], 5.3);
    const auto& last = traces.attempts().back();
    EXPECT_EQ(last, (Properties{{"kind", "overlay_host_exited"},
                                {"attempt", 20},
                                {"uptime_s", -1},
                                {"exit_reason", "exit_6"},
                                {"attribution", "exit_code"},
                                {"renderer_phase", "main"},
                                {"exit_code", 6},
                                {"spawn", "ok"},
                                {"collection", "record"},
                                {"error", "e"}}));
    // JSON numbers compare by value, so the comparison above would accept -1.0 too; the type needs
    // a check of its own.
    EXPECT_TRUE(last["uptime_s"].is_number_integer());
    traces.clearAttempts();
    EXPECT_TRUE(traces.attempts().empty());
}

TEST_F(OverlayRunRecordTest, DurationsAreRoundedToOneDecimalHalvesAwayFromZero) {
    const struct {
        std::optional<double> seconds;
        double expected;
    } cases[] = {{0.05, 0.1}, {0.25, 0.3}, {-0.25, -0.3}, {1.04, 1.0}, {12.349, 12.3}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds.value_or(-99));
        EXPECT_DOUBLE_EQ(noteSeconds(c.seconds).get<double>(), c.expected);
    }
    // An unknown duration is the whole number -1, which tells it apart from a measured one.
    EXPECT_EQ(noteSeconds(std::nullopt), Properties(-1));
    EXPECT_TRUE(noteSeconds(std::nullopt).is_number_integer());
}

// Replaced hosts are looked up by pid to see whether they still run, so these tests need real
// processes, while the waiting time comes from the fixture's clock.
class ReplacedRunTest : public TracesTest {
  protected:
    // A real process that stays until it is killed.
    std::unique_ptr<PeerProcess> sleeper() {
        return std::make_unique<PeerProcess>(std::vector<std::string>{"/bin/sleep", "600"});
    }
};

TEST_F(ReplacedRunTest, AHostThatKeepsRunningWithoutARecordIsReportedAfterNinetySeconds) {
    auto host = sleeper();
    // Adding only puts the pid on a list together with the reason for the replacement; nothing is
    // reported until claimReplacedRuns() is called.
    traces.addReplacedRun(host->pid(), "channel_silent");
    clock.advance(89s);
    traces.claimReplacedRuns();
    // At 89 s the process is alive and has left no record, so the entry stays on the list and the
    // next claim looks at it again.
    EXPECT_TRUE(passed.empty());
    ASSERT_EQ(traces.replacedRuns().size(), 1u);

    // The limit is inclusive: at exactly 90 s the entry is reported with still_running true and
    // taken off the list.
    clock.advance(1s);
    traces.claimReplacedRuns();
    ASSERT_EQ(passed.size(), 1u);
    EXPECT_EQ(passed[0].event, "overlay_host_replaced_exited");
    EXPECT_EQ(passed[0].properties, (Properties{{"still_running", true},
                                                {"collection", "none"},
                                                {"replaced_because", "channel_silent"},
                                                {"exit_reason", "none"},
                                                {"attribution", "unknown"},
                                                {"last_phase", "unknown"},
                                                {"waited_s", 90.0}}));
    EXPECT_TRUE(traces.replacedRuns().empty());
    // Giving up the wait ends only the bookkeeping; the process itself is not touched.
    EXPECT_TRUE(host->running());
}

TEST_F(ReplacedRunTest, WithoutARunsFolderTheContainerProbeDeniesIt) {
    // The main folder stays writable while the runs folder is gone. That pair is what counts as
    // denied, where the same silent host with a runs folder gives "none" and "unknown".
    std::filesystem::remove_all(runs());
    auto host = sleeper();
    traces.addReplacedRun(host->pid(), "no_frames");
    clock.advance(90s);
    traces.claimReplacedRuns();
    ASSERT_EQ(passed.size(), 1u);
    EXPECT_EQ(passed[0].properties["exit_reason"], "container_denied");
    EXPECT_EQ(passed[0].properties["attribution"], "container_denied");
    // The probe leaves nothing behind.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST_F(ReplacedRunTest, AHostThatEndedIsReportedFromWhatItLeft) {
    auto withRecord = sleeper();
    auto withFragment = sleeper();
    auto stillUp = sleeper();
    withRecord->kill(SIGKILL);
    withFragment->kill(SIGKILL);
    // The claim must find these two processes ended, so their end is awaited here; a signal that
    // was only sent may not have taken effect yet.
    ASSERT_TRUE(withRecord->wait(10s));
    ASSERT_TRUE(withFragment->wait(10s));
    write(run(std::to_string(withRecord->pid()) + ".json"),
          R"({"spawn": "ok", "exit_code": 6, "renderer_phase": "first_frame"})");
    write(run(std::to_string(withFragment->pid()) + ".reason"), "parent_gone");
    // A record is claimed even while the process still runs.
    write(run(std::to_string(stillUp->pid()) + ".json"), R"({"spawn": "ok", "signal_name": "SIGTERM"})");
    traces.addReplacedRun(withRecord->pid(), "channel_silent");
    // The clock moves between the adds, so each entry must count from its own start: the first has
    // waited 5 + 2 = 7 seconds at the claim, the others 2.
    clock.advance(5s);
    traces.addReplacedRun(withFragment->pid(), "no_frames");
    traces.addReplacedRun(stillUp->pid(), "no_frames");
    // There is no process to wait for under pid 0, so it is reported at the first claim. For
    // kill(), 0 means the caller's own process group, so a plain check for life with it would
    // wrongly succeed.
    traces.addReplacedRun(0, "channel_silent");
    clock.advance(2s);
    traces.claimReplacedRuns();

    ASSERT_EQ(passed.size(), 4u);
    // The reports follow the order of the adds. A record's fields are copied into the report, and
    // still_running is left out because the record itself tells how the run ended.
    EXPECT_EQ(passed[0].properties, (Properties{{"spawn", "ok"},
                                                {"exit_code", 6},
                                                {"renderer_phase", "first_frame"},
                                                {"collection", "record"},
                                                {"replaced_because", "channel_silent"},
                                                {"exit_reason", "exit_6"},
                                                {"attribution", "exit_code"},
                                                {"last_phase", "first_frame"},
                                                {"waited_s", 7.0}}));
    // A fragment is weaker evidence, so still_running is stated here. The process has ended, which
    // is why the report comes after 2 seconds instead of 90.
    EXPECT_EQ(passed[1].properties, (Properties{{"renderer_reason", "parent_gone"},
                                                {"still_running", false},
                                                {"collection", "fragment"},
                                                {"replaced_because", "no_frames"},
                                                {"exit_reason", "parent_gone"},
                                                {"attribution", "supervisor_lost"},
                                                {"last_phase", "unknown"},
                                                {"waited_s", 2.0}}));
    // The signal name in the record decides the attribution, although the process that the record
    // is filed under is still alive.
    EXPECT_EQ(passed[2].properties["attribution"], "signal");
    EXPECT_FALSE(passed[2].properties.contains("still_running"));
    EXPECT_EQ(passed[3].properties["still_running"], false);
    EXPECT_EQ(passed[3].properties["collection"], "none");
    EXPECT_TRUE(traces.replacedRuns().empty());
    // Each report also entered the history.
    ASSERT_EQ(traces.history().size(), 4u);
    EXPECT_EQ(traces.history()[0]["event"], "overlay_host_replaced_exited");
}

TEST_F(OverlayRunRecordTest, TheSnapshotTakesTheEnginesFactsAndTheTracesOwnLists) {
    // Feeds the attempt recorded on the next line; the snapshot's own relaunch_count comes from
    // the facts handed in below.
    relaunches = 3;
    traces.recordAttempt("forced_replacement", {{"exit_reason", "channel_silent"}}, 61.25);
    traces.note("overlay_host_launched", {{"attempt", 4}});

    EngineFacts facts;
    facts.enabled = true;
    facts.hostRunning = true;
    facts.hostPid = 4321;
    facts.relaunchCount = 3;
    facts.consecutiveFastDeaths = 2;
    facts.heartbeatAge = 0.45;
    facts.publishedFrame = true;
    facts.giveUp = model::OverlayGiveUp{model::OverlayGiveUp::Kind::startup, "exit_6", "exit_code"};
    facts.hostUptime = 12.06;
    // The facts arrive as an argument, while the attempts and the history come from the traces
    // object, so the two sources can be checked apart.
    const auto snapshot = traces.diagnosticsSnapshot(facts);
    EXPECT_EQ(snapshot["enabled"], true);
    EXPECT_EQ(snapshot["host_running"], true);
    EXPECT_EQ(snapshot["host_pid"], 4321);
    EXPECT_EQ(snapshot["relaunch_count"], 3);
    EXPECT_EQ(snapshot["consecutive_fast_deaths"], 2);
    // Durations go through the same rounding as in notes: 0.45 becomes 0.5, 12.06 becomes 12.1 and
    // the attempt's 61.25 becomes 61.3.
    EXPECT_EQ(snapshot["heartbeat_age_s"], 0.5);
    EXPECT_EQ(snapshot["published_frame"], true);
    EXPECT_EQ(snapshot["give_up"],
              (Properties{{"kind", "startup"}, {"reason", "exit_6"}, {"attribution", "exit_code"}}));
    EXPECT_EQ(snapshot["host_uptime_s"], 12.1);
    ASSERT_EQ(snapshot["attempts"].size(), 1u);
    EXPECT_EQ(snapshot["attempts"][0]["uptime_s"], 61.3);
    ASSERT_EQ(snapshot["history"].size(), 1u);
    EXPECT_EQ(snapshot["history"][0]["event"], "overlay_host_launched");

    // A new object with default facts shows how absent values look: the heartbeat age turns into
    // -1 and the lists are empty arrays, but give_up and host_uptime_s are left out entirely.
    const auto idle = OverlayTraces(folder / "overlay.frame", clock).diagnosticsSnapshot({});
    EXPECT_EQ(idle["heartbeat_age_s"], -1);
    EXPECT_EQ(idle["published_frame"], false);
    EXPECT_EQ(idle["attempts"], Properties::array());
    EXPECT_EQ(idle["history"], Properties::array());
    EXPECT_FALSE(idle.contains("give_up"));
    EXPECT_FALSE(idle.contains("host_uptime_s"));
    // Seven engine facts and the two lists make nine keys, so an optional key that slipped in as
    // null would be noticed here.
    EXPECT_EQ(idle.size(), 9u);
}

TEST_F(OverlayRunRecordTest, TheChannelProbeLeavesNoFileBehind) {
    EXPECT_TRUE(OverlayTraces::channelDirectoryWritable(folder.path()));
    EXPECT_FALSE(OverlayTraces::channelDirectoryWritable(folder / "missing"));
    EXPECT_FALSE(OverlayTraces::containerDenied(folder.path(), true));  // runs folder present
    // The same missing folder is asked about twice, and only the flag differs: a denial needs both
    // the flag set and no runs folder below the given path.
    EXPECT_FALSE(OverlayTraces::containerDenied(folder / "missing", false));
    EXPECT_TRUE(OverlayTraces::containerDenied(folder / "missing", true));
    // The one entry left is the runs folder, so the write probe has removed whatever it created.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                            std::filesystem::directory_iterator()),
              1);
}

}  // namespace
}  // namespace dorediz::overlay
