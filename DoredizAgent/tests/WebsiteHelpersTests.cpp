// The website record's address normalisation and its colour, share, font and file-name
// helpers.
#include <gtest/gtest.h>

#include <QUrl>

#include <optional>
#include <string>
#include <vector>

#include "DoredizAgent/Text/Sha256.h"
#include "DoredizAgent/Website/Facts.h"

namespace dorediz::agent {
namespace {

using W = WebsiteInspection;

// A row with `nullopt` expects the text to be refused. Text without a scheme gets https, while an
// explicit http stays. "localhost" passes without a dot, but "intranet" does not. In
// "localhost:8080/admin" the part before the colon could be read as a scheme, so that row pins it
// as host and port.
TEST(WebsiteAddress, ModelTextBecomesAnHttpAddressOrNothing) {
    const struct {
        const char* text;
        std::optional<const char*> expected;
    } cases[] = {
        {"example.com", "https://example.com"},
        // The URL parser writes host names in lower case; the path keeps its capitals.
        {"  <https://Example.COM/About>\n", "https://example.com/About"},
        {"<example.org/a b>", std::nullopt},
        {"http://shop.example.org/x?y=1", "http://shop.example.org/x?y=1"},
        {"localhost", "https://localhost"},
        {"localhost:8080/admin", "https://localhost:8080/admin"},
        {"intranet", std::nullopt},
        {"ftp://files.example.com", std::nullopt},
        {"https://", std::nullopt},
        {"", std::nullopt},
        {" \t\n", std::nullopt},
        {"<>", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = W::urlFrom(c.text);
        // This has to be an ASSERT: if only the result held a value, the check below would
        // dereference an empty `expected`. A mismatch therefore ends the test, and the later rows
        // do not run.
        ASSERT_EQ(url.has_value(), c.expected.has_value());
        if (url) {
            EXPECT_EQ(url->toString().toStdString(), *c.expected);
        }
    }
}

// `hex` rewrites a text that is one colour apart from outer blanks, which it drops, and returns
// other text unchanged. `hexInline` rewrites each lower-case rgb or rgba inside a longer text and
// keeps everything around it. A channel of 300 is capped to ff. Alpha becomes a rounded
// percentage, so 0.125 gives 13%, and an alpha of 1 adds no suffix.
TEST(WebsiteColours, RgbTextsBecomeHexCodesWhereTheWholeTextIsOneColour) {
    const struct {
        const char* text;
        const char* hex;
        const char* inlined;
    } cases[] = {
        {" rgb(300, 0, 0)\t", "#ff0000", " #ff0000\t"},
        {"rgb(1,2,3) solid", "rgb(1,2,3) solid", "#010203 solid"},
        {"RGB(1,2,3)", "RGB(1,2,3)", "RGB(1,2,3)"},
        {"rgba(0, 0, 0, 0.5)", "#000000/50%", "#000000/50%"},
        {"rgba(255,255,255,1)", "#ffffff", "#ffffff"},
        {"rgba(255,255,255,1.0)", "#ffffff", "#ffffff"},
        {"rgba(9, 9, 9, 0)", "#090909/0%", "#090909/0%"},
        {"rgba(9, 9, 9, 0.125)", "#090909/13%", "#090909/13%"},
        {"rgba(9, 9, 9, 1.2.3)", "#090909", "#090909"},
        {"rgb(99999999999999999999, 7, 7)", "#000707", "#000707"},
        {"white", "white", "white"},
        {"0 1px 2px rgba(0, 0, 0, 0.05), 0 0 1px rgb(17, 24, 39)",
         "0 1px 2px rgba(0, 0, 0, 0.05), 0 0 1px rgb(17, 24, 39)",
         "0 1px 2px #000000/5%, 0 0 1px #111827"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(W::hex(c.text), c.hex);
        EXPECT_EQ(W::hexInline(c.text), c.inlined);
    }
}

// Alpha plays no part: a fully transparent black still counts as dark. Colour words are not
// recognised, so "transparent" gives no answer. With green alone, 160 gives about 0.449 and 140
// about 0.393, one on each side of the 0.4 limit.
TEST(WebsiteColours, DarknessComesFromTheFirstColourFound) {
    const struct {
        const char* text;
        std::optional<bool> dark;
    } cases[] = {
        {"rgba(0, 0, 0, 0)", true},
        {"rgb(255, 255, 255)", false},
        {"rgb(17, 24, 39)", true},
        {"rgb(0, 160, 0)", false},      // 0.7152 × 160/255 is above 0.4
        {"rgb(0, 140, 0)", true},       // and below it
        {"rgb(400, 400, 400)", false},  // uncapped
        {"border rgb(10,10,10) then rgb(255,255,255)", true},
        {"transparent", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Comparing the optionals themselves keeps "no colour found" apart from "light"; a plain
        // bool would merge the two.
        EXPECT_EQ(W::isDark(c.text), c.dark);
    }
}

// Below 10 a tenth is shown unless it is zero, so 3.02 gives 3% and 3.5 keeps its tenth. Rounding
// comes before that choice: 9.96 becomes 10.0 and prints as 10%. From 10 on, whole numbers are
// used and a half goes up, so 10.5 gives 11%.
TEST(WebsiteShares, PercentagesRoundToWholeNumbersUnlessATenthMatters) {
    const struct {
        double x;
        const char* text;
    } cases[] = {
        {45, "45%"}, {3.02, "3%"}, {3.5, "3.5%"}, {9.96, "10%"}, {9.94, "9.9%"},
        {10.4, "10%"}, {10.5, "11%"}, {0, "0%"},  {0.04, "0%"},  {2.5, "2.5%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(W::percent(c.x), c.text);
    }
}

TEST(WebsiteShares, WeightedListsShowSharesPercentagesOrCounts) {
    // The raw strings with colours need the `j` delimiter, because the `)"` after a colour would
    // end a plain one. The total here is 300 + 100 + 50 + 1 = 451: the bare string adds nothing,
    // while the numeric value 7 is not listed but its weight counts. White is then 100 ÷ 451, or
    // 22%.
    const JSONValue colours = JSONValue::parse(
        R"j([{"value": "rgb(17, 24, 39)", "weight": 300}, {"value": "white", "weight": 100},
            "stray", {"weight": 50}, {"value": 7, "weight": 1}])j");
    const JSONValue half = JSONValue::parse(R"([{"value": "a", "weight": 0.5}])");
    // With `share` off and a suffix given, the weight is printed as it stands, 7.5 here, and a
    // weight that is not a number reads as 0. Colours inside the gradient are rewritten even
    // though `color` is false.
    const JSONValue areas = JSONValue::parse(
        R"j([{"value": "linear-gradient(rgb(0, 0, 0), rgb(255, 255, 255))", "weight": 7.5},
            {"value": "x", "weight": "heavy"}])j");
    // With neither a share nor a suffix, the weight is shown as a count and its fraction is cut
    // off, not rounded: 14.9 gives 14.
    const JSONValue counts = JSONValue::parse(
        R"j([{"value": "0 1px 2px rgba(0, 0, 0, 0.05)", "weight": 14.9}])j");
    const JSONValue valueless = JSONValue::parse(R"([{"weight": 3}, {"weight": 4}])");
    const JSONValue notAList = JSONValue::parse(R"({"value": "a", "weight": 1})");
    const struct {
        const char* name;
        // The rows hold addresses, so the parsed lists above must outlive the loop. A null pointer
        // stands for an absent list and must give an empty line, just like a value that is not an
        // array.
        const JSONValue* list;
        bool share;
        const char* suffix;
        bool color;
        const char* line;
    } cases[] = {
        // Weights without a value string still count toward the total: 300 ÷ 451 is 66.5%.
        {"shares", &colours, true, "", true, "#111827 67% \u00b7 white 22%"},
        {"a total below 1 divides by 1", &half, true, "", true, "a 50%"},
        {"percent suffix", &areas, false, "% of the page", false,
         "linear-gradient(#000000, #ffffff) 7.5% of the page \u00b7 x 0% of the page"},
        {"counts", &counts, false, "", false, "0 1px 2px #000000/5% \u00d714"},
        {"no value strings", &valueless, true, "", true, ""},
        {"not an array", &notAList, true, "", true, ""},
        {"absent", nullptr, true, "", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(W::weighted(c.list, c.share, c.suffix, c.color), c.line);
    }
}

// Quotes and extra words around a known name do not prevent a match. Row order decides when a
// family fits several rows. Unknown and empty families get the same face as Inter, so the Inter
// rows alone cannot tell a real match from the fallback.
TEST(WebsiteFonts, WebFontsGetASystemStandInByTheFirstMatchingRow) {
    const struct {
        const char* family;
        const char* face;
    } cases[] = {
        {"Inter", R"(-apple-system, "SF Pro Text")"},
        {"Interstate", R"(-apple-system, "SF Pro Text")"},
        {"\"Sora Display\"", R"("Avenir Next")"},
        {"'Söhne Breit'", R"("Helvetica Neue")"},
        {"Playfair Display", R"("Iowan Old Style", "Palatino", Georgia)"},
        {"sans-serif", R"("Iowan Old Style", "Palatino", Georgia)"},
        {"Nunito", R"(ui-rounded, "SF Pro Rounded")"},
        {"JetBrains Mono", R"("SF Mono", Menlo)"},
        {"Roboto Mono", R"(-apple-system, "SF Pro Text")"},  // roboto comes first
        {"Wingdings", R"(-apple-system, "SF Pro Text")"},
        {"", R"(-apple-system, "SF Pro Text")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        EXPECT_EQ(W::cameraFace(c.family), c.face);
    }
}

// Slashes, backslashes, dots and spaces turn into "-", so a stem never spans two path components
// in these rows. Letters outside ASCII are kept and lowered, as "Über" shows. When nothing is left
// after trimming, the stem is "file".
TEST(WebsiteFileNames, StemsAreSafeLowerCaseAndCut) {
    const struct {
        const char* text;
        std::size_t limit;
        const char* stem;
    } cases[] = {
        {"....", 60, "file"},
        {"///", 60, "file"},
        {"\u00dcber Uns", 60, "\u00fcber-uns"},
        {"example.com/Pricing/Team", 70, "example-com-pricing-team"},
        {"abcdefgh-ijk", 9, "abcdefgh"},  // cut, then the trailing "-" trimmed
        {"a\\b", 60, "a-b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(W::fileStem(c.text, c.limit), c.stem);
    }
}

TEST(WebsiteFileNames, SavedPicturesAreNamedAfterTheirSource) {
    EXPECT_EQ(W::slideFileName("1AbCdEfGhIjK", "p12"), "deck-slide-1abcdefg-p12.png");
    // Only the first 8 characters of a deck id count.
    EXPECT_EQ(W::slideFileName("1AbCdEfG-one-long-presentation-id", "p1"),
              W::slideFileName("1AbCdEfG-another-presentation", "p1"));

    const QUrl logo("https://cdn.example.com/brand/Logo.PNG?v=2");
    // The digest is taken over the full address, query included, so a changed `?v=2` would alter
    // the six hex digits in the name. The extension is expected in lower case although the address
    // has "PNG".
    const std::string digest = text::sha256Hex("https://cdn.example.com/brand/Logo.PNG?v=2");
    EXPECT_EQ(W::imageFileName(logo), "logo-" + digest.substr(0, 6) + ".png");
    EXPECT_EQ(W::imageFileName(logo), W::imageFileName(QUrl(logo)));
    // Both pictures are called logo.png; the digest of the whole address is what keeps one from
    // overwriting the other.
    EXPECT_NE(W::imageFileName(QUrl("https://a.example.com/x/logo.png")),
              W::imageFileName(QUrl("https://a.example.com/y/logo.png")));

    const struct {
        const char* url;
        const char* name;
    } pages[] = {
        {"https://www.example.com/", "example-com-page.jpg"},
        {"https://www.example.com", "example-com-page.jpg"},
        {"https://shop.example.org/Pricing/Teams", "shop-example-org-pricing-teams-page.jpg"},
        {"https://a.www.b.example/x.html", "a-b-example-x-html-page.jpg"},
        {"", "site-page.jpg"},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(p.url);
        EXPECT_EQ(W::pageFileName(QUrl(p.url)), p.name);
    }
}

}  // namespace
}  // namespace dorediz::agent
