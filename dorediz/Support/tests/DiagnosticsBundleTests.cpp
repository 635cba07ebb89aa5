// The overlay diagnostics report over real temporary folders: the newest run records and
// renderer logs, what is kept of them, the trim steps and the body's size limit.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "dorediz/Support/DiagnosticsBundle.h"
#include "dorediz/Support/DiagnosticsUploader.h"
#include "platform/system/Iso8601.h"

namespace dorediz::support {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Gives each test a real folder of its own, named after the process and the test so that tests run
// in parallel do not meet. It holds the two subfolders that the bundle reads.
class DiagnosticsBundleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = fs::temp_directory_path() /
               fmt::format("diagnostics-bundle-{}-{}", ::getpid(),
                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was killed never reached TearDown, and its files would count among the newest
        // ones here.
        fs::remove_all(root);
        fs::create_directories(root / "overlay-runs");
        fs::create_directories(root / "overlay-logs");
    }
    void TearDown() override { fs::remove_all(root); }

    // Written with a modification time `age` seconds before a fixed moment.
    fs::path write(const fs::path& path, const std::string& text, int age) {
        std::ofstream(path, std::ios::binary) << text;
        // The 1000 seconds keep every file in the past even with a negative age: -50 gives 950
        // seconds ago, newer than age 0 but still older than a file touched just now. The clock is
        // read on each call, so only ages that are whole seconds apart give a dependable order.
        const auto when = fs::file_time_type::clock::now() - std::chrono::seconds(1000 + age);
        fs::last_write_time(path, when);
        return path;
    }
    fs::path runs() const { return root / "overlay-runs"; }
    fs::path logs() const { return root / "overlay-logs"; }

    fs::path root;
};

// A set, so the order of the records is not checked. A record without an id shows up as a question
// mark instead of vanishing from the comparison.
std::set<std::string> idsOf(const Json& runs) {
    std::set<std::string> ids;
    for (const Json& run : runs) {
        ids.insert(run.value("run_id", std::string("?")));
    }
    return ids;
}

