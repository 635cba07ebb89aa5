/*
 * Changes the look of a workspace on disk, switching the base, removing the brand and migrating
 * the theme, and checks both the file that results and the way back. A change that is made saves
 * the earlier file under the history folder and hands out a token that restore() takes. A refused
 * change, or one with nothing to do, must leave no snapshot, which the tests check by counting
 * them.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "DoredizAgent/Workspace/Workspace.h"
#include "DoredizAgent/tests/WorkspaceTesting.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::agent {
namespace {

namespace fs = std::filesystem;
using platform::testing::TestFolder;
using testing::failure;
using testing::slurp;
using testing::spit;

// The workspace is built from the folder and the clock, so it is declared after both: members are
// constructed in this order and destroyed in reverse.
class StyleChanges : public ::testing::Test {
  protected:
    StyleChanges() : w(folder.path(), clock) { w.prepare(); }

    std::size_t snapshots() const { return w.snapshotIDs().size(); }

    TestFolder folder;
    platform::ManualClock clock;
    Workspace w;
};

TEST_F(StyleChanges, SwitchingTheBaseRewritesOnlyTheBaseLine) {
    const struct {
        const char* before;
        const char* base;
        const char* after;
    } cases[] = {
        {"Intro\nbase: bold\nnotes", "cream", "Intro\nbase: cream\nnotes\n"},
        {"Intro\r\n  BASE:bold \r\nnotes\r\n", "cream", "Intro\nbase: cream\nnotes\n"},
        {"Rounded cards.\n\nBig titles.\n", "dark", "base: dark\nRounded cards.\n\nBig titles.\n"},
        {"", "bright", "base: bright\n"},
        {"base: glass\n", "glass", "base: glass\n"},
    };
    // The base line is found in any letter case and with spaces around it, then rewritten plainly.
    // Without one, a line is put on top. The other lines keep their text, but CRLF becomes LF and
    // a missing final newline is added. Choosing the base already set still gives a token.
    for (const auto& [before, base, after] : cases) {
        SCOPED_TRACE(before);
        spit(w.styleURL(), before);
        const UndoToken token = w.setStyleBase(base);
        EXPECT_EQ(slurp(w.styleURL()), after);
        EXPECT_TRUE(token.style);
        EXPECT_TRUE(w.canRestore(token));
        // The snapshot holds the earlier bytes exactly, including CRLF endings that the rewritten
        // file no longer has.
        EXPECT_EQ(slurp(w.historyURL() / token.id / "style.md"), before);
    }
    // No style.md: the default is switched.
    fs::remove(w.styleURL());
    w.setStyleBase("cream");
    EXPECT_EQ(slurp(w.styleURL()), "base: cream\n");
}

TEST_F(StyleChanges, OnlyTheFiveExactBaseNames) {
    spit(w.styleURL(), "base: bold\n");
    // Stricter than reading style.md, where "Dark", "sleek" and "glass-clear" are understood in a
    // base line. Here they are refused, before any snapshot is taken.
    for (const char* bad : {"Dark", "sleek", " dark", "dark ", "glass-clear", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(failure([&] { w.setStyleBase(bad); }), WorkspaceError::badStyleBase(bad));
    }
    EXPECT_EQ(snapshots(), 0u);
    EXPECT_EQ(slurp(w.styleURL()), "base: bold\n");
}

TEST_F(StyleChanges, UndoBringsThePreviousLookBack) {
    spit(w.styleURL(), "Intro\nbase: bold\n");
    spit(w.themeURL(), ":root { --brand-accent: #ff6600; }");
    const UndoToken base = w.setStyleBase("dark");
    const auto brand = w.removeBrand();
    ASSERT_TRUE(brand);
    EXPECT_EQ(slurp(w.themeURL()), "");
    EXPECT_EQ(slurp(w.styleURL()), "Intro\nbase: dark\n");

    // Each token brings back just the file its change touched: undoing the brand removal leaves
    // the base at "dark" until the other token is restored.
    w.restore(*brand);
    EXPECT_EQ(slurp(w.themeURL()), ":root { --brand-accent: #ff6600; }");
    EXPECT_EQ(w.styleBase(), "dark");
    w.restore(base);
    EXPECT_EQ(slurp(w.styleURL()), "Intro\nbase: bold\n");
    EXPECT_EQ(w.styleBase(), "bold");
}

TEST_F(StyleChanges, BrandRemovalAndMigrationOnlyWhenThereIsSomethingToDo) {
    for (const char* blank : {"", "  \n\t\r\n"}) {
        spit(w.themeURL(), blank);
        EXPECT_EQ(w.removeBrand(), std::nullopt);
    }
    spit(w.themeURL(), ":root {\n  --brand-accent: #123456;\n}\n");
    EXPECT_EQ(w.migrateTheme(), std::nullopt);
    EXPECT_EQ(snapshots(), 0u);

    // Only unacceptable values: the brand form of nothing is the empty theme.
    spit(w.themeURL(), ":root { --accent: url(http://x); }");
    const auto token = w.migrateTheme();
    ASSERT_TRUE(token);
    EXPECT_EQ(slurp(w.themeURL()), "");
    EXPECT_EQ(slurp(w.historyURL() / token->id / "theme.css"),
              ":root { --accent: url(http://x); }");

    // Old names are carried over.
    spit(w.themeURL(), ":root { --accent: #abc; --font: Inter; }");
    ASSERT_TRUE(w.migrateTheme());
    EXPECT_EQ(slurp(w.themeURL()), ":root {\n  --brand-accent: #abc;\n  --brand-font: Inter;\n}\n");
    EXPECT_EQ(w.migrateTheme(), std::nullopt);
    // One snapshot for each of the two migrations that changed the theme; the repeated call added
    // none.
    EXPECT_EQ(snapshots(), 2u);
}

}  // namespace
}  // namespace dorediz::agent
