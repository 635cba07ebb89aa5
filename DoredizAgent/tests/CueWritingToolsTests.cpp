/*
 * Exercises the tools that write to a workspace, chiefly write_cue, edit_cue and set_cue, and
 * checks both the answer and the files left on disk. The rules under test are shared: input is
 * checked before a snapshot is taken, a stored change carries one event with an undo token, and a
 * refused call leaves files and history as they were. Visibility of a card on the deck on camera
 * goes through the slide and not through the cue's record. The last tests cover what follows "ok":
 * colour notes drawn from the page, style.md and the theme, then agenda notes. The fixture's
 * helpers write directly to the workspace and add no history.
 */
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DoredizAgent/Overlay/OverlayComposer.h"
#include "DoredizAgent/Tools/ChatToolExecutor.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "DoredizAgent/tests/WorkspaceTesting.h"
#include "platform/system/Folders.h"
#include "platform/system/Iso8601.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::testing::TestFolder;
using testing::failure;
using testing::slurp;

const CueRecord::Date created = *platform::parseInternetDateTime("2026-03-01T09:30:00Z");
// The word "Hello" is also used as the text to replace in a later edit, so changing it breaks that
// test.
constexpr const char* card = R"(<h1 style="font-size:32px">Hello</h1>)";

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class CueWriting : public ::testing::Test {
  protected:
    // The presets are read from the resources folder and give each base its ink. An executor
    // without them writes no ink note unless the theme sets the ink.
    CueWriting()
        : w(folder.path(), clock),
          tools(w, ToolServices(nullptr, OverlayComposer::presetsFrom(
                                             platform::Folders::resources() / "agent"))) {
        w.prepare();
        clock.advance(24h);
    }

    ToolResult call(const std::string& name, const JSONValue& arguments) {
        return tools.execute(FunctionCall("call-1", name, arguments));
    }
    // Both text overloads parse. Text that reached the JSONValue overload would be taken as a
    // single JSON string, so a table holding const char* or std::string must pass it in one of
    // these two forms.
    ToolResult call(const std::string& name, const std::string& json) {
        return call(name, JSONValue::parse(json));
    }
    ToolResult call(const std::string& name, const char* json) {
        return call(name, JSONValue::parse(json));
    }
    // The position 100,200 and the source notes.txt differ from what write_cue gives a new cue
    // (64,64 and no source), so a rewrite that lost the old record would show.
    void cue(const std::string& id, const std::string& name, bool visible = true,
             std::optional<std::string> liveTask = std::nullopt,
             std::optional<JSONValue> data = std::nullopt, std::string html = card) {
        w.writeCue(CueRecord(id, name, "About " + id, 100, 200, visible, std::string("notes.txt"),
                             std::move(liveTask), created, created),
                   html, data);
    }
    // slides must be a complete JSON array. Its first slide goes on camera, so cues on later
    // slides belong to the deck but are not showing.
    void deckOnCamera(const std::string& slides) {
        w.writeDeck(Deck::fromContent(
            "talk", JSONValue::parse(R"({"name": "Talk", "slides": )" + slides + "}"), created,
            created));
        w.showSlide(0, *w.deck("talk"));
    }
    // Mirrors the prefix a tool puts before a workspace error, so that tests compare against the
    // workspace's own wording.
    std::string error(const WorkspaceError& e) { return "Error: " + e.errorDescription(); }
    fs::path file(const std::string& id, const char* name) { return w.cueFolderURL(id) / name; }
    std::size_t snapshots() { return w.snapshotIDs().size(); }

    // w is built from folder and clock, and tools from w, so the order of these members matters.
    TestFolder folder;
    platform::ManualClock clock;
    Workspace w;
    ChatToolExecutor tools;
};

