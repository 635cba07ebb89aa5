/*
 * Runs read_cue, delete_cue and restore_cue through ChatToolExecutor::execute against a workspace
 * in a temporary folder, and compares whole results, down to the exact text. The cue and deck
 * helpers write straight to the workspace and take no snapshot, so the history holds just what a
 * test or a tool call adds. Several tests count on this when they number versions or compare
 * snapshotIDs. Time comes from a ManualClock that a test moves by hand, which fixes the times
 * shown in version lists. Undo tokens are taken from the result under test and then checked by
 * restoring them.
 */
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DoredizAgent/Tools/ChatToolExecutor.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "DoredizAgent/tests/WorkspaceTesting.h"
#include "platform/system/Iso8601.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::testing::ScopedEnv;
using platform::testing::TestFolder;
using testing::spit;

const CueRecord::Date created = *platform::parseInternetDateTime("2026-03-01T09:30:00Z");

class CueTools : public ::testing::Test {
  protected:
    // prepare() runs here so that each test starts with a workspace ready for writing.
    CueTools() : w(folder.path(), clock), tools(w, ToolServices::none()) { w.prepare(); }

    ToolResult call(const std::string& name, const JSONValue& arguments) {
        return tools.execute(FunctionCall("call-1", name, arguments));
    }
    // A JSONValue can be made from plain text, so without this overload a literal would arrive as
    // one JSON string instead of being parsed into an object.
    ToolResult call(const std::string& name, const char* json) {
        return call(name, JSONValue::parse(json));
    }
    void cue(const std::string& id, const std::string& name, bool visible = true,
             std::optional<std::string> liveTask = std::nullopt,
             std::optional<JSONValue> data = std::nullopt) {
        w.writeCue(CueRecord(id, name, "About " + id, 64, 144, visible, std::nullopt,
                             std::move(liveTask), created, created),
                   "<h1 style=\"font-size:32px\">" + name + "</h1>", data);
    }
    // name and slides are pasted into the JSON unescaped: slides must be a complete JSON array,
    // and a quote in name would break the parse.
    void deck(const std::string& id, const std::string& name, const std::string& slides) {
        w.writeDeck(Deck::fromContent(
            id, JSONValue::parse(R"({"name": ")" + name + R"(", "slides": )" + slides + "}"),
            created, created));
    }

    // Members are built in this order: w takes the folder's path and the clock, and tools takes w.
    // Moving w above them would use members not yet constructed.
    TestFolder folder;
    platform::ManualClock clock;
    Workspace w;
    ChatToolExecutor tools;
};

TEST_F(CueTools, ReadCueOfALiveCueShowsItsRecordDataAndHTML) {
    w.writeCue(CueRecord("agenda", "Call agenda", "", 100, 200, false, "plan.pdf",
                         "Mark each item done as it is covered", created, created),
               "<ol><li>Intro</li></ol>",
               JSONValue::parse(R"({"items": [{"label": "a/b", "state": "todo"}], "at": 2})"));
    const ToolResult result = call("read_cue", R"({"id": "agenda"})");
    // The data is printed with its keys sorted, "at" before "items" although it was written the
    // other way round, and the slash in "a/b" stays unescaped. An empty summary still gets its
    // line. The agenda note follows the HTML after a blank line.
    EXPECT_EQ(result, ToolResult::text(
                          "id: agenda\nname: Call agenda\nsummary: \nposition: 100,200\n"
                          "visible: false\nsource: plan.pdf\n"
                          "live_task: Mark each item done as it is covered\n"
                          "data: {\n  \"at\" : 2,\n  \"items\" : [\n    {\n      \"label\" : \"a/b\",\n"
                          "      \"state\" : \"todo\"\n    }\n  ]\n}\n"
                          "html:\n<ol><li>Intro</li></ol>\n\n" +
                          std::string(ChatToolExecutor::liveAgendaNote)));
}

TEST_F(CueTools, ReadCueShowsWhatTheCameraShows) {
    // intro is stored hidden but the slide on camera shows it; outro is stored visible but
    // belongs to the deck on camera and is not on the current slide.
    cue("intro", "Intro", /*visible=*/false);
    cue("outro", "Outro", /*visible=*/true);
    deck("talk", "Talk", R"([{"cues": [{"id": "intro"}]}, {"cues": [{"id": "outro"}]}])");
    // Slide 0 holds intro alone, so outro belongs to the deck but waits on slide 1. Both answers
    // therefore contradict the stored visible flag.
    w.showSlide(0, *w.deck("talk"));
    EXPECT_NE(call("read_cue", R"({"id": "intro"})").output.find("\nvisible: true\n"),
              std::string::npos);
    EXPECT_NE(call("read_cue", R"({"id": "outro"})").output.find("\nvisible: false\n"),
              std::string::npos);
}

