/*
 * Checks call records against the files they leave on disk: call.json, the timeline, canvas
 * states, copied page files, shown pictures and audio sessions. The fixture opens a record in a
 * temporary folder at a fixed wall time and uptime, so the times in the files can be compared
 * exactly. A test then calls the record, flushes it and reads the folder back, because a write may
 * still be pending before the flush. Identifiers, page file references and PNG encoding are static
 * functions, tested without opening a record.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "DoredizAgent/Calls/CallRecord.h"
#include "DoredizAgent/Calls/TranscriptStore.h"
#include "DoredizAgent/tests/CallRecordTesting.h"
#include "platform/system/Iso8601.h"
#include "platform/system/ManualClock.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::decodePNG;
using testing::modeOf;
using testing::readJSON;
using testing::readLines;
using testing::readText;
using testing::writeText;
using Fields = CallRecord::Fields;

// 2025-03-04T10:15:30.250Z
const CallRecord::WallTime start =
    *platform::parseInternetDateTime("2025-03-04T10:15:30Z") + 250ms;
// Uptime in seconds at which the records open. Events are given as startUptime + n and appear in
// the timeline with n as their "t".
constexpr double startUptime = 5000;

class CallRecordTest : public ::testing::Test {
  protected:
    // The check on the error is not fatal, so a failed creation still returns its null pointer to
    // the test.
    std::unique_ptr<CallRecord> open(Fields about = {}) {
        std::error_code error;
        auto record = CallRecord::make(root, std::move(about), start, startUptime, error);
        EXPECT_FALSE(error) << error.message();
        return record;
    }

    // Reads the file as it is now, so call flush() on the record first. Lines keep the order in
    // which they were written.
    std::vector<JSONValue> events(const CallRecord& record) const {
        return readLines(record.directory() / "timeline.jsonl");
    }

    // Must stay the first member: root and page are built from it, and members are initialised in
    // the order of declaration.
    platform::testing::TestFolder folder;
    fs::path root = folder / "dorediz-calls";
    fs::path page = folder / "page";
};

TEST_F(CallRecordTest, ARecordStartsWithItsFoldersAnEmptyTimelineAndItsOwnKeysOverTheCallers) {
    // "id" and "v" clash with keys the record sets itself and must lose; "app" does not clash and
    // must survive.
    auto record = open({{"id", "caller's"}, {"v", 9}, {"app", "org.example.Meet"}});
    ASSERT_TRUE(record);
    EXPECT_EQ(record->directory(), root / record->id());
    for (const char* sub : {"video", "audio", "states", "shown", "page/files"}) {
        SCOPED_TRACE(sub);
        EXPECT_TRUE(fs::is_directory(record->directory() / sub));
    }
    // Read without a flush, so the timeline has to exist, still empty, by the time make() returns.
    EXPECT_EQ(readText(record->directory() / "timeline.jsonl"), "");
    EXPECT_EQ(modeOf(record->directory() / "timeline.jsonl"), 0600u);
    EXPECT_EQ(modeOf(record->directory() / "call.json"), 0600u);

    const JSONValue info = readJSON(record->directory() / "call.json");
    // The whole object is compared, so an additional key in call.json fails the test just as a
    // missing one does.
    EXPECT_EQ(info, JSONValue(JSONValue::Object{{"v", 1},
                                                {"id", record->id()},
                                                {"app", "org.example.Meet"},
                                                {"startedAt", "2025-03-04T10:15:30.250Z"},
                                                {"startedAtUptime", startUptime}}));
    // Pretty, sorted, slashes left alone.
    EXPECT_EQ(readText(record->directory() / "call.json"), info.text(true));
}

TEST_F(CallRecordTest, IdentifiersOfOneSecondDifferOnlyByTheirRandomSuffix) {
    const std::string first = CallRecord::makeID(start);
    const std::string second = CallRecord::makeID(start);
    // The time has hyphens in place of colons and no fraction: 10:15:30.250 becomes 10-15-30. The
    // suffix is eight lowercase hex digits.
    EXPECT_TRUE(std::regex_match(first, std::regex("2025-03-04T10-15-30Z-[0-9a-f]{8}"))) << first;
    EXPECT_NE(first, second);
    // 21 characters cover "2025-03-04T10-15-30Z-", everything before the random suffix.
    EXPECT_EQ(first.substr(0, 21), second.substr(0, 21));
}

TEST_F(CallRecordTest, ACreationThatCannotMakeItsFolderFailsWithTheError) {
    // With a regular file at the root path, no folder can be created below it, whatever rights the
    // test runs with.
    writeText(root, "a file where the records folder should be");
    std::error_code error;
    EXPECT_FALSE(CallRecord::make(root, {}, start, startUptime, error));
    EXPECT_TRUE(error);
}

TEST_F(CallRecordTest, ACreationThatFailsHalfwayLeavesNoFolderBehind) {
    // Made here so that is_empty() below has a folder to look into; it throws on a path that does
    // not exist.
    fs::create_directories(root);
    // In a child whose files may not grow, the folders and the empty timeline are made and
    // "call.json" cannot be written.
    const pid_t child = ::fork();
    // The file size limit set below applies to a whole process, so the creation runs in a child
    // and the test process keeps its own limit. The child leaves through _exit, which skips the
    // exit handlers and static destructors it inherited from the test program.
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // Under a limit of 0 bytes, folders and empty files can still be made, but writing the
        // first byte fails with EFBIG. That needs SIGXFSZ to be ignored, as its default action
        // would kill the child before make() could clean up and report.
        const rlimit none{0, 0};
        ::setrlimit(RLIMIT_FSIZE, &none);
        std::error_code error;
        const bool made = CallRecord::make(root, {}, start, startUptime, error) != nullptr;
        ::_exit(!made && error ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the creation did not fail";
    // The parent looks only after the child has ended, so whatever is in the folder now is what
    // the failed creation left.
    EXPECT_TRUE(fs::is_empty(root));
}

TEST_F(CallRecordTest, EventsAreTimedInMillisecondsAndTheEndGivesWholeSeconds) {
    auto record = open();
    // The caller's "type" and "t" lose to the record's own values. Times are rounded to
    // milliseconds: 12.3456 becomes 12.346, and 0.0005 becomes 0.001 rather than 0.
    record->note("chat", {{"kind", "user"}, {"text", "a/b"}, {"type", "no"}, {"t", 99}},
                 startUptime + 12.3456);
    record->note("paused", {}, startUptime + 0.0005);
    // The record works out the end itself and overrides the caller's "seconds" and "endedAt".
    // 10:15:30.250 plus 90.5 s is 10:17:00.750, and 90.5 s rounds up to 91 whole seconds, while
    // the "end" event keeps 90.5.
    record->finish({{"real", true}, {"seconds", 3}, {"endedAt", "caller's"}},
                   start + 90500ms, startUptime + 90.5);
    // After the end events still go to the timeline; pictures do not.
    record->note("resumed", {}, startUptime + 95);
    record->shown("png bytes", "abc", startUptime + 96);
    record->flush();

    // An exact text comparison also fixes the format: one object a line, keys sorted, slashes not
    // escaped, and whole numbers without a fraction, as in 95.
    EXPECT_EQ(readText(record->directory() / "timeline.jsonl"),
              "{\"kind\":\"user\",\"t\":12.346,\"text\":\"a/b\",\"type\":\"chat\"}\n"
              "{\"t\":0.001,\"type\":\"paused\"}\n"
              "{\"t\":90.5,\"type\":\"end\"}\n"
              "{\"t\":95,\"type\":\"resumed\"}\n");
    EXPECT_FALSE(fs::exists(record->directory() / "shown" / "0001.png"));
    const JSONValue info = readJSON(record->directory() / "call.json");
    EXPECT_EQ(*info.member("seconds"), JSONValue(91));
    EXPECT_EQ(*info.member("endedAt"), JSONValue("2025-03-04T10:17:00.750Z"));
    EXPECT_EQ(*info.member("real"), JSONValue(true));
    EXPECT_EQ(*info.member("id"), JSONValue(record->id()));
}

TEST_F(CallRecordTest, DescribeMergesNewValuesOverOldOnes) {
    auto record = open({{"app", "old"}, {"camera", "1.0"}});
    // "app" is replaced and "calendar" added; "camera" is not mentioned and so must keep its value
    // from the opening.
    record->describe({{"app", "new"}, {"calendar", JSONValue::Object{{"title", "Sync"}}}});
    record->flush();
    const JSONValue info = readJSON(record->directory() / "call.json");
    EXPECT_EQ(*info.member("app"), JSONValue("new"));
    EXPECT_EQ(*info.member("camera"), JSONValue("1.0"));
    EXPECT_EQ(*info.member("calendar")->stringMember("title"), "Sync");
}

// Builds a manifest in which "version", "poll" and "call" follow the version number while the
// style and cues stay as given. Version 2, for example, gives poll 20 and call {"n":2}. Doubled
// braces are fmt's escape for literal ones.
std::string manifest(const std::string& cues, int version = 1, const std::string& style = "s1") {
    return fmt::format(R"({{"version":{},"poll":{},"preload":[],"call":{{"n":{}}},)"
                       R"("styleVersion":"{}","cues":{}}})",
                       version, version * 10, version, style, cues);
}

TEST_F(CallRecordTest, EachNewCanvasStateIsStoredOnceWithCopiesOfItsPageFiles) {
    writeText(page / "base.css", "base");
    writeText(page / "preset.css", "preset");
    writeText(page / "theme.css", "theme");
    writeText(page / "files" / "a b.png", "picture one");
    writeText(page / "files" / "chart.svg", "chart");
    writeText(folder / "outside", "not a page file");
    fs::create_symlink(folder / "outside", page / "files" / "link.png");

    // Covers the kinds of reference a cue can hold: an escaped name, a path leading out of the
    // folder, a link and a plain file. The last entry is a string instead of an object, and the
    // timeline must show it as an empty cue.
    const std::string cueA =
        R"([{"id":"c1","x":10,"y":20,"scale":1.5,"html":"<img src=\"files/a%20b.png?v=7\">)"
        R"(<img src=\"files/../outside?v=1\"><img src=\"files/link.png?v=2\">"},)"
        R"({"id":"c2","html":"<img src='files/chart.svg?v=3'>"},"not a cue"])";
    // Refers to the same chart.svg under v=4 instead of v=3, which makes it a different page file
    // for the record even though its bytes are the same.
    const std::string cueB = R"([{"id":"c2","x":1,"html":"<img src='files/chart.svg?v=4'>"}])";

    auto record = open();
    std::vector<std::string> written;
    // Collects the state name passed for each canvas event, which gives the test the names to look
    // for on disk.
    auto callback = [&written](const std::string& state) { written.push_back(state); };
    const std::map<std::string, std::string> names{{"c1", "Agenda"}};
    record->canvas(manifest(cueA, 1), page, names, startUptime + 1, callback);
    // Only "version", "poll", "preload" and "call" differ: no event.
    record->canvas(manifest(cueA, 2), page, names, startUptime + 2, callback);
    record->canvas(manifest(cueB, 3), page, names, startUptime + 3, callback);
    // The first state again after a page file changed: an event, no state file, no copy.
    record->flush();
    // The flush before this edit makes sure the first copy was taken while the file still said
    // "picture one".
    writeText(page / "files" / "a b.png", "picture two");
    record->canvas(manifest(cueA, 4), page, names, startUptime + 4, callback);
    // This and the next call pass something that is not a manifest object; neither may add an
    // event or call back.
    record->canvas("[1,2]", page, names, startUptime + 5, callback);
    record->canvas("not json", page, names, startUptime + 6, callback);
    record->flush();

    // Five manifests and inputs besides the first lead to only two more events: states A, B and A
    // again, so the first and third names are equal.
    ASSERT_EQ(written.size(), 3u);
    EXPECT_NE(written[0], written[1]);
    EXPECT_EQ(written[0], written[2]);

    const auto timeline = events(*record);
    ASSERT_EQ(timeline.size(), 3u);
    // The event keeps the place and scale of a cue but not its html. "name" comes from the names
    // map, so c2, which is not in it and has no x or y in the manifest, is left with its id.
    EXPECT_EQ(timeline[0], JSONValue::parse(fmt::format(
                               R"({{"type":"canvas","t":1,"state":"{}","cues":[)"
                               R"({{"id":"c1","x":10,"y":20,"scale":1.5,"name":"Agenda"}},)"
                               R"({{"id":"c2"}},{{}}]}})",
                               written[0])));
    EXPECT_EQ(*timeline[2].stringMember("state"), written[0]);

    std::vector<std::string> states;
    for (const auto& entry : fs::directory_iterator(record->directory() / "states")) {
        states.push_back(entry.path().filename().string());
    }
    std::sort(states.begin(), states.end());
    // Three events but two files: the returning state reuses the file it already has. Both lists
    // are sorted because a directory iterator has no fixed order.
    std::vector<std::string> expectedStates{written[0] + ".json", written[1] + ".json"};
    std::sort(expectedStates.begin(), expectedStates.end());
    EXPECT_EQ(states, expectedStates);
    const JSONValue stored = readJSON(record->directory() / "states" / (written[0] + ".json"));
    EXPECT_EQ(stored.member("version"), nullptr);
    EXPECT_EQ(stored.member("call"), nullptr);
    EXPECT_EQ(*stored.stringMember("styleVersion"), "s1");

    const fs::path files = record->directory() / "page" / "files";
    // A copy is named after its version and its decoded name, so "files/a%20b.png?v=7" becomes
    // "7-a b.png". It still holds the old picture because an existing copy is not written again.
    EXPECT_EQ(readText(files / "7-a b.png"), "picture one");
    EXPECT_EQ(readText(files / "3-chart.svg"), "chart");
    EXPECT_EQ(readText(files / "4-chart.svg"), "chart");
    std::vector<std::string> copies;
    for (const auto& entry : fs::directory_iterator(files)) {
        copies.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(copies.size(), 3u) << "no copy of a link or of a name outside the page";
    // Style sheets are kept in a folder named after the manifest's styleVersion, here "s1".
    EXPECT_EQ(readText(record->directory() / "page" / "s1" / "theme.css"), "theme");
}

TEST(CallRecordFiles, PageFileReferencesAreDecodedAndOnlyPlainNamesKept) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* html;
        Pairs expected;
    };
    // Names are decoded before they are judged, so "%2e%2e" and "a%2Fb" are dropped like ".." and
    // a path. An escape that is malformed, or that decodes to bad UTF-8, leaves the name as
    // written. The version must follow "?v=" and stops at the first character that cannot belong
    // to it, so "Ab9-rest" gives "Ab9". Repeated pairs are reported once.
    const Case cases[] = {
        {"<img src=\"files/a%20b.png?v=7\">", {{"a b.png", "7"}}},
        {"files/../x?v=1 files/sub/x?v=1 files/%2e%2e?v=1 files/a%2Fb?v=1", {}},
        {"files/nul%00.png?v=1 files/.?v=1", {}},
        {"files/50%.png?v=2", {{"50%.png", "2"}}},
        {"files/bad%FF.png?v=2", {{"bad%FF.png", "2"}}},
        {"files/x.png?v=1 files/x.png?v=1 files/x.png?v=2", {{"x.png", "1"}, {"x.png", "2"}}},
        {"files/x.png files/?v=1 files/y.png?v= files/z.png?w=1", {}},
        {"url(files/q.css?v=Ab9-rest)", {{"q.css", "Ab9"}}},
        {"files/\"files/k.png?v=5", {{"k.png", "5"}}},
        {"no references at all", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        EXPECT_EQ(CallRecord::files(c.html), c.expected);
    }
    // Hostile: many lead-ins without an end are read in one pass.
    std::string hostile;
    // This makes 1.2 million characters. Searching on to the end from each lead-in would take time
    // quadratic in the length, and the test would seem to hang.
    for (int i = 0; i < 200000; ++i) {
        hostile += "files/";
    }
    EXPECT_TRUE(CallRecord::files(hostile).empty());
}

TEST_F(CallRecordTest, PicturesAreNumberedFromOneWithFourDigits) {
    auto record = open();
    // Picture 11 is sent when i is 10, hence t 10 together with the file name 0011.png.
    for (int i = 0; i < 11; ++i) {
        record->shown(fmt::format("picture {}", i + 1), "s", startUptime + i);
    }
    record->flush();
    EXPECT_EQ(readText(record->directory() / "shown" / "0011.png"), "picture 11");
    const auto timeline = events(*record);
    ASSERT_EQ(timeline.size(), 11u);
    EXPECT_EQ(timeline[10], JSONValue::parse(
                                R"({"type":"shown","t":10,"file":"shown/0011.png","state":"s"})"));
}

TEST(CallRecordPNG, PremultipliedPixelsDecodeBackStraightWithAnSRGBChunk) {
    // Two pixels a row plus four bytes of stride padding; BGRA premultiplied.
    const std::vector<std::uint8_t> bgra{
        0, 0, 255, 255, 10, 20, 30, 255, 0xEE, 0xEE, 0xEE, 0xEE,  // red, opaque colour
        0, 64, 0, 128,  0,  0,  0,  0,   0xEE, 0xEE, 0xEE, 0xEE,  // half-alpha green, clear
    };
    // The stride is 12: two pixels of 4 bytes plus 4 of padding. If the padding were read as
    // pixels, 0xEE values would show up in the decoded picture.
    const auto png = CallRecord::png(
        std::string_view(reinterpret_cast<const char*>(bgra.data()), bgra.size()), 2, 2, 12);
    ASSERT_TRUE(png);
    EXPECT_NE(png->find("sRGB"), std::string::npos);
    const auto decoded = decodePNG(*png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 2u);
    EXPECT_EQ(decoded->height, 2u);
    // Channels are swapped from BGRA to RGBA and the alpha is divided out: green 64 at alpha 128
    // is 64 * 255 / 128 = 127.5, rounded to 128. The clear pixel has no colour to recover and
    // stays all zero.
    EXPECT_EQ(decoded->rgba, (std::vector<std::uint8_t>{255, 0, 0, 255, 30, 20, 10, 255,  //
                                                        0, 128, 0, 128, 0, 0, 0, 0}));
}

TEST(CallRecordPNG, BadSizesGiveNothing) {
    const std::string bytes(64, '\x7f');
    struct Case {
        const char* what;
        std::int64_t width, height, stride;
        std::size_t size;
    };
    // Each case breaks one rule. Two pixels need a stride of at least 8, so 7 is too small; four
    // rows of 16 bytes need 64, so 63 is one short.
    const Case cases[] = {
        {"zero width", 0, 2, 8, 64},
        {"negative height", 2, -1, 8, 64},
        {"stride below four bytes a pixel", 2, 2, 7, 64},
        {"too few bytes", 4, 4, 16, 63},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(CallRecord::png(std::string_view(bytes).substr(0, c.size), c.width, c.height,
                                     c.stride));
    }
    // The same size with all 64 bytes succeeds, which shows that the last case failed for the
    // missing byte alone.
    EXPECT_TRUE(CallRecord::png(bytes, 4, 4, 16));
}

class CallRecordSessionTest : public CallRecordTest {
  protected:
    // Lays out a finished session folder with one transcript line from second 1 to second 2 of its
    // own time. With recorded set, encoded audio lies beside the raw audio. The store is closed
    // before the path is returned, since the record may then move the folder.
    fs::path session(const std::string& name, bool recorded = false) {
        const fs::path at = folder / "sessions" / name;
        writeText(at / "audio.pcm", "pcm");
        writeText(at / "results.jsonl", "");
        TranscriptStore store(at / "transcript.jsonl");
        store.append(TranscriptLine("l1", 1, 2, Speaker::you, "hello " + name));
        store.close();
        if (recorded) {
            writeText(at / "you.m4a", "aac");
            writeText(at / "them.m4a", "aac");
        }
        return at;
    }
};

TEST_F(CallRecordSessionTest, SessionsTakeTheFirstFreeNumberAndTheTranscriptIsRebuilt) {
    auto record = open();
    // The clock events tie a session's time to the record's: second 0 of S1 is t 10 and second 0
    // of S2 is t 20. The line at 1 to 2 therefore lands at 11 to 12 and at 21 to 22 in the rebuilt
    // transcript.
    record->note("clock", {{"session", "S1"}, {"seconds", 0}}, startUptime + 10);
    record->note("clock", {{"session", "S2"}, {"seconds", 0}}, startUptime + 20);
    const fs::path audio = record->directory() / "audio";

    ASSERT_TRUE(record->takeSession("S1", session("a")));
    ASSERT_TRUE(record->takeSession("S2", session("b", /*recorded=*/true)));
    EXPECT_FALSE(fs::exists(folder / "sessions" / "a"));
    EXPECT_EQ(readText(audio / "1" / "session"), "S1");
    EXPECT_EQ(readText(audio / "2" / "session"), "S2");
    EXPECT_TRUE(fs::exists(audio / "1" / "audio.pcm"));
    EXPECT_FALSE(fs::exists(audio / "2" / "audio.pcm")) << "the encoded audio replaces it";
    EXPECT_TRUE(fs::exists(audio / "2" / "them.m4a"));
    EXPECT_EQ(readText(record->directory() / "transcript.jsonl"),
              "{\"audio\":\"1\",\"end\":12,\"id\":\"l1\",\"speaker\":\"you\",\"t\":11,"
              "\"text\":\"hello a\"}\n"
              "{\"audio\":\"2\",\"end\":22,\"id\":\"l1\",\"speaker\":\"you\",\"t\":21,"
              "\"text\":\"hello b\"}\n");

    // With 1 free and 2 taken, the next session must get 1, not 3: numbers come from what is in
    // the folder, not from a running count.
    fs::remove_all(audio / "1");
    ASSERT_TRUE(record->takeSession("S3", session("c")));
    EXPECT_EQ(readText(audio / "1" / "session"), "S3");

    EXPECT_FALSE(record->takeSession("S4", folder / "sessions" / "missing"));
}

TEST_F(CallRecordSessionTest, AfterDiscardTheFolderIsGoneAndNothingIsTakenOrWritten) {
    auto record = open();
    // Made before the discard, so that a refusal can only come from the record and not from a
    // missing folder, and so that the test can see the session left in place.
    const fs::path kept = session("a");
    record->discard();
    EXPECT_FALSE(fs::exists(record->directory()));
    EXPECT_FALSE(record->takeSession("S1", kept));
    EXPECT_TRUE(fs::exists(kept / "transcript.jsonl"));
    // These calls must be harmless after a discard; in particular, none may create the folder
    // again.
    record->note("paused", {}, startUptime + 1);
    record->canvas(manifest("[]"), page, {}, startUptime + 2);
    record->finish({}, start, startUptime + 3);
    record->flush();
    EXPECT_FALSE(fs::exists(record->directory()));
}

}  // namespace
}  // namespace dorediz::agent
