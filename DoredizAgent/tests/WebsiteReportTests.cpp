// The report the model reads for one website inspection, from facts fixtures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DoredizAgent/Website/Facts.h"

namespace dorediz::agent {
namespace {

// Parses the fixture text and builds a fresh record per call, so no state passes between cases.
// With the default address, the expected reports can all begin with the same Website line.
std::string reportOf(const std::string& facts, const char* url = "https://www.example.com/") {
    return WebsiteInspection(QUrl(url), JSONValue::parse(facts)).report();
}

// The fixture mixes usable entries with ones that must be dropped: a number among the font links,
// a font face without a family, a token without a name, an element without a selector and a
// heading without text. Each sits beside good entries, so a bad one must not take its neighbours
// with it.
TEST(WebsiteReport, AFullFactsObjectGivesEveryLineInOrder) {
    // Font shares come from 720 + 180 + 100 = 1000 characters, giving 72%, 18% and 10%. "Inter"
    // and "inter" keep separate usage lines but share one entry on the camera line. The page
    // height 5000.7 is cut to 5000, and the background weight 3.25 prints as 3.2. Values such as
    // "normal", "none" and "0px" add nothing to an element's line.
    const std::string facts = R"j({
      "title": "Example — Home", "description": "We make examples.", "lang": "en",
      "themeColor": "rgb(228, 87, 46)", "colorScheme": "light dark",
      "viewport": {"width": 1440, "height": 900, "pageHeight": 5000.7},
      "pageBackground": "rgb(17, 24, 39)",
      "fontLinks": ["https://fonts.googleapis.com/css2?family=Inter", 3],
      "fontFaces": [{"family": "Inter", "weights": ["400", "700"], "src": "x.woff2"},
                    {"family": "Brand", "weights": []}, {"weights": ["100"]}],
      "fontUsage": [
        {"family": "Inter", "chars": 720, "weights": ["400", "700"], "sizes": [14, 16, 48],
         "roles": ["h1", "body"]},
        {"family": "inter", "chars": 180, "weights": [], "sizes": [12], "roles": []},
        {"family": "Fira Code", "chars": 100, "weights": ["400"], "sizes": [], "roles": ["body"]}],
      "colors": {
        "text": [{"value": "rgb(17, 24, 39)", "weight": 750}, {"value": "gradient text", "weight": 250}],
        "background": [{"value": "rgb(255, 255, 255)", "weight": 100}, {"value": "rgba(0, 0, 0, 0.5)", "weight": 3.25}],
        "border": [{"value": "rgb(229, 231, 235)", "weight": 12}, {"value": "1px solid rgb(0, 0, 0)", "weight": 2}]},
      "gradients": [{"value": "linear-gradient(rgb(228, 87, 46), rgba(0, 0, 0, 0))", "weight": 8.4}],
      "radii": [{"value": "8px", "weight": 9}],
      "shadows": [{"value": "rgba(0, 0, 0, 0.1) 0px 1px 3px 0px", "weight": 4}],
      "tokens": [
        {"name": "--brand", "uses": 9, "value": "var(--orange)", "computed": "#e4572e"},
        {"name": "--ink", "uses": 5, "value": "rgb(17, 24, 39)", "computed": "rgb(17, 24, 39)"},
        {"name": "--gap", "uses": 2, "value": "", "computed": "12px"},
        {"name": "--empty", "uses": 1, "value": "", "computed": ""},
        {"uses": 1, "value": "1px"}],
      "elements": [
        {"selector": "body", "text": "Everything", "font": "Inter", "size": "16px", "weight": "400",
         "lineHeight": "normal", "letterSpacing": "normal", "transform": "none",
         "color": "rgb(17, 24, 39)", "background": "rgb(255, 255, 255)", "radius": "0px",
         "padding": "8px"},
        {"selector": "h1", "text": "Make it", "font": "Inter", "size": "56px", "weight": "700",
         "lineHeight": "60px", "letterSpacing": "-1.2px", "transform": "uppercase",
         "color": "rgb(17, 24, 39)", "radius": "0px", "padding": "0px"},
        {"selector": "button", "text": "", "font": "Inter", "size": "14px", "weight": "600",
         "color": "rgb(255, 255, 255)", "background": "rgb(228, 87, 46)",
         "backgroundImage": "linear-gradient(rgb(1, 2, 3), rgb(4, 5, 6))", "radius": "8px",
         "border": "1px solid rgb(0, 0, 0)", "shadow": "rgba(0, 0, 0, 0.1) 0px 1px 3px 0px",
         "padding": "8px 16px"},
        {"selector": "card"},
        {"text": "no selector"}],
      "headings": [{"tag": "h1", "text": "Make it"}, {"tag": "h2", "text": "Why"}, {"tag": "h3"}],
      "text": "Make it\n\nWhy é"
    })j";
    // Order matters, since the entries are joined and compared as one text. Neighbouring literals
    // without a comma form a single entry. The token count of 5 includes the nameless and the
    // empty token, though three are listed; a token's computed value follows an arrow only where
    // it differs from a non-empty declared value. The page text counts characters, not bytes: "é"
    // is one character but two bytes in UTF-8, hence 14.
    const std::vector<std::string> lines = {
        "Website: https://www.example.com/  \"Example — Home\"",
        "Description: We make examples.",
        "Page: page background #111827 (dark); theme-color #e4572e; color-scheme light dark; "
        "laid out at 1440 px wide, 5000 px tall",
        "Font links in <head>: https://fonts.googleapis.com/css2?family=Inter",
        "@font-face: Inter (400, 700) \u00b7 Brand",
        "Font usage, by characters set:",
        "- Inter 72%; weights 400, 700; sizes 14\u201348 px; on h1, body",
        "- inter 18%; sizes 12 px",
        "- Fira Code 10%; weights 400; on body",
        "On camera (web fonts do not load; use these): Inter \u2192 -apple-system, \"SF Pro "
        "Text\" \u00b7 Fira Code \u2192 \"SF Mono\", Menlo",
        "Text colors, by characters: #111827 75% \u00b7 gradient text 25%",
        "Backgrounds, by area painted (nested elements overlap): #ffffff 100% of the page "
        "\u00b7 #000000/50% 3.2% of the page",
        "Borders: #e5e7eb \u00d712 \u00b7 1px solid rgb(0, 0, 0) \u00d72",
        "Gradients: linear-gradient(#e4572e, #000000/0%) 8.4% of the page",
        "Corner radii: 8px \u00d79",
        "Shadows: #000000/10% 0px 1px 3px 0px \u00d74",
        "Design tokens in effect, most referenced first (5): --brand: var(--orange) \u2192 "
        "#e4572e; --ink: #111827; --gap: 12px",
        "Representative elements, computed:",
        "- body: Inter 16px/400, color #111827 on #ffffff",
        "- h1 \"Make it\": Inter 56px/700, line-height 60px, letter-spacing -1.2px, uppercase, "
        "color #111827",
        "- button: Inter 14px/600, color #ffffff on #e4572e, background "
        "linear-gradient(#010203, #040506), radius 8px, border 1px solid #000000, shadow "
        "#000000/10% 0px 1px 3px 0px, padding 8px 16px",
        "- card: ",
        "Headings: h1 Make it \u00b7 h2 Why",
        "Page text (first 14 characters):\nMake it\n\nWhy \u00e9",
    };
    std::string expected;
    for (const std::string& line : lines) {
        // The newline goes between entries and not after the last, so the report must end without
        // one.
        expected += (expected.empty() ? "" : "\n") + line;
    }
    EXPECT_EQ(reportOf(facts), expected);
}

