// The colour parser, contrast and the two colour notes of the cue tools; and the resources the
// notes send the model to.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "DoredizAgent/Presentation/CanvasRender.h"
#include "DoredizAgent/Tools/ChatToolExecutor.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "platform/system/Folders.h"

namespace dorediz::agent {
namespace {

using Color = CanvasRender::Color;

// Reads a resource under `agent` whole, in binary so that no byte is changed. A file that cannot
// be opened gives an empty string rather than an error, so a missing resource shows up in the
// caller as a `find` that returns npos.
std::string resource(const std::string& path) {
    std::ifstream in(platform::Folders::resources() / "agent" / path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Channels run from 0 to 255 and alpha from 0 to 1. Short hex doubles each digit, the alpha too:
// `#0f08` ends in 0x88, which is 136 / 255. A bad colour part refuses the whole text, but a bad
// alpha only leaves the colour opaque, as in `#ffffffzz` and `rgba(10, 20, 30, x)`.
TEST(CanvasColors, ParseColorReadsHexAndRGBOnly) {
    const struct {
        const char* css;
        // Empty where the parser must refuse the text.
        std::optional<Color> expected;
    } cases[] = {
        {"#FFF", Color{255, 255, 255, 1}},
        {"  #ffffff\t", Color{255, 255, 255, 1}},
        {"#ffffffff", Color{255, 255, 255, 1}},
        {"#ffffff80", Color{255, 255, 255, 128 / 255.0}},
        {"#0f08", Color{0, 255, 0, 136 / 255.0}},
        {"#ffffffzz", Color{255, 255, 255, 1}},
        {"rgb(255 0 0 / 50%)", Color{255, 0, 0, 0.5}},
        {"rgb(100%, 0%, 0%)", Color{255, 0, 0, 1}},
        {"rgba(0,0,0)", Color{0, 0, 0, 1}},
        {"RGBA(10, 20, 30, 0.25)", Color{10, 20, 30, 0.25}},
        {"rgba(10, 20, 30, x)", Color{10, 20, 30, 1}},
        {"#fffff", std::nullopt},
        {"#ggg", std::nullopt},
        {"#", std::nullopt},
        {"red", std::nullopt},
        {"var(--ink)", std::nullopt},
        {"hsl(0, 100%, 50%)", std::nullopt},
        {"rgb(1, 2)", std::nullopt},
        {"rgb(1, two, 3)", std::nullopt},
        {"rgb)1, 2, 3(", std::nullopt},
        {"rgb(1, 2, 3", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.css);
        const auto parsed = CanvasRender::parseColor(c.css);
        // This has to be an ASSERT: the block below tests only `parsed` and then reads both
        // optionals, so they must agree first. A mismatch ends the test and the later rows are not
        // tried.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (parsed) {
            EXPECT_DOUBLE_EQ(parsed->r, c.expected->r);
            EXPECT_DOUBLE_EQ(parsed->g, c.expected->g);
            EXPECT_DOUBLE_EQ(parsed->b, c.expected->b);
            EXPECT_DOUBLE_EQ(parsed->a, c.expected->a);
        }
    }
}

// The ratio is (lighter + 0.05) / (darker + 0.05) over relative luminance, so white and black give
// 1.05 / 0.05 = 21 and a colour against itself gives 1. Both argument orders must give the same
// number.
TEST(CanvasColors, ContrastIsTheWCAGRatio) {
    const Color white{255, 255, 255, 1};
    const Color black{0, 0, 0, 0.1};  // alpha plays no part
    EXPECT_NEAR(CanvasRender::contrast(white, black), 21, 1e-9);
    EXPECT_NEAR(CanvasRender::contrast(black, white), 21, 1e-9);
    EXPECT_NEAR(CanvasRender::contrast(white, white), 1, 1e-9);
    // #777 on white: the textbook 4.48.
    EXPECT_NEAR(CanvasRender::contrast(*CanvasRender::parseColor("#777"), white), 4.48, 0.01);
    // `colorIn` finds a colour inside a longer CSS value, here after the three lengths of a
    // shadow, and keeps its alpha.
    EXPECT_EQ(CanvasRender::colorIn("0 1px 2px rgba(0, 0, 0, 0.35)"), (Color{0, 0, 0, 0.35}));
    // The first thing that starts like a colour decides. `#fffff` has five digits and cannot be
    // read, and the search does not go on to the valid `#000` behind it.
    EXPECT_EQ(CanvasRender::colorIn("2px #fffff 3px #000"), std::nullopt);
    EXPECT_EQ(CanvasRender::colorIn("none"), std::nullopt);
}

// The theme is the first argument and the preset the second; the preset counts only where the
// theme does not set the token. Names match whole, so neither `--ink-2` nor `--well-ink` passes
// for `--ink`, and blanks around a value are dropped.
TEST(CanvasColors, LookTokensPreferTheTheme) {
    const std::string preset =
        ":root { --ink: #ffffff; --ink-2: #aaa; --text-shadow: 0 1px #000; }";
    EXPECT_EQ(CanvasRender::effectiveInk("", preset), "#ffffff");
    EXPECT_EQ(CanvasRender::effectiveInk(":root { --ink:\t#111 ; }", preset), "#111");
    EXPECT_EQ(CanvasRender::effectiveInk(":root { --well-ink: #111; }", ""), std::nullopt);
    EXPECT_EQ(CanvasRender::effectiveTextShadow("", preset), "0 1px #000");
    // `none` in the theme is an answer, not a gap: it comes back as no shadow instead of falling
    // through to the preset's `0 1px #000`.
    EXPECT_EQ(CanvasRender::effectiveTextShadow(":root{--text-shadow: none}", preset),
              std::nullopt);
    EXPECT_EQ(CanvasRender::effectiveTextShadow("", ":root{--text-shadow: none;}"), std::nullopt);
    EXPECT_EQ(CanvasRender::effectiveTextShadow("", ""), std::nullopt);
}

// A note takes an ink that parses, a solid enough background in a style element, poor contrast
// between the two, and no ink set by the sheet. A literal colour or a keyword silences it even
// from another rule, as `.b` does here. `color: var(--ink)` does not, since that is the base's ink
// again.
TEST(CanvasColors, PaintedSurfaceNote) {
    const std::string pale =
        "<style>\n  .box\n { padding: 4px; background: #ffd; }</style><p>x</p>";
    const struct {
        const char* name;
        std::string html;
        std::optional<std::string> ink;
        bool note;
    } cases[] = {
        {"white ink on a pale rule", pale, "#ffffff", true},
        {"dark ink on it", pale, "#111", false},
        {"no ink", pale, std::nullopt, false},
        {"an ink that does not parse", pale, "var(--x)", false},
        {"no style element", "<p style=\"background: #ffd\">x</p>", "#fff", false},
        {"a literal colour elsewhere",
         "<style>.a { background: #ffd; } .b { color: #333; }</style>", "#fff", false},
        {"a colour keyword", "<style>.a { background: #ffd; color: black; }</style>", "#fff",
         false},
        {"the ink token still can", "<style>.a { background: #ffd; color: var(--ink); }</style>",
         "#fff", true},
        {"background-color alone is no colour", "<style>.a { background-color: #ffd; }</style>",
         "#fff", true},
        {"a thin background", "<style>.a { background: rgba(255,255,221,0.4); }</style>", "#fff",
         false},
        {"an unclosed call before a colour",
         "<style>.a { background: rgb(1,2; background: #fff; }</style>", "#fff", true},
        {"an unclosed colour call reads as a keyword",
         "<style>.a { background: #ffd; color: rgb(1 }</style>", "#fff", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto note = CanvasRender::paintedSurfaceNote(c.html, c.ink);
        // On a mismatch the message shows the note that came unasked, or nothing if the note is
        // what is missing.
        EXPECT_EQ(note.has_value(), c.note) << note.value_or("");
    }
    // The selector is printed without the line break that follows it in the sheet. White on #ffd
    // comes to about 1.05 / 1.03 = 1.02, printed as 1.0. In the check after this one #777777 reads
    // at about 4.48, which still earns a note and prints as 4.5.
    EXPECT_EQ(CanvasRender::paintedSurfaceNote(pale, "#ffffff"),
              "Note: `.box` paints #ffd but sets no ink, and the base's ink (#ffffff) reads at "
              "1.0:1 on it. Set the ink in that rule, or use `well` and tokens for both.");
    // The first offending rule of all the style elements.
    EXPECT_EQ(CanvasRender::paintedSurfaceNote(
                  "<style>.ok { background: #000; }</style><p>x</p><style type=\"text/css\">"
                  ".mid { background: #777777; } .late { background: #fff; }</style>",
                  "#ffffff"),
              "Note: `.mid` paints #777777 but sets no ink, and the base's ink (#ffffff) reads at "
              "4.5:1 on it. Set the ink in that rule, or use `well` and tokens for both.");
}

// Here the rule's own ink does not help: `light` sets #222 and is still noted, because the trouble
// is the shadow behind the letters. Only `text-shadow` in the rule silences it. A shadow at alpha
// 0.35 still counts as dark, while a white surface at 0.3 is too thin to count as light.
TEST(CanvasColors, LightSurfaceShadowNote) {
    const std::string light = "<style>.card { background: #fafafa; color: #222; }</style>";
    const struct {
        const char* name;
        std::string html;
        std::optional<std::string> shadow;
        bool note;
    } cases[] = {
        {"a light rule under a dark shadow", light, "0 1px 2px rgba(0, 0, 0, 0.35)", true},
        {"no shadow", light, std::nullopt, false},
        {"a shadow without a colour", light, "0 1px 2px", false},
        {"a light shadow", light, "0 1px 2px #ffffff", false},
        {"the rule turns the shadow off",
         "<style>.card { background: #fafafa; text-shadow : none; }</style>", "0 1px 2px #000",
         false},
        {"a mid-grey surface", "<style>.card { background: #808080; }</style>", "0 0 2px #000",
         false},
        {"a thin light surface", "<style>.card { background: rgba(255,255,255,0.3); }</style>",
         "0 0 2px #000", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CanvasRender::lightSurfaceShadowNote(c.html, c.shadow).has_value(), c.note);
    }
    EXPECT_EQ(CanvasRender::lightSurfaceShadowNote(light, "0 1px #000"),
              "Note: `.card` paints a light surface, and the base casts a dark shadow behind "
              "every letter, which smears dark text on it. Add `text-shadow: none` to that rule.");
}

TEST(CanvasColors, HostileStyleTextEndsQuicklyWithoutANote) {
    // Brace-free text, unclosed blocks and unclosed rgb( calls up to the html limit.
    const std::string::size_type limit = Workspace::maxHTMLBytes - 40;
    std::string noBraces = "<style>";
    noBraces.append(limit, 'a');
    std::string opens = "<style>";
    while (opens.size() < limit) {
        opens += "a{";
    }
    // This is the one text that closes its block, so the unclosed calls sit inside a complete rule
    // and reach the reading of its values.
    std::string calls = "<style>.a{";
    while (calls.size() < limit) {
        calls += "background:rgb(";
    }
    calls += "}";
    // Its speed is measured by the colour-note benchmark.
    for (const std::string* html : {&noBraces, &opens, &calls}) {
        // The ink and the shadow are both readable, so the missing note has to come from the style
        // text and not from an early exit on a bad argument.
        EXPECT_EQ(CanvasRender::paintedSurfaceNote(*html, "#fff"), std::nullopt);
        EXPECT_EQ(CanvasRender::lightSurfaceShadowNote(*html, "0 0 1px #000"), std::nullopt);
    }
}

// Every class, token, section and function the model-facing notes name exists in the
// resources the model and the page read.
TEST(CanvasColors, TheResourcesHoldWhatTheNotesName) {
    const std::string chat = resource("prompts/chat.md");
    // The line breaks on both sides make this match a heading line of its own, not a mention of
    // the words within a sentence.
    const auto section = chat.find("\n## Live cues\n");
    // Without this stop, a missing heading would pass npos to `substr`, which throws.
    ASSERT_NE(section, std::string::npos);
    const std::string live = chat.substr(section);
    EXPECT_NE(live.find("agenda task"), std::string::npos);
    EXPECT_NE(live.find("live_task"), std::string::npos);
    EXPECT_NE(live.find("todo, active or done"), std::string::npos);
    EXPECT_NE(
        std::string(ChatToolExecutor::longFixedAgendaNote).find("the agenda task (Live cues)"),
        std::string::npos);

    EXPECT_NE(resource("canvas-runtime.js").find("onData"), std::string::npos);
    const std::string tools = resource("tools/chat.json");
    // The quotes are part of the search, so a longer name that merely contains `live_task` does
    // not pass.
    EXPECT_NE(tools.find("\"live_task\""), std::string::npos);

    // The well class, and the tokens the notes read, in the shared sheet and every base.
    EXPECT_NE(resource("presets/base.css").find(".well {"), std::string::npos);
    // Each style base must have a sheet of the same name under `presets`. A base added to the list
    // without one fails here, as its sheet reads as empty.
    for (const std::string_view base : Workspace::styleBases) {
        SCOPED_TRACE(base);
        const std::string css = resource("presets/" + std::string(base) + ".css");
        EXPECT_TRUE(CanvasRender::effectiveInk("", css));
        // The check before this one does not stop the test, so `value_or` keeps a sheet without an
        // ink from dereferencing an empty optional.
        EXPECT_TRUE(CanvasRender::parseColor(CanvasRender::effectiveInk("", css).value_or("")));
        // The colon ends the token name, so `--well-ink:` alone would not satisfy this.
        EXPECT_NE(css.find("--well:"), std::string::npos);
        EXPECT_NE(css.find("--text-shadow:"), std::string::npos);
    }
}

}  // namespace
}  // namespace dorediz::agent