TEST_F(CueTools, ReadCueWithoutDataOrHTMLAndItsAgendaNotes) {
    cue("plan", "Call Agenda");
    // A missing cue.html is no error: the html part is left empty and the note still follows. The
    // id "plan" says nothing of an agenda, so the note here comes from the name "Call Agenda".
    fs::remove(w.cueFolderURL("plan") / "cue.html");
    const ToolResult plan = call("read_cue", R"({"id": "plan"})");
    EXPECT_FALSE(plan.isError);
    EXPECT_EQ(plan.output, "id: plan\nname: Call Agenda\nsummary: About plan\nposition: 64,144\n"
                           "visible: true\ndata: (none)\nhtml:\n\n\n" +
                               std::string(ChatToolExecutor::shortFixedAgendaNote));

    // A card of a deck gets no note, live or not; nor does a cue that is no agenda.
    cue("agendas-2", "Order", true, "Track the order", JSONValue::parse(R"({"items": []})"));
    // The id agendas-2 would earn the live agenda note by itself; being on a slide of this deck is
    // what takes the note away.
    deck("talk", "Talk", R"([{"cues": [{"id": "agendas-2"}]}])");
    cue("notes", "Notes", true, "Track", JSONValue::parse("{}"));
    for (const char* id : {"agendas-2", "notes"}) {
        SCOPED_TRACE(id);
        const std::string output = call("read_cue", JSONValue::Object{{"id", id}}).output;
        EXPECT_EQ(output.find("This agenda"), std::string::npos);
        // The output must stop at the end of the HTML, which also rules out a trailing line break
        // or a different note.
        EXPECT_EQ(output.substr(output.size() - 5), "</h1>");
    }
}

TEST_F(CueTools, ReadCueRefusesWhatIsNoReadableCue) {
    cue("intro", "Intro");
    fs::create_directories(w.cuesURL() / "Intro");
    fs::create_directories(w.cuesURL() / "broken");
    // The folder Intro gets a record whose id is "intro". Where the file system ignores case the
    // two folders are one, and the record is rewritten with its own bytes, because slurp finishes
    // before spit is called.
    spit(w.cuesURL() / "Intro" / "cue.json", testing::slurp(w.cueFolderURL("intro") / "cue.json"));
    spit(w.cuesURL() / "broken" / "cue.json", "{");
    const struct {
        const char* arguments;
        const char* error;
    } cases[] = {
        {R"({"id": "Intro"})", "Error: There is no cue 'Intro'."},
        {R"({"id": "broken"})", "Error: There is no cue 'broken'."},
        {R"({"id": "gone"})", "Error: There is no cue 'gone'."},
        {R"({"id": 7})", "Error: There is no cue ''."},
        {R"({})", "Error: There is no cue ''."},
        {"null", "Error: There is no cue ''."},
        {R"(["intro"])", "Error: There is no cue ''."},
    };
    // A wrong kind of id, a missing id and arguments that are no object all read as the empty id,
    // hence the quotes with nothing between them.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        // substr(7) drops the seven characters of "Error: ", since ToolResult::error is given the
        // message without that prefix.
        EXPECT_EQ(call("read_cue", c.arguments), ToolResult::error(std::string(c.error).substr(7)));
    }
}

TEST_F(CueTools, DeleteCueTakesASnapshotThatBringsItBack) {
    cue("intro", "Intro");
    const ToolResult result = call("delete_cue", R"({"id": "intro"})");
    ASSERT_EQ(result.events.size(), 1u);
    const ToolEvent& event = result.events[0];
    ASSERT_TRUE(event.undo);
    // The token cannot be known beforehand, so it is copied from the result; every other field is
    // still compared.
    EXPECT_EQ(result, ToolResult("ok", false, {ToolEvent("Deleted Intro", "intro", event.undo, {})},
                                 {}, std::nullopt, true));
    EXPECT_FALSE(w.cue("intro"));
    EXPECT_TRUE(w.canRestore(*event.undo));
    w.restore(*event.undo);
    EXPECT_EQ(w.cue("intro")->name, "Intro");
}

