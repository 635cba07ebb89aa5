// The settings' look and brand changes: switching the base, removing the brand and asking the
// agent for a website's brand, over the real workspace and, for the import, a real turn
// against the scripted model server.

#include <gtest/gtest.h>

#include "dorediz/Session/tests/AgentSessionTesting.h"
#include "platform/runtime/tests/EventLoop.h"
#include "tools/scripted-model-server/ScriptedModelServer.h"

namespace dorediz::session::testing {
namespace {

using tools::ScriptedAnswer;
using tools::ScriptedModelServer;

// Changes the look through the session and checks each result in several places: the conversation
// entry, the workspace, the published state, the composed page and the telemetry. Starting a
// session composes too, so the tests note the compose count first and expect exactly one more, or
// none. The brand import runs a whole turn in which the scripted model calls a tool that writes
// this theme, and the same text is expected back unchanged.
constexpr const char* brandTheme = ":root { --brand-accent: #ff3366; --brand-font: Inter, sans-serif; }";

class LookTest : public SessionTest {
  protected:
    // The dark preset is written before a session exists, so a switch to dark finds a file to
    // compose.
    LookTest() { writeText(*agentResources / "presets" / "dark.css", ".card{background:#1c1c1e}"); }
    // The qualifier is needed: without it the name would find this member, which takes no
    // argument, and not the shared helper.
    std::vector<std::string> eventTexts() const { return testing::eventTexts(*session); }
};

TEST_F(LookTest, SwitchingToDarkIsTheUsersUndoableChangeAndComposesTheDarkPreset) {
    AgentSession& s = make();
    s.start();
    const int composed = composes;
    s.setStyleBase("dark");
    EXPECT_EQ(eventTexts(), std::vector<std::string>{"Switched the look to Dark"});
    const agent::ConversationEntry& entry = s.published.entries().back();
    EXPECT_EQ(entry.source, "user");
    ASSERT_TRUE(entry.undo);
    // The undo must be marked as covering the style, not only as present; removing the brand is
    // checked in the same way.
    EXPECT_TRUE(entry.undo->style);
    EXPECT_EQ(s.published.styleBase(), "dark");
    EXPECT_EQ(composes, composed + 1);
    // The preset reaches the page exactly as it stands in the agent's resources.
    EXPECT_EQ(agent::Workspace::readText(root / "page" / "preset.css"), ".card{background:#1c1c1e}");
    EXPECT_EQ(s.published.lastError(), std::nullopt);
}

TEST_F(LookTest, PickingTheCurrentLookOrAnUnknownOneWritesNothing) {
    struct Case {
        const char* name;
        std::string base;
        bool error;
    };
    // "glass" is the base a new workspace has. Picking it again is no error, while an unknown name
    // is reported; neither may take a snapshot or compose.
    const std::vector<Case> cases{{"the current look", "glass", false}, {"no such look", "neon", true}};
    AgentSession& s = make();
    s.start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::set<std::string> snapshots = s.published.availableSnapshots();
        const int composed = composes;
        // Both cases share one session, so the error is cleared to make sure that it comes from
        // this case.
        s.published.lastError.set(std::nullopt);
        s.setStyleBase(c.base);
        EXPECT_TRUE(eventTexts().empty());
        EXPECT_EQ(s.published.availableSnapshots(), snapshots) << "no snapshot taken";
        EXPECT_EQ(composes, composed);
        EXPECT_EQ(s.published.lastError().has_value(), c.error);
        EXPECT_EQ(s.workspace().styleBase(), "glass");
    }
}

TEST_F(LookTest, RemovingTheBrandEmptiesTheThemeAndIsReportedFromSettings) {
    struct Case {
        const char* name;
        std::string theme;
        bool removed;
    };
    const std::vector<Case> cases{
        {"an empty theme", "", false}, {"white space only", " \n\t ", false}, {"a brand", brandTheme, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new session and workspace. The telemetry belongs to the fixture and
        // outlives the session, so it is cleared as well.
        session.reset();
        fs::remove_all(root / "workspace");
        telemetry.events.clear();
        AgentSession& s = make();
        s.start();
        // The theme is written after the start and without a refresh, so removeBrand has to go by
        // the file as it is now. A theme of white space only counts as no brand: no event, no
        // entry and no compose.
        writeText(root / "workspace" / "theme.css", c.theme);
        const int composed = composes;
        s.removeBrand();
        EXPECT_EQ(telemetry.named("brand_removed").size(), c.removed ? 1u : 0u);
        if (!c.removed) {
            EXPECT_TRUE(eventTexts().empty());
            EXPECT_EQ(composes, composed);
            continue;
        }
        EXPECT_EQ(telemetry.named("brand_removed")[0]["place"], "settings");
        EXPECT_EQ(eventTexts(), std::vector<std::string>{"Removed the brand (theme.css is empty; the look and style.md stay)"});
        ASSERT_TRUE(s.published.entries().back().undo);
        EXPECT_TRUE(s.published.entries().back().undo->style);
        // The file and the published copy must both be empty; otherwise the settings would go on
        // showing a brand that is gone.
        EXPECT_EQ(s.workspace().themeCSS(), "");
        EXPECT_EQ(s.published.themeCSS(), "");
        EXPECT_EQ(composes, composed + 1);
    }
}

TEST_F(LookTest, AnImportedBrandIsAskedForTrimmedAndReportedAsTheSettingsOnceTheAgentWritesIt) {
    ScriptedModelServer server;
    const nlohmann::json style = {{"style_md", "base: glass\n"}, {"theme_css", brandTheme}};
    // The first answer is a tool call, whose arguments the Responses format carries as a string of
    // JSON, hence the dump. The second closes the turn once the tool has run, so one import makes
    // two requests.
    server.play({ScriptedAnswer::responses(nlohmann::json::array(
                     {{{"type", "function_call"}, {"call_id", "s1"}, {"name", "write_style"}, {"arguments", style.dump()}}})),
                 ScriptedAnswer::responsesText("Your cues wear Acme's colour now.")});
    turnURL = QUrl(QString::fromStdString(server.url("/v1/agent/turn")));
    AgentSession& s = make();
    s.start();
    for (const char* blank : {"", "   ", " \n\t\r\n "}) {
        s.importBrand(blank);
    }
    EXPECT_EQ(s.sends(), 0) << "a blank address sends nothing";

    // Only the address between the white space may reach the message, which the request body and
    // the user's entry both confirm.
    s.importBrand("  \n acme.com \t\n");
    EXPECT_EQ(s.sends(), 1);
    // Both conditions are needed: the request count shows that the tool's result went back to the
    // model, and the idle check that the turn has ended.
    ASSERT_TRUE(platform::testing::spinUntil([&] { return !s.isBusy() && server.requests().size() == 2; },
                                             std::chrono::seconds(60)));
    ASSERT_TRUE(server.requests()[0].json);
    EXPECT_NE(server.requests()[0].body.find("Use acme.com's brand for my cues"), std::string::npos);
    bool sawUser = false;
    for (const agent::ConversationEntry& e : s.published.entries()) {
        sawUser = sawUser || (e.kind == agent::ConversationEntry::Kind::user && e.text == "Use acme.com's brand for my cues");
    }
    EXPECT_TRUE(sawUser);
    const auto applied = telemetry.named("brand_applied");
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0]["source"], "settings");
    EXPECT_EQ(s.published.themeCSS(), brandTheme);
}

