/*
 * Runs the watcher's tool calls against a real workspace in a temporary folder and compares both
 * the answer text and what is left on disk. A call goes in as a tool name and JSON arguments, and
 * comes back as a ToolResult with output, error flag, events and an undo point. The recurring rule
 * is that an accepted change leaves one event with a restorable snapshot, while a refusal leaves
 * an error text, no event and an unchanged snapshot list. The last test reads the tool schemas
 * from the resources and holds them to the same argument names.
 */
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DoredizAgent/Live/WatcherToolExecutor.h"
#include "DoredizAgent/tests/WorkspaceTesting.h"
#include "platform/system/ManualClock.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::agent {
namespace {

namespace fs = std::filesystem;
using platform::testing::TestFolder;
using testing::slurp;

// "Plan</h1>" occurs once and "<p>Intro</p>" twice, which gives the edit_cue test both a unique
// match and an ambiguous one.
const std::string agendaHTML = "<h1 style=\"font-size:32px\">Plan</h1><p>Intro</p><p>Intro</p>";

class WatcherTools : public ::testing::Test {
  protected:
    // The folder must be prepared before cues are written. Of the three cues just "agenda" counts
    // as live: "plain" has no task and "blank" has an empty one, and the tests expect both to be
    // refused in the same words.
    WatcherTools() : workspace(folder.path(), clock), tools(workspace) {
        workspace.prepare();
        add("agenda", "Agenda", "Tick items as they are covered");
        add("plain", "Plain", std::nullopt);
        add("blank", "Blank", "");
    }

    // Each cue starts with the same HTML and the same data, {"items": []}, so a later difference
    // between two cues comes from a tool call. Both times are read from the manual clock, which
    // stands still unless a test moves it.
    void add(const std::string& id, const std::string& name, std::optional<std::string> task) {
        workspace.writeCue(CueRecord(id, name, "", 64, 144, true, std::nullopt, std::move(task),
                                     clock.now(), clock.now()),
                           agendaHTML, JSONValue::parse(R"({"items": []})"));
    }

    // The arguments are parsed as any JSON value, not necessarily an object, so tests can also
    // pass an array or a bare string as a model might.
    ToolResult run(const std::string& name, const char* arguments) const {
        return tools.execute(FunctionCall("call-1", name, JSONValue::parse(arguments)));
    }

    // Reads the stored file itself rather than the parsed value, so a refused call that merely
    // rewrote the data in another format would show up too.
    std::string data(const std::string& id) const {
        return slurp(workspace.cueFolderURL(id) / "data.json");
    }

