/*
 * Checks how an agent definition is put together from a resource folder: which prompt and tool
 * files each kind and flag reads, how they are joined, and which file an error names. The fixture
 * writes a small valid folder for each test, which the tests then break on purpose before loading
 * it through load or failure. The last tests run one shared check over the real resources, in the
 * source tree and in the build tree, against a hand-kept table of tool arguments. That table has
 * to change together with the shipped tool files, or those tests fail.
 */
#include "DoredizAgent/Protocol/AgentDefinition.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "DoredizAgent/Protocol/AgentError.h"

namespace dorediz::agent {
namespace {

namespace fs = std::filesystem;
using O = JSONValue::Object;
using A = JSONValue::Array;

// Names match only in their exact raw spelling: a hyphen for the underscore or a capital letter
// gives no kind. Prompt files do use the hyphen, as in prompts/deck-read.md for deck_read.
TEST(AgentKindNames, RawValuesAndStages) {
    EXPECT_EQ(agentKind("deck_read"), AgentKind::deckRead);
    EXPECT_EQ(agentKind("deck-read"), std::nullopt);
    EXPECT_EQ(agentKind("Chat"), std::nullopt);
    for (AgentKind k : allAgentKinds) {
        EXPECT_EQ(agentKind(rawValue(k)), k);
    }
    EXPECT_FALSE(isDeckStage(AgentKind::chat));
    EXPECT_FALSE(isDeckStage(AgentKind::watcher));
    EXPECT_TRUE(isDeckStage(AgentKind::deckRead));
    EXPECT_TRUE(isDeckStage(AgentKind::deckOutline));
    EXPECT_TRUE(isDeckStage(AgentKind::deckBuild));
    EXPECT_EQ(AgentDefinition::stage(AgentKind::deckOutline)->maxTokens, 32000);
    EXPECT_EQ(AgentDefinition::stage(AgentKind::deckBuild)->maxTokens, 16000);
}

// The marker becomes the description, which lets a test tell two tools of the same name apart,
// such as the build_deck of each deck list.
JSONValue namedTool(const char* name, const char* marker = "") {
    return O{{"type", "function"}, {"name", name}, {"description", marker}};
}

// A resource tree of our own in a temporary folder, so every file can be broken on purpose.
class DefinitionFolder : public ::testing::Test {
  protected:
    // The process id and test name keep tests that run at the same time out of each other's
    // folder. Clearing the folder first also lets a test call this again to get back to the full,
    // unbroken set of files.
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("dorediz-agent-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        // The trailing newlines matter: a prompt loaded alone keeps them, while a joined prompt
        // loses them.
        write("prompts/chat.md", "Chat prompt.\n\n\n");
        write("prompts/watcher.md", "Watcher prompt.");
        write("prompts/decks.md", "  Decks prompt.\n \n");
        write("prompts/quick.md", "Quick prompt.\n");
        write("prompts/deck-read.md", "Read.");
        write("prompts/deck-outline.md", "Outline.");
        write("prompts/deck-build.md", "Build.");
        writeJson("tools/chat.json",
                  A{namedTool("read_cue"), namedTool("write_cue"), namedTool("set_cue")});
        writeJson("tools/watcher.json", A{namedTool("note")});
        // The last entry has no name on purpose, to show that such a tool is still passed on.
        writeJson("tools/decks.json", A{namedTool("read_deck"), namedTool("build_deck", "one call"),
                                        O{{"type", "function"}}});
        // Only build_deck has a namesake in decks.json; plan_deck has none, which shows that the
        // pipeline list replaces tools and adds none.
        writeJson("tools/decks-pipeline.json",
                  A{namedTool("build_deck", "staged"), namedTool("plan_deck")});
        writeJson("deck-stages.json", O{{"deck_read", O{{"type", "object"}}},
                                        {"deck_outline", O{{"title", "outline"}}},
                                        {"deck_build", true}});
        // The names stand in the reverse of chat.json's order, and 7 is no string, so this one
        // file covers both the ordering and the skipping of unusable entries.
        writeJson("quick.json", O{{"tools", A{"set_cue", "read_cue", 7}}, {"effort", "low"}});
    }
    void TearDown() override { fs::remove_all(root_); }