TEST_F(CueWriting, WriteCueCreatesAndReplacesWithEveryDefault) {
    // Numbers are cut and held to the canvas: x 12.9 becomes 12 and y -40 becomes 0. Data given as
    // text is parsed, and the task "  Count  " is trimmed. In a rewrite, a value of the wrong
    // kind, such as x as "9", counts as not given and the old one stays, while blank data and a
    // task of two quotes mean none. The empty dates are filled in by the loop.
    const struct {
        const char* name;
        const char* arguments;
        bool existing;
        const char* event;
        CueRecord expected;
        bool hasData;
    } cases[] = {
        {"new with defaults", R"({"id": "tip", "html": "<p>Hi</p>"})", false, "Added tip",
         CueRecord("tip", "tip", "", 64, 64, true, std::nullopt, std::nullopt, {}, {}), false},
        {"new with everything", R"({"id": "tip", "html": "<p>Hi</p>", "name": "Tip",
           "summary": "A tip", "x": 12.9, "y": -40, "visible": false, "source": "the user",
           "data": "  {\"n\": 1}  ", "live_task": "  Count  "})",
         false, "Added Tip",
         CueRecord("tip", "Tip", "A tip", 12, 0, false, "the user", "Count", {}, {}), true},
        {"rewrite keeps the record, drops task and data", R"({"id": "tip", "html": "<p>Hi</p>"})",
         true, "Rewrote Old",
         CueRecord("tip", "Old", "About tip", 100, 200, true, "notes.txt", std::nullopt, {}, {}),
         false},
        {"rewrite with wrong kinds keeps the record",
         R"({"id": "tip", "html": "<p>Hi</p>", "name": 3, "x": "9", "visible": "no",
           "data": "   ", "live_task": "''"})",
         true, "Rewrote Old",
         CueRecord("tip", "Old", "About tip", 100, 200, true, "notes.txt", std::nullopt, {}, {}),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(w.cuesURL() / "tip");
        if (c.existing) {
            cue("tip", "Old", true, "Track", JSONValue::parse(R"({"n": 0})"));
            // The scale and the measured size are set so that the comparison below can show that a
            // rewrite drops them.
            w.setScale("tip", 1.5, std::nullopt, std::nullopt);
            w.recordSize("tip", 300, 200);
        }
        const std::size_t before = snapshots();
        const ToolResult r = call("write_cue", std::string(c.arguments));
        ASSERT_FALSE(r.isError) << r.output;
        EXPECT_EQ(r.output, "ok");
        ASSERT_EQ(r.events.size(), 1u);
        EXPECT_EQ(r.events[0].text, c.event);
        EXPECT_EQ(r.events[0].cueID, "tip");
        EXPECT_FALSE(r.events[0].deckID);
        ASSERT_TRUE(r.events[0].undo);
        EXPECT_TRUE(w.canRestore(*r.events[0].undo));
        EXPECT_TRUE(r.workspaceChanged);
        // A new cue costs one snapshot as well: it records that there was no cue, and undoing
        // removes it.
        EXPECT_EQ(snapshots(), before + 1);

        const auto stored = w.cue("tip");
        ASSERT_TRUE(stored);
        CueRecord expected = c.expected;
        // A rewrite keeps the first creation date; only updatedAt moves to now.
        expected.createdAt = c.existing ? created : w.now();
        expected.updatedAt = w.now();
        EXPECT_EQ(*stored, expected);  // no scale, no measured size
        EXPECT_EQ(slurp(file("tip", "cue.html")), "<p>Hi</p>");
        EXPECT_EQ(fs::exists(file("tip", "data.json")), c.hasData);
        // baseline.json comes and goes with data.json, so a rewrite without data must leave
        // neither of them behind.
        EXPECT_EQ(fs::exists(file("tip", "baseline.json")), c.hasData);
        if (c.hasData) {
            EXPECT_EQ(w.cueData("tip"), JSONValue::parse(R"({"n": 1})"));
        }
    }
}

// One token covers the whole folder: the record's name and the HTML both come back.
TEST_F(CueWriting, WriteCueUndoTokenTakesTheRewriteBack) {
    cue("tip", "Old");
    const ToolResult r = call("write_cue", R"({"id": "tip", "html": "<p>New</p>", "name": "New"})");
    w.restore(*r.events[0].undo);
    EXPECT_EQ(w.cue("tip")->name, "Old");
    EXPECT_EQ(w.cueHTML("tip"), card);
}