    // The order of these members matters: the workspace is built from the folder and the clock,
    // and the executor from the workspace. Destruction runs the other way, so the folder outlives
    // its users.
    TestFolder folder;
    platform::ManualClock clock;
    Workspace workspace;
    WatcherToolExecutor tools;
};

TEST_F(WatcherTools, UpdateDataTakesAnObjectOrItsTextAndLeavesAnUndoSnapshot) {
    // The second form carries the object as JSON text with blanks and line breaks around it. Both
    // must store the same value.
    for (const char* arguments : {R"({"id": "agenda", "data": {"items": [{"text": "Intro"}]}})",
                                  R"({"id": "agenda", "data": " \n{\"items\": [{\"text\": \"Intro\"}]}\n"})"}) {
        SCOPED_TRACE(arguments);
        // Taken anew for each form: the second call writes data equal to what is already there and
        // must still add a snapshot of its own.
        const auto before = workspace.snapshotIDs();
        const ToolResult result = run("update_data", arguments);
        EXPECT_EQ(result.output, "ok");
        EXPECT_FALSE(result.isError);
        EXPECT_TRUE(result.workspaceChanged);
        EXPECT_TRUE(result.extraInput.empty());
        EXPECT_FALSE(result.question);
        ASSERT_EQ(result.events.size(), 1u);
        EXPECT_EQ(result.events[0].text, "Updated Agenda");
        EXPECT_EQ(result.events[0].cueID, "agenda");
        EXPECT_FALSE(result.events[0].deckID);
        ASSERT_TRUE(result.events[0].undo);
        // The undo point must be one made by this call, not an older snapshot handed out again.
        EXPECT_FALSE(before.contains(result.events[0].undo->id));
        EXPECT_TRUE(workspace.canRestore(*result.events[0].undo));
        EXPECT_EQ(workspace.cueData("agenda"), JSONValue::parse(R"({"items": [{"text": "Intro"}]})"));
    }
}

TEST_F(WatcherTools, UnusableDataIsRefusedWithoutASnapshot) {
    // The compact form {"text":"..."} has 11 bytes around the 16001 letters, hence the 16012 in
    // the expected message. The space after the colon in these arguments is not counted.
    const std::string big = R"({"id": "agenda", "data": {"text": ")" + std::string(16001, 'x') + "\"}}";
    const struct {
        std::string arguments;
        std::string output;
    } cases[] = {
        {R"({"id": "agenda", "data": [1, 2]})", "Error: Data must be a JSON object."},
        {R"({"id": "agenda", "data": 7})", "Error: Data must be a JSON object."},
        {R"({"id": "agenda", "data": "[1]"})", "Error: Data must be a JSON object."},
        {big, "Error: The data is 16012 bytes; the limit is 16000."},
        {R"({"id": "agenda", "data": "{not json"})", "Error: Data must be a JSON object."},
        {R"({"id": "agenda", "data": "   "})", "Error: update_data needs data."},
        {R"({"id": "agenda", "data": null})", "Error: update_data needs data."},
        {R"({"id": "agenda"})", "Error: update_data needs data."},
    };
    // One copy serves all cases, since none of them may change the file.
    const std::string original = data("agenda");
    for (const auto& c : cases) {
        // Cut to 60 characters so that a failure does not print the 16 kB argument.
        SCOPED_TRACE(c.arguments.substr(0, 60));
        const auto before = workspace.snapshotIDs();
        const ToolResult result = run("update_data", c.arguments.c_str());
        EXPECT_EQ(result.output, c.output);
        EXPECT_TRUE(result.isError);
        EXPECT_TRUE(result.events.empty());
        EXPECT_FALSE(result.workspaceChanged);
        // Retried by the model, a refusal must not push the real undo points out.
        EXPECT_EQ(workspace.snapshotIDs(), before);
        EXPECT_EQ(data("agenda"), original);
    }
}

TEST_F(WatcherTools, OnlyAReadableLiveCueWithAValidIDCanChange) {
    // No cue has this ID of 49 letters; the call must get the ordinary "no cue" answer with the ID
    // quoted in full.
    const std::string longID(49, 'a');
    // A missing or non-string ID, or arguments that are no object, reads as the empty ID, hence
    // the '' in those messages. The ID is judged first: update_data with {} lacks its data as
    // well, yet the answer speaks of the cue. "Agenda" is the name of a cue and not its ID, and
    // the match is case-sensitive.
    const struct {
        const char* tool;
        std::string arguments;
        std::string output;
    } cases[] = {
        {"update_data", R"({"id": ")" + longID + R"(", "data": {}})", "Error: There is no cue '" + longID + "'."},
        {"update_data", R"({"id": "Agenda", "data": {}})", "Error: There is no cue 'Agenda'."},
        {"edit_cue", R"({"id": "-agenda", "old": "a", "new": "b"})", "Error: There is no cue '-agenda'."},
        {"update_data", R"({"id": "gone", "data": {}})", "Error: There is no cue 'gone'."},
        {"update_data", R"({"id": 5, "data": {}})", "Error: There is no cue ''."},
        {"edit_cue", R"({"old": "a", "new": "b"})", "Error: There is no cue ''."},
        {"update_data", R"({})", "Error: There is no cue ''."},
        {"edit_cue", R"(["agenda"])", "Error: There is no cue ''."},
        {"update_data", R"({"id": "plain", "data": {}})", "Error: 'plain' is not a live cue."},
        {"edit_cue", R"({"id": "blank", "old": "Plan", "new": "P"})", "Error: 'blank' is not a live cue."},
        {"read_cue", R"({"id": "agenda"})", "Error: Unknown tool 'read_cue'."},
    };
    // Taken once before the loop, so a snapshot left by any of the cases makes the comparison at
    // the end fail.
    const auto before = workspace.snapshotIDs();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolResult result = run(c.tool, c.arguments.c_str());
        EXPECT_EQ(result.output, c.output);
        EXPECT_TRUE(result.isError);
        EXPECT_TRUE(result.events.empty());
    }
    EXPECT_EQ(workspace.snapshotIDs(), before);
    // Both cues began with equal data. Had the call on "plain" been carried out, its file would
    // hold {} and differ from that of "agenda".
    EXPECT_EQ(data("plain"), data("agenda"));
}