// The Website line survives any facts, even a string or null. Lists differ in how they vanish: an
// empty heading list leaves no line, but a non-empty one without a usable item still prints its
// label, and font faces do the same. Weighted lists without a usable entry leave nothing. "white"
// gets no dark or light note because no rgb colour is found in it, and the viewport width appears
// only along with a page height.
TEST(WebsiteReport, MissingOrMistypedFactsLeaveTheirLinesOut) {
    const struct {
        const char* name;
        const char* facts;
        const char* report;
    } cases[] = {
        {"facts that are a string", R"("hello")", "Website: https://www.example.com/"},
        {"null facts", "null", "Website: https://www.example.com/"},
        {"an empty title", R"({"title": ""})", "Website: https://www.example.com/"},
        {"a normal scheme and no page height",
         R"({"colorScheme": "normal", "viewport": {"width": 1440, "height": 900}})",
         "Website: https://www.example.com/"},
        {"a background of no colour",
         R"({"pageBackground": "white", "title": 4})",
         "Website: https://www.example.com/\nPage: page background white"},
        {"empty font faces still show their line", R"({"fontFaces": [{"weights": ["400"]}]})",
         "Website: https://www.example.com/\n@font-face: "},
        {"characters adding up to 1 divide by 1",
         R"({"fontUsage": [{"family": "Inter", "chars": 1}]})",
         "Website: https://www.example.com/\nFont usage, by characters set:\n- Inter 100%\n"
         "On camera (web fonts do not load; use these): Inter \u2192 -apple-system, \"SF Pro "
         "Text\""},
        {"usage without a named family has no camera line",
         R"({"fontUsage": [{"family": "", "chars": 0}, {"chars": 5}]})",
         "Website: https://www.example.com/\nFont usage, by characters set:\n-  0%"},
        {"weighted lists with no usable entry",
         R"({"colors": {"text": [{"weight": 3}]}, "radii": "8px", "shadows": []})",
         "Website: https://www.example.com/"},
        {"an empty heading list", R"({"headings": []})", "Website: https://www.example.com/"},
        {"headings with no usable item",
         R"({"headings": [{"tag": "h1"}]})", "Website: https://www.example.com/\nHeadings: "},
        {"the body hides its text and padding",
         R"({"elements": [{"selector": "body", "text": "All", "padding": "4px", "radius": "2px"}]})",
         "Website: https://www.example.com/\nRepresentative elements, computed:\n- body: "
         "radius 2px"},
        {"comparisons are case-sensitive",
         R"({"elements": [{"selector": "Body", "text": "x", "lineHeight": "Normal"}]})",
         "Website: https://www.example.com/\nRepresentative elements, computed:\n- Body \"x\": "
         "line-height Normal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing the whole report also catches a stray extra line, which a search for the
        // expected part would miss.
        EXPECT_EQ(reportOf(c.facts), c.report);
    }
}

TEST(WebsiteReport, TokensBeyondEightyAreCounted) {
    std::string tokens;
    // 81 is the smallest count that passes the limit: `--t0` to `--t79` are listed and one token
    // remains for the "+1 more" note.
    for (int i = 0; i < 81; ++i) {
        // The comma is written before each token but the first, since JSON allows neither a
        // leading nor a trailing one. The tokens have no declared value, so just the computed "1"
        // is printed, without an arrow.
        tokens += std::string(i ? "," : "") + R"({"name": "--t)" + std::to_string(i) +
                  R"(", "computed": "1"})";
    }
    const std::string report = reportOf(R"({"tokens": [)" + tokens + "]}");
    // Skips the Website line. If the report had no second line, `find` would return `npos`, adding
    // 1 would wrap to 0, and the whole report would be kept; the prefix check below would then
    // fail.
    const std::string line = report.substr(report.find('\n') + 1);
    // `rfind` with position 0 can match only at the very start, which makes this a prefix test.
    // The header gives the full count of 81, not the 80 shown.
    EXPECT_EQ(line.rfind("Design tokens in effect, most referenced first (81): --t0: 1; --t1: 1",
                         0),
              0u);
    EXPECT_NE(line.find("--t79: 1; +1 more"), std::string::npos) << line;
    // No listed name begins with `--t80`, so a hit could come only from the token past the limit;
    // `--t8` is listed and does not contain it.
    EXPECT_EQ(line.find("--t80"), std::string::npos);
}

// Empty facts reduce the report to its first line, so the address is all that is compared. `QUrl`
// lowers the host name, while the `%20` and the query must come out as they went in, with the
// space still encoded.
TEST(WebsiteReport, TheFirstLineNamesTheRecordsAddressAsItIs) {
    EXPECT_EQ(reportOf("{}", "https://Example.com/a%20b?q=1"), "Website: https://example.com/a%20b?q=1");
}

}  // namespace
}  // namespace dorediz::agent
