/*
 * Pins down the rules for a workspace's style notes and brand theme, first on plain strings and
 * then on files. The static functions find and normalise the base line, parse the single :root
 * block, judge brand values and turn old theme names into new ones. The write methods apply the
 * same validation before touching the disk, so a refused text leaves the earlier files as they
 * were. Reading is lenient instead: missing or undecodable notes give the default base.
 */
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "DoredizAgent/Workspace/Workspace.h"
#include "DoredizAgent/tests/WorkspaceTesting.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::agent {
namespace {

using testing::failure;
using testing::slurp;

namespace fs = std::filesystem;
using platform::testing::TestFolder;

// Reading and validating treat an unknown base differently. For "base: neon" styleBase gives
// nothing, just as for notes without a base line, while validateStyleMD refuses it.
TEST(WorkspaceStyle, BaseLine) {
    struct Case {
        const char* markdown;
        std::optional<std::string> base;     // normalised
        std::optional<std::string> refused;  // badStyleBase payload
    };
    // The name is trimmed, compared without regard to case, and older names are mapped, so "SLEEK"
    // gives "dark" and "glass-light" gives "glass". A refusal carries the trimmed name in its own
    // letter case. When there are several base lines the first one counts, and a space before the
    // colon makes it ordinary text.
    const Case cases[] = {
        {"Warm and friendly.\nNo base here.\n", std::nullopt, std::nullopt},
        {"base: glass\n", "glass", std::nullopt},
        {"base: Sleek\n", "dark", std::nullopt},
        {"base: SLEEK", "dark", std::nullopt},
        {"base: glass-light\n", "glass", std::nullopt},
        {"Base:  Dark\n", "dark", std::nullopt},
        {"  \tbase:\tcream  \r\nmore\n", "cream", std::nullopt},
        {"base : dark\n", std::nullopt, std::nullopt},  // not a base line
        {"intro\n\nbase: bold\nbase: dark\n", "bold", std::nullopt},
        {"base: neon\n", std::nullopt, "neon"},
        {"base:  Neon Lights \n", std::nullopt, "Neon Lights"},
        {"base: dark\rbright\n", std::nullopt, "dark\rbright"},  // a lone CR ends no line
        {"\xC2\xA0"
         "base:\xE2\x80\x83"
         "bright\xC2\xA0\n",
         "bright", std::nullopt},  // NBSP, EM SPACE
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.markdown);
        EXPECT_EQ(Workspace::styleBase(c.markdown), c.base);
        const auto error = failure([&] { Workspace::validateStyleMD(c.markdown); });
        if (c.refused) {
            EXPECT_EQ(error, WorkspaceError::badStyleBase(*c.refused));
        } else {
            EXPECT_EQ(error, std::nullopt);
        }
    }
    const auto line = Workspace::baseLine("intro\r\n\nBASE: Dark\n");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->first, 2u);
    EXPECT_EQ(line->second, " Dark");
    EXPECT_EQ(Workspace::normalizedBase(" Glass-Clear "), "glass");
    EXPECT_EQ(Workspace::normalizedBase("dusk"), std::nullopt);
}

