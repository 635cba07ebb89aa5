/*
 * Exercises the parts of crash recovery directly, on files written by hand instead of by a killed
 * process. It starts with the conversion from session time to record time and the tolerant reading
 * of JSON lines. Next come rebuilding a transcript from several sessions and finally the whole
 * recovery over a folder of mixed records. Damaged, foreign or misleading input is the main
 * subject: it has to be skipped without stopping the rest. Times are fixed through written
 * timestamps or a manual clock, so results can be compared exactly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "DoredizAgent/Calls/CallRecord.h"
#include "DoredizAgent/tests/CallRecordTesting.h"
#include "platform/system/ManualClock.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::readJSON;
using testing::readText;
using testing::writeText;
using Points = std::vector<CallRecord::ClockPoint>;

TEST(CallRecordClock, SessionTimesMapThroughTheClockPoints) {
    struct Case {
        const char* what;
        Points points;
        double x;
        std::optional<double> expected;
    };
    // Each point pairs a session time with a record time. Between two points the time is
    // interpolated: 5 lies halfway from 0 to 10, so the result is halfway from 100 to 120. Outside
    // the points it runs on at one second per second, so 15 gives 120 + 5 = 125. In the backward
    // case the next point after 12 is {20, 50} and the one before it in the list is {4, 30},
    // giving 30 + 8/16 × 20 = 40.
    const Case cases[] = {
        {"no points", {}, 3, std::nullopt},
        {"before the only point", {{10, 50}}, 4, 44},
        {"after the only point", {{10, 50}}, 12.5, 52.5},
        {"between two points", {{0, 100}, {10, 120}}, 5, 110},
        {"before the first of two", {{0, 100}, {10, 120}}, -1, 99},
        {"after the last of two", {{0, 100}, {10, 120}}, 15, 125},
        {"on equal session times takes the first", {{5, 100}, {5, 130}}, 5, 100},
        {"past equal session times runs from the last", {{5, 100}, {5, 130}}, 7, 132},
        {"before equal session times", {{5, 100}, {5, 130}}, 3, 98},
        {"on a middle point", {{0, 0}, {10, 10}, {10, 40}, {20, 50}}, 10, 10},
        {"after a jump", {{0, 0}, {10, 10}, {10, 40}, {20, 50}}, 15, 45},
        {"past a backward step runs from the point before the next",
         {{0, 0}, {10, 10}, {4, 30}, {20, 50}},
         12,
         40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = CallRecord::seconds(c.x, c.points);
        // Stops before the comparison when only one side has a value, because the expected one is
        // dereferenced below.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_DOUBLE_EQ(*got, *c.expected);
        }
    }
}

TEST(CallRecordLines, EveryParsableLineIsKeptAndTheRestSkipped) {
    platform::testing::TestFolder folder;
    // The blank line, the plain words and the torn object are skipped, and reading continues after
    // each. An array or a bare string is valid JSON and is kept, so callers have to check for
    // themselves that a value is an object.
    writeText(folder / "lines.jsonl", "{\"a\":1}\n\nnot json\n[1,2]\n\"text\"\n{\"torn\":");
    const auto values = CallRecord::jsonLines(folder / "lines.jsonl");
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0], JSONValue::parse("{\"a\":1}"));
    EXPECT_EQ(values[1], JSONValue::parse("[1,2]"));
    EXPECT_EQ(values[2], JSONValue("text"));
    EXPECT_TRUE(CallRecord::jsonLines(folder / "missing.jsonl").empty());
    // A path that is a folder gives an empty list, just as a file that does not exist does.
    EXPECT_TRUE(CallRecord::jsonLines(folder.path()).empty());
}

// A record folder written by hand, the way a crashed writer can leave it.
class RecordFixture : public ::testing::Test {
  protected:
    void timeline(const std::string& text) { writeText(record / "timeline.jsonl", text); }
    // Without an id no "session" file is written, which leaves a folder that cannot be tied to any
    // clock events.
    void session(const std::string& audio, const std::optional<std::string>& id,
                 const std::string& transcript) {
        const fs::path at = record / "audio" / audio;
        fs::create_directories(at);
        if (id) {
            writeText(at / "session", *id);
        }
        writeText(at / "transcript.jsonl", transcript);
    }

    // Must stay ahead of root and record: members are initialised in the order they are declared,
    // and both paths are built from this one.
    platform::testing::TestFolder folder;
    fs::path root = folder / "dorediz-calls";
    fs::path record = root / "rec";
};

TEST_F(RecordFixture, TheRebuiltTranscriptKeepsLastRevisionsDropsEchoesAndSortsStably) {
    // Session A gets two clock points, {0, 100} and {10, 120}, so its time runs at double speed on
    // the record. B keeps only {10, 110}, because its other two lines are incomplete, and is
    // therefore simply shifted by 100.
    timeline(
        "{\"type\":\"clock\",\"session\":\"A\",\"seconds\":0,\"t\":100}\n"
        "not json\n"
        "{\"type\":\"clock\",\"session\":\"B\",\"t\":5}\n"  // no seconds: ignored
        "{\"type\":\"clock\",\"session\":\"B\",\"seconds\":10,\"t\":110}\n"
        "{\"type\":\"clock\",\"session\":\"A\",\"seconds\":10,\"t\":120}\n"
        "{\"type\":\"clock\",\"session\":\"B\",\"seconds\":30,\"t\":1");  // torn last line
    // "10" is read before "2"; equal starts keep that order.
    session("2", "A",
            "{\"echo\":true,\"id\":\"e\"}\n"
            "{\"id\":\"a1\",\"start\":5,\"end\":6.004,\"speaker\":\"you\",\"text\":\"first\","
            "\"label\":\"x\"}\n"
            "{\"id\":\"e\",\"start\":1,\"end\":2,\"speaker\":\"them\",\"text\":\"echo\"}\n"
            "{\"id\":\"a2\",\"start\":0,\"end\":1,\"text\":\"no speaker\",\"label\":null}\n"
            "{\"id\":\"a1\",\"start\":5,\"end\":6.004,\"speaker\":\"you\",\"text\":\"second\","
            "\"label\":\"y\"}\n"
            "{\"id\":\"a3\",\"start\":\"5\",\"end\":6}\n"
            "{\"id\":\"a1\",\"start\":5,\"end\":6.004,\"speaker\":\"you\",\"text\":\"third\","
            "\"label\":\"z\"}\n"
            "{\"id\":\"a4\",\"start\":7,\"end\":8,\"speaker\":\"them\",\"text\":\"to be echo");
    // "b2" starts at -5, before the session's only clock point, and still maps to 95. The echo
    // mark for "b3" comes after its line and must remove it all the same.
    session("10", "B",
            "{\"id\":\"b1\",\"start\":0,\"end\":0.5,\"speaker\":\"them\",\"text\":\"same\"}\n"
            "{\"id\":\"b2\",\"start\":-5,\"end\":-4,\"speaker\":\"them\",\"text\":\"early\"}\n"
            "{\"id\":\"b3\",\"start\":1,\"end\":2,\"speaker\":\"them\"}\n"
            "{\"echo\":true,\"id\":\"b3\"}\n");
    // Without a clock event for "C" there is no way to place its lines on the record's time, so
    // they are left out instead of being given a guessed time.
    session("3", "C", "{\"id\":\"c1\",\"start\":0,\"end\":1,\"text\":\"no clock\"}\n");
    session("4", std::nullopt, "{\"id\":\"d1\",\"start\":0,\"end\":1,\"text\":\"no id\"}\n");
    writeText(record / "audio" / "stray", "a file, not a session");

    // The result tests as true on failure, so false means the transcript was written.
    ASSERT_FALSE(CallRecord::rebuildTranscript(record));
    // "a1" ends at 6.004, which maps to 100 + 12.008 = 112.008 and is written as 112.01, rounded
    // to hundredths. "b1" and "a2" both start at 100, so the order in which their folders are read
    // decides. An absent speaker becomes "unknown", and a null label is left out.
    EXPECT_EQ(readText(record / "transcript.jsonl"),
              "{\"audio\":\"10\",\"end\":96,\"id\":\"b2\",\"speaker\":\"them\",\"t\":95,"
              "\"text\":\"early\"}\n"
              "{\"audio\":\"10\",\"end\":100.5,\"id\":\"b1\",\"speaker\":\"them\",\"t\":100,"
              "\"text\":\"same\"}\n"
              "{\"audio\":\"2\",\"end\":102,\"id\":\"a2\",\"speaker\":\"unknown\",\"t\":100,"
              "\"text\":\"no speaker\"}\n"
              "{\"audio\":\"2\",\"end\":112.01,\"id\":\"a1\",\"label\":\"z\",\"speaker\":\"you\","
              "\"t\":110,\"text\":\"third\"}\n");
}

TEST_F(RecordFixture, ARecordWithoutSessionsGetsAnEmptyTranscript) {
    fs::create_directories(record);
    ASSERT_FALSE(CallRecord::rebuildTranscript(record));
    // An empty file is still written, so a closed record has a transcript even when nothing was
    // said.
    EXPECT_EQ(readText(record / "transcript.jsonl"), "");
    EXPECT_TRUE(CallRecord::rebuildTranscript(folder / "no such record"));
}

TEST(CallRecordRecovery, OpenRecordsAreClosedAndEverythingElseLeftAlone) {
    platform::testing::TestFolder folder;
    const fs::path root = folder / "dorediz-calls";
    const fs::path sessions = folder / "sessions";
    // Supplies the start time for records that have no usable one of their own, which makes their
    // expected end predictable.
    platform::ManualClock clock;  // 2026-01-01T00:00:00Z
    const std::string clockLine =
        "{\"type\":\"clock\",\"session\":\"S\",\"seconds\":0,\"t\":1}\n";

    struct Record {
        const char* name;
        std::string callJSON;
        std::string timeline;
        // What recovery leaves in "endedAt" (none: the record is not closed) and "seconds".
        std::optional<std::string> endedAt;
        // Stays at its default for the records that are not closed, where the check skips it.
        double seconds = 0;
    };
    // The end is the start plus the time on the last usable line: 10:15:30.250 plus 70.5 seconds
    // gives 10:16:40.750, while "seconds" is rounded to a whole 71. In "torn-tail" the earlier
    // 10.2 is not used once the lines after it give no time, so the length is 0. A start without
    // milliseconds counts as unparsable and falls back to the clock. For "ended" the mere presence
    // of "endedAt" is enough, although "x" is no date.
    const std::vector<Record> records{
        {"empty-timeline", R"({"startedAt":"2025-03-04T10:15:30.250Z","app":"keep"})", "",
         "2025-03-04T10:15:30.250Z", 0},
        {"no-start", R"({"id":"no-start"})", "{\"type\":\"paused\",\"t\":2.5}\n",
         "2026-01-01T00:00:02.500Z", 3},
        {"unparsable-start", R"({"startedAt":"2025-03-04T10:15:30Z"})",
         "{\"type\":\"paused\",\"t\":1}\n", "2026-01-01T00:00:01.000Z", 1},
        {"torn-tail", R"({"startedAt":"2025-03-04T10:15:30.250Z"})",
         "{\"t\":10.2,\"type\":\"a\"}\n{\"t\":\"x\"}\n{\"t\":99,\"ty",
         "2025-03-04T10:15:30.250Z", 0},
        {"last-line-timed", R"({"startedAt":"2025-03-04T10:15:30.250Z"})",
         "{\"t\":10.2,\"type\":\"a\"}\n{\"t\":70.5,\"type\":\"b\"}\n\n",
         "2025-03-04T10:16:40.750Z", 71},
        {"bad-session-names", R"({"startedAt":"2025-03-04T10:15:30.250Z"})",
         clockLine +
             "{\"type\":\"audio\",\"session\":\"S\",\"folder\":\"..\"}\n"
             "{\"type\":\"audio\",\"session\":\"S\",\"folder\":\".\"}\n"
             "{\"type\":\"audio\",\"session\":\"S\",\"folder\":\"\"}\n"
             "{\"type\":\"audio\",\"session\":\"S\",\"folder\":\"../sessions/live\"}\n"
             "{\"type\":\"audio\",\"session\":\"S\",\"folder\":\"gone\"}\n"
             "{\"type\":\"audio\",\"session\":\"S\",\"folder\":\"link\"}\n"
             "{\"type\":\"audio\",\"session\":\"S\",\"folder\":7}\n",
         "2025-03-04T10:15:30.250Z", 0},
        {"ended", R"({"startedAt":"2025-03-04T10:15:30.250Z","endedAt":"x"})", clockLine,
         std::nullopt},
        {"array", R"([{"startedAt":"2025-03-04T10:15:30.250Z"}])", clockLine, std::nullopt},
        {"not-json", R"({"startedAt":)", clockLine, std::nullopt},
    };
    for (const Record& r : records) {
        writeText(root / r.name / "call.json", r.callJSON);
        writeText(root / r.name / "timeline.jsonl", r.timeline);
    }
    // Not records: the request document, the video folder, a link to an open record.
    writeText(root / "request.json", "{}");
    fs::create_directories(root / "video");
    writeText(folder / "elsewhere" / "call.json", R"({"startedAt":"2025-03-04T10:15:30.250Z"})");
    // Following the link would change a call.json that lies outside the root, so the target is
    // checked for "endedAt" afterwards.
    fs::create_directory_symlink(folder / "elsewhere", root / "linked");
    // Sessions a hostile timeline would reach: the folder itself, its parent, a link.
    writeText(sessions / "live" / "transcript.jsonl", "");
    writeText(folder / "target" / "transcript.jsonl", "");
    fs::create_directory_symlink(folder / "target", sessions / "link");

    // Six of the nine records expect an end time; the finished one, the array and the broken JSON
    // are not counted.
    EXPECT_EQ(CallRecord::recover(root, sessions, clock), 6);

    for (const Record& r : records) {
        SCOPED_TRACE(r.name);
        const fs::path callJSON = root / r.name / "call.json";
        if (!r.endedAt) {
            // Compares the raw text, so even rewriting the same JSON in another layout would fail.
            EXPECT_EQ(readText(callJSON), r.callJSON);
            EXPECT_FALSE(fs::exists(root / r.name / "transcript.jsonl"));
            continue;
        }
        const JSONValue info = readJSON(callJSON);
        EXPECT_EQ(*info.member("endedAt"), JSONValue(*r.endedAt));
        EXPECT_EQ(*info.member("seconds"), JSONValue(r.seconds));
        EXPECT_EQ(*info.member("cutOff"), JSONValue(true));
        EXPECT_TRUE(fs::exists(root / r.name / "transcript.jsonl"));
    }
    // Closing adds members to call.json and has to keep those it does not know about.
    EXPECT_EQ(*readJSON(root / "empty-timeline" / "call.json").stringMember("app"), "keep");
    EXPECT_EQ(readJSON(folder / "elsewhere" / "call.json").member("endedAt"), nullptr);
    EXPECT_FALSE(fs::exists(root / "request.json" / "call.json"));
    // None of the folder names in that timeline leads to a session that may be taken, so not even
    // an empty audio folder is created.
    EXPECT_FALSE(fs::exists(root / "bad-session-names" / "audio"));
    EXPECT_TRUE(fs::exists(sessions / "live" / "transcript.jsonl"));
    EXPECT_TRUE(fs::exists(folder / "target" / "transcript.jsonl"));
    // Names such as "..", "." and the empty string would resolve to the sessions folder or its
    // parent; moving either would take everything in it along.
    EXPECT_TRUE(fs::is_directory(sessions));

    EXPECT_EQ(CallRecord::recover(root, sessions, clock), 0);
    // A root that does not exist counts as nothing to recover, not as an error.
    EXPECT_EQ(CallRecord::recover(folder / "no such root", sessions, clock), 0);
}

TEST(CallRecordRecovery, ASessionAlreadyCopiedInIsNotTakenTwice) {
    platform::testing::TestFolder folder;
    const fs::path record = folder / "calls" / "rec";
    writeText(record / "call.json", R"({"startedAt":"2025-03-04T10:15:30.250Z"})");
    // The audio event names the folder "run", while the copy inside the record is numbered "1".
    // Only the session id "S" shows that the two are the same, so that is what has to be compared.
    writeText(record / "timeline.jsonl",
              "{\"type\":\"audio\",\"session\":\"S\",\"folder\":\"run\",\"t\":0}\n"
              "{\"type\":\"clock\",\"session\":\"S\",\"seconds\":0,\"t\":0}\n");
    // A cross-device move renamed its copy into place, then the app died before removing the
    // original; another copy was still under way.
    writeText(record / "audio" / "1" / "session", "S");
    writeText(record / "audio" / "1" / "transcript.jsonl",
              "{\"id\":\"l\",\"start\":1,\"end\":2,\"text\":\"once\"}\n");
    writeText(record / "audio" / ".incoming-X" / "session", "T");
    writeText(folder / "sessions" / "run" / "transcript.jsonl",
              "{\"id\":\"l\",\"start\":1,\"end\":2,\"text\":\"once\"}\n");

    EXPECT_EQ(CallRecord::recover(folder / "calls", folder / "sessions"), 1);
    // Taking the session again would create a second numbered folder and put the same line in the
    // transcript twice.
    EXPECT_FALSE(fs::exists(record / "audio" / "2"));
    // A folder with this kind of name is a copy that was never renamed into place, so it may be
    // incomplete; recovery deletes it and does not count it as a session.
    EXPECT_FALSE(fs::exists(record / "audio" / ".incoming-X"));
    EXPECT_EQ(readText(record / "transcript.jsonl"),
              "{\"audio\":\"1\",\"end\":2,\"id\":\"l\",\"speaker\":\"unknown\",\"t\":1,"
              "\"text\":\"once\"}\n");
}

}  // namespace
}  // namespace dorediz::agent