TEST_F(CueWriting, BadInputIsRefusedWithTheWorkspaceTextAndNothingWritten) {
    const std::string big(40001, 'a');
    const std::string words = [] {
        std::string out = "<p>";
        for (int i = 0; i < 151; ++i) {
            out += "word ";
        }
        return out + "</p>";
    }();
    const std::string bigData = R"({"t": ")" + std::string(16001, 'x') + R"("})";
    const std::string small = R"(<p style="font-size:8px">tiny</p>)";
    const std::string foreign = "<style>#cue-other .a { color: var(--ink); }</style><p>Hi</p>";
    const std::string remote = R"(<script src="https://example.com/a.js"></script><p>Hi</p>)";
    // The expected text is whatever the workspace's own check throws for the same page, so the
    // test holds the tool to passing that message on and does not repeat its wording. failure must
    // return an error here, or the dereference has nothing to read.
    const auto htmlError = [&](const std::string& html) {
        return error(*failure([&] { Workspace::validateHTML(html, "tip", 1); }));
    };
    // Each case breaks one rule and keeps the rest of the call valid, so the message can only come
    // from that rule. Data must be an object: "[1]" parses, yet gets the same error as text that
    // is not JSON. 1e300 is a whole number in mathematics but fits no integer.
    const struct {
        const char* name;
        JSONValue arguments;
        std::string expected;
    } cases[] = {
        {"arguments not an object", JSONValue::parse("[1]"), "Error: write_cue needs an id."},
        {"no id", JSONValue::Object{{"html", "<p>Hi</p>"}}, "Error: write_cue needs an id."},
        {"bad id", JSONValue::Object{{"id", "Tip/.."}, {"html", "<p>Hi</p>"}},
         error(WorkspaceError::invalidID("Tip/.."))},
        {"blank html", JSONValue::Object{{"id", "tip"}, {"html", " \t "}},
         "Error: write_cue needs html."},
        {"html too large", JSONValue::Object{{"id", "tip"}, {"html", big}}, htmlError(big)},
        {"type under the floor", JSONValue::Object{{"id", "tip"}, {"html", small}},
         htmlError(small)},
        {"foreign scope", JSONValue::Object{{"id", "tip"}, {"html", foreign}}, htmlError(foreign)},
        {"151 words", JSONValue::Object{{"id", "tip"}, {"html", words}}, htmlError(words)},
        {"remote resource", JSONValue::Object{{"id", "tip"}, {"html", remote}}, htmlError(remote)},
        {"data too large",
         JSONValue::Object{{"id", "tip"}, {"html", "<p>Hi</p>"}, {"data", bigData}},
         error(*failure([&] { Workspace::validateData(JSONValue::parse(bigData)); }))},
        {"data not JSON", JSONValue::Object{{"id", "tip"}, {"html", "<p>Hi</p>"}, {"data", "{no"}},
         error(WorkspaceError::dataNotObject())},
        {"data an array", JSONValue::Object{{"id", "tip"}, {"html", "<p>Hi</p>"}, {"data", "[1]"}},
         error(WorkspaceError::dataNotObject())},
        {"live task without data",
         JSONValue::Object{{"id", "tip"}, {"html", "<p>Hi</p>"}, {"live_task", "Count"}},
         error(WorkspaceError::liveNeedsData())},
        {"x not a whole number",
         JSONValue::Object{{"id", "tip"}, {"html", "<p>Hi</p>"}, {"x", 1e300}},
         "Error: x must be a whole number."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::set<std::string> history = w.snapshotIDs();
        const ToolResult r = call("write_cue", c.arguments);
        EXPECT_TRUE(r.isError);
        EXPECT_EQ(r.output, c.expected);
        EXPECT_TRUE(r.events.empty());
        EXPECT_FALSE(r.workspaceChanged);
        // Even the folder must be missing, so the checks have to run before anything is created on
        // disk.
        EXPECT_FALSE(fs::exists(w.cuesURL() / "tip"));
        EXPECT_EQ(w.snapshotIDs(), history);
    }
}

// A cue folder that is a link is never written through, and the answer names it.
TEST_F(CueWriting, AWriteThroughALinkedCueSaysWhichEntryIsTheLink) {
    const fs::path outside = folder.path() / "outside";
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, w.cueFolderURL("agenda"));
    const ToolResult result =
        call("write_cue", JSONValue(JSONValue::Object{{"id", "agenda"}, {"html", card}}));
    EXPECT_EQ(result.output,
              "Error: cues/agenda is a symbolic link; dorediz does not follow links in the "
              "workspace");
    EXPECT_TRUE(result.events.empty());
    // The refusal alone would not prove this: a file could have been written through the link
    // before the error was raised.
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(CueWriting, WriteCueOfACardOfTheDeckOnCameraShowsItThroughTheSlide) {
    cue("intro", "Intro", /*visible=*/false);
    cue("outro", "Outro", /*visible=*/false);
    deckOnCamera(R"([{"cues": [{"id": "intro"}]}, {"cues": [{"id": "outro"}]}])");
    // outro sits on slide 1 while slide 0 is on camera. Asking for visible: true adds it to what
    // is showing through the slide file, and the stored flag stays false.
    const ToolResult r =
        call("write_cue", R"({"id": "outro", "html": "<p>Bye</p>", "visible": true})");
    ASSERT_FALSE(r.isError) << r.output;
    EXPECT_FALSE(w.cue("outro")->visible);
    EXPECT_TRUE(w.onCamera().count("outro"));
    EXPECT_TRUE(has(slurp(w.slideURL()), "outro"));
    EXPECT_EQ(r.output, "ok\n" + *w.deckReach("outro"));
}

TEST_F(CueWriting, EditCueReplacesOneExactText) {
    cue("tip", "Tip", true, std::nullopt, std::nullopt, "<p>a b a c a</p>");
    const std::string small = R"(<span style="font-size:8px">z</span>)";
    // The page holds "a" three times, "b" once and "q" not at all, which gives editAmbiguous(3), a
    // valid edit and editNotFound. The checks run on the page as it would be after the edit, so
    // the expected error is built from that page. Bad data also refuses the edit, although its
    // text part is fine.
    const struct {
        const char* name;
        JSONValue arguments;
        std::string expected;
    } refusals[] = {
        {"not found", JSONValue::parse(R"({"id": "nope", "old": "a", "new": "b"})"),
         error(WorkspaceError::cueNotFound("nope"))},
        {"no id", JSONValue::parse(R"({"old": "a", "new": "b"})"),
         error(WorkspaceError::cueNotFound(""))},
        {"no new", JSONValue::parse(R"({"id": "tip", "old": "a"})"),
         "Error: edit_cue needs old and new."},
        {"ambiguous", JSONValue::parse(R"({"id": "tip", "old": "a", "new": "z"})"),
         error(WorkspaceError::editAmbiguous(3))},
        {"missing text", JSONValue::parse(R"({"id": "tip", "old": "q", "new": "z"})"),
         error(WorkspaceError::editNotFound())},
        {"the edited page fails the checks",
         JSONValue::Object{{"id", "tip"}, {"old", "b"}, {"new", small}},
         error(*failure(
             [&] { Workspace::validateHTML("<p>a " + small + " a c a</p>", "tip", 1); }))},
        {"bad data", JSONValue::parse(R"({"id": "tip", "old": "b", "new": "z", "data": "[1]"})"),
         error(WorkspaceError::dataNotObject())},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        // A refused edit takes no snapshot: retried, it would push the real undo points out.
        const std::set<std::string> history = w.snapshotIDs();
        const ToolResult r = call("edit_cue", c.arguments);
        EXPECT_EQ(r.output, c.expected);
        EXPECT_TRUE(r.events.empty());
        EXPECT_EQ(w.snapshotIDs(), history);
        EXPECT_EQ(w.cueHTML("tip"), "<p>a b a c a</p>");
    }

    // Here data is an object and not text; both forms are accepted.
    const ToolResult r = call(
        "edit_cue",
        R"({"id": "tip", "old": "b", "new": "B", "data": {"n": 2}, "summary": "New summary"})");
    ASSERT_FALSE(r.isError) << r.output;
    EXPECT_EQ(r.output, "ok");
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.events[0].text, "Edited Tip");
    EXPECT_EQ(w.cueHTML("tip"), "<p>a B a c a</p>");
    EXPECT_EQ(w.cueData("tip"), JSONValue::parse(R"({"n": 2})"));
    // New data also replaces the baseline, so the two match after an edit.
    EXPECT_EQ(w.cueBaseline("tip"), JSONValue::parse(R"({"n": 2})"));
    EXPECT_EQ(w.cue("tip")->summary, "New summary");

    // An empty summary leaves it alone.
    call("edit_cue", R"({"id": "tip", "old": "c", "new": "C", "summary": ""})");
    EXPECT_EQ(w.cue("tip")->summary, "New summary");
}

