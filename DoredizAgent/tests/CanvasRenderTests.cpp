// The render check the model reads, from measuring JSON as the canvas page writes it.

#include <gtest/gtest.h>

#include "DoredizAgent/Presentation/CanvasRender.h"
#include "DoredizAgent/Text/Base64.h"

namespace dorediz::agent {
namespace {

using M = CanvasRender::Measurement;

// Fields not named here keep their defaults. The JSON test compares a whole parsed measurement
// with such a box, so a new default in Measurement has to agree with what the parser gives for an
// absent key.
M box(std::string id, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
    M m;
    m.id = std::move(id);
    m.x = x;
    m.y = y;
    m.width = w;
    m.height = h;
    return m;
}

// Fills the fields directly and so goes round the JSON reading. `hidden` stays empty; a test that
// needs it sets it on the result.
CanvasRender renderOf(std::vector<M> measurements, std::vector<std::string> errors = {},
                      std::vector<CanvasRender::Picture> pictures = {}) {
    CanvasRender r;
    r.measurements = std::move(measurements);
    r.scriptErrors = std::move(errors);
    r.pictures = std::move(pictures);
    return r;
}

// Splits at each line break and keeps empty lines. The result has at least one entry, even for an
// empty text, so callers may use `[0]` and `back()` without a size check. A trailing line break
// would add an empty last entry.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find('\n', start);
        // On the last line `end` is npos, and `substr` cuts the oversized length down to the rest
        // of the text.
        out.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            return out;
        }
        start = end + 1;
    }
}

// Bad input costs only the part it is in. Numbers are cut toward zero (12.9 to 12, -3.7 to -3) and
// a height of "tall" reads as 0. Cues without a text id are dropped, which leaves two of five. A
// text run needs a size above 0: `[12, 5]` stays with empty text, while `["x"]` and the run of
// size 0 go.
TEST(CanvasRender, MeasuringJSONIsReadLenientlyAndTruncated) {
    const auto json = JSONValue::parse(R"({
      "cues": [
        {"id": "a", "x": 12.9, "y": -3.7, "w": 400, "h": "tall", "sb": 9, "sr": 0, "fs": 1.25,
         "rad": 18.6, "tx": [[32.5, "Agenda", "div.title"], [0, "gone", "p"], ["x"], [12, 5],
                             "not a list", [14, "Bare"]]},
        {"x": 1},
        "text",
        {"id": 7},
        {"id": "b", "tx": "no"}
      ],
      "errors": ["a mount: boom", 4, null]
    })");
    const CanvasRender r(json, {{"a", {1, 2, 3}}});
    // The reads by index below rely on this count, so it has to stop the test.
    ASSERT_EQ(r.measurements.size(), 2u);
    const M& a = r.measurements[0];
    EXPECT_EQ(a.id, "a");
    EXPECT_EQ(a.x, 12);
    EXPECT_EQ(a.y, -3);
    EXPECT_EQ(a.width, 400);
    EXPECT_EQ(a.height, 0);
    EXPECT_EQ(a.spillBottom, 9);
    EXPECT_DOUBLE_EQ(a.floor, 1.25);
    EXPECT_EQ(a.radius, 18);
    const std::vector<CanvasRender::TextRun> runs{
        {32.5, "Agenda", "div.title"}, {12, "", ""}, {14, "Bare", ""}};
    EXPECT_EQ(a.texts, runs);
    // Comparing the whole measurement also shows that `"tx": "no"` reads as no text runs and that
    // the absent numbers are 0.
    EXPECT_EQ(r.measurements[1], box("b", 0, 0, 0, 0));
    EXPECT_EQ(r.scriptErrors, std::vector<std::string>{"a mount: boom"});
    EXPECT_EQ(r.pictures.size(), 1u);
    EXPECT_TRUE(r.hidden.empty());

    // Containers of the wrong type read as empty ones, without a failure.
    const CanvasRender empty(JSONValue::parse(R"({"cues": {}, "errors": "x"})"), {});
    EXPECT_TRUE(empty.measurements.empty());
    EXPECT_TRUE(empty.scriptErrors.empty());
    EXPECT_FALSE(M::from(JSONValue("a")));
}