TEST_F(DiagnosticsBundleTest, RunsAreTheEightNewestRecordsAndAnUnreadableOneIsNotReplaced) {
    // An empty folder and a missing one both give an empty array, not an error.
    EXPECT_EQ(DiagnosticsBundle::unconsumedRuns(runs()), Json::array());
    EXPECT_EQ(DiagnosticsBundle::unconsumedRuns(root / "missing"), Json::array());

    // Ten records for eight places: r8 and r9, the oldest, must fall out.
    for (int i = 0; i < 10; ++i) {  // r0 is the newest
        write(runs() / fmt::format("r{}.json", i), fmt::format(R"({{"run_id": "r{}"}})", i), i);
    }
    // The newest file of all, but not a .json one, so it must neither appear nor use up one of the
    // eight places.
    write(runs() / "notes.txt", R"({"run_id": "txt"})", -50);
    EXPECT_EQ(idsOf(DiagnosticsBundle::unconsumedRuns(runs())),
              (std::set<std::string>{"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7"}));

    // The third newest spoiled (a link is dated by itself: now, the newest).
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> spoil;
    };
    // Kept outside the runs folder, so its id could only turn up if the link to it were followed.
    const fs::path outside = write(root / "outside.json", R"({"run_id": "outside"})", 0);
    // Rewriting a file dates it to now, which would make it the newest. This puts it back to one
    // millisecond before r1, still ahead of r3, so it ranks third again.
    const auto third = [&](const fs::path& p) {
        fs::last_write_time(p, fs::last_write_time(runs() / "r1.json") - std::chrono::milliseconds(1));
    };
    const Case cases[] = {
        {"not JSON", [&](const fs::path& p) { std::ofstream(p) << "{\"run_id\": "; third(p); }},
        {"an array", [&](const fs::path& p) { std::ofstream(p) << "[1, 2]"; third(p); }},
        {"a link", [&](const fs::path& p) {
             // The date is not set back here: last_write_time follows a link and would change the
             // target instead.
             fs::remove(p);
             fs::create_symlink(outside, p);
         }},
        {"a folder", [&](const fs::path& p) {
             fs::remove(p);
             fs::create_directory(p);
             third(p);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path spoiled = runs() / "r2.json";
        c.spoil(spoiled);
        // Seven ids, not eight: the spoiled record still uses up its place, so r8 does not move up
        // to fill it.
        EXPECT_EQ(idsOf(DiagnosticsBundle::unconsumedRuns(runs())),
                  (std::set<std::string>{"r0", "r1", "r3", "r4", "r5", "r6", "r7"}));
        // One of the cases leaves a directory, hence remove_all; for the link it removes the link
        // and not its target. The good record is then written back with its old age for the next
        // case.
        fs::remove_all(spoiled);
        write(spoiled, R"({"run_id": "r2"})", 2);
    }
}

TEST_F(DiagnosticsBundleTest, ARunKeepsItsFirstTwentyFourPlainEntriesWithoutPaths) {
    // Mixes what is kept with what is dropped: a value that is a path, an array, an object and a
    // null go, and they do not count towards the 24. Two texts are longer than the limit of 96
    // characters.
    std::string record = R"({"run_id": "r1", "reason": "renderer_terminated",
        "executable": "/opt/dorediz/bin/dorediz-overlay", "note": ")" + std::string(200, 'n') +
                         R"(", "ok": true, "code": -9, "uptime_s": 12.5, "args": ["--x"],
        "env": {"a": 1}, "none": null, "accent": ")" + std::string(95, 'a') + "\u00e9\u00e9" + R"(")";
    // Thirty more entries than there is room for. The 24 are counted in the order of the file: in
    // sorted order only accent, code and k00 to k21 would fit, and note, ok, reason, run_id and
    // uptime_s would be lost.
    for (int i = 0; i < 30; ++i) {
        record += fmt::format(R"(, "k{:02}": {})", i, i);
    }
    record += "}";
    write(runs() / "r1.json", record, 0);
    const Json runs = DiagnosticsBundle::unconsumedRuns(this->runs());
    ASSERT_EQ(runs.size(), 1u);
    const Json& run = runs[0];
    EXPECT_EQ(run["reason"], "renderer_terminated");
    EXPECT_FALSE(run.contains("executable"));
    EXPECT_EQ(run["note"], std::string(96, 'n'));
    // The cut counts characters, not bytes: 95 letters and one accented letter make 96 characters
    // in 97 bytes. A cut by bytes would split the accented letter and leave invalid UTF-8.
    EXPECT_EQ(run["accent"], std::string(95, 'a') + "\u00e9");
    EXPECT_EQ(run["ok"], true);
    EXPECT_EQ(run["code"], -9);
    EXPECT_EQ(run["uptime_s"], 12.5);
    for (const char* dropped : {"args", "env", "none"}) {
        EXPECT_FALSE(run.contains(dropped)) << dropped;
    }
    // Seven entries before the numbered ones count: k00 … k16 fill the 24.
    EXPECT_EQ(run.size(), 24u);
    EXPECT_TRUE(run.contains("k16"));
    EXPECT_FALSE(run.contains("k17"));
}