TEST_F(CueWriting, SetCueChangesTheRecordPhraseByPhrase) {
    // The event lists only what differs: equal values, scale 0 and scale 1 on an unscaled cue give
    // no phrase. A move names the place asked for, but the record holds it to the canvas, so
    // -50,5000 is reported and 0,1080 is stored. x 300.7 is cut to 300. After a rename the event
    // opens with the new name.
    const struct {
        const char* name;
        const char* arguments;
        const char* event;
        std::int64_t x;
        std::int64_t y;
        bool visible;
    } cases[] = {
        {"only the id", R"({"id": "tip"})", "Updated Tip", 100, 200, true},
        {"same values", R"({"id": "tip", "name": "Tip", "visible": true, "x": 100, "scale": 0})",
         "Updated Tip", 100, 200, true},
        {"scale 1 at scale 1", R"({"id": "tip", "scale": 1})", "Updated Tip", 100, 200, true},
        {"moving", R"({"id": "tip", "x": 300.7})", "Tip: moved to 300,200", 300, 200, true},
        {"moving off the canvas", R"({"id": "tip", "x": -50, "y": 5000})", "Tip: moved to -50,5000",
         0, 1080, true},
        {"hiding and renaming", R"({"id": "tip", "visible": false, "name": "Hint"})",
         "Hint: renamed to Hint, hidden", 100, 200, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(w.cuesURL() / "tip");
        cue("tip", "Tip");
        const std::string before = slurp(file("tip", "cue.json"));
        clock.advance(1s);
        const ToolResult r = call("set_cue", std::string(c.arguments));
        ASSERT_FALSE(r.isError) << r.output;
        EXPECT_EQ(r.output, "ok");
        ASSERT_EQ(r.events.size(), 1u);
        EXPECT_EQ(r.events[0].text, c.event);
        EXPECT_TRUE(r.workspaceChanged);
        const auto stored = w.cue("tip");
        EXPECT_EQ(stored->x, c.x);
        EXPECT_EQ(stored->y, c.y);
        EXPECT_EQ(stored->visible, c.visible);
        EXPECT_EQ(stored->updatedAt, w.now());
        // Even a call with nothing but the id rewrites the record, because updatedAt moves.
        EXPECT_NE(slurp(file("tip", "cue.json")), before);
        w.restore(*r.events[0].undo);
        // Undo must return the same bytes, including the old updatedAt, and not merely equal
        // fields.
        EXPECT_EQ(slurp(file("tip", "cue.json")), before);
    }
}

TEST_F(CueWriting, SetCueScalesFromTheCornerAwayFromTheMiddle) {
    // Centre right of x 960 and above y 540: the right and top edges stay.
    cue("tip", "Tip");
    // The helper places cues at 100,200, so the record is moved afterwards to a spot right of and
    // above the middle.
    w.updateCue([&] {
        CueRecord r = *w.cue("tip");
        r.x = 1400;
        r.y = 100;
        return r;
    }());
    w.recordSize("tip", 400, 200);
    // The width of 400 puts the centre at x 1600 and the right edge at 1800. At scale 2 the cue is
    // 800 wide, so keeping that edge gives x = 1800 - 800 = 1000. The centre is at y 200, above
    // the middle, so the top stays at 100.
    const ToolResult r = call("set_cue", R"({"id": "tip", "scale": 2})");
    ASSERT_FALSE(r.isError) << r.output;
    EXPECT_EQ(r.events[0].text, "Tip: scaled to 2, moved to 1000,100");
    const auto stored = w.cue("tip");
    EXPECT_EQ(stored->scale, 2);
    EXPECT_EQ(stored->x, 1000);
    EXPECT_EQ(stored->y, 100);
    // The recorded size belonged to the old scale, so it is forgotten until the cue is measured
    // again.
    EXPECT_FALSE(stored->width);
    EXPECT_FALSE(stored->height);

    // Back to 1: the scale is dropped; a supplied y wins over the corner's.
    w.recordSize("tip", 800, 400);
    // Now 800 wide at x 1000, the cue halves to 400 and keeps its right edge at 1800, so x returns
    // to 1400. The corner rule would leave y at 100, but the call gives 50.
    const ToolResult back = call("set_cue", R"({"id": "tip", "scale": 1, "y": 50})");
    EXPECT_EQ(back.events[0].text, "Tip: scaled to 1, moved to 1400,50");
    // Scale 1 is stored as no scale at all, the same as a cue that was never scaled.
    EXPECT_FALSE(w.cue("tip")->scale);

    const std::string json = slurp(file("tip", "cue.json"));
    EXPECT_EQ(call("set_cue", R"({"id": "tip", "scale": 9})").output,
              error(WorkspaceError::badScale(9)));
    // A refused scale must not touch the file, not even updatedAt.
    EXPECT_EQ(slurp(file("tip", "cue.json")), json);
}

TEST_F(CueWriting, SetCueHidesACardOfTheDeckOnCameraThroughTheSlide) {
    cue("intro", "Intro", /*visible=*/true);
    deckOnCamera(R"([{"cues": [{"id": "intro"}]}])");
    const ToolResult r = call("set_cue", R"({"id": "intro", "visible": false})");
    ASSERT_FALSE(r.isError) << r.output;
    // The answer says how long the hiding lasts, because it belongs to the slide on camera and not
    // to the cue.
    EXPECT_EQ(r.output, "ok\nIntro is hidden with the slide on camera until the next slide.");
    EXPECT_EQ(r.events[0].text, "Intro: hidden");
    EXPECT_TRUE(w.cue("intro")->visible);
    EXPECT_FALSE(w.onCamera().count("intro"));
    // The slide keeps its own list of hidden cues, which is why the stored flag above can stay
    // true.
    EXPECT_EQ(w.slide()->hidden, std::vector<std::string>{"intro"});
}

TEST_F(CueWriting, SetCueLiveTasksAndData) {
    cue("plan", "Agenda");
    const std::string json = slurp(file("plan", "cue.json"));
    // Data arrives after the record, so a cue without stored data cannot become live.
    const std::set<std::string> history = w.snapshotIDs();
    // Data in the same call does not help: the live task is checked against data already stored.
    // The whole call is refused, so the data is not stored either.
    const ToolResult refused =
        call("set_cue", R"({"id": "plan", "live_task": "Follow", "data": {"items": []}})");
    EXPECT_EQ(refused.output, error(WorkspaceError::liveNeedsData()));
    EXPECT_TRUE(refused.events.empty());
    EXPECT_EQ(w.snapshotIDs(), history);
    EXPECT_FALSE(fs::exists(file("plan", "data.json")));
    EXPECT_EQ(slurp(file("plan", "cue.json")), json);

    // Storing the data first, in a call of its own, is what lets the next call make the cue live.
    const ToolResult data = call("set_cue", R"({"id": "plan", "data": "{\"items\": []}"})");
    EXPECT_EQ(data.events[0].text, "Agenda: data updated");
    // Only x is given, so y stays 200. The move is named before the change to live whatever the
    // order in the arguments.
    const ToolResult live = call("set_cue", R"({"id": "plan", "live_task": "Follow", "x": 5})");
    EXPECT_EQ(live.events[0].text, "Agenda: moved to 5,200, now live");
    EXPECT_EQ(live.output, "ok\n" + std::string(ChatToolExecutor::liveAgendaNote));
    EXPECT_EQ(w.cue("plan")->liveTask, "Follow");

    // A task that holds only quotes and blanks clears the live task. The cue is still an agenda by
    // name, but set_cue adds no note for a fixed one.
    const ToolResult fixed = call("set_cue", R"({"id": "plan", "live_task": " '' "})");
    EXPECT_EQ(fixed.events[0].text, "Agenda: no longer live");
    EXPECT_EQ(fixed.output, "ok");
    EXPECT_FALSE(w.cue("plan")->liveTask);

    // Here an empty summary is stored, unlike in edit_cue, where it leaves the old one in place.
    call("set_cue", R"({"id": "plan", "summary": ""})");
    EXPECT_EQ(w.cue("plan")->summary, "");
}

TEST_F(CueWriting, RefusedCallsRetriedPastTheHistoryLimitKeepEveryRealUndoPoint) {
    cue("tip", "Tip", true, std::nullopt, std::nullopt, "<p>a b a</p>");
    ASSERT_FALSE(call("write_cue", R"({"id": "tip", "html": "<p>a b a c</p>"})").isError);
    cue("plan", "Plan", /*visible=*/false);
    deckOnCamera(R"([{"cues": [{"id": "plan"}]}])");
    const std::set<std::string> history = w.snapshotIDs();
    // The one entry comes from the write_cue call above; the helpers add none.
    ASSERT_EQ(history.size(), 1u);

    std::string words = "<p>";
    for (int i = 0; i < 151; ++i) {
        words += "word ";
    }
    words += "</p>";
    // Each call fails for its own reason: too many words, "a" found twice, "q" not found, an edit
    // that makes the page too long, a live task without data, a card still on the deck talk, a
    // deck that uses a card of another deck, and a name of 201 characters.
    const struct {
        const char* tool;
        JSONValue arguments;
    } refused[] = {
        {"write_cue", JSONValue::Object{{"id", "card"}, {"html", words}}},
        {"edit_cue", JSONValue::parse(R"({"id": "tip", "old": "a", "new": "z"})")},
        {"edit_cue", JSONValue::parse(R"({"id": "tip", "old": "q", "new": "z"})")},
        {"edit_cue", JSONValue::Object{{"id", "tip"}, {"old", "c"}, {"new", words}}},
        {"set_cue", JSONValue::parse(R"({"id": "plan", "live_task": "Follow"})")},
        {"delete_cue", JSONValue::parse(R"({"id": "plan"})")},
        {"write_deck", JSONValue::parse(R"({"id": "mine", "name": "Mine",
                                            "slides": [{"cues": ["plan"]}]})")},
        {"duplicate_deck",
         JSONValue::Object{{"id", "talk"}, {"new_id", "copy"}, {"name", std::string(201, 'n')}}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.arguments.text().substr(0, 60));
        // The loop runs historyLimit + 1 times. If a refused call took a snapshot, that many would
        // push out the one real undo point, and the comparison after the loop would fail.
        for (std::size_t i = 0; i <= Workspace::historyLimit; ++i) {
            const ToolResult r = call(c.tool, c.arguments);
            ASSERT_TRUE(r.isError) << r.output;
            ASSERT_TRUE(r.events.empty());
        }
        EXPECT_EQ(w.snapshotIDs(), history);
    }
    EXPECT_FALSE(w.cue("card"));
    EXPECT_FALSE(w.cue("plan-2"));
    EXPECT_FALSE(w.deck("copy"));
    const ToolResult versions = call("restore_cue", R"({"id": "tip"})");
    ASSERT_FALSE(versions.isError) << versions.output;
    // The surviving entry must still be offered as a version and not merely be present among the
    // ids.
    EXPECT_TRUE(has(versions.output, "\n1. until ")) << versions.output;
}

TEST_F(CueWriting, ACueDatedBeyondTheClockStaysReadableAndIsRewrittenWithItsDates) {
    // A clock that counts nanoseconds in 64 bits from 1970 reaches from about 1677 to 2262, so one
    // date lies before that range and one after it.
    for (const std::string date : {"1000-01-01T00:00:00Z", "2300-01-01T00:00:00Z"}) {
        SCOPED_TRACE(date);
        fs::remove_all(w.cuesURL() / "old");
        cue("old", "Old name");
        std::string json = slurp(file("old", "cue.json"));
        // Both dates in the record are replaced. The new date has the same length as the old, so
        // date.size() is also the right count to cut out, and it does not contain the searched
        // text, so the loop ends.
        for (std::size_t at = json.find("2026-03-01T09:30:00Z"); at != std::string::npos;
             at = json.find("2026-03-01T09:30:00Z")) {
            json.replace(at, date.size(), date);
        }
        testing::spit(file("old", "cue.json"), json);

        ASSERT_TRUE(w.cue("old"));
        EXPECT_EQ(w.cue("old")->name, "Old name");
        // The listing must include the cue too, not just the lookup by id.
        EXPECT_EQ(w.cues().size(), 1u);
        const ToolResult read = call("read_cue", R"({"id": "old"})");
        EXPECT_FALSE(read.isError) << read.output;

        const ToolResult r = call("write_cue", R"({"id": "old", "html": "<p>New</p>"})");
        ASSERT_FALSE(r.isError) << r.output;
        ASSERT_EQ(r.events.size(), 1u);
        EXPECT_EQ(r.events[0].text, "Rewrote Old name");
        EXPECT_EQ(w.cue("old")->name, "Old name");
        // The creation date is written back as it was, not as the clock's edge.
        const JSONValue stored = JSONValue::parse(slurp(file("old", "cue.json")));
        EXPECT_EQ(*stored.stringMember("createdAt"), date);
        EXPECT_EQ(*stored.stringMember("updatedAt"), platform::formatInternetDateTime(w.now()));

        // The snapshot held the cue, so the undo brings back the very record.
        ASSERT_TRUE(r.events[0].undo);
        EXPECT_TRUE(r.events[0].undo->existed);
        w.restore(*r.events[0].undo);
        // The bytes must match, so the far date has to pass through snapshot and restore without
        // being converted.
        EXPECT_EQ(slurp(file("old", "cue.json")), json);
    }
}

TEST_F(CueWriting, AFailureAfterAStoredChangeReturnsItsEvent) {
    cue("tip", "Tip", true, std::nullopt, std::nullopt, "<p>one two</p>");
    // A folder where the data document goes: the data cannot be written.
    fs::create_directory(file("tip", "data.json"));
    // With an entry inside, the folder cannot be removed by a plain remove or replaced by renaming
    // a file over it.
    fs::create_directory(file("tip", "data.json") / "keep");
    // Both calls work on the same cue, one after the other, and the checks after the loop need the
    // results of both.
    for (const char* tool : {"edit_cue", "set_cue"}) {
        SCOPED_TRACE(tool);
        const ToolResult r =
            call(tool, std::string(tool) == "edit_cue"
                           ? R"({"id": "tip", "old": "two", "new": "three", "data": {"n": 1}})"
                           : R"({"id": "tip", "x": 10, "data": {"n": 1}})");
        EXPECT_TRUE(r.isError);
        EXPECT_TRUE(r.output.starts_with("Error: ")) << r.output;
        // The text or the position was stored before the data failed. The error therefore still
        // carries the event and its token; without them the change could not be seen or undone.
        ASSERT_EQ(r.events.size(), 1u);
        EXPECT_EQ(r.events[0].text,
                  std::string(tool) == "edit_cue" ? "Edited Tip" : "Tip: moved to 10,200");
        EXPECT_TRUE(r.workspaceChanged);
        ASSERT_TRUE(r.events[0].undo);
        EXPECT_TRUE(w.canRestore(*r.events[0].undo));
    }
    EXPECT_EQ(w.cueHTML("tip"), "<p>one three</p>");
    EXPECT_EQ(w.cue("tip")->x, 10);
}

// A write the disk refuses whole (here a file where the new cue's folder goes) stored nothing:
// it is an error with no event, so the conversation never shows it as done.
TEST_F(CueWriting, AWriteThatStoredNothingHandsBackNoEvent) {
    cue("tip", "Tip");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // tool runs.
    std::ofstream(w.cueFolderURL("blocked")) << "a file where the folder goes";
    const ToolResult r = call("write_cue", R"({"id": "blocked", "name": "Blocked", "html": "<p>hi</p>"})");
    EXPECT_TRUE(r.isError);
    EXPECT_TRUE(r.output.starts_with("Error: ")) << r.output;
    // The message is built only when the check fails, which is when events has a first element to
    // read.
    EXPECT_TRUE(r.events.empty()) << r.events[0].text;
    EXPECT_FALSE(r.workspaceChanged);
    EXPECT_FALSE(w.cue("blocked"));
    EXPECT_EQ(slurp(w.cueFolderURL("blocked")), "a file where the folder goes");
    EXPECT_EQ(w.cue("tip")->name, "Tip");
}

TEST_F(CueWriting, ParseDataAndLiveTask) {
    EXPECT_EQ(ChatToolExecutor::parseData(nullptr), std::nullopt);
    const JSONValue null;
    EXPECT_EQ(ChatToolExecutor::parseData(&null), std::nullopt);
    // Text is trimmed and parsed, blank text means no data, and any other kind passes through as
    // it is. Arrays, 7 and false come back unchanged: the rule that data must be an object is
    // applied by the callers. false is a value here, not a missing one.
    const struct {
        JSONValue given;
        std::optional<JSONValue> expected;
    } cases[] = {
        {"  \n ", std::nullopt},
        {" {\"a\": [1]} \n", JSONValue::parse(R"({"a": [1]})")},
        {"[1, 2]", JSONValue::parse("[1, 2]")},
        {"7", 7},
        {JSONValue::parse("[true]"), JSONValue::parse("[true]")},
        {false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given.text());
        EXPECT_EQ(ChatToolExecutor::parseData(&c.given), c.expected);
    }
    // Text that does not parse is an error and not "no data"; otherwise a typing slip would
    // silently drop the data.
    const JSONValue bad("{oops");
    EXPECT_THROW(ChatToolExecutor::parseData(&bad), WorkspaceError);

    EXPECT_EQ(ChatToolExecutor::liveTask(nullptr), std::nullopt);
    // After trimming, a bare pair of quotes counts as empty. Quotes around real text are part of
    // the task, so 'x' keeps them.
    const struct {
        std::string given;
        std::optional<std::string> expected;
    } tasks[] = {{" \n", std::nullopt},
                 {"\"\"", std::nullopt},
                 {" '' ", std::nullopt},
                 {"'x'", "'x'"},
                 {"\n Follow \t", "Follow"}};
    for (const auto& t : tasks) {
        SCOPED_TRACE(t.given);
        EXPECT_EQ(ChatToolExecutor::liveTask(&t.given), t.expected);
    }
}

TEST_F(CueWriting, AgendaNotesFollowTheLookAndTheTask) {
    const std::string items = R"({"items": [{"label": "Intro", "state": "todo"}]})";
    const std::string fixedNote(ChatToolExecutor::longFixedAgendaNote);
    const std::string liveNote(ChatToolExecutor::liveAgendaNote);
    // The glass look casts a dark letter shadow; its shadow note comes before the agenda note.
    const std::string light =
        "<style>#cue-plan .row { background: #ffffff; color: #222; }</style><p>Hi</p>";
    // agendas-2 gets no name and is an agenda by its id, while plan is one by its name. The last
    // case has dark ink on white, so the complaint is about the shadow alone, and its note stands
    // before the agenda note.
    const struct {
        const char* name;
        JSONValue arguments;
        std::string expected;
    } cases[] = {
        {"fixed agenda", JSONValue::Object{{"id", "plan"}, {"html", card}, {"name", "Call Agenda"}},
         "ok\n" + fixedNote},
        {"live agenda",
         JSONValue::Object{
             {"id", "agendas-2"}, {"html", card}, {"data", items}, {"live_task", "Follow"}},
         "ok\n" + liveNote},
        {"not an agenda", JSONValue::Object{{"id", "tip"}, {"html", card}}, "ok"},
        {"colour note first",
         JSONValue::Object{{"id", "plan"}, {"html", light}, {"name", "Agenda"}},
         "ok\nNote: `#cue-plan .row` paints a light surface, and the base casts a dark shadow "
         "behind every letter, which smears dark text on it. Add `text-shadow: none` to that "
         "rule.\n" +
             fixedNote},
    };
    // The order matters for the edits below: plan is written twice and must end with the page that
    // contains "Hi", and agendas-2 must hold the card with "Hello".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(call("write_cue", c.arguments).output, c.expected);
    }
    // edit_cue passes no fixed-agenda note.
    EXPECT_EQ(call("edit_cue", R"({"id": "plan", "old": "Hi", "new": "Ho"})").output,
              "ok\nNote: `#cue-plan .row` paints a light surface, and the base casts a dark "
              "shadow behind every letter, which smears dark text on it. Add `text-shadow: none` "
              "to that rule.");
    EXPECT_EQ(call("edit_cue", R"({"id": "agendas-2", "old": "Hello", "new": "Hi"})").output,
              "ok\n" + liveNote);

    // Without cue.html no colour note, but still the agenda note.
    fs::remove(file("plan", "cue.html"));
    EXPECT_EQ(tools.okResult("plan", ChatToolExecutor::longFixedAgendaNote), "ok\n" + fixedNote);

    // A card of a deck gets no agenda note.
    w.writeDeck(Deck::fromContent(
        "talk",
        JSONValue::parse(R"({"name": "Talk", "slides": [{"cues": [{"id": "agendas-2"}]}]})"),
        created, created));
    // The cue is still live and still named like an agenda; the only change is that a deck now
    // uses it.
    EXPECT_EQ(tools.okResult("agendas-2", std::nullopt), "ok");
}