TEST_F(CueTools, DeleteCueOfACardOfTwoDecksIsRefusedWithTheirSortedNames) {
    cue("logo", "Logo");
    deck("zeta", "Zeta review", R"([{"cues": [{"id": "logo"}]}])");
    deck("alpha", "Alpha pitch", R"([{"cues": []}])");
    // alpha holds logo through alwaysOn and zeta through a slide, so both ways of using a card
    // must block the delete. Alpha is written after zeta, which shows that the names are sorted
    // and not listed in order of writing.
    w.writeDeck([&] {
        Deck d = *w.deck("alpha");
        d.alwaysOn = {"logo"};
        return d;
    }());
    // The refusal must come before any snapshot is taken, or refused deletes would fill the
    // history.
    const std::size_t before = w.snapshotIDs().size();
    EXPECT_EQ(call("delete_cue", R"({"id": "logo"})"),
              ToolResult::error("logo is on the decks Alpha pitch and Zeta review. Take it out of "
                                "those decks first."));
    EXPECT_TRUE(w.cue("logo"));
    EXPECT_EQ(w.snapshotIDs().size(), before);
    EXPECT_EQ(call("delete_cue", R"({"id": "nothing"})"),
              ToolResult::error("There is no cue 'nothing'."));
    EXPECT_EQ(call("delete_cue", "null"), ToolResult::error("There is no cue ''."));
}

TEST_F(CueTools, RestoreCueListsVersionsAndBringsADeletedCueBack) {
    // The list shows local time. Tokyo is nine hours ahead of UTC all year, so 01:02 UTC is
    // expected as 10:02:00.
    const ScopedEnv zone("TZ", "Asia/Tokyo");
    // Before it existed (01:00 UTC), as first written (01:01), before the delete (01:02).
    clock.setNow(platform::Clock::WallTime(platform::ManualClock::defaultStart + 1h));
    // A snapshot of a cue that is not there is kept too, and records its absence.
    w.snapshotCue("intro");
    cue("intro", "Intro");
    clock.advance(1min);
    w.snapshotCue("intro");
    auto record = *w.cue("intro");
    record.visible = false;
    record.summary = "Second";
    w.updateCue(record);
    // The size is recorded after the second snapshot, so version 2 says "size not measured" while
    // version 1, taken by the delete, has 400×300.
    w.recordSize("intro", 400, 300);
    clock.advance(1min);
    ASSERT_FALSE(call("delete_cue", R"({"id": "intro"})").isError);

    EXPECT_EQ(call("restore_cue", R"({"id": "intro"})"),
              ToolResult::text("Earlier versions of intro, newest first. Each is the cue as it "
                               "was until the time shown:\n"
                               "1. until Jan 1 10:02:00: 400\u00d7300 at 64,144, hidden \u00b7 Second\n"
                               "2. until Jan 1 10:01:00: size not measured at 64,144, visible "
                               "\u00b7 About intro\n"
                               "3. until Jan 1 10:00:00: did not exist yet"));
    // A version given as text lists too.
    EXPECT_EQ(call("restore_cue", R"({"id": "intro", "version": "1"})").output.rfind("Earlier", 0),
              0u);

    clock.advance(1min);
    // The version is cut to a whole number, not rounded: 1.9 means 1, the state just before the
    // delete. Rounding would pick version 2, with the summary "About intro".
    const ToolResult restored = call("restore_cue", R"({"id": "intro", "version": 1.9})");
    ASSERT_EQ(restored.events.size(), 1u);
    const ToolEvent event = restored.events[0];
    EXPECT_EQ(restored, ToolResult("ok", false,
                                   {ToolEvent("Restored Intro to its earlier version", "intro",
                                              event.undo, {})},
                                   {}, std::nullopt, true));
    EXPECT_EQ(w.cue("intro")->summary, "Second");
    // The restore is one more version, and its token takes the restore back.
    EXPECT_EQ(w.versions("intro").size(), 4u);
    ASSERT_TRUE(event.undo);
    // The cue was deleted when the restore ran, so the state saved in this token is "no cue", and
    // using it removes the cue again.
    EXPECT_FALSE(event.undo->existed);
    w.restore(*event.undo);
    EXPECT_FALSE(w.cue("intro"));
}