    // Writing to an existing name replaces its content, which is how tests break a file. Binary
    // mode keeps the bytes exactly as given, invalid UTF-8 included.
    void write(const std::string& relative, const std::string& text) {
        fs::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative, std::ios::binary) << text;
    }
    void writeJson(const std::string& relative, const JSONValue& v) { write(relative, v.text()); }
    void remove(const std::string& relative) { fs::remove(root_ / relative); }

    AgentDefinition load(AgentKind kind, bool decks = false, bool pipeline = false,
                         bool quick = false) {
        return AgentDefinition::load(root_, kind, decks, pipeline, quick);
    }
    // Gives the error's text, or "loaded" when nothing was thrown, so a load that wrongly succeeds
    // shows up as a plain text mismatch. An exception of another type is not caught here and fails
    // the test.
    std::string failure(AgentKind kind, bool decks = false, bool pipeline = false,
                        bool quick = false) {
        try {
            load(kind, decks, pipeline, quick);
        } catch (const AgentError& e) {
            EXPECT_EQ(e.kind(), AgentError::Kind::definitionMissing);
            return e.description();
        }
        return "loaded";
    }
    // A tool without a name becomes "?", so it keeps its place and still counts in the
    // comparisons.
    static std::vector<std::string> names(const AgentDefinition& d) {
        std::vector<std::string> out;
        for (const auto& t : d.tools) {
            const std::string* n = t.stringMember("name");
            out.push_back(n ? *n : "?");
        }
        return out;
    }