TEST_F(CueWriting, AgendaLinesNameEveryAgendaOnCameraById) {
    EXPECT_EQ(tools.agendaLines(), std::nullopt);
    const JSONValue items = JSONValue::parse(R"({"items": []})");
    // b-agenda is written before a-agenda, yet the lines are expected with a-agenda first.
    // c-agenda is live but hidden, and plan is no agenda, so neither gets a line.
    cue("b-agenda", "Second", true, "Follow", items);
    cue("a-agenda", "First", true, "Follow", items);
    cue("c-agenda", "Off camera", false, "Follow", items);
    cue("plan", "Plan", true);
    EXPECT_EQ(tools.agendaLines(),
              "First: " + std::string(ChatToolExecutor::liveAgendaNote) +
                  "\nSecond: " + std::string(ChatToolExecutor::liveAgendaNote));
    w.writeCue(CueRecord("agenda-x", "Fixed Agenda", "", 0, 0, true, std::nullopt, std::nullopt,
                         created, created),
               card, std::nullopt);
    // agenda-x falls between the other two, since "a-" sorts before "ag" and "ag" before "b". A
    // fixed agenda gets the short note here, where write_cue gives the long one.
    EXPECT_TRUE(has(
        *tools.agendaLines(),
        "\nFixed Agenda: " + std::string(ChatToolExecutor::shortFixedAgendaNote) + "\nSecond: "));
}