// The crop adds 24 px on each side and is then cut to the 1920×1080 canvas. Box c starts at 1800 -
// 24 = 1776 and keeps 1920 - 1776 = 144 px of width; its height is 1080 - 976 = 104. Box h lies
// wholly outside, but its margin reaches 24 by 14 px into the canvas, so it still gets a picture.
TEST(CanvasRender, PictureCropGrowsTheBoxAndClipsItToTheCanvas) {
    struct Case {
        M m;
        // Empty where no picture can be taken: a box without width or height, even though its
        // margin would have an area, or one whose margin does not reach the canvas.
        std::optional<CanvasRender::Rect> rect;
    } cases[] = {
        {box("a", 10, 10, 100, 50), CanvasRender::Rect{0, 0, 134, 84}},
        {box("b", 100, 200, 300, 100), CanvasRender::Rect{76, 176, 348, 148}},
        {box("c", 1800, 1000, 400, 400), CanvasRender::Rect{1776, 976, 144, 104}},
        {box("d", 10, 10, 0, 50), std::nullopt},
        {box("e", 10, 10, 50, 0), std::nullopt},
        {box("f", 2000, 10, 50, 50), std::nullopt},
        {box("g", -200, 10, 100, 50), std::nullopt},
        {box("h", -100, -60, 100, 50), CanvasRender::Rect{0, 0, 24, 14}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m.id);
        EXPECT_EQ(CanvasRender::pictureRect(c.m), c.rect);
    }
}

// Three boxes side by side, so no overlap mixes in. `low` ends at 1000 + 100 = 1100, 20 px too
// far; `fits` ends at exactly 1080, which is allowed; `wide` ends at 2000, 80 px too far.
TEST(CanvasRender, ReportNamesEdgesSpillsAndOverlaps) {
    M low = box("low", 10, 1000, 200, 100);
    M fits = box("fits", 300, 980, 200, 100);
    M wide = box("wide", 1800, 10, 200, 100);
    // The spills are given as measured values; they are not worked out from the box, and each adds
    // its own remark to the cue's line.
    wide.spillBottom = 12;
    wide.spillRight = 30;
    CanvasRender r = renderOf({low, fits, wide});
    // No focus means that all cues are reported, in the order of the measurements.
    const auto report = r.reported(std::nullopt);
    const auto l = lines(report.text);
    ASSERT_EQ(l.size(), 5u) << report.text;
    EXPECT_EQ(l[0], std::string(CanvasRender::opening) + " No picture this time.");
    EXPECT_EQ(l[1], "- low 200×100 at 10,1000 · runs 20 px past the bottom of the canvas");
    EXPECT_EQ(l[2], "- fits 200×100 at 300,980");
    EXPECT_EQ(l[3],
              "- wide 200×100 at 1800,10 · runs 80 px past the right edge · its content runs 12 "
              "px below its own box: the box is shorter than what is in it · its content runs 30 "
              "px past the right of its own box");
    EXPECT_EQ(l[4], CanvasRender::closingProblems(2));
    // Problems are counted per cue, not per remark: `wide` has three remarks and counts once,
    // `low` counts once, and `fits` not at all.
    EXPECT_EQ(report.problems, 2);
    EXPECT_EQ(r.report(std::nullopt), report.text);
    EXPECT_EQ(r.problems(std::nullopt), 2);
}

// Boxes that only share an edge do not overlap: `left` ends at x 100, where `touching` starts.
// `corner` covers 99 to 149 both ways, so it meets `left` in 1×1 px and `touching` in 49×1 px.
// `flat` has no height and overlaps nothing, although it lies along the top of `left`.
TEST(CanvasRender, OverlapsCountFromEachChangedCueAndSkipHiddenOnes) {
    const M left = box("left", 0, 0, 100, 100);
    const M touching = box("touching", 100, 0, 100, 100);
    const M corner = box("corner", 99, 99, 50, 50);
    const M flat = box("flat", 0, 0, 100, 0);
    CanvasRender r = renderOf({left, touching, corner, flat});
    // The focus picks whose lines are written, not which cues are compared: `touching` has no line
    // of its own but still shows up as the partner of `corner`.
    const auto both = r.reported(std::set<std::string>{"left", "corner"});
    const auto l = lines(both.text);
    ASSERT_EQ(l.size(), 4u) << both.text;
    EXPECT_EQ(l[1], "- left 100×100 at 0,0 · overlaps corner (50×50 at 99,99) by 1×1 px");
    EXPECT_EQ(l[2],
              "- corner 50×50 at 99,99 · overlaps left (100×100 at 0,0) by 1×1 px · overlaps "
              "touching (100×100 at 100,0) by 49×1 px");
    // An overlap between two focused cues is told on both lines, and each of the two cues counts
    // as one problem.
    EXPECT_EQ(both.problems, 2);

    // A hidden cue no longer disturbs the others, so `left` becomes clean. Its own line still
    // lists what it would cover once shown, and that keeps `corner` as the one problem.
    r.hidden = {"corner"};
    const auto hidden = r.reported(std::set<std::string>{"left", "corner"});
    const auto h = lines(hidden.text);
    EXPECT_EQ(h[1], "- left 100×100 at 0,0");
    EXPECT_EQ(h[2],
              "- corner 50×50 at 99,99 · hidden, drawn where it would sit · overlaps left "
              "(100×100 at 0,0) by 1×1 px · overlaps touching (100×100 at 100,0) by 49×1 px");
    EXPECT_EQ(hidden.problems, 1);

    CanvasRender alone = renderOf({box("solo", 10, 10, 50, 50)});
    alone.hidden = {"solo"};
    const auto quiet = alone.reported(std::nullopt);
    EXPECT_EQ(lines(quiet.text)[1], "- solo 50×50 at 10,10 · hidden, drawn where it would sit");
    // Being hidden is a remark and not a problem, so the report still ends with the clean closing
    // line.
    EXPECT_EQ(quiet.problems, 0);
    EXPECT_EQ(lines(quiet.text).back(), CanvasRender::closingClean);
}