TEST_F(WatcherTools, EditCueReplacesTheOneOccurrenceAfterASnapshot) {
    // The closing tag is part of the text to replace, so the match is the heading's end and the
    // new text has to bring the tag back.
    const ToolResult result =
        run("edit_cue", R"({"id": "agenda", "old": "Plan</h1>", "new": "Plan for today</h1>"})");
    EXPECT_EQ(result.output, "ok");
    EXPECT_TRUE(result.workspaceChanged);
    ASSERT_EQ(result.events.size(), 1u);
    EXPECT_EQ(result.events[0].text, "Edited Agenda");
    EXPECT_EQ(result.events[0].cueID, "agenda");
    ASSERT_TRUE(result.events[0].undo);
    EXPECT_NE(workspace.cueHTML("agenda")->find("Plan for today</h1>"), std::string::npos);

    // The state after the successful edit is the baseline: the refusals below must leave this
    // text, not the original one.
    const std::string html = *workspace.cueHTML("agenda");
    // An empty "old" counts as not found rather than as matching everywhere. An empty "new" is a
    // valid deletion, so the first case fails on its two matches alone. A number for "old" is
    // treated like a missing argument.
    const struct {
        const char* arguments;
        const char* output;
    } cases[] = {
        {R"({"id": "agenda", "old": "<p>Intro</p>", "new": ""})",
         "Error: The text to replace occurs 2 times. Include more context to make it unique."},
        {R"({"id": "agenda", "old": "", "new": "x"})",
         "Error: The text to replace was not found. Read the cue and copy the exact text."},
        {R"({"id": "agenda", "old": "Outro", "new": "x"})",
         "Error: The text to replace was not found. Read the cue and copy the exact text."},
        {R"({"id": "agenda", "old": "Plan"})", "Error: edit_cue needs old and new."},
        {R"({"id": "agenda", "old": 1, "new": "x"})", "Error: edit_cue needs old and new."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const auto before = workspace.snapshotIDs();
        const ToolResult refused = run("edit_cue", c.arguments);
        EXPECT_EQ(refused.output, c.output);
        EXPECT_TRUE(refused.isError);
        EXPECT_FALSE(refused.workspaceChanged);
        // No snapshot for a refusal: the history keeps its real undo points.
        EXPECT_EQ(workspace.snapshotIDs(), before);
        EXPECT_EQ(workspace.cueHTML("agenda"), html);
    }
}

TEST_F(WatcherTools, NotesCarryTheirTextAndAnyCueIDWithoutTouchingTheWorkspace) {
    // A cue ID is passed on without a look at the workspace, so "no-such-cue" comes through, while
    // null or a number gives no ID. A single blank is accepted as text; an empty or missing text
    // is refused.
    const struct {
        const char* arguments;
        std::string output;
        std::optional<std::string> cueID;
    } cases[] = {
        {R"({"text": "Intro is done", "cue_id": "no-such-cue"})", "ok", "no-such-cue"},
        {R"({"text": " ", "cue_id": null})", "ok", std::nullopt},
        {R"({"text": "x", "cue_id": 3})", "ok", std::nullopt},
        {R"({"text": "", "cue_id": "agenda"})", "Error: note needs text.", std::nullopt},
        {R"({"cue_id": "agenda"})", "Error: note needs text.", std::nullopt},
        {R"("just text")", "Error: note needs text.", std::nullopt},
    };
    const auto before = workspace.snapshotIDs();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolResult result = run("note", c.arguments);
        EXPECT_EQ(result.output, c.output);
        EXPECT_FALSE(result.workspaceChanged);
        // A refused note has no event, so the checks below, which index the first one, must be
        // skipped.
        if (c.output != "ok") {
            EXPECT_TRUE(result.isError);
            EXPECT_TRUE(result.events.empty());
            continue;
        }
        ASSERT_EQ(result.events.size(), 1u);
        // string() gives a pointer to the text, so [0] is the whole string and not its first
        // character.
        EXPECT_EQ(result.events[0].text, JSONValue::parse(c.arguments).member("text")->string()[0]);
        EXPECT_EQ(result.events[0].cueID, c.cueID);
        EXPECT_FALSE(result.events[0].undo);
    }
    EXPECT_EQ(workspace.snapshotIDs(), before);
}

// The schemas the transport side sends must offer exactly the arguments the executor reads.
TEST(WatcherToolSchemas, OfferExactlyTheArgumentsTheExecutorReads) {
    const auto text =
        slurp(fs::path(DOREDIZ_TEST_SOURCE_DIR) / "resources/agent/tools/watcher.json");
    const JSONValue tools = JSONValue::parse(text);
    ASSERT_TRUE(tools.array());
    // Written out by hand as the executor's side of the contract: a new or renamed argument has to
    // be changed here, in the executor and in the JSON file together.
    const std::map<std::string, std::set<std::string>> expected{
        {"update_data", {"id", "data"}},
        {"edit_cue", {"id", "old", "new"}},
        {"note", {"text", "cue_id"}},
    };
    std::map<std::string, std::set<std::string>> offered;
    for (const JSONValue& tool : *tools.array()) {
        const std::string* name = tool.stringMember("name");
        ASSERT_TRUE(name);
        const JSONValue* properties = tool.member("parameters")->member("properties");
        ASSERT_TRUE(properties && properties->object()) << *name;
        for (const auto& [key, schema] : *properties->object()) {
            offered[*name].insert(key);
            // Every argument the executor reads is a string (or null for the optional cue).
            const JSONValue* type = schema.member("type");
            ASSERT_TRUE(type) << *name << "." << key;
            // A list of types must have "string" first: ["string", "null"] passes and ["null",
            // "string"] does not.
            const bool string = (type->string() && *type->string() == "string") ||
                                (type->array() && type->array()->front() == JSONValue("string"));
            EXPECT_TRUE(string) << *name << "." << key;
        }
        std::set<std::string> required;
        for (const JSONValue& key : *tool.member("parameters")->member("required")->array()) {
            required.insert(*key.string());
        }
        // Every offered argument is also required, even the optional cue_id, which the model
        // leaves out by sending null.
        EXPECT_EQ(required, offered[*name]) << *name;
    }
    EXPECT_EQ(offered, expected);
}

}  // namespace
}  // namespace dorediz::agent