TEST_F(CueWriting, TheLookOfStyleMDChoosesTheColourNotes) {
    // A pale panel with no ink of its own: unreadable under light ink (dark), fine under dark
    // ink (bright); a style.md naming no base reads as glass (white ink).
    const std::string pale = "<style>.panel { background: #fff8e0; }</style><p>Hi</p>";
    const std::string deep = "<style>.panel { background-color: #1d2330; }</style><p>Hi</p>";
    // The same pale panel is reported under the light inks and passes under the dark one, and the
    // deep panel does the reverse, so the note depends on the base and not on the panel alone.
    const struct {
        const char* style;
        std::string html;
        std::optional<std::string> note;
    } cases[] = {
        {"base: dark\n", pale, "paints #fff8e0 but sets no ink, and the base's ink (#f2f2f5)"},
        {"base: bright\n", pale, std::nullopt},
        {"base: bright\n", deep, "paints #1d2330 but sets no ink, and the base's ink (#15171c)"},
        {"base: nothing\n", pale, "paints #fff8e0 but sets no ink, and the base's ink (#ffffff)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style + c.html);
        // tools was built before this write, so the look has to be read from style.md at the time
        // of the call.
        testing::spit(w.styleURL(), c.style);
        const std::string output =
            call("write_cue", JSONValue::Object{{"id", "tip"}, {"html", c.html}}).output;
        if (c.note) {
            EXPECT_TRUE(has(output, "ok\nNote: `.panel` " + *c.note)) << output;
            // The number before ":1" is left out of the check on purpose of scope: the test pins
            // the wording around the contrast ratio but not its value.
            EXPECT_TRUE(output.ends_with(
                ":1 on it. Set the ink in that rule, or use `well` and tokens for both."));
        } else {
            EXPECT_EQ(output, "ok");
        }
    }
}

TEST_F(CueWriting, WithoutAPresetOnlyTheThemeGivesTheInk) {
    // Both executors work on the same workspace and differ only in their services, so a different
    // answer for the same cue comes from the presets.
    const ChatToolExecutor bare(w, ToolServices::none());
    const std::string pale = "<style>.panel { background: #fff8e0; }</style><p>Hi</p>";
    w.writeCue(
        CueRecord("tip", "Tip", "", 0, 0, true, std::nullopt, std::nullopt, created, created), pale,
        std::nullopt);
    // With neither a preset nor a theme the ink is unknown, and no note is given in place of a
    // guess.
    EXPECT_EQ(bare.okResult("tip", std::nullopt), "ok");
    EXPECT_TRUE(has(tools.okResult("tip", std::nullopt), "base's ink (#ffffff)"));
    testing::spit(w.themeURL(), ":root { --ink: #fefefe; }\n");
    EXPECT_TRUE(has(bare.okResult("tip", std::nullopt), "base's ink (#fefefe)"));
    // The theme's --ink also wins over the preset: tools now reports #fefefe where it reported
    // #ffffff before.
    EXPECT_TRUE(has(tools.okResult("tip", std::nullopt), "base's ink (#fefefe)"));
}

}  // namespace
}  // namespace dorediz::agent
