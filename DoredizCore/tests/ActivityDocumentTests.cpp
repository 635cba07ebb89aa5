/*
 * Pins down the activity document from both ends: the exact JSON text that encoded() produces, and
 * the state that ActivityReader derives from such text at a given time. Most tests start from one
 * fully filled document, change a few parts, and compare the whole result, so an unexpected extra
 * field fails too. Times come from at(), an offset from 13:53:30, which lets a test choose the
 * heartbeat's age without waiting. The reader is exercised through parse() on text in memory and
 * through read() on files in a temporary folder.
 */
#include <gtest/gtest.h>

#include "DoredizCore/Control/ActivityDocument.h"
#include "DoredizCore/Control/ActivityReader.h"
#include "DoredizCore/Control/JsonText.h"
#include "DoredizCore/tests/ControlTestSupport.h"

namespace dorediz::core {
namespace {

using namespace std::chrono_literals;
using testing::at;
using testing::TempFolder;

// A document with the stream parts filled in, shared by the golden, round-trip and freshness
// tests. Changing a value here changes the expected text in GoldenStreaming as well.
ActivityDocument streamingDocument() {
    ActivityDocument document;
    document.active = true;
    document.clientCount = 2;
    // The 900 ms are deliberate input for the text format, which holds whole seconds: both times
    // are written as 13:53:30Z, cut off and not rounded up to 31.
    document.updatedAt = at(900ms);
    document.heartbeatAt = at(900ms);
    document.streamStatus = std::string(StreamStatus::live);
    // Three clients beside a clientCount of 2: the count is written as given, not derived from the
    // list. A missing signing ID and an empty one both leave the key out of the text.
    document.clients = {{4711, "us.zoom.Zoom"}, {812, std::nullopt}, {99, ""}};
    document.cameraAccess =
        CameraAccessReport{"R-1", std::string(CameraAccessStatus::authorized), "42"};
    document.overlay = ActivityDocument::OverlayReport{true, false};
    document.presence = ExtensionPresence{"42", 321, at(-60s)};
    BackgroundReport background;
    background.state = BackgroundReport::State::ready;
    background.model = "run3";
    background.loadMs = 184;
    background.p50Ms = 7.5;
    background.p95Ms = 12;
    background.cache = "unused";
    document.background = background;
    document.format = ActivityDocument::StreamFormat{1280, 720};
    return document;
}

TEST(ActivityDocumentText, GoldenStreaming) {
    // Compares byte for byte, so key order (alphabetical), the space before each colon, the
    // indentation and the absence of a final newline are all part of the check. 12 is printed
    // without a decimal point, 7.5 with one.
    EXPECT_EQ(streamingDocument().encoded(),
              "{\n"
              "  \"active\" : true,\n"
              "  \"background\" : {\n"
              "    \"cache\" : \"unused\",\n"
              "    \"loadMs\" : 184,\n"
              "    \"model\" : \"run3\",\n"
              "    \"p50Ms\" : 7.5,\n"
              "    \"p95Ms\" : 12,\n"
              "    \"state\" : \"ready\"\n"
              "  },\n"
              "  \"cameraAccess\" : {\n"
              "    \"extensionVersion\" : \"42\",\n"
              "    \"request\" : \"R-1\",\n"
              "    \"status\" : \"authorized\"\n"
              "  },\n"
              "  \"clientCount\" : 2,\n"
              "  \"clients\" : [\n"
              "    {\n"
              "      \"pid\" : 4711,\n"
              "      \"signingID\" : \"us.zoom.Zoom\"\n"
              "    },\n"
              "    {\n"
              "      \"pid\" : 812\n"
              "    },\n"
              "    {\n"
              "      \"pid\" : 99\n"
              "    }\n"
              "  ],\n"
              "  \"extension\" : {\n"
              "    \"launchedAt\" : \"2026-12-19T13:52:30Z\",\n"
              "    \"pid\" : 321,\n"
              "    \"version\" : \"42\"\n"
              "  },\n"
              "  \"format\" : {\n"
              "    \"height\" : 720,\n"
              "    \"width\" : 1280\n"
              "  },\n"
              "  \"heartbeatAt\" : \"2026-12-19T13:53:30Z\",\n"
              "  \"overlay\" : {\n"
              "    \"composited\" : true,\n"
              "    \"visible\" : false\n"
              "  },\n"
              "  \"streamStatus\" : \"live\",\n"
              "  \"updatedAt\" : \"2026-12-19T13:53:30Z\"\n"
              "}");
}

TEST(ActivityDocumentText, GoldenInactiveLeavesOutStreamParts) {
    ActivityDocument document = streamingDocument();
    // Only the flag changes for streamStatus, overlay and format: they are still set in the
    // document, yet encoded() leaves them out once active is false. The client list and camera
    // access are emptied by hand below.
    document.active = false;
    document.clientCount = 0;
    document.clients.clear();
    document.cameraAccess.reset();
    // A default report is still written, with nothing but its state, "warming".
    document.background = BackgroundReport{};
    EXPECT_EQ(document.encoded(),
              "{\n"
              "  \"active\" : false,\n"
              "  \"background\" : {\n"
              "    \"state\" : \"warming\"\n"
              "  },\n"
              "  \"clientCount\" : 0,\n"
              "  \"clients\" : [],\n"
              "  \"extension\" : {\n"
              "    \"launchedAt\" : \"2026-12-19T13:52:30Z\",\n"
              "    \"pid\" : 321,\n"
              "    \"version\" : \"42\"\n"
              "  },\n"
              "  \"heartbeatAt\" : \"2026-12-19T13:53:30Z\",\n"
              "  \"updatedAt\" : \"2026-12-19T13:53:30Z\"\n"
              "}");
}

TEST(ActivityDocumentText, GoldenBare) {
    ActivityDocument document;
    document.updatedAt = at();
    // One second apart from updatedAt, so a mix-up of the two times would show in the text. The
    // empty client list is still written as [], whereas unset optional parts vanish.
    document.heartbeatAt = at(1s);
    EXPECT_EQ(document.encoded(),
              "{\n"
              "  \"active\" : false,\n"
              "  \"clientCount\" : 0,\n"
              "  \"clients\" : [],\n"
              "  \"heartbeatAt\" : \"2026-12-19T13:53:31Z\",\n"
              "  \"updatedAt\" : \"2026-12-19T13:53:30Z\"\n"
              "}");
}

TEST(ActivityDocumentText, NonFiniteTimingIsWrittenAsNullAndReadAsAbsent) {
    ActivityDocument document;
    BackgroundReport background;
    // JSON has no NaN, so the writer puts null in its place, and the reader must take that null as
    // no measurement instead of rejecting the report.
    background.p50Ms = std::numeric_limits<double>::quiet_NaN();
    document.background = background;
    const std::string text = document.encoded();
    EXPECT_NE(text.find("\"p50Ms\" : null"), std::string::npos);
    const auto state = ActivityReader("unused").parse(text, at());
    ASSERT_TRUE(state.background);
    EXPECT_EQ(state.background->p50Ms, std::nullopt);
}

TEST(ActivityDocumentFile, WriteCreatesPrivateFolderAndRoundTrips) {
    TempFolder temp;
    // Neither "new" nor "dorediz" exists yet, so write() has to create both levels. The mode check
    // looks at the innermost folder and at the file.
    const auto url = temp / "new/dorediz/activity.json";
    const ActivityDocument document = streamingDocument();
    // write() returns something that tests true on failure, so false means the document was
    // stored.
    ASSERT_FALSE(document.write(url));
    EXPECT_EQ(testing::modeOf(url.parent_path()), 0700u);
    EXPECT_EQ(testing::modeOf(url), 0600u);

    // The heartbeat was stored as 13:53:30, which makes it 2 s old here and within the 3 s limit.
    const ActivityState state = ActivityReader(url).read(at(2s));
    ActivityState expected;
    expected.active = true;
    expected.clientCount = 2;
    // The round trip is not exact for client 99: its empty ID was left out of the text and comes
    // back as no ID.
    expected.clients = {{4711, "us.zoom.Zoom"}, {812, std::nullopt}, {99, std::nullopt}};
    expected.streamStatus = "live";
    expected.cameraAccess = document.cameraAccess;
    expected.overlay = document.overlay;
    expected.presence = document.presence;
    expected.background = document.background;
    expected.format = document.format;
    EXPECT_EQ(state, expected);
}

TEST(ActivityDocumentFile, WriteIntoAFileFails) {
    TempFolder temp;
    // A regular file stands where the folder would have to be, so the folder cannot be created and
    // write() has to report the error.
    testing::writeText(temp / "blocker", "x");
    EXPECT_TRUE(ActivityDocument().write(temp / "blocker/activity.json"));
}

TEST(ActivityReaderTest, MissingFileIsInactive) {
    TempFolder temp;
    const ActivityState state = ActivityReader(temp / "activity.json").read(at());
    // No file counts as plain inactivity. Stale is reserved for a document that claims to be
    // active without a fresh heartbeat to back it.
    EXPECT_EQ(state, ActivityState::inactive());
    EXPECT_FALSE(state.stale);
}

// The freshness verdict along a timeline: a document written once at 13:53:30 (heartbeat in
// whole seconds) read by the app's one-second loop.
TEST(ActivityReaderTest, FreshnessTimeline) {
    ActivityDocument document = streamingDocument();
    // Replaces the fixture's 900 ms so that the written second equals the real heartbeat and each
    // tick's offset is exactly its age.
    document.heartbeatAt = at(0ms);
    const std::string text = document.encoded();
    const ActivityReader reader("unused");
    struct Tick {
        std::chrono::milliseconds now;  // reader's clock, relative to the heartbeat
        bool active;
        bool stale;
    };
    // The limit is 3 s in both directions and includes the end points: 3000 ms is active, 3001 ms
    // is stale. A heartbeat from the future beyond that is distrusted just like an old one.
    const Tick timeline[] = {
        {-5000ms, false, true},                          // heartbeat 5 s ahead of the reader
        {-4000ms, false, true},                          // 4 s ahead
        {-3001ms, false, true}, {-3000ms, true, false},  // exactly 3 s ahead
        {-1000ms, true, false}, {0ms, true, false},
        {999ms, true, false},                           // the fraction lost in the text
        {2000ms, true, false},  {3000ms, true, false},  // exactly 3 s old
        {3001ms, false, true},  {3500ms, false, true},
        {60000ms, false, true},
    };
    for (const Tick& tick : timeline) {
        const ActivityState state = reader.parse(text, at(tick.now));
        EXPECT_EQ(state.active, tick.active) << tick.now.count() << " ms";
        EXPECT_EQ(state.stale, tick.stale) << tick.now.count() << " ms";
        // The two flags exclude each other: a stale document must not also be reported as active.
        EXPECT_FALSE(state.active && state.stale);
    }
}

TEST(ActivityReaderTest, StaleKeepsOnlyWhatDoesNotNeedAFreshHeartbeat) {
    const ActivityDocument document = streamingDocument();
    // The age counts from the written second. The fixture's heartbeat is at 900 ms, which would be
    // only 2600 ms old and fresh, but its text says 13:53:30, so the reader sees 3500 ms and calls
    // it stale.
    const ActivityState state = ActivityReader("unused").parse(document.encoded(), at(3500ms));
    ActivityState expected;
    expected.stale = true;
    // The bare count survives, while the client list, stream status, overlay and format are
    // dropped along with the active flag.
    expected.clientCount = 2;
    expected.cameraAccess = document.cameraAccess;
    expected.presence = document.presence;
    expected.background = document.background;
    EXPECT_EQ(state, expected);
}

// One row of the reading table. `expect` edits a state that starts out inactive, so a row names
// only what its text should add, and an empty lambda means the text adds nothing.
struct ReadCase {
    const char* name;
    std::string text;
    std::function<void(ActivityState&)> expect;  // applied to ActivityState::inactive()
};

// Equal to at(), the time the table is read at, so the heartbeat's age is zero.
const char* const fresh = R"("heartbeatAt":"2026-12-19T13:53:30Z")";

std::string doc(const std::string& members) {
    return "{" + members + "}";
}

// Each row feeds the reader one odd or damaged document. An unusable member is ignored on its own,
// without spoiling the rest; only text that is not a JSON object loses everything. Rows without a
// heartbeat also show which parts are read regardless of freshness.
TEST(ActivityReaderTest, LenientReadingTable) {
    const std::string activeFresh = std::string("\"active\":true,") + fresh;
    const ReadCase cases[] = {
        {"not json", "{\"active\":tru", [](auto&) {}},
        {"array", "[true]", [](auto&) {}},
        {"empty object", "{}", [](auto&) {}},
        {"active as text", doc(std::string("\"active\":\"true\",") + fresh), [](auto&) {}},
        {"active as number", doc(std::string("\"active\":1,") + fresh), [](auto&) {}},
        {"active without heartbeat", doc("\"active\":true"), [](auto& s) { s.stale = true; }},
        {"heartbeat with fraction", doc(R"("active":true,"heartbeatAt":"2026-12-19T13:53:30.2Z")"),
         [](auto& s) { s.stale = true; }},
        {"heartbeat not text", doc(R"("active":true,"heartbeatAt":1797688410)"),
         [](auto& s) { s.stale = true; }},
        {"heartbeat with offset", doc(R"("active":true,"heartbeatAt":"2026-12-19T14:53:30+01:00")"),
         [](auto& s) { s.active = true; }},
        {"updatedAt is not a heartbeat", doc(R"("active":true,"updatedAt":"2026-12-19T13:53:30Z")"),
         [](auto& s) { s.stale = true; }},
        {"inactive drops stream parts",
         doc(std::string(
                 R"("active":false,"clientCount":1,"clients":[{"pid":5}],"streamStatus":"live",)"
                 R"("format":{"width":640,"height":360},"overlay":{"composited":true},)") +
             fresh),
         [](auto& s) { s.clientCount = 1; }},
        {"negative count", doc(activeFresh + R"(,"clientCount":-2)"),
         [](auto& s) { s.active = true; }},
        {"count without clients", doc(activeFresh + R"(,"clientCount":2,"clients":[])"),
         [](auto& s) {
             s.active = true;
             // The count is taken as written, even though the list beside it is empty.
             s.clientCount = 2;
         }},
        {"count as text", doc(activeFresh + R"(,"clientCount":"2")"),
         [](auto& s) { s.active = true; }},
        {"count fractional", doc(activeFresh + R"(,"clientCount":2.9)"),
         [](auto& s) {
             s.active = true;
             // The fraction is cut off: 2.9 gives 2, not 3.
             s.clientCount = 2;
         }},
        {"clients with bad elements",
         doc(activeFresh +
             R"(,"clients":[{"pid":"7"},{"pid":8,"signingID":3},5,{"signingID":"x"},{"pid":9,"signingID":"org.mozilla.firefox"},{"pid":4294967296}])"),
         [](auto& s) {
             s.active = true;
             // Two of six elements remain. The text pid, the bare 5, the entry without a pid and
             // 4294967296, which is 2^32 and too large for 32 bits, are dropped. Pid 8 stays,
             // losing only its numeric signingID.
             s.clients = {{8, std::nullopt}, {9, "org.mozilla.firefox"}};
         }},
        {"clients not array", doc(activeFresh + R"(,"clients":{"pid":8})"),
         [](auto& s) { s.active = true; }},
        {"stream status", doc(activeFresh + R"(,"streamStatus":"camera-busy")"),
         [](auto& s) {
             s.active = true;
             s.streamStatus = "camera-busy";
         }},
        {"stream status not text", doc(activeFresh + R"(,"streamStatus":4)"),
         [](auto& s) { s.active = true; }},
        {"format width 0", doc(activeFresh + R"(,"format":{"width":0,"height":720})"),
         [](auto& s) { s.active = true; }},
        {"format without height", doc(activeFresh + R"(,"format":{"width":1280})"),
         [](auto& s) { s.active = true; }},
        {"format", doc(activeFresh + R"(,"format":{"width":1280.0,"height":720})"),
         [](auto& s) {
             s.active = true;
             // 1280.0 counts as a whole number. Width and height stand or fall together: a zero
             // width or a missing height, as in the rows above, discards the format.
             s.format = ActivityDocument::StreamFormat{1280, 720};
         }},
        {"overlay partial", doc(activeFresh + R"(,"overlay":{"composited":true,"visible":"yes"})"),
         [](auto& s) {
             s.active = true;
             // Unlike the format, the overlay is kept with one bad half: "yes" is not a boolean,
             // so visible falls back to false.
             s.overlay = ActivityDocument::OverlayReport{true, false};
         }},
        {"overlay not object", doc(activeFresh + R"(,"overlay":true)"),
         [](auto& s) { s.active = true; }},
        {"camera access without status", doc(R"("cameraAccess":{"request":"R"})"), [](auto&) {}},
        {"camera access",
         doc(R"("cameraAccess":{"request":"R","status":"denied","extensionVersion":7})"),
         [](auto& s) {
             // The numeric version is dropped but the report stays; it is a missing status that
             // discards the whole report, as the row above shows. No active flag or heartbeat is
             // needed.
             s.cameraAccess = CameraAccessReport{"R", "denied", std::nullopt};
         }},
        {"presence bad time", doc(R"("extension":{"pid":3,"launchedAt":"yesterday"})"),
         [](auto&) {}},
        {"presence pid text", doc(R"("extension":{"pid":"3","launchedAt":"2026-12-19T13:53:30Z"})"),
         [](auto&) {}},
        {"presence",
         doc(R"("extension":{"pid":3,"launchedAt":"2026-12-19T13:53:30Z","version":"9"})"),
         [](auto& s) {
             // Presence needs a numeric pid and a readable launch time; the two rows above break
             // one each and get no presence at all.
             s.presence = ExtensionPresence{"9", 3, at()};
         }},
        {"background unknown state", doc(R"("background":{"state":"cold","model":"b0"})"),
         [](auto&) {}},
        {"background without state", doc(R"("background":{"model":"b0"})"), [](auto&) {}},
        {"background with loadMs as text",
         doc(R"("background":{"state":"failed","loadMs":"12","loadError":"other","otherOps":3.0})"),
         [](auto& s) {
             // The state word decides whether there is a report: an unknown or missing one drops
             // it. Here loadMs is text and stays unset, while 3.0 is read as the count 3.
             BackgroundReport report;
             report.state = BackgroundReport::State::failed;
             report.loadError = "other";
             report.otherOps = 3;
             s.background = report;
         }},
        {"unknown keys",
         doc(activeFresh + R"(,"mood":"happy","clients":[{"pid":1,"colour":"red"}])"),
         [](auto& s) {
             s.active = true;
             // Unknown keys are skipped both at the top level and inside a client, so extra
             // members do not cost the entry.
             s.clients = {{1, std::nullopt}};
         }},
    };
    const ActivityReader reader("unused");
    for (const ReadCase& c : cases) {
        // Starts afresh for every row, so one row's edits cannot leak into the next.
        ActivityState expected = ActivityState::inactive();
        c.expect(expected);
        EXPECT_EQ(reader.parse(c.text, at()), expected) << c.name;
    }
}

TEST(BackgroundReportTest, JsonRoundTripAndStateWords) {
    BackgroundReport report;
    report.state = BackgroundReport::State::ready;
    report.model = "b0";
    report.loadMs = 90;
    report.p50Ms = 4.2;
    report.p95Ms = 8.1;
    // Zero must come back as a present value, distinct from an unset count.
    report.neuralEngineOps = 0;
    report.otherOps = 246;
    report.fallback = "slow";
    report.loadError = "predict";
    report.cache = "resolved";
    EXPECT_EQ(BackgroundReport::fromJson(report.json()), report);
    EXPECT_EQ(compactJson(BackgroundReport{}.json()), R"({"state":"warming"})");
    // Walks the listed states, so a state whose word does not map back to itself fails here.
    for (const auto state : allBackgroundReportStates) {
        EXPECT_EQ(backgroundReportStateFromRaw(rawValue(state)), state);
    }
}

}  // namespace
}  // namespace dorediz::core