TEST(WorkspaceStyle, StyleNotesOverTheLimitOrNotTextAreRefusedAndNothingIsWritten) {
    TestFolder folder;
    Workspace w(folder.path());
    w.prepare();
    // "base: dark" and its newline take 11 bytes, so the filler brings the text to exactly
    // maxStyleBytes, the largest size still accepted.
    const std::string atLimit = "base: dark\n" + std::string(Workspace::maxStyleBytes - 11, 'a');
    struct Case {
        const char* name;
        std::string markdown;
        std::optional<WorkspaceError> refused;
    };
    // The size is counted in bytes. In the last case 0xC3 opens a two-byte UTF-8 sequence, but "("
    // cannot continue one, so the text does not decode.
    const Case cases[] = {
        {"at the limit", atLimit, std::nullopt},
        {"a megabyte", std::string(1 << 20, 'a'), WorkspaceError::styleTooLarge(1 << 20)},
        {"a NUL inside", std::string("base: dark\nwarm\0cold\n", 22), WorkspaceError::styleNotText()},
        {"not UTF-8", "base: dark\n\xC3(\n", WorkspaceError::styleNotText()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts known notes in place before each attempt, so a refused write can be told from one
        // that emptied or partly replaced the file.
        w.writeStyleMD("base: glass\n");
        // failure() gives nothing when the call does not throw, so one comparison covers accepted
        // and refused cases alike.
        EXPECT_EQ(failure([&] { w.writeStyleMD(c.markdown); }), c.refused);
        EXPECT_EQ(w.styleMD(), c.refused ? "base: glass\n" : c.markdown);
    }
    EXPECT_EQ(std::string(WorkspaceError::styleTooLarge(1 << 20).what()),
              "style.md is 1048576 bytes; the limit is 65536.");
}

// The problem sentence of a badThemeToken refusal, or nothing when the theme is valid.
struct ThemeRefusal {
    // What the refusal points at: the property name for a bad, unknown or repeated property, the
    // whole text when a declaration has no colon, or the first word of whatever stands outside the
    // block.
    std::string token;
    // Quotes the offending text as written, between backquotes, and says what is wrong with it.
    std::string problem;
};

TEST(WorkspaceStyle, ThemeParse) {
    struct Case {
        std::string css;
        std::optional<ThemeRefusal> refused;
    };
    // Comments and empty declarations are skipped, and the last declaration needs no semicolon.
    // Inside a colour function calc() is accepted but var() and url() are not, and brackets must
    // balance. Any text outside the one :root block is refused, a second :root block included, and
    // so is a property set twice.
    const Case cases[] = {
        {"", std::nullopt},
        {"/* no brand yet */", std::nullopt},
        {"  \n:root {}\n", std::nullopt},
        {":root {\n  --brand-accent: #1E90FF;\n  --brand-font: \"Inter\", sans-serif\n}",
         std::nullopt},
        {":root{--brand-font-display:'Space Grotesk', sans-serif;;}", std::nullopt},
        {":root { /* a */ --brand-accent: oklch(0.7 0.1 200) /* b */ }", std::nullopt},
        {":root { --brand-accent: OKLCH(70% 0.1 200); }", std::nullopt},
        {":root { --brand-accent: rgb(calc(10 + 5), 0, 0); }", std::nullopt},
        {":root { --brand-accent: #12345; }",
         ThemeRefusal{"--brand-accent", "`--brand-accent: #12345` is not a value it takes."}},
        {":root { --brand-accent: red; }",
         ThemeRefusal{"--brand-accent", "`--brand-accent: red` is not a value it takes."}},
        {":root { --brand-accent: rgb(var(--x), 0, 0); }",
         ThemeRefusal{"--brand-accent",
                      "`--brand-accent: rgb(var(--x), 0, 0)` is not a value it takes."}},
        {":root { --brand-accent: rgb(0, 0, 0)); }",
         ThemeRefusal{"--brand-accent",
                      "`--brand-accent: rgb(0, 0, 0))` is not a value it takes."}},
        {":root { --brand-accent: rgb(url(x)); }",
         ThemeRefusal{"--brand-accent", "`--brand-accent: rgb(url(x))` is not a value it takes."}},
        {":root { --brand-font: Inter; font-size: 3px }",
         ThemeRefusal{"font-size", "`font-size` is not one of them."}},
        {":root { --radius: 4px; }", ThemeRefusal{"--radius", "`--radius` is not one of them."}},
        {":root { --brand-font: Inter; --brand-font: Arial; }",
         ThemeRefusal{"--brand-font", "`--brand-font` is set twice."}},
        {":root { --brand-font Inter }",
         ThemeRefusal{"--brand-font Inter", "`--brand-font Inter` is not a declaration."}},
        {":root { --brand-font: url(evil.woff) }",
         ThemeRefusal{"--brand-font", "`--brand-font: url(evil.woff)` is not a value it takes."}},
        {"body { color: red }\n:root { --brand-font: Inter }",
         ThemeRefusal{"body", "`body` is outside the one `:root { }` block."}},
        {":root { --brand-font: Inter }\n.x { color: red }",
         ThemeRefusal{".x", "`.x` is outside the one `:root { }` block."}},
        {":root { }\n:root { --brand-font: Inter }",
         ThemeRefusal{":root", "`:root` is outside the one `:root { }` block."}},
        {"--brand-font: Inter;",
         ThemeRefusal{"--brand-font:",
                      "`--brand-font: Inter` is outside the one `:root { }` block."}},
        {"{ }", ThemeRefusal{"{", "`{ }` is outside the one `:root { }` block."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.css);
        const auto error = failure([&] { Workspace::validateThemeCSS(c.css); });
        if (!c.refused) {
            EXPECT_EQ(error, std::nullopt);
            continue;
        }
        EXPECT_EQ(error, WorkspaceError::badThemeToken(c.refused->token, c.refused->problem));
        // A refused theme yields no brand at all, even when some of its declarations are good, as
        // with "--brand-font: Inter; font-size: 3px".
        EXPECT_TRUE(Workspace::brand(c.css).empty());
    }
    EXPECT_EQ(Workspace::brand(":root {\n  --brand-accent: #1E90FF;\n  --brand-font: \"Inter\", "
                               "sans-serif\n}"),
              (std::map<std::string, std::string>{{"--brand-accent", "#1E90FF"},
                                                  {"--brand-font", "\"Inter\", sans-serif"}}));
    // Unlike the map from brand(), which sorts by name, this list keeps the written order: the
    // display font stays ahead of the accent.
    const auto ordered = Workspace::brandDeclarations(
        ":root { --brand-font-display: Georgia; --brand-accent: #fff }");
    // Stops the test here on a wrong size, since the next line indexes into the list.
    ASSERT_EQ(ordered.size(), 2u);
    EXPECT_EQ(ordered[0].first, "--brand-font-display");
}

TEST(WorkspaceStyle, BrandValues) {
    struct Case {
        const char* value;
        const char* token;
        bool accepted;
    };
    // The token decides which grammar applies. An accent is a hex colour of 3, 4, 6 or 8 digits,
    // or one of the accepted colour functions; a font is a list of names, which may be quoted or
    // non-ASCII but may not hold characters such as ";", "}" or "/". Surrounding blanks are
    // ignored, but a blank value is refused. "rgb()) (" has two brackets of each kind and still
    // fails, because one closes before it opens.
    const Case cases[] = {
        {"#abc", "--brand-accent", true},
        {"#abcd", "--brand-accent", true},
        {"#aabbcc", "--brand-accent", true},
        {"#aabbccdd", "--brand-accent", true},
        {"#aabbc", "--brand-accent", false},
        {" #ABC \n", "--brand-accent", true},
        {"hsla(10, 20%, 30%, 0.5)", "--brand-accent", true},
        {"lab(50% 40 59)", "--brand-accent", true},
        {"lch(50% 40 59)", "--brand-accent", true},
        {"oklab(0.5 0.1 0.1)", "--brand-accent", true},
        {"color-mix(in srgb, red, blue)", "--brand-accent", false},
        {"linear-gradient(red, blue)", "--brand-accent", false},
        {"var(--x)", "--brand-accent", false},
        {"rgb(0, 0, 0", "--brand-accent", false},
        {"rgb()) (", "--brand-accent", false},
        {"", "--brand-accent", false},
        {"\"Space Grotesk\", sans-serif", "--brand-font", true},
        {"'Noto Sans JP', \xE6\x97\xA5\xE6\x9C\xAC", "--brand-font-display", true},
        {"Inter; color: red", "--brand-font", false},
        {"Inter}", "--brand-font", false},
        {"x/y", "--brand-font", false},
        {"   ", "--brand-font", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(Workspace::isBrandValue(c.value, c.token), c.accepted);
    }
}

// Migration is more forgiving than validation: it reads declarations from any block, lets a later
// one replace an earlier one, and drops what it cannot carry over instead of refusing the theme.
TEST(WorkspaceStyle, Migration) {
    struct Case {
        const char* css;
        const char* expected;
    };
    // A display font equal to the body font adds nothing and is left out. With "--font: Inter/x"
    // the old font is declared, so the display font "Inter" is compared with "Inter/x", differs
    // and is kept, although "Inter/x" itself is no valid value. With no old font declared, the
    // comparison falls to --brand-font, so Arial against Arial is dropped.
    const Case cases[] = {
        {":root { --accent: #ff0000; --font: Inter; --font-display: Inter; --radius: 8px; }",
         ":root {\n  --brand-accent: #ff0000;\n  --brand-font: Inter;\n}\n"},
        {":root { --accent: #ff0000; --font: Inter; --font-display: Georgia; --radius: 8px; }",
         ":root {\n  --brand-accent: #ff0000;\n  --brand-font: Inter;\n  --brand-font-display: "
         "Georgia;\n}\n"},
        {":root { --accent: red; --font: url(x) }", ""},
        {"", ""},
        // New names win over old ones; a later declaration replaces an earlier one.
        {"body { --accent: #111 } :root { --brand-accent: #222; --brand-accent: #333 }",
         ":root {\n  --brand-accent: #333;\n}\n"},
        // An old display font is compared with the old font whenever one is declared.
        {":root { --font: Inter; --brand-font: Arial; --font-display: Inter }",
         ":root {\n  --brand-font: Arial;\n}\n"},
        {":root { --font: Inter/x; --brand-font: Arial; --font-display: Inter }",
         ":root {\n  --brand-font: Arial;\n  --brand-font-display: Inter;\n}\n"},
        {":root { --brand-font: Arial; --font-display: Arial }",
         ":root {\n  --brand-font: Arial;\n}\n"},
        {"/* --accent: #fff; */ :root { --brand-font-display: Georgia }",
         ":root {\n  --brand-font-display: Georgia;\n}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.css);
        const std::string migrated = Workspace::migratedTheme(c.css);
        EXPECT_EQ(migrated, c.expected);
        // Whatever goes in, the migrated text must pass the strict validator, the empty theme
        // included.
        EXPECT_EQ(failure([&] { Workspace::validateThemeCSS(migrated); }), std::nullopt);
    }
}

TEST(WorkspaceStyle, FilesOnDisk) {
    TestFolder folder;
    const Workspace w(folder / "ws");
    // Nothing has been written yet and prepare() has not run, so these reads show the defaults
    // that stand in for missing files.
    EXPECT_EQ(w.styleMD(), "base: glass\n");
    EXPECT_EQ(w.themeCSS(), "");
    EXPECT_EQ(w.styleBase(), "glass");
    w.prepare();

    const std::string style = "base: Sleek\nCalm, lots of air.\n";
    const std::string theme = ":root { --brand-accent: #1E90FF }\n";
    w.writeStyle(style, theme);
    EXPECT_EQ(slurp(w.styleURL()), style);
    EXPECT_EQ(slurp(w.themeURL()), theme);
    // The file keeps "Sleek" exactly as written; the name is mapped to "dark" at each reading.
    EXPECT_EQ(w.styleBase(), "dark");

    // A refused theme writes neither file.
    EXPECT_EQ(failure([&] { w.writeStyle("base: bold\n", ":root { --radius: 2px }"); }),
              WorkspaceError::badThemeToken("--radius", "`--radius` is not one of them."));
    // The base is checked before writing, so the comparisons below still find the first style and
    // theme after both refusals.
    EXPECT_EQ(failure([&] { w.writeStyleMD("base: neon\n"); }),
              WorkspaceError::badStyleBase("neon"));
    EXPECT_EQ(slurp(w.styleURL()), style);
    EXPECT_EQ(slurp(w.themeURL()), theme);

    // Notes without a base line are valid. The workspace's own styleBase() then falls back to
    // "glass", where the static function on the same text gives nothing.
    w.writeStyleMD("Free text only.\n");
    EXPECT_EQ(w.styleBase(), "glass");

    // Unreadable files read as the defaults.
    std::ofstream(w.styleURL(), std::ios::binary) << "base: dark\xFF\n";
    // The byte 0xFF never occurs in UTF-8, so the whole file is set aside and its "dark" is not
    // used. The test writes it directly because writeStyleMD refuses such text.
    EXPECT_EQ(w.styleMD(), "base: glass\n");
    fs::remove(w.themeURL());
    EXPECT_EQ(w.themeCSS(), "");
}

}  // namespace
}  // namespace dorediz::agent
