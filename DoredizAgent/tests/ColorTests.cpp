// Colour resolution through scheme, map and modifiers, and the colour arithmetic.
#include <gtest/gtest.h>

#include <cmath>

#include "DoredizAgent/Presentation/Color.h"

namespace dorediz::agent {
namespace {

// Wraps the fragment in a solidFill that declares the a: prefix, so each case can be a bare
// element. An empty optional means the fill held no colour element; that differs from a colour
// element without a usable value, which comes back as black.
std::optional<std::string> resolved(std::string_view inner, const Colors& colors) {
    const auto fill = OOXML::parse(
        R"(<a:solidFill xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main">)" +
        std::string(inner) + "</a:solidFill>");
    return colors.resolve(*fill);
}

TEST(ColorsResolve, SchemeMapModifiersAndPresets) {
    Colors colors;
    colors.scheme.colors = {{"dk1", "#000000"}, {"lt1", "#FFFFFF"}, {"accent1", "#4472C4"}};
    // bg1 has no entry here and no scheme colour bears that name, so its case ends in the black
    // fallback.
    colors.scheme.map = {{"tx1", "dk1"}};
    // Luminance works on HSL lightness: 4472C4 has its extreme channels at 68 and 196, so
    // lightness 132 of 255; 75% of that is 99, and with hue and saturation kept the channels
    // become 47, 85 and 151, which is 2F5597. Of two shades the last counts: 90% then 50% gives
    // 800000, where multiplying them would give 730000.
    const struct {
        const char* fill;
        std::optional<std::string> expected;
    } cases[] = {
        {R"(<a:srgbClr val="4472C4"/>)", "#4472C4"},
        {R"(<a:srgbClr val="4472c4"/>)", "#4472C4"},
        {R"(<a:schemeClr val="tx1"/>)", "#000000"},
        {R"(<a:schemeClr val="accent1"/>)", "#4472C4"},
        {R"(<a:schemeClr val="bg1"/>)", "#000000"},
        {R"(<a:schemeClr/>)", "#000000"},
        {R"(<a:schemeClr val="accent1"><a:lumMod val="75000"/></a:schemeClr>)", "#2F5597"},
        {R"(<a:srgbClr val="FFFFFF"><a:lumMod val="50000"/></a:srgbClr>)", "#808080"},
        {R"(<a:srgbClr val="FFFFFF"><a:lumOff val="100000"/></a:srgbClr>)", "#FFFFFF"},
        {R"(<a:srgbClr val="FF0000"><a:shade val="50000"/></a:srgbClr>)", "#800000"},
        {R"(<a:srgbClr val="FF0000"><a:tint val="50000"/></a:srgbClr>)", "#FF8080"},
        {R"(<a:srgbClr val="000000"><a:alpha val="50000"/></a:srgbClr>)", "#00000080"},
        {R"(<a:srgbClr val="000000"><a:alpha val="100000"/></a:srgbClr>)", "#000000"},
        {R"(<a:srgbClr val="000000"><a:alpha val="-5000"/></a:srgbClr>)", "#00000000"},
        {R"(<a:srgbClr val="FF0000"><a:shade val="half"/></a:srgbClr>)", "#FF0000"},
        {R"(<a:srgbClr val="FF0000"><a:shade val="90000"/><a:shade val="50000"/></a:srgbClr>)",
         "#800000"},
        {R"(<a:srgbClr/>)", "#000000"},
        {R"(<a:sysClr val="window" lastClr="FFFFFF"/>)", "#FFFFFF"},
        {R"(<a:sysClr val="window"/>)", "#000000"},
        {R"(<a:prstClr val="white"/>)", "#FFFFFF"},
        {R"(<a:prstClr val="black"/>)", "#000000"},
        {R"(<a:prstClr val="red"/>)", "#808080"},
        {R"(<a:scrgbClr r="100000" g="0" b="0"/>)", "#000000"},
        {R"(<a:other/><a:srgbClr val="00FF00"/><a:srgbClr val="FF0000"/>)", "#00FF00"},
        {R"(<a:gradFill/>)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolved(c.fill, colors), c.expected) << c.fill;
    }
}

TEST(ColorArithmetic, ComponentsHexAndLuminance) {
    // The number sign is optional; 1E is 30 and 24 is 36, each divided by 255.
    EXPECT_EQ(Color::rgb("#1E1E24"), (Color::RGB{30.0 / 255, 30.0 / 255, 36.0 / 255}));
    EXPECT_EQ(Color::rgb("1E1E24"), (Color::RGB{30.0 / 255, 30.0 / 255, 36.0 / 255}));
    EXPECT_EQ(Color::rgb("xyz"), (Color::RGB{0, 0, 0}));
    EXPECT_EQ(Color::rgb(""), (Color::RGB{0, 0, 0}));
    // Alpha digits are ignored; a short text is the integer it spells.
    EXPECT_EQ(Color::rgb("#FF000080"), (Color::RGB{1, 0, 0}));
    // Three digits are not doubled as in CSS: FFF is 0x000FFF, so red 00, green 0F, blue FF.
    EXPECT_EQ(Color::rgb("FFF"), (Color::RGB{0, 15.0 / 255, 1}));
    EXPECT_EQ(Color::rgb("+0000FF"), (Color::RGB{0, 0, 15.0 / 255}));  // six characters: +0000F
    EXPECT_EQ(Color::rgb("--FF"), (Color::RGB{0, 0, 0}));
    // A negative value keeps its two's-complement bits, as an arithmetic shift reads them.
    EXPECT_EQ(Color::rgb("-FF"), (Color::RGB{1, 1, 1.0 / 255}));
    // Components are clamped to 0 to 1 before scaling, and 0.5 gives 127.5, which rounds up to
    // 128, hex 80.
    EXPECT_EQ(Color::hex(1.2, -0.1, 0.5), "FF0080");
    EXPECT_EQ(Color::hex(std::nan(""), 0, 1), "0000FF");
    EXPECT_DOUBLE_EQ(Color::luminance("#FFFFFF"), 1.0);
    EXPECT_DOUBLE_EQ(Color::luminance("#000000"), 0.0);
    // The channels are linearised before weighting; taken as they stand, they would give about
    // 0.12.
    EXPECT_NEAR(Color::luminance("#1E1E24"), 0.0137, 0.0005);
    // Modifier order: luminance, then shade, then tint.
    EXPECT_EQ(Color::modify("4472C4", 0.75, std::nullopt, std::nullopt, std::nullopt), "2F5597");
    // Shade halves red to 0.5, then tint goes halfway to white: 0.75, 0.5, 0.5, or BF8080. The
    // other order would give 804040.
    EXPECT_EQ(Color::modify("FF0000", std::nullopt, std::nullopt, 0.5, 0.5), "BF8080");
    // The offset takes lightness below zero, where it is clamped to black.
    EXPECT_EQ(Color::modify("808080", std::nullopt, -1.0, std::nullopt, std::nullopt), "000000");
}

}  // namespace
}  // namespace dorediz::agent
