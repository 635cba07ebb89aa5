/*
 * Builds small workspaces in a temporary folder and compares the text ContextBuilder makes from
 * them, mostly line by line. The fixture's helpers put cues, decks and files on disk, and tests
 * write damaged or hand-made documents straight over them with spit. A test then passes the
 * workspace, a call state, a selected cue id, a time and a zone to snapshot, splits the result
 * with lines() and checks it. The last test needs no workspace and calls the formatting helpers
 * directly.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DoredizAgent/Context/ContextBuilder.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "DoredizAgent/tests/WorkspaceTesting.h"
#include "platform/system/Iso8601.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::agent {
namespace {

namespace fs = std::filesystem;
using platform::testing::ScopedEnv;
using platform::testing::TestFolder;
using testing::spit;

// The parse result is dereferenced unchecked, so the text must be a valid date-time with its zone,
// such as the literals used here.
platform::Clock::WallTime at(const char* text) {
    return *platform::parseInternetDateTime(text);
}

// 09:05 on Tuesday 4 March 2025 in Berlin; 17:05 in Tokyo.
const platform::Clock::WallTime tuesday = at("2025-03-04T08:05:00Z");

// Splits at newlines and keeps empty pieces, so a stray blank line in a snapshot shows up as a
// mismatch. "a\n" gives "a" and "", and empty text gives one empty string, so back() on the result
// is always valid.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        out.push_back(
            text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            return out;
        }
        start = end + 1;
    }
}

// Tests that write cues, decks or files call prepare() first and then the helpers, whose order
// argument gives each document its own time and, for cues, its position.
class Snapshot : public ::testing::Test {
  protected:
    Snapshot() : w(folder.path() / "ws", clock) {}

    // Empties theme.css after the workspace has set itself up, so the style line counts 0 lines
    // unless a test writes its own theme.
    void prepare() {
        w.prepare();
        spit(w.themeURL(), "");
    }
    // Places the cue at 10 × order, 20 × order, so order 2 is listed as "at 20,40". The same
    // number sets its created and updated times in minutes, and the full listing expects that
    // sequence rather than one by id: note stands before logo.
    void cue(const std::string& id, const std::string& name, int order,
             const std::function<void(CueRecord&)>& change = {},
             const std::optional<JSONValue>& data = std::nullopt) {
        const auto when = at("2025-01-01T00:00:00Z") + std::chrono::minutes(order);
        CueRecord r(id, name, "Summary of " + id, 10 * order, 20 * order, false, std::nullopt,
                    std::nullopt, when, when);
        if (change) {
            change(r);
        }
        const auto width = r.width;
        const auto height = r.height;
        w.writeCue(r, "<h1 style=\"font-size:32px\">" + id + "</h1>", data);
        // A size goes in as a second step: the stored record is read back, given both values and
        // saved, so its other fields stay as writeCue left them. With one of the two set, the
        // other is written as unset.
        if (width || height) {
            auto stored = *w.cue(id);
            stored.width = width;
            stored.height = height;
            w.updateCue(stored);
        }
    }
    // Deck times start a month after the cue times and move on by one minute per order, so decks
    // in one test need different orders to differ in time.
    void deck(const std::string& id, const std::string& json, int order) {
        const auto when = at("2025-02-01T00:00:00Z") + std::chrono::minutes(order);
        w.writeDeck(Deck::fromContent(id, JSONValue::parse(json), when, when));
    }
    void file(const std::string& name, std::size_t size) {
        spit(w.filesURL() / name, std::string(size, 'x'));
    }

    // Members are built in this order, and the workspace takes both the folder's path and the
    // clock, so it has to stay last.
    TestFolder folder;
    // The workspace's own clock stands on 1 March, while snapshots are given Tuesday 4 March. A
    // Clock line taken from the wrong source would therefore show the wrong date.
    platform::ManualClock clock{at("2025-03-01T00:00:00Z")};
    Workspace w;
};

TEST_F(Snapshot, AnEmptyWorkspaceGivesTheNineLinesInTheAgentsZoneNotTheProcesss) {
    // The process zone is set to Tokyo while Berlin is passed in. Falling back on the process zone
    // would print 17:05 instead of 09:05.
    ScopedEnv tz("TZ", "Asia/Tokyo");
    // prepare() is not called and no style.md is written here, yet the snapshot still quotes a
    // default style of "base: glass".
    fs::create_directories(w.root());
    spit(w.themeURL(), "");
    const std::string text =
        ContextBuilder::snapshot(w, CallState(), std::nullopt, tuesday, "Europe/Berlin");
    EXPECT_EQ(text,
              "Workspace snapshot\n"
              "Style: base glass; theme.css has 0 lines. style.md:\n"
              "> base: glass\n"
              "Cues: none yet.\n"
              "Files: none.\n"
              "Decks: none yet.\n"
              "Call: none.\n"
              "Selected: nothing\n"
              "Clock: Tuesday 2025-03-04 09:05");
    EXPECT_EQ(
        lines(ContextBuilder::snapshot(w, CallState(), std::nullopt, tuesday, "Asia/Tokyo")).back(),
        "Clock: Tuesday 2025-03-04 17:05");
}

TEST_F(Snapshot, AFullWorkspaceListsEverySectionInOrder) {
    prepare();
    // Blank lines around the text are dropped and the one inside stays, as a bare "> ". The quote
    // keeps the word sleek while the Style line names the base as dark.
    spit(w.styleURL(), "\n\nbase: sleek\n\nVoice: plain, short\n  \n");
    // Five lines, of which the third holds only a space and a tab. The expected count is 4, so
    // blank lines are not counted.
    spit(w.themeURL(), ":root {\n  --brand-accent: #ff5500;\n \t\n  --brand-font: Inter;\n}\n");
    // This is 91 visible characters, because the e and its combining accent count as one. The live
    // task is cut after 90, which keeps the accent with its letter; counting code points would cut
    // between them. The note's task of exactly 90 is shown whole, without an ellipsis.
    const std::string task91 = std::string(89, 't') + "e\u0301" + "z";
    cue(
        "agenda", "Agenda", 1,
        [&](CueRecord& r) {
            // Passed as visible, yet listed as hidden, while note and logo go in as not visible
            // and are listed as visible. Slide 2 of Pitch is on camera, it holds note, and the
            // deck keeps logo and note always on.
            r.visible = true;
            r.width = 400;
            r.height = 300;
            r.scale = 1.5;
            r.liveTask = task91;
        },
        JSONValue::parse(R"({"title": "Q3", "items": [1, 2, 3], "meta": {}})"));
    cue(
        "note", "Side note", 2,
        [](CueRecord& r) {
            // A width without a height prints no size, and a scale of 1 is left out too, so note's
            // line goes from its position straight to its data.
            r.width = 200;
            r.scale = 1;
            r.source = "notes.txt";
            r.liveTask = std::string(90, 'n');
        },
        JSONValue::parse(R"({"done": false})"));
    cue("logo", "Logo", 3, [](CueRecord& r) { r.scale = 2; });
    // Data the tools would refuse, as an older version may have stored it.
    spit(w.cueFolderURL("logo") / "data.json", "3");
    // Sources starting with "original: " take these cues out of the normal listing. The five share
    // one line giving their first and last id, but still count towards "Cues (9)": three plain
    // ones, these five and the loose one.
    for (int i = 1; i <= 5; ++i) {
        const std::string id = "q3-s" + std::to_string(i);
        cue(id, "Slide " + std::to_string(i), 10 + i, [&](CueRecord& r) {
            r.source = "original: slide " + std::to_string(i) + " of q3.pptx";
        });
        // A picture named after its original's id is not listed by name. "Files (9)" is the four
        // files below plus these five, which appear together at the end of the line.
        file(id + ".png", 10);
    }
    // No deck refers to this one, so it gets its own line under "no deck's slides".
    cue("loose-s1", "Loose", 20, [](CueRecord& r) { r.source = "original: page 1 of x.pdf"; });
    // These four sizes sit on the unit edges: 1023 stays in bytes, 1024 becomes 1 KB, 1536 is 1.5
    // KB and rounds up to 2 KB, and 1048576 becomes 1.0 MB. They are listed by name, not in the
    // order written.
    file("notes.txt", 1023);
    file("a.bin", 1024);
    file("b.bin", 1536);
    file("c.bin", 1048576);
    // The hidden third slide is what the deck line calls backup. Note is both always on and on
    // slide 2, and its cue line must name both places.
    deck("pitch", R"({"name": "Pitch", "alwaysOn": ["logo", "note"], "slides": [
        {"cues": [{"id": "agenda"}]}, {"cues": [{"id": "note"}], "layout": "strip"},
        {"layout": "strip", "hidden": true}]})",
         1);
    deck("q3", R"({"name": "Q3", "slides": [{"original": "q3-s1"}, {"original": "q3-s2"},
        {"original": "q3-s3"}, {"original": "q3-s4"}, {"original": "q3-s5"}]})",
         2);
    // The index counts from 0 and the text from 1, so index 1 reads "slide 2 on camera", and "in
    // the strip" comes from that slide's layout.
    spit(w.slideURL(), R"({"deck": "pitch", "index": 1, "shown": [], "hidden": []})");

    // 07:58 UTC is 08:58 in Berlin, so the call's start must use the passed zone as well. One
    // transcript line checks the singular, and the app name "zoom.us" does not appear in the text.
    CallState call(true, at("2025-03-04T07:58:00Z"), true, true, true, 1, "zoom.us",
                   CallState::OverlayStatus::off);
    const auto text = lines(ContextBuilder::snapshot(w, call, "agenda", tuesday, "Europe/Berlin"));
    const std::vector<std::string> expected{
        "Workspace snapshot",
        "Style: base dark; theme.css has 4 lines. style.md:",
        "> base: sleek",
        "> ",
        "> Voice: plain, short",
        "Cues (9):",
        "- agenda \"Agenda\" · hidden · at 10,20 · 400×300 · scale 1.5 · data: items[3], meta{}, "
        "title · live: \"" +
            std::string(89, 't') + "e\u0301" + "…\" · on slide 1 of Pitch",
        "  Summary of agenda",
        "- note \"Side note\" · visible · at 20,40 · data: done · from notes.txt · live: \"" +
            std::string(90, 'n') + "\" · always on in Pitch, on slide 2 of Pitch",
        "  Summary of note",
        "- logo \"Logo\" · visible · at 30,60 · scale 2 · data: value · always on in Pitch",
        "  Summary of logo",
        "- 5 originals of Q3's slides (q3-s1 … q3-s5) · hidden · each a picture of the whole "
        "slide, kept so its slide can go back to it; read_deck says which",
        "- 1 original of no deck's slides (loose-s1) · hidden · each a picture of the whole "
        "slide, kept so its slide can go back to it; read_deck says which",
        "Files (9): a.bin 1 KB · b.bin 2 KB · c.bin 1.0 MB · notes.txt 1023 B · 5 originals' "
        "pictures",
        "Decks (2):",
        "- pitch \"Pitch\" · 3 slides, 1 of them backup · always on: logo, note · strip slides "
        "2, 3 · slide 2 on camera, in the strip",
        "- q3 \"Q3\" · 5 slides",
        "Call: live since 08:58, listening (you/them, a letter per voice), 1 transcript line",
        "Overlay: switched off in the app; no cue reaches the camera until it is on again.",
        "Selected: agenda",
        "Clock: Tuesday 2025-03-04 09:05",
    };
    EXPECT_EQ(text, expected);
}

TEST_F(Snapshot, PicturesOfOriginalsAreSetApartAndAMissingSlideShowsNothingOnCamera) {
    prepare();
    cue("q3-s1", "Slide 1", 1, [](CueRecord& r) { r.source = "original: slide 1 of q3.pptx"; });
    file("q3-s1.png", 10);
    deck("q3", R"({"name": "Q3", "slides": [{"original": "q3-s1"}]})", 1);
    // Index 0 is the deck's one slide. The other cases are an index past the end, a deck that does
    // not exist and text that is not JSON; each drops the camera note but keeps the deck line.
    struct Case {
        const char* slide;
        const char* deckLine;
    } cases[] = {
        {R"({"deck": "q3", "index": 0, "shown": [], "hidden": []})",
         "- q3 \"Q3\" · 1 slide · slide 1 on camera"},
        {R"({"deck": "q3", "index": 1, "shown": [], "hidden": []})", "- q3 \"Q3\" · 1 slide"},
        {R"({"deck": "gone", "index": 0, "shown": [], "hidden": []})", "- q3 \"Q3\" · 1 slide"},
        {"{not json", "- q3 \"Q3\" · 1 slide"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slide);
        spit(w.slideURL(), c.slide);
        const auto text =
            lines(ContextBuilder::snapshot(w, CallState(), std::nullopt, tuesday, "UTC"));
        // Fixed positions work because originals have no summary line: 0 to 3 are the heading, the
        // two style lines and the cue count, and 6 is the deck count.
        EXPECT_EQ(text[4],
                  "- 1 original of Q3's slides (q3-s1) · hidden · each a picture of the "
                  "whole slide, kept so its slide can go back to it; read_deck says which");
        EXPECT_EQ(text[5], "Files (1): 1 original' picture");
        EXPECT_EQ(text[7], c.deckLine);
    }
}

TEST_F(Snapshot, CallAndOverlayLines) {
    prepare();
    using Overlay = CallState::OverlayStatus;
    const auto since = at("2025-03-04T07:58:00Z");
    // The first case fills in call details, but an inactive call still reads "none". A running
    // overlay adds no line, and a call that is not listening gives no transcript count. The fourth
    // argument picks "you/them" or "mic only", and the fifth adds "a letter per voice".
    struct Case {
        CallState call;
        std::vector<std::string> tail;
    } cases[] = {
        {CallState(false, since, true, true, true, 3, "zoom.us", Overlay::running),
         {"Call: none.", "Selected: nothing"}},
        {CallState(true, std::nullopt, false, false, false, 0, std::nullopt, Overlay::running),
         {"Call: live, not listening", "Selected: nothing"}},
        {CallState(true, since, true, false, false, 0, std::nullopt, Overlay::stopped),
         {"Call: live since 07:58, listening (mic only, speakers not separated), 0 transcript "
          "lines",
          "Overlay: the renderer stopped and the app gave up restarting it; no cue reaches the "
          "camera until the user restarts it from the banner in the app.",
          "Selected: nothing"}},
        {CallState(true, since, true, false, true, 12, std::nullopt, Overlay::off),
         {"Call: live since 07:58, listening (mic only, speakers not separated, a letter per "
          "voice), 12 transcript lines",
          "Overlay: switched off in the app; no cue reaches the camera until it is on again.",
          "Selected: nothing"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail.front());
        auto text = lines(ContextBuilder::snapshot(w, c.call, std::nullopt, tuesday, "UTC"));
        text.pop_back();  // the clock
        // Takes as many closing lines as the case expects. Since each tail starts with its Call
        // line, an unexpected Overlay line would push that line out and fail the comparison.
        const std::vector<std::string> tail(text.end() - static_cast<long>(c.tail.size()),
                                            text.end());
        EXPECT_EQ(tail, c.tail);
    }
}

TEST_F(Snapshot, DamagedDocumentsAreLeftOutAndTheSnapshotStillComes) {
    prepare();
    cue("good", "Good", 1);
    // The cue's JSON breaks off early, so the folder is neither listed nor counted: the heading
    // stays at "Cues (1)".
    fs::create_directories(w.cuesURL() / "broken");
    spit(w.cuesURL() / "broken" / "cue.json", "{\"id\": 3");
    // Bad data costs the good cue only the data part of its line; its position and summary remain.
    spit(w.cueFolderURL("good") / "data.json", "{truncated");
    spit(w.decksURL() / "bad.json", "[1, 2");
    // The last two bytes are not valid UTF-8. The whole file is set aside rather than just its
    // tail, so the base is glass and not bold.
    spit(w.styleURL(), std::string("base: bold\n\xff\xfe", 13));
    spit(w.themeURL(), std::string("\xc3\x28", 2));
    // This is valid JSON, but the deck is a number where an id belongs.
    spit(w.slideURL(), "{\"deck\": 7}");
    const auto text = lines(ContextBuilder::snapshot(w, CallState(), "good", tuesday, "UTC"));
    const std::vector<std::string> expected{
        "Workspace snapshot",
        "Style: base glass; theme.css has 0 lines. style.md:",
        "> base: glass",
        "Cues (1):",
        "- good \"Good\" · hidden · at 10,20",
        "  Summary of good",
        "Files: none.",
        "Decks: none yet.",
        "Call: none.",
        "Selected: good",
        "Clock: Tuesday 2025-03-04 08:05",
    };
    EXPECT_EQ(text, expected);
}

TEST(SnapshotParts, DataShapesFileSizesAndClocks) {
    // Keys are sorted by byte, so capitals come first. Arrays show their length and objects show
    // {} even when filled, as Z does. Anything that is not an object at the top, including an
    // array, is just "value".
    const struct {
        const char* data;
        const char* shape;
    } shapes[] = {
        {R"({"title": "x", "items": [1, 2, 3], "meta": {}})", "items[3], meta{}, title"},
        {R"({})", ""},
        {R"([1, 2])", "value"},
        {R"("text")", "value"},
        {R"({"B": 1, "a": [], "Z": {"x": 1}})", "B, Z{}, a[0]"},
    };
    for (const auto& c : shapes) {
        SCOPED_TRACE(c.data);
        EXPECT_EQ(ContextBuilder::describe(JSONValue::parse(c.data)), c.shape);
    }
    // The unit is chosen from the byte count before rounding, so 1048575 gives "1024 KB" and not
    // "1.0 MB". Megabytes keep one decimal: 9.95 MB is about 10433331.2 bytes, so the last two
    // sizes fall on either side of the step from 9.9 to 10.0.
    const struct {
        std::int64_t bytes;
        const char* text;
    } sizes[] = {{0, "0 B"},           {1023, "1023 B"},    {1024, "1 KB"},
                 {1535, "1 KB"},       {1536, "2 KB"},      {1048575, "1024 KB"},
                 {1048576, "1.0 MB"},  {1572864, "1.5 MB"}, {10433331, "9.9 MB"},
                 {10433332, "10.0 MB"}};
    for (const auto& c : sizes) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(ContextBuilder::fileSize(c.bytes), c.text);
    }
    // Hours run 00 to 23 and names are English; the earliest and latest times a clock holds
    // still format as dates, and an unknown zone falls back to UTC.
    const auto evening = at("2025-12-31T23:30:00Z");
    EXPECT_EQ(ContextBuilder::clock(evening, "UTC"), "23:30");
    // Auckland is 13 hours ahead in December, which carries the weekday, day and year over as well
    // as the hour.
    EXPECT_EQ(ContextBuilder::dateClock(evening, "Pacific/Auckland"), "Thursday 2026-01-01 12:30");
    EXPECT_EQ(ContextBuilder::dateClock(evening, "No/Such_Zone"), "Wednesday 2025-12-31 23:30");
    // Just the weekday and the first digit of the year are compared here, and just the length for
    // the latest time below.
    EXPECT_EQ(ContextBuilder::dateClock(platform::Clock::WallTime::min(), "UTC").substr(0, 9),
              "Tuesday 1");
    EXPECT_EQ(ContextBuilder::dateClock(platform::Clock::WallTime::max(), "UTC").size(),
              std::string("Friday 2262-04-11 23:47").size());
}

}  // namespace
}  // namespace dorediz::agent