// The total in "the first 3 of 4" is the number of cues in focus, and the bracket goes when each
// of them has a picture. With nothing in focus the opening stands alone, while a focused cue
// without a picture gets "No picture this time."
TEST(CanvasRender, PictureLinesAndFocusEdges) {
    // The boxes are 10 px wide and start 20 px apart, so they do not touch and the problem counts
    // below come from script errors alone.
    const std::vector<M> four{box("a", 0, 0, 10, 10), box("b", 20, 0, 10, 10),
                              box("c", 40, 0, 10, 10), box("d", 60, 0, 10, 10)};
    struct Case {
        const char* name;
        std::vector<CanvasRender::Picture> pictures;
        CanvasRender::Focus focus;
        std::string first;
    } cases[] = {
        {"one", {{"a", {}}}, std::nullopt,
         " The picture of a follows, at full size."},
        {"three of four", {{"a", {}}, {"b", {}}, {"c", {}}}, std::nullopt,
         " Pictures of a, b, c follow, at full size (the first 3 of 4)."},
        {"two of two", {{"a", {}}, {"b", {}}}, std::set<std::string>{"a", "b"},
         " Pictures of a, b follow, at full size."},
        {"none focused", {}, std::set<std::string>{"zzz"}, ""},
        {"none pictured", {}, std::set<std::string>{"a"}, " No picture this time."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CanvasRender r = renderOf(four, {}, c.pictures);
        EXPECT_EQ(lines(r.report(c.focus))[0], std::string(CanvasRender::opening) + c.first);
    }
    const CanvasRender r = renderOf(four);
    // An empty set is not the same as no focus: it picks no cue, while nullopt picks all of them.
    EXPECT_TRUE(r.focused(std::set<std::string>{}).empty());
    EXPECT_EQ(r.focused(std::set<std::string>{"c", "a"}).size(), 2u);
    EXPECT_EQ(r.focused(std::set<std::string>{"c", "a"})[0].id, "a");
    // A focus that matches no measured cue gets a line saying so, and that line is not a problem,
    // as the clean closing shows.
    EXPECT_EQ(r.report(std::set<std::string>{"zzz"}),
              std::string(CanvasRender::opening) + "\n- none of the cues you changed is visible\n" +
                  std::string(CanvasRender::closingClean));

    // Script errors are reported and counted whatever the focus is. Here no cue matches, yet the
    // two errors make two problems.
    const CanvasRender errors = renderOf(four, {"one", "two"});
    const auto report = errors.reported(std::set<std::string>{"zzz"});
    EXPECT_EQ(report.problems, 2);
    EXPECT_NE(report.text.find("\n- script error: one\n- script error: two\n"), std::string::npos);
    EXPECT_EQ(lines(report.text).back(),
              "2 problems to fix once, then reply to the user, who has not seen this check.");
    EXPECT_EQ(CanvasRender::closingProblems(1),
              "1 problem to fix once, then reply to the user, who has not seen this check.");
}

// A single picture follows the report directly, which makes two parts. With more, a label part
// with the cue's id comes before each picture, so two pictures make 1 + 2 × 2 = 5 parts.
TEST(CanvasRender, InputItemCarriesTheCheckAndJPEGDataAddresses) {
    // The bytes need not form a real picture, as the test only compares their Base64 text.
    const std::vector<std::uint8_t> jpeg{0xFF, 0xD8, 0xFF, 0xD9};
    const CanvasRender one = renderOf({box("a", 0, 0, 10, 10)}, {}, {{"a", jpeg}});
    const JSONValue item = one.inputItem(std::nullopt);
    EXPECT_EQ(*item.stringMember("role"), "user");
    const auto& content = *item.member("content")->array();
    ASSERT_EQ(content.size(), 2u);
    EXPECT_EQ(*content[0].stringMember("type"), "input_text");
    EXPECT_EQ(*content[0].stringMember("text"), one.report(std::nullopt));
    EXPECT_EQ(*content[1].stringMember("type"), "input_image");
    EXPECT_EQ(*content[1].stringMember("detail"), "high");
    EXPECT_EQ(*content[1].stringMember("image_url"),
              "data:image/jpeg;base64," + text::encodeBase64(std::span<const std::uint8_t>(jpeg)));

    const CanvasRender two =
        renderOf({box("a", 0, 0, 10, 10), box("b", 20, 0, 10, 10)}, {}, {{"a", jpeg}, {"b", jpeg}});
    const JSONValue twoItem = two.inputItem(std::nullopt);
    const auto& labelled = *twoItem.member("content")->array();
    ASSERT_EQ(labelled.size(), 5u);
    EXPECT_EQ(*labelled[1].stringMember("text"), "a:");
    EXPECT_EQ(*labelled[2].stringMember("type"), "input_image");
    EXPECT_EQ(*labelled[3].stringMember("text"), "b:");
}

// The sheets stand in the order base, preset, theme and fixed layout, so at equal weight a later
// one wins and the canvas size has the last word. In the cue list `</` is written `<\/`; otherwise
// the `</script>` within cue a would end the page's own script element. The slash in "1/2" stays
// as it is.
TEST(CanvasPage, PageTextAndCueListFollowTheFixedLayout) {
    const std::vector<CanvasRender::PageCue> cues{
        {"a", 10, 20, "<div>x</div><script>var s = '</script>';</script>", std::nullopt},
        {"b", 0, 0, "<p>y</p>", JSONValue::Object{{"items", JSONValue::Array{"1/2"}}}},
        {"c", 5, 5, "", std::nullopt}};
    // Cue c has a scale of 1 and is written without one, as is b, which has none. Only 1.5 reaches
    // the page.
    const std::string page =
        CanvasRender::page("/*base*/", "/*preset*/", "/*theme*/", cues, {{"a", 1.5}, {"c", 1}});
    const std::string expectedStart =
        "<!doctype html><html><head><meta charset=\"utf-8\">\n<style>/*base*/</style>\n<style>"
        "/*preset*/</style>\n<style>/*theme*/</style>\n<style>html, body { margin: 0; width: "
        "1920px; height: 1080px; overflow: hidden; }\nbody { position: relative; background: "
        "radial-gradient(ellipse at 50% 40%, #26262b 0, #141417 60%, #0a0a0c 100%); }</style>\n"
        "</head><body>\n<script>window.__CUES__ = "
        "[{\"html\":\"<div>x<\\/div><script>var s = '<\\/script>';<\\/script>\",\"id\":\"a\","
        "\"scale\":1.5,\"x\":10,\"y\":20},"
        "{\"data\":{\"items\":[\"1/2\"]},\"html\":\"<p>y<\\/p>\",\"id\":\"b\",\"x\":0,\"y\":0},"
        "{\"html\":\"\",\"id\":\"c\",\"x\":5,\"y\":5}];</script>\n<script>";
    // The three comparisons, of start, end and what lies between, cover the page byte for byte, so
    // a change to the layout has to be made here too.
    EXPECT_EQ(page.substr(0, expectedStart.size()), expectedStart);
    const std::string end = "</script>\n</body></html>";
    EXPECT_EQ(page.substr(page.size() - end.size()), end);
    EXPECT_EQ(page.substr(expectedStart.size(), page.size() - expectedStart.size() - end.size()),
              CanvasRender::runtime());
    // The runtime hands errors to the binding; the measuring runs elsewhere.
    EXPECT_NE(CanvasRender::runtime().find("window.__canvasError"), std::string::npos);
    EXPECT_EQ(CanvasRender::runtime().find("window.__measure"), std::string::npos);
    // The runtime is put into the page as it is, without the escaping of the cue list, so this
    // text inside it would cut the script short.
    EXPECT_EQ(CanvasRender::runtime().find("</script"), std::string::npos);
}

}  // namespace
}  // namespace dorediz::agent