    fs::path root_;
};

TEST_F(DefinitionFolder, ChatAndWatcher) {
    const auto chat = load(AgentKind::chat);
    EXPECT_EQ(chat.instructions, "Chat prompt.\n\n\n");
    EXPECT_EQ(names(chat), (std::vector<std::string>{"read_cue", "write_cue", "set_cue"}));
    // The negation holds only if all three optionals are empty: plain chat sets no schema, effort
    // or token limit of its own.
    EXPECT_FALSE(chat.schema || chat.effort || chat.maxTokens);

    // The decks flag only matters for chat; the pipeline flag only with decks.
    remove("prompts/decks.md");
    remove("tools/decks.json");
    // All three flags are on while the deck prompt and deck tools are gone, so this load would
    // throw if the watcher looked at them.
    const auto watcher = load(AgentKind::watcher, true, true, true);
    EXPECT_EQ(watcher.instructions, "Watcher prompt.");
    EXPECT_EQ(names(watcher), (std::vector<std::string>{"note"}));
    // The deck files are still missing here, so the pipeline flag without decks must neither read
    // them nor change the result.
    EXPECT_EQ(load(AgentKind::chat, false, true), chat);
}

TEST_F(DefinitionFolder, DecksJoinAndPipelineReplaces) {
    const auto decks = load(AgentKind::chat, true);
    // Both prompts lose their trailing white space, are joined by one blank line and end in a
    // single newline. The two spaces before "Decks" stay, since only the ends are trimmed.
    EXPECT_EQ(decks.instructions, "Chat prompt.\n\n  Decks prompt.\n");
    EXPECT_EQ(names(decks), (std::vector<std::string>{"read_cue", "write_cue", "set_cue",
                                                      "read_deck", "build_deck", "?"}));
    // Index 4 is build_deck: three chat tools come first, at 0 to 2, then read_deck at 3.
    EXPECT_EQ(*decks.tools[4].stringMember("description"), "one call");

    const auto staged = load(AgentKind::chat, true, true);
    EXPECT_EQ(names(staged), names(decks));  // plan_deck matches nothing and is not offered
    // The staged build_deck takes over the same position, so only the tool's content changes and
    // not the order of the list.
    EXPECT_EQ(*staged.tools[4].stringMember("description"), "staged");
}

TEST_F(DefinitionFolder, DeckStages) {
    const auto outline = load(AgentKind::deckOutline);
    EXPECT_EQ(outline.instructions, "Outline.");
    EXPECT_TRUE(outline.tools.empty());
    EXPECT_EQ(outline.schema, JSONValue(O{{"title", "outline"}}));
    // The fixture's deck-stages.json holds only schemas, so the effort and the token limit do not
    // come from the folder.
    EXPECT_EQ(outline.effort, "medium");
    EXPECT_EQ(outline.maxTokens, 32000);
    // A schema may be any JSON value, here a bare true, and is passed on unchanged.
    EXPECT_EQ(load(AgentKind::deckBuild).schema, JSONValue(true));
    EXPECT_EQ(load(AgentKind::deckRead).maxTokens, 16000);

    // A stage absent from the file and a file that does not parse give the same kind of message,
    // naming the key that was asked for. A valid deck_read entry does not help deck_outline.
    writeJson("deck-stages.json", O{{"deck_read", 1}});
    EXPECT_EQ(failure(AgentKind::deckOutline),
              "The agent definition is missing deck-stages.json's deck_outline.");
    write("deck-stages.json", "{not json");
    EXPECT_EQ(failure(AgentKind::deckRead),
              "The agent definition is missing deck-stages.json's deck_read.");
}

TEST_F(DefinitionFolder, QuickEdits) {
    // Quick wins over the other two flags: with all three on, neither the deck prompt nor a deck
    // tool appears.
    const auto quick = load(AgentKind::chat, true, true, true);
    EXPECT_EQ(quick.instructions, "Chat prompt.\n\nQuick prompt.\n");
    // chat.json's order, not quick.json's.
    EXPECT_EQ(names(quick), (std::vector<std::string>{"read_cue", "set_cue"}));
    EXPECT_EQ(quick.effort, "low");
    EXPECT_FALSE(quick.schema || quick.maxTokens);
    // The shortcut must give the same definition as a chat load with the quick flag.
    EXPECT_EQ(AgentDefinition::loadQuick(root_), quick);

    // One unknown name fails the whole load instead of being dropped: read_deck exists, but in
    // decks.json and not in chat.json.
    writeJson("quick.json", O{{"tools", A{"read_cue", "read_deck"}}});
    EXPECT_EQ(failure(AgentKind::chat, false, false, true),
              "The agent definition is missing quick.json's tools in tools/chat.json.");
    // A repeated name fails as well, since two listed names find only one tool.
    writeJson("quick.json", O{{"tools", A{"read_cue", "read_cue"}}});
    EXPECT_EQ(failure(AgentKind::chat, false, false, true),
              "The agent definition is missing quick.json's tools in tools/chat.json.");
    // Leaving out the effort is allowed and gives an empty one.
    writeJson("quick.json", O{{"tools", A{"read_cue"}}});
    EXPECT_EQ(load(AgentKind::chat, false, false, true).effort, std::nullopt);
    // With tools as a string instead of an array the file itself counts as unusable, so the
    // message names only quick.json and not its tools.
    writeJson("quick.json", O{{"tools", "read_cue"}});
    EXPECT_EQ(failure(AgentKind::chat, false, false, true),
              "The agent definition is missing quick.json.");
}

TEST_F(DefinitionFolder, MissingOrUnusableFiles) {
    // Each row breaks one file and loads a kind that needs it. The payload is the path the message
    // must name, the same whether the file is gone, is not valid UTF-8, does not parse or holds an
    // object where a list belongs.
    struct Case {
        const char* file;
        const char* content;  // nullptr removes the file
        AgentKind kind;
        bool decks;
        bool pipeline;
        const char* payload;
    } cases[] = {
        {"prompts/watcher.md", nullptr, AgentKind::watcher, false, false, "prompts/watcher.md"},
        {"prompts/watcher.md", "\xff\xfe bad", AgentKind::watcher, false, false,
         "prompts/watcher.md"},
        {"tools/chat.json", "{\"name\": \"read_cue\"}", AgentKind::chat, false, false,
         "tools/chat.json"},
        {"tools/chat.json", "[", AgentKind::chat, false, false, "tools/chat.json"},
        {"prompts/decks.md", nullptr, AgentKind::chat, true, false, "prompts/decks.md"},
        {"tools/decks-pipeline.json", nullptr, AgentKind::chat, true, true,
         "tools/decks-pipeline.json"},
        {"prompts/deck-build.md", nullptr, AgentKind::deckBuild, false, false,
         "prompts/deck-build.md"},
    };
    for (const auto& c : cases) {
        // Restores the files the previous row broke; without this a later chat row could fail on
        // an earlier row's tools/chat.json.
        SetUp();
        if (c.content) {
            write(c.file, c.content);
        } else {
            remove(c.file);
        }
        EXPECT_EQ(failure(c.kind, c.decks, c.pipeline),
                  std::string("The agent definition is missing ") + c.payload + ".")
            << c.file;
    }
    // The prompt is read before the tool list.
    SetUp();
    // With both files gone, the error can name only the one that is read first.
    remove("prompts/chat.md");
    remove("tools/chat.json");
    EXPECT_EQ(failure(AgentKind::chat), "The agent definition is missing prompts/chat.md.");
}

// The first argument is the configured effort, the second tells whether this is a retry. A
// definition with a schema ignores the configured effort and drops from medium to low on a retry.
TEST(AgentDefinitionEffort, ConfiguredAndRetry) {
    const AgentDefinition stage("s", {}, JSONValue(O{}), std::string("medium"), 16000);
    const AgentDefinition chat("c", {}, std::nullopt, std::nullopt, std::nullopt);
    const AgentDefinition quick("q", {}, std::nullopt, std::string("low"), std::nullopt);
    const std::optional<std::string> high("high");
    EXPECT_EQ(stage.effortFor(high, true), "low");
    EXPECT_EQ(stage.effortFor(high, false), "medium");
    // A schema without an effort of its own still does not fall back to the configured "high".
    EXPECT_EQ(AgentDefinition("s", {}, JSONValue(O{}), std::nullopt, 1).effortFor(high, false),
              std::nullopt);
    // Chat has neither schema nor effort, so the configured value applies, on a retry too.
    EXPECT_EQ(chat.effortFor(high, true), "high");
    EXPECT_EQ(chat.effortFor(high, false), "high");
    EXPECT_EQ(chat.effortFor(std::nullopt, false), std::nullopt);
    // An effort set by the definition itself beats the configured one even without a schema.
    EXPECT_EQ(quick.effortFor(high, false), "low");
}

// The shipped resources: every file loads, and every tool offers exactly the arguments its
// handler reads, as a strict schema whose optional arguments take null.
struct ToolArguments {
    // Required here means that null is refused. In the JSON schema both sets are listed as
    // required, and the optional arguments are told apart by taking null.
    std::set<std::string> required;
    std::set<std::string> optional;
};

// Keyed by tool list first, because the same tool can take different arguments in two lists:
// edit_cue has data and summary in chat but not in watcher. The static map is built on the first
// call and lives on, so the returned reference stays valid.
const std::map<std::string, std::map<std::string, ToolArguments>>& shippedTools() {
    static const std::map<std::string, std::map<std::string, ToolArguments>> tools{
        {"chat",
         {
             {"read_cue", {{"id"}, {}}},
             {"write_cue",
              {{"id", "html"},
               {"data", "name", "summary", "x", "y", "visible", "source", "live_task"}}},
             {"edit_cue", {{"id", "old", "new"}, {"data", "summary"}}},
             {"set_cue",
              {{"id"}, {"name", "summary", "visible", "x", "y", "scale", "live_task", "data"}}},
             {"delete_cue", {{"id"}, {}}},
             {"restore_cue", {{"id"}, {"version"}}},
             {"read_style", {{}, {}}},
             {"write_style", {{"style_md"}, {"theme_css"}}},
             {"restore_style", {{}, {"version"}}},
             {"read_file", {{"name"}, {"slides", "page"}}},
             {"read_transcript", {{}, {"from_seconds", "to_seconds"}}},
             {"ask_user", {{"question"}, {"options"}}},
             {"inspect_website", {{"url"}, {}}},
         }},
        {"decks",
         {
             {"read_deck", {{"id"}, {}}},
             {"write_deck", {{"id", "name"}, {"always_on", "slides"}}},
             {"duplicate_deck", {{"id", "new_id", "name"}, {}}},
             {"import_deck", {{"file", "id", "name"}, {}}},
             {"build_deck", {{"id", "slides"}, {"logo"}}},
             {"rebuild_slides", {{"id", "slides"}, {"call", "recommended"}}},
         }},
        {"decks-pipeline", {{"build_deck", {{"id", "minutes", "audience"}, {"asks"}}}}},
        {"watcher",
         {
             {"update_data", {{"id", "data"}, {}}},
             {"edit_cue", {{"id", "old", "new"}, {}}},
             {"note", {{"text"}, {"cue_id"}}},
         }},
    };
    return tools;
}

// Only the array form counts: a type of ["string", "null"] gives true, while a plain "string" or a
// schema without a type gives false.
bool acceptsNull(const JSONValue& schema) {
    const JSONValue* type = schema.member("type");
    if (!type || !type->array()) {
        return false;
    }
    for (const auto& t : *type->array()) {
        if (t == JSONValue("null")) {
            return true;
        }
    }
    return false;
}

// Must return void, because the ASSERT macros leave a function with a plain return. They end only
// this check, and the calling test goes on.
void checkShippedFolder(const fs::path& agent) {
    for (const auto& [list, expected] : shippedTools()) {
        SCOPED_TRACE(list);
        const auto tools = AgentDefinition::toolList(agent, list);
        std::set<std::string> seen;
        for (const auto& tool : tools) {
            const std::string name = *tool.stringMember("name");
            SCOPED_TRACE(name);
            // Stops before the lookups with at() below, which would throw for a tool the table
            // does not know.
            ASSERT_TRUE(expected.count(name)) << "unexpected tool";
            seen.insert(name);
            ASSERT_NE(tool.member("strict"), nullptr);
            EXPECT_EQ(*tool.member("strict"), JSONValue(true));
            EXPECT_EQ(*tool.stringMember("type"), "function");
            EXPECT_FALSE(tool.stringMember("description")->empty());
            const JSONValue& parameters = *tool.member("parameters");
            EXPECT_EQ(*parameters.member("additionalProperties"), JSONValue(false));
            const auto& properties = *parameters.member("properties")->object();
            std::set<std::string> keys, required;
            for (const auto& [key, schema] : properties) {
                keys.insert(key);
                const bool optional = expected.at(name).optional.count(key) > 0;
                // Checked in both directions. For read_file, slides and page must take null, and
                // name must not.
                EXPECT_EQ(acceptsNull(schema), optional) << key;
            }
            for (const auto& r : *parameters.member("required")->array()) {
                required.insert(*r.string());
            }
            // For restore_cue the union is id and version, and both the properties and the
            // required list must equal it.
            std::set<std::string> all = expected.at(name).required;
            all.insert(expected.at(name).optional.begin(), expected.at(name).optional.end());
            EXPECT_EQ(keys, all);
            EXPECT_EQ(required, all);  // strict: every property is listed as required
        }
        // Every name in seen was found in the table, so equal sizes mean that no expected tool is
        // missing from the list.
        EXPECT_EQ(seen.size(), expected.size());
    }
    for (AgentKind kind : allAgentKinds) {
        // The deck flags are on for every kind, since only chat acts on them and there they pull
        // in the most files.
        EXPECT_NO_THROW(AgentDefinition::load(agent, kind, true, true, false)) << rawValue(kind);
    }
    const auto quick = AgentDefinition::loadQuick(agent);
    EXPECT_FALSE(quick.tools.empty());
    const auto full = AgentDefinition::load(agent, AgentKind::chat, true, false, false);
    // Without the pipeline the full list is chat's 13 tools plus the 6 deck tools, 19 in all.
    EXPECT_EQ(full.tools.size(),
              shippedTools().at("chat").size() + shippedTools().at("decks").size());
    for (AgentKind kind : {AgentKind::deckRead, AgentKind::deckOutline, AgentKind::deckBuild}) {
        const auto d = AgentDefinition::load(agent, kind, false, false, false);
        // Leaves before the schema is dereferenced on the next line.
        ASSERT_TRUE(d.schema);
        EXPECT_EQ(*d.schema->stringMember("type"), "object");
    }
}

TEST(AgentDefinitionShipped, SourceTree) {
    checkShippedFolder(fs::path(DOREDIZ_TEST_SOURCE_DIR) / "resources" / "agent");
}

TEST(AgentDefinitionShipped, InstalledBuildTree) {
    const fs::path installed = fs::path(DOREDIZ_TEST_BINARY_DIR) / "share" / "dorediz" / "agent";
    // Runs before the variable is set, as the folder is passed in directly; only the default
    // folder below depends on the environment.
    checkShippedFolder(installed);
    ::setenv("DOREDIZ_RESOURCES", (fs::path(DOREDIZ_TEST_BINARY_DIR) / "share" / "dorediz").c_str(),
             1);
    // The variable names the parent, and the default folder adds "agent" to it. EXPECT instead of
    // ASSERT lets the test go on after a mismatch, so the variable is still removed for the tests
    // that follow.
    EXPECT_EQ(AgentDefinition::defaultFolder(), installed);
    ::unsetenv("DOREDIZ_RESOURCES");
}

}  // namespace
}  // namespace dorediz::agent
