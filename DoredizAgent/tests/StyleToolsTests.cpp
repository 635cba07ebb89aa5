/*
 * Runs the style tool calls through ChatToolExecutor against a Workspace in a temporary folder and
 * checks the reply text, the two files on disk, the events and the hooks. The fixture's hooks
 * append to vectors, so what a call told its host can be compared with what it wrote. Tests that
 * change the style first put known text in both files, because undo and the version list are
 * judged against that text. A last group checks the one-line brand summary, whose wording also
 * shows in the version listing.
 */
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "DoredizAgent/Tools/ChatToolExecutor.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "DoredizAgent/tests/WorkspaceTesting.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::agent {
namespace {

namespace fs = std::filesystem;
using platform::testing::TestFolder;
using testing::slurp;
using testing::spit;

// The pieces stand here as display, accent, font. The version listing below expects accent, font,
// display, so that test also shows that the order does not come from the file.
constexpr const char* brandTheme =
    ":root {\n  --brand-font-display: Georgia;\n  --brand-accent: #e4572e;\n  --brand-font: Inter;\n}\n";

// The hooks record what they were told.
class StyleTools : public ::testing::Test {
  protected:
    // Members are initialised in the order of their declaration. services() runs while tools is
    // being built and its hooks capture this, so it must not touch tools itself.
    StyleTools() : w(folder.path(), clock), tools(w, services()) { w.prepare(); }

    ToolServices services() {
        // Only "glass" has a preset here. Another look gets nullopt, and read_style then has to
        // leave the preset section out.
        ToolServices s(nullptr, [](std::string_view look) -> std::optional<std::string> {
            if (look == "glass") {
                return std::string(":root { --ink: #fff; }");
            }
            return std::nullopt;
        });
        s.themeWritten = [this](std::string before, std::string after) {
            written.emplace_back(std::move(before), std::move(after));
        };
        s.themeRefused = [this](std::string token) { refused.push_back(std::move(token)); };
        s.styleRestored = [this] { ++restored; };
        return s;
    }
    // Arguments come as JSON text, so a test can pass values of the wrong type or a bare null.
    ToolResult call(const std::string& name, const char* json) {
        return tools.execute(FunctionCall("call-1", name, JSONValue::parse(json)));
    }
    // Builds the arguments as an object, so style text with quotes or line breaks needs no JSON
    // escaping.
    ToolResult write(const std::string& markdown, const std::string& theme) {
        const JSONValue arguments = JSONValue::Object{{"style_md", markdown}, {"theme_css", theme}};
        return tools.execute(FunctionCall("call-2", "write_style", arguments));
    }

    // The order matters: w is built from folder and clock, and tools comes last. It is therefore
    // destroyed first, while the workspace and the vectors its hooks write to still exist.
    TestFolder folder;
    platform::ManualClock clock;
    Workspace w;
    std::vector<std::pair<std::string, std::string>> written;
    std::vector<std::string> refused;
    int restored = 0;
    ChatToolExecutor tools;
};

TEST_F(StyleTools, ReadStyleWithoutFilesShowsTheGlassDefaultAndItsPreset) {
    // With both files gone the reply has to come from defaults. The last check shows that reading
    // does not create style.md.
    fs::remove(w.styleURL());
    fs::remove(w.themeURL());
    const ToolResult result = call("read_style", "{}");
    EXPECT_EQ(result.output,
              "style.md:\nbase: glass\n\n\ntheme.css (the brand; the look decides how it is "
              "worn):\n(empty: no brand)\n\npreset glass tokens:\n:root { --ink: #fff; }");
    EXPECT_FALSE(result.isError);
    EXPECT_TRUE(result.events.empty());
    EXPECT_FALSE(result.workspaceChanged);
    EXPECT_FALSE(fs::exists(w.styleURL()));
}

TEST_F(StyleTools, ReadStyleShowsTheFilesAndNoPresetForALookWithoutOne) {
    // The key is indented and in capitals on purpose. If it were not recognised, the look would
    // fall back to glass and the glass preset would appear at the end of the reply.
    spit(w.styleURL(), "Calm and roomy.\n  BASE: Sleek\n");
    spit(w.themeURL(), brandTheme);
    const ToolResult result = call("read_style", "null");
    EXPECT_EQ(result.output, std::string("style.md:\nCalm and roomy.\n  BASE: Sleek\n\n\n"
                                         "theme.css (the brand; the look decides how it is "
                                         "worn):\n") +
                                 brandTheme);
}

TEST_F(StyleTools, WriteStyleWritesChecksAndRefusesAsTheWorkspaceDoes) {
    spit(w.styleURL(), "base: dark\n");
    spit(w.themeURL(), ":root { --brand-accent: #112233; }");
    const struct {
        const char* name;
        const char* arguments;
        std::string output;
        std::vector<std::string> refused;
        bool writes;
    } cases[] = {
        {"no style_md", R"({"theme_css": ""})", "Error: write_style needs style_md.", {}, false},
        {"style_md no text", R"({"style_md": 3})", "Error: write_style needs style_md.", {}, false},
        {"a look that does not exist", R"({"style_md": "base: neon\n", "theme_css": ""})",
         "Error: " + WorkspaceError::badStyleBase("neon").errorDescription(), {}, false},
        {"a fourth brand token",
         R"({"style_md": "base: cream\n", "theme_css": ":root { --brand-accent: #e4572e; --brand-glow: 4px; }"})",
         "Error: " + WorkspaceError::badThemeToken("--brand-glow", "`--brand-glow` is not one of them.")
                         .errorDescription(),
         {"--brand-glow"}, false},
        {"style_md only", R"({"style_md": "base: bright\nRounded corners.\n"})", "ok", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one workspace, and only the recorders are cleared. A refused row changes
        // nothing and the writing row undoes itself, so each row starts from the dark pair.
        refused.clear();
        written.clear();
        // Taken per row, to show that a refused write does not leave a snapshot behind either.
        const auto before = w.snapshotIDs();
        const ToolResult result = call("write_style", c.arguments);
        EXPECT_EQ(result.output, c.output);
        EXPECT_EQ(refused, c.refused);
        EXPECT_EQ(result.workspaceChanged, c.writes);
        if (!c.writes) {
            EXPECT_TRUE(result.isError);
            EXPECT_TRUE(result.events.empty());
            // The row with --brand-glow asks for base cream, which is a valid look. style.md still
            // reads dark, so a bad theme holds back the whole pair and not just theme.css.
            EXPECT_EQ(slurp(w.styleURL()), "base: dark\n");
            EXPECT_EQ(slurp(w.themeURL()), ":root { --brand-accent: #112233; }");
            EXPECT_EQ(w.snapshotIDs(), before);
            EXPECT_TRUE(written.empty());
            continue;
        }
        EXPECT_EQ(slurp(w.styleURL()), "base: bright\nRounded corners.\n");
        // That row has no theme_css, which counts as an empty theme: the #112233 brand is removed,
        // and the hook gets the old text with an empty string.
        EXPECT_EQ(slurp(w.themeURL()), "");
        ASSERT_EQ(written.size(), 1u);
        EXPECT_EQ(written[0], std::make_pair(std::string(":root { --brand-accent: #112233; }"),
                                             std::string()));
        ASSERT_EQ(result.events.size(), 1u);
        const ToolEvent& event = result.events[0];
        EXPECT_EQ(event.text, "Updated the style");
        // A style change belongs to no cue and no deck, so both ids stay unset and the undo token
        // has to say itself that it is for the style.
        EXPECT_FALSE(event.cueID);
        EXPECT_FALSE(event.deckID);
        ASSERT_TRUE(event.undo);
        EXPECT_TRUE(event.undo->isStyle());
        // The undo puts the old pair back.
        w.restore(*event.undo);
        EXPECT_EQ(slurp(w.styleURL()), "base: dark\n");
        EXPECT_EQ(slurp(w.themeURL()), ":root { --brand-accent: #112233; }");
    }
}

// Version numbers count back from the newest. Writing cream saves dark, then writing bold saves
// cream, so 1 is cream and 2 is dark. A number names another version after each write.
TEST_F(StyleTools, RestoreStyleListsAndRestoresByVersion) {
    EXPECT_EQ(call("restore_style", "{}").output, "Error: No earlier style is saved.");

    // Writing the files directly saves no version: after the first tool call below there is one,
    // not two.
    spit(w.styleURL(), "base: dark\n");
    spit(w.themeURL(), brandTheme);
    ASSERT_EQ(write("base: cream\n", "").output, "ok");
    EXPECT_EQ(call("restore_style", R"({"version": 2})").output,
              "Error: Version 2 does not exist; the style has 1 saved version.");
    ASSERT_EQ(write("base: bold\n", ":root { --brand-accent: #00ff00; }").output, "ok");

    // A missing version, 0 and text all ask for the list. 0.7 does too, because the fraction is
    // cut off and 0 remains.
    for (const char* listing : {"{}", R"({"version": 0})", R"({"version": "1"})", R"({"version": 0.7})"}) {
        SCOPED_TRACE(listing);
        const ToolResult result = call("restore_style", listing);
        EXPECT_FALSE(result.isError);
        EXPECT_FALSE(result.workspaceChanged);
        // Only the shape of the time is matched, not its value. The middle dot and the brand order
        // are matched exactly.
        const std::regex expected(
            "Earlier styles, newest first\\. Each is style\\.md and theme\\.css as they were "
            "until the time shown:\n"
            "1\\. until [A-Z][a-z]{2} \\d{1,2} \\d{2}:\\d{2}:\\d{2}: base cream \u00b7 no brand\n"
            "2\\. until [A-Z][a-z]{2} \\d{1,2} \\d{2}:\\d{2}:\\d{2}: base dark \u00b7 brand "
            "--brand-accent #e4572e, --brand-font Inter, --brand-font-display Georgia");
        EXPECT_TRUE(std::regex_match(result.output, expected)) << result.output;
    }
    // A negative number is looked up and not found, so it does not fall back to the list. 1e300
    // gets a different message, as no whole number type can hold it.
    for (const auto& [arguments, output] : std::vector<std::pair<const char*, const char*>>{
             {R"({"version": 3})", "Error: Version 3 does not exist; the style has 2 saved versions."},
             {R"({"version": -1})", "Error: Version -1 does not exist; the style has 2 saved versions."},
             {R"({"version": 1e300})", "Error: version must be a whole number."},
         }) {
        SCOPED_TRACE(arguments);
        EXPECT_EQ(call("restore_style", arguments).output, output);
    }
    // Listing and refused numbers must neither call the hook nor touch the files: bold, the last
    // style written, is still there.
    EXPECT_EQ(restored, 0);
    EXPECT_EQ(slurp(w.styleURL()), "base: bold\n");

    // 2.9 is cut to 2, which is the dark pair.
    const ToolResult result = call("restore_style", R"({"version": 2.9})");
    EXPECT_EQ(result.output, "ok");
    EXPECT_TRUE(result.workspaceChanged);
    EXPECT_EQ(restored, 1);
    EXPECT_EQ(slurp(w.styleURL()), "base: dark\n");
    // Compares the parsed brands and not the text, so the layout of the restored theme.css does
    // not matter.
    EXPECT_EQ(Workspace::brand(slurp(w.themeURL())), Workspace::brand(brandTheme));
    ASSERT_EQ(result.events.size(), 1u);
    EXPECT_EQ(result.events[0].text, "Restored the style to its earlier version");
    ASSERT_TRUE(result.events[0].undo);
    // The restore itself can be taken back, and the version restored from is still listed.
    w.restore(*result.events[0].undo);
    EXPECT_EQ(slurp(w.styleURL()), "base: bold\n");
    // There were two versions before the restore, dark and cream. The restore adds one for the
    // bold pair it replaced.
    EXPECT_EQ(w.styleVersions().size(), 3u);
}

// The summary has a fixed order: accent, font, display. Values are kept as written, including
// quotes and the commas inside rgb(1, 2, 3). Tokens outside the three are left out, and if nothing
// remains the line says "no brand".
TEST(BrandLine, NamesTheBrandPiecesInTheirOrder) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "no brand"},
        {":root { --brand-font: Inter; }", "brand --brand-font Inter"},
        {":root { --brand-font-display: 'Playfair Display'; --brand-accent: rgb(1, 2, 3); }",
         "brand --brand-accent rgb(1, 2, 3), --brand-font-display 'Playfair Display'"},
        {"body { color: red; }", "no brand"},
        {":root { --brand-glow: red; }", "no brand"},
    };
    for (const auto& [theme, line] : cases) {
        SCOPED_TRACE(theme);
        EXPECT_EQ(ChatToolExecutor::brandLine(theme), line);
    }
}

}  // namespace
}  // namespace dorediz::agent