TEST_F(DiagnosticsBundleTest, LogLinesAreScrubbedOfHomeFolders) {
    struct Case {
        std::string line;
        std::string home;
        std::string scrubbed;
    };
    // The given home becomes a tilde wherever it lies, also outside /home, and with or without a
    // slash at its end. For any other folder under /home only the account name is replaced. A name
    // ends at a slash or at white space, the no-break space included, and an empty name is left
    // alone. A home that is empty or just a slash matches nothing, so no tilde is written for it.
    const Case cases[] = {
        {"open /home/ada/Decks/q3.pptx", "/home/ada", "open ~/Decks/q3.pptx"},
        {"open /home/bob/Decks/q3.pptx", "/home/ada", "open /home/\u2026/Decks/q3.pptx"},
        {"a /home/bob b /home/carol/x\t/home/dan", "/home/ada",
         "a /home/\u2026 b /home/\u2026/x\t/home/\u2026"},
        {"cwd /home/ada/ and /home/ada2/x", "/home/ada/", "cwd ~/ and /home/\u2026/x"},
        // Only whole components are the home: another account whose name starts the same is not.
        {"open /home/adam/Documents/salary.xlsx", "/home/ada", "open /home/\u2026/Documents/salary.xlsx"},
        {"at /home/ada\tthen /home/ada", "/home/ada", "at ~\tthen ~"},
        {"old /srv/ada.old/x and /srv/ada/x", "/srv/ada", "old /srv/ada.old/x and ~/x"},
        {"root /root/.cache", "/root", "root ~/.cache"},
        {"bare /home/ and /home//x", "/home/ada", "bare /home/ and /home//x"},
        {"wide /home/b\u00f6b\u00a0next", "/home/ada", "wide /home/\u2026\u00a0next"},
        {"no home given /home/ada/x", "", "no home given /home/\u2026/x"},
        {"slash home /x", "/", "slash home /x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(DiagnosticsBundle::scrubbed(c.line, c.home), c.scrubbed);
    }
    // Cut first, to 300 characters: a home path past the cut is gone, not scrubbed.
    const std::string longLine = std::string(298, 'x') + "/home/bob/secret";
    // 298 letters and the first two characters of the path make up the 300. What is left of the
    // path no longer looks like a home folder and stays as it is.
    EXPECT_EQ(DiagnosticsBundle::scrubbed(longLine, "/home/ada"), std::string(298, 'x') + "/h");
}

TEST_F(DiagnosticsBundleTest, LogsAreTheTwoNewestTailsOfTwoHundredLines) {
    std::string text;
    for (int i = 1; i <= 500; ++i) {
        text += fmt::format("line {}\n", i);
        if (i % 7 == 0) {
            text += "\n";
        }
    }
    write(logs() / "renderer-r1.log", text, 0);
    write(logs() / "renderer-r2.log", "older\n", 10);
    write(logs() / "renderer-r3.log", "oldest\n", 20);
    // This file and the next are newer than all the others, but neither has the form
    // renderer-<run>.log, so they must not take one of the two places.
    write(logs() / "host-r1.log", "not the renderer's\n", -10);
    write(logs() / "renderer-r0.log.1", "rotated\n", -10);
    const Json out = DiagnosticsBundle::rendererLogs(logs(), "/home/ada");
    ASSERT_EQ(out.size(), 2u);
    // The run is what stands between the prefix and the extension of the file name, and the newest
    // log comes first.
    EXPECT_EQ(out[0]["run"], "r1");
    EXPECT_EQ(out[1]["run"], "r2");
    const Json& lines = out[0]["lines"];
    ASSERT_EQ(lines.size(), 200u);
    EXPECT_EQ(lines.front(), "line 301");
    EXPECT_EQ(lines.back(), "line 500");
    const auto modified = platform::parseInternetDateTime(out[0]["modified"].get<std::string>());
    ASSERT_TRUE(modified);
    // Compared in whole seconds, since the file system's time can be finer than the text in the
    // report.
    EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(*modified),
              std::chrono::floor<std::chrono::seconds>(
                  fs::file_time_type::clock::to_sys(fs::last_write_time(logs() / "renderer-r1.log"))));

    // The first trim keeps the last 50 lines of each log, and 500 - 50 + 1 = 451 is the first of
    // them.
    const Json trimmed = DiagnosticsBundle::trimmed(Json{{"renderer_logs", out}}, 1);
    EXPECT_EQ(trimmed["renderer_logs"][0]["lines"].size(), 50u);
    EXPECT_EQ(trimmed["renderer_logs"][0]["lines"].front(), "line 451");
}

TEST_F(DiagnosticsBundleTest, ALogThatCannotBeReadAsTextGivesNoLinesAndAHugeOneOnlyItsTail) {
    // The bytes ff and fe never occur in UTF-8. One bad line empties the whole log, the good line
    // before it included, but the entry for the run stays in the report.
    write(logs() / "renderer-bad.log", "fine\n\xff\xfe broken\n", 0);
    const Json bad = DiagnosticsBundle::rendererLogs(logs(), "/home/ada");
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(bad[0]["lines"], Json::array());
    fs::remove(logs() / "renderer-bad.log");

    // 64 MB of one endless line, then the last lines: only the tail is read.
    {
        // The inner block closes the stream, so everything is on disk before the log is read.
        std::ofstream out(logs() / "renderer-big.log", std::ios::binary);
        const std::string block(1 << 20, 'z');
        for (int i = 0; i < 64; ++i) {
            out << block;
        }
        out << "\nlast but one\nlast\n";
    }
    const Json big = DiagnosticsBundle::rendererLogs(logs(), "/home/ada");
    ASSERT_EQ(big.size(), 1u);
    // The tail begins in the middle of the endless line. That cut piece is dropped, and only the
    // lines that are whole remain.
    EXPECT_EQ(big[0]["lines"], (Json{"last but one", "last"}));
}