TEST_F(CueTools, ASavedVersionWhoseRecordDoesNotReadIsListedAndRestoredAsIs) {
    cue("intro", "Intro");
    const fs::path record = w.cueFolderURL("intro") / "cue.json";
    const std::string damaged = R"({"id": "intro", "name": )";
    testing::spit(record, damaged);
    // The snapshot keeps the damaged bytes as they are; the next write replaces them in the live
    // folder only.
    w.snapshotCue("intro");
    cue("intro", "Rewritten");
    clock.advance(1min);

    const ToolResult list = call("restore_cue", R"({"id": "intro"})");
    EXPECT_TRUE(list.output.ends_with(": its record does not read")) << list.output;
    const std::set<std::string> history = w.snapshotIDs();
    const ToolResult restored = call("restore_cue", R"({"id": "intro", "version": 1})");
    ASSERT_FALSE(restored.isError) << restored.output;
    ASSERT_EQ(restored.events.size(), 1u);
    // No name can be read from the restored record, so the event falls back to the id, in lower
    // case.
    EXPECT_EQ(restored.events[0].text, "Restored intro to its earlier version");
    EXPECT_EQ(testing::slurp(record), damaged);
    // The one new snapshot is of the "Rewritten" state that the restore replaced.
    EXPECT_EQ(w.snapshotIDs().size(), history.size() + 1);
}

TEST_F(CueTools, RestoringTheVersionBeforeTheCueExistedRemovesIt) {
    w.snapshotCue("fresh");
    cue("fresh", "Fresh");
    // Version 1 is the snapshot of the missing cue, so restoring it means deleting.
    const ToolResult result = call("restore_cue", R"({"id": "fresh", "version": 1})");
    ASSERT_FALSE(result.isError) << result.output;
    EXPECT_EQ(result.events.at(0).text, "Removed fresh, as before it was added");
    EXPECT_EQ(result.output, "ok");
    EXPECT_FALSE(w.cue("fresh"));
}

TEST_F(CueTools, RestoreOfACardSaysWhichDecksItReaches) {
    cue("title", "Title");
    w.snapshotCue("title");
    deck("talk", "Talk", R"([{"cues": [{"id": "title"}]}, {"cues": [{"id": "title"}]}])");
    const ToolResult result = call("restore_cue", R"({"id": "title", "version": 1})");
    ASSERT_FALSE(result.isError) << result.output;
    // A card's change also shows in its deck, so the answer adds the text of deckReach on a new
    // line.
    EXPECT_EQ(result.output, "ok\n" + *w.deckReach("title"));
    EXPECT_NE(result.output.find("Talk"), std::string::npos);
}

TEST_F(CueTools, RestoreCueRefusalsChangeNothing) {
    cue("one", "One");
    w.snapshotCue("one");
    cue("two", "Two");
    w.snapshotCue("two");
    w.snapshotCue("two");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Fractions are cut toward zero, so 0.5 is reported as version 0. 9223372036854775808.0 is
    // 2^63, one more than a signed 64-bit integer holds, and must be refused before it is
    // converted. "Two" is refused as an id although "two" has versions.
    const struct {
        const char* id;
        JSONValue version;
        std::string error;
    } cases[] = {
        {"one", 0, "Version 0 does not exist; 'one' has 1 saved version."},
        {"one", 2, "Version 2 does not exist; 'one' has 1 saved version."},
        {"two", -1, "Version -1 does not exist; 'two' has 2 saved versions."},
        {"two", 0.5, "Version 0 does not exist; 'two' has 2 saved versions."},
        {"two", 9223372036854775808.0, "version must be a whole number."},
        {"two", -1e300, "version must be a whole number."},
        {"two", nan, "version must be a whole number."},
        {"two", std::numeric_limits<double>::infinity(), "version must be a whole number."},
        {"never", 1, "No earlier version of 'never' is saved."},
        {"Two", 1, "There is no cue 'Two'."},
        {"", nullptr, "There is no cue ''."},
    };
    const std::set<std::string> snapshots = w.snapshotIDs();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // The arguments are built as values because JSON text has no way to write NaN or infinity.
        EXPECT_EQ(call("restore_cue", JSONValue::Object{{"id", c.id}, {"version", c.version}}),
                  ToolResult::error(c.error));
    }
    EXPECT_EQ(w.snapshotIDs(), snapshots);
    EXPECT_EQ(w.cue("two")->name, "Two");
}

}  // namespace
}  // namespace dorediz::agent