TEST_F(LookTest, NoImportIsAskedWhileTheAgentWorksOrFilesAreRead) {
    ScriptedModelServer server;
    server.play({ScriptedAnswer::responsesText("Hi.").atGate("reply")});
    turnURL = QUrl(QString::fromStdString(server.url("/v1/agent/turn")));
    AgentSession& s = make();
    s.start();

    // The count is set by hand to put the session in the state of reading a file, without a real
    // one.
    s.published.readingFiles.set(1);
    s.importBrand("acme.com");
    EXPECT_EQ(s.sends(), 0) << "not while files are read";
    s.published.readingFiles.set(0);

    EXPECT_TRUE(s.send("Hello"));
    // Waiting for the request to arrive makes sure that the turn is under way, held at its gate,
    // when the import is tried.
    ASSERT_TRUE(platform::testing::spinUntil([&] { return server.requests().size() == 1; }, std::chrono::seconds(60)));
    ASSERT_TRUE(s.isBusy());
    s.importBrand("acme.com");
    EXPECT_EQ(s.sends(), 1) << "not while a turn runs";
    // The import is dropped, not queued. The checks after the gate opens confirm it: the turn ends
    // with its one request, and that one has no word of a brand.
    EXPECT_TRUE(s.published.pending().empty());
    server.openGate("reply");
    ASSERT_TRUE(platform::testing::spinUntil([&] { return !s.isBusy(); }, std::chrono::seconds(60)));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].body.find("brand for my cues"), std::string::npos);
}

TEST_F(LookTest, TheLookKeyChangesWithTheBaseAndWithTheBrand) {
    AgentSession& s = make();
    s.start();
    const std::string glass = s.lookKey();
    // Searching backwards from position 0 can match only at the start, so this tests that the key
    // begins with the base's name.
    EXPECT_EQ(glass.rfind("glass#", 0), 0u);
    EXPECT_EQ(s.lookKey(), glass) << "stable within the run";
    s.setStyleBase("dark");
    const std::string dark = s.lookKey();
    EXPECT_EQ(dark.rfind("dark#", 0), 0u);
    writeText(root / "workspace" / "theme.css", brandTheme);
    // The file was changed directly, so the session has to refresh before its key can reflect the
    // brand. The base in front stays "dark"; only the rest of the key differs.
    s.refresh();
    EXPECT_NE(s.lookKey(), dark);
    EXPECT_EQ(s.lookKey().rfind("dark#", 0), 0u);
}

}  // namespace
}  // namespace dorediz::session::testing