TEST_F(DiagnosticsBundleTest, EachTrimStepStartsFromTheFullBundle) {
    Json lines = Json::array();
    for (int i = 0; i < 200; ++i) {
        lines.push_back(fmt::format("l{}", i));
    }
    Json history = Json::array();
    for (int i = 0; i < 60; ++i) {
        history.push_back({{"attempt", i}});
    }
    // 200 lines and 60 attempts are more than the trims keep (50 and 40), so each cut shows in the
    // sizes.
    const Json full = {{"renderer_logs", {{{"run", "r1"}, {"lines", lines}}}},
                       {"engine", {{"history", history}, {"enabled", true}}}};
    struct Case {
        int step;
        std::optional<std::size_t> lines;  // none: no logs left
        std::size_t history;
    };
    // Every step includes the ones before it: 1 shortens the logs to 50 lines, 2 also shortens the
    // history to 40 attempts, and 3 removes the logs altogether while the history stays at 40.
    for (const Case& c : {Case{1, 50, 60}, Case{2, 50, 40}, Case{3, std::nullopt, 40}}) {
        SCOPED_TRACE(c.step);
        const Json t = DiagnosticsBundle::trimmed(full, c.step);
        EXPECT_EQ(t["trimmed"], c.step);
        if (c.lines) {
            EXPECT_EQ(t["renderer_logs"][0]["lines"].size(), *c.lines);
            // Both cuts take from the front, so the newest line and the newest attempt survive.
            EXPECT_EQ(t["renderer_logs"][0]["lines"].back(), "l199");
        } else {
            EXPECT_EQ(t["renderer_logs"], Json::array());
        }
        EXPECT_EQ(t["engine"]["history"].size(), c.history);
        EXPECT_EQ(t["engine"]["history"].back()["attempt"], 59);
        EXPECT_EQ(t["engine"]["enabled"], true);
    }
    EXPECT_FALSE(full.contains("trimmed"));
    // What is not the expected shape is left alone.
    const Json odd = {{"renderer_logs", {"a", "b"}}, {"engine", {{"history", Json::array({1, 2})}}}};
    // Step 3 would empty a list of real logs, but these entries are plain texts and numbers where
    // objects belong, so both lists come back unchanged.
    const Json t = DiagnosticsBundle::trimmed(odd, 3);
    EXPECT_EQ(t["renderer_logs"], odd["renderer_logs"]);
    EXPECT_EQ(t["engine"], odd["engine"]);
}

TEST_F(DiagnosticsBundleTest, TheBundleCarriesTheEnvironmentTheEngineAndTheApp) {
    write(runs() / "r1.json", R"({"run_id": "r1"})", 0);
    write(logs() / "renderer-r1.log", "hello\n", 0);
    DiagnosticsBundle::Facts facts;
    facts.folder = root;
    facts.home = "/home/ada";
    // The extra 900 milliseconds show that the creation time is cut to whole seconds and not
    // rounded up to 05:06:08.
    facts.now = *platform::parseInternetDateTime("2026-12-28T05:06:07Z") + std::chrono::milliseconds(900);
    facts.context = {{"os_build", "6.1.0"}, {"install_class", "other"}, {"host_quarantined", "no"},
                     {"cef_version", "120.0"}};
    // The products are given out of order and must come out sorted. The second value is the state
    // of the scan, which the environment reports under its own key.
    facts.security = {{"zeta", "clamav"}, "partial"};
    facts.osVersion = "12.8.0";
    facts.appVersion = "0.1.0";
    facts.appBuild = "abc123";
    const Json engine = {{"enabled", true}, {"history", Json::array()}};
    const Json app = {{"cues", 3}};
    const Json bundle = DiagnosticsBundle::build(engine, app, facts);
    EXPECT_EQ(bundle["kind"], "overlay");
    EXPECT_EQ(bundle["created"], "2026-12-28T05:06:07Z");
    EXPECT_EQ(bundle["engine"], engine);
    EXPECT_EQ(bundle["app"], app);
    EXPECT_EQ(bundle["runs"].size(), 1u);
    EXPECT_EQ(bundle["renderer_logs"][0]["lines"], (Json{"hello"}));
    EXPECT_FALSE(bundle.contains("trimmed"));
    // The context's entries and the other facts end up side by side in one flat object. The
    // comparison is exact, so a new entry in the environment has to be added here as well.
    EXPECT_EQ(bundle["environment"],
              (Json{{"os_build", "6.1.0"}, {"install_class", "other"}, {"host_quarantined", "no"},
                    {"cef_version", "120.0"}, {"security_products", {"clamav", "zeta"}},
                    {"security_scan", "partial"}, {"os_version", "12.8.0"}, {"app_version", "0.1.0"},
                    {"app_build", "abc123"}, {"channel", "release"}}));

    // This machine's facts.
    const Json here = DiagnosticsBundle::build(engine, app, DiagnosticsBundle::Facts::current(platform::Clock::system()))["environment"];
    // These values differ from machine to machine, so only their presence, their type and that
    // they are not empty can be checked.
    for (const char* key : {"os_build", "install_class", "host_quarantined", "cef_version", "os_version",
                            "app_version", "app_build"}) {
        ASSERT_TRUE(here.contains(key) && here[key].is_string()) << key;
        EXPECT_FALSE(here[key].get<std::string>().empty()) << key;
    }
    EXPECT_TRUE(here["security_products"].is_array());
    EXPECT_TRUE(std::set<std::string>({"ok", "partial", "apps_only"}).count(here["security_scan"].get<std::string>()));
}

// A bundle whose body is `extra` bytes over the limit when whole.
Json bundleOver(long extra, bool bigEngine = false) {
    Json lines = Json::array();
    for (int i = 0; i < 200; ++i) {
        lines.push_back(std::string(300, 'l'));
    }
    // No trim step touches the engine's note, so with bigEngine the body stays too large even
    // after the last one.
    Json bundle = {{"kind", "overlay"}, {"renderer_logs", {{{"run", "r1"}, {"lines", lines}}}},
                   {"app", {{"pad", ""}}}, {"engine", {{"note", std::string(bigEngine ? 600000 : 0, 'e')}}}};
    // Measures the whole body with an empty pad, envelope included. The reason is part of the
    // length, so the result is exact only for a body encoded with "manual".
    const long now = static_cast<long>(
        (R"({"kind":"overlay","reason":"manual","bundle":)" + bundle.dump() + "}").size());
    const long pad = static_cast<long>(DiagnosticsUploader::maxBodyBytes) + extra - now;
    // Each letter of the pad adds exactly one byte, as it needs no escaping. With bigEngine the
    // body is over the limit already, the pad would be negative, and it stays empty.
    if (pad >= 0) {
        bundle["app"]["pad"] = std::string(static_cast<std::size_t>(pad), 'p');
    }
    return bundle;
}

TEST(DiagnosticsBody, TheWholeBundleGoesUpToTheLimitAndOneByteMoreIsTrimmed) {
    struct Case {
        long extra;
        int step;
    };
    // The limit itself is still allowed. One byte more costs a trim, and the first is enough: it
    // drops 150 of the 200 lines, about 45,000 bytes.
    for (const Case& c : {Case{-1, 0}, Case{0, 0}, Case{1, 1}}) {
        SCOPED_TRACE(c.extra);
        const Json bundle = bundleOver(c.extra);
        const auto body = DiagnosticsUploader::encoded(bundle, "manual");
        EXPECT_EQ(body.step, c.step);
        if (c.step == 0) {
            EXPECT_EQ(body.text.size(), DiagnosticsUploader::maxBodyBytes + c.extra);
        }
        EXPECT_LE(body.text.size(), DiagnosticsUploader::maxBodyBytes);
        // The order of the keys is fixed as kind, reason, bundle. A plain JSON object would sort
        // them and put the bundle first.
        ASSERT_TRUE(body.text.starts_with(R"({"kind":"overlay","reason":"manual","bundle":{)"));
        const Json parsed = Json::parse(body.text);
        EXPECT_EQ(parsed.size(), 3u);
        EXPECT_EQ(parsed["bundle"].contains("trimmed"), c.step > 0);
    }
    // Caught by hand instead of with EXPECT_THROW, because the kind of the failure matters and not
    // just its type.
    try {
        DiagnosticsUploader::encoded(bundleOver(0, /*bigEngine=*/true), "gave_up");
        ADD_FAILURE() << "a bundle too large after every step was encoded";
    } catch (const model::DiagnosticsFailure& e) {
        EXPECT_EQ(e.kind(), model::DiagnosticsFailure::Kind::tooLarge);
    }
    // A text that is not UTF-8 cannot be written; its error is the JSON library's.
    EXPECT_THROW(DiagnosticsUploader::encoded(Json{{"app", std::string("\xff")}}, "manual"), Json::type_error);
}

}  // namespace
}  // namespace dorediz::support
