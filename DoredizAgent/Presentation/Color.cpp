/*
 * Turns hexadecimal colour texts into components and back, and resolves the colour element inside
 * a slide's fill to one text with a leading "#". resolve() takes the first colour child it knows,
 * finds a base colour for it, through the theme where needed, and hands it with its modifiers to
 * modify(). That reads the base with rgb(), works in doubles and rounds to whole levels once, in
 * hex(), so stacked modifiers add no rounding in between.
 */
#include "DoredizAgent/Presentation/Color.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "DoredizAgent/Presentation/OOXMLValues.h"
#include "DoredizAgent/Text/Utf8.h"

namespace dorediz::agent {
namespace {

// Rounding to the nearest level lets a component read by rgb() as level / 255 return to the same
// level. The cap at 1 keeps a large modifier from printing more than two digits in hex().
long component255(double c) {
    if (!(c > 0)) {
        return 0;  // NaN reads as 0 too
    }
    return std::lround(std::min(c, 1.0) * 255);
}

// Gives one channel from a hue `t` in turns, between the lowest value p and the highest q.
// modify() passes a hue from 0 to 1 moved by at most a third, so one turn added or taken off
// brings it into range.
double hueToRGB(double p, double q, double t) {
    if (t < 0) {
        t += 1;
    }
    if (t > 1) {
        t -= 1;
    }
    if (t < 1.0 / 6) {
        return p + (q - p) * 6 * t;
    }
    if (t < 1.0 / 2) {
        return q;
    }
    if (t < 2.0 / 3) {
        return p + (q - p) * (2.0 / 3 - t) * 6;
    }
    return p;
}

}  // namespace

Color::RGB Color::rgb(std::string_view hex) {
    if (!hex.empty() && hex.front() == '#') {
        hex.remove_prefix(1);
    }
    // The first six characters (code points), whatever they are.
    std::size_t end = 0;
    for (int n = 0; n < 6 && end < hex.size(); ++n) {
        if (!text::nextCodePoint(hex, end)) {
            break;
        }
    }
    std::string_view digits = hex.substr(0, end);
    bool negative = false;
    // The sign is taken off by hand because from_chars accepts a minus but no plus; the check
    // below then turns away a second sign. "-00001" becomes -1, whose low 24 bits are all set:
    // white.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    std::int64_t value = 0;
    if (!digits.empty() && digits.front() != '+' && digits.front() != '-') {
        // Text that is read only in part counts as unreadable: "12G456" stops at the G and gives
        // 0. Shorter texts fill from the right, so "FFF" is 0x000FFF, levels 0, 15 and 255.
        const auto [ptr, ec] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
        if (ec != std::errc() || ptr != digits.data() + digits.size()) {
            value = 0;
        }
    }
    if (negative) {
        value = -value;
    }
    // Arithmetic shifts, so a negative value keeps its two's-complement bits.
    return {static_cast<double>((value >> 16) & 0xFF) / 255,
            static_cast<double>((value >> 8) & 0xFF) / 255,
            static_cast<double>(value & 0xFF) / 255};
}

std::string Color::hex(double red, double green, double blue) {
    return fmt::format("{:02X}{:02X}{:02X}", component255(red), component255(green),
                       component255(blue));
}

double Color::luminance(std::string_view hex) {
    const RGB c = rgb(hex);
    const auto linear = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.red) + 0.7152 * linear(c.green) + 0.0722 * linear(c.blue);
}

std::string Color::modify(std::string_view value, std::optional<double> lumMod,
                          std::optional<double> lumOff, std::optional<double> shade,
                          std::optional<double> tint) {
    RGB c = rgb(value);
    // Lightness is changed in HSL form, which leaves hue and saturation alone. "FF0000" with
    // lumMod 0.5 goes from lightness 0.5 to 0.25, which gives q 0.5 and p 0, and comes out as
    // "800000".
    if (lumMod || lumOff) {
        const double r = c.red, g = c.green, b = c.blue;
        const double max = std::max({r, g, b});
        const double min = std::min({r, g, b});
        const double l = (max + min) / 2;
        double hue = 0;
        double saturation = 0;
        if (max != min) {
            const double d = max - min;
            // max differs from min here, so neither divisor can be 0.
            saturation = l > 0.5 ? d / (2 - max - min) : d / (max + min);
            if (max == r) {
                hue = (g - b) / d + (g < b ? 6 : 0);
            } else if (max == g) {
                hue = (b - r) / d + 2;
            } else {
                hue = (r - g) / d + 4;
            }
            hue /= 6;
        }
        double lightness = l * lumMod.value_or(1) + lumOff.value_or(0);
        if (lightness <= 0) {
            lightness = 0;
        }
        if (lightness > 1) {
            lightness = 1;
        }
        if (saturation == 0) {
            c = {lightness, lightness, lightness};
        } else {
            const double q = lightness < 0.5 ? lightness * (1 + saturation)
                                             : lightness + saturation - lightness * saturation;
            const double p = 2 * lightness - q;
            c = {hueToRGB(p, q, hue + 1.0 / 3), hueToRGB(p, q, hue), hueToRGB(p, q, hue - 1.0 / 3)};
        }
    }
    if (shade) {
        c = {c.red * *shade, c.green * *shade, c.blue * *shade};
    }
    if (tint) {
        // A tint of 1 changes nothing and 0 gives white; 0.4 takes black to 0.6, which is
        // "999999".
        const auto apply = [&](double v) { return v + (1 - v) * (1 - *tint); };
        c = {apply(c.red), apply(c.green), apply(c.blue)};
    }
    return Color::hex(c);
}

std::optional<std::string> Colors::resolve(const OOXML::Element& fill) const {
    static constexpr std::array<std::string_view, 5> kinds{"srgbClr", "schemeClr", "prstClr",
                                                           "sysClr", "scrgbClr"};
    const OOXML::Element* color = nullptr;
    for (const OOXML::Element* child : fill.children()) {
        if (std::find(kinds.begin(), kinds.end(), child->name()) != kinds.end()) {
            color = child;
            break;
        }
    }
    if (!color) {
        return std::nullopt;
    }

    std::string base;
    const std::string_view kind = color->name();
    if (kind == "srgbClr") {
        base = std::string(color->attribute("val").value_or("000000"));
    } else if (kind == "sysClr") {
        base = std::string(color->attribute("lastClr").value_or("000000"));
    } else if (kind == "schemeClr") {
        // The colour map comes first: "tx1" may lead to "dk1", whose colour is then looked up. A
        // name without a map entry is used as it is, and if the mapped name has no colour, the
        // original name is tried before black.
        const std::string name(color->attribute("val").value_or("tx1"));
        const auto mapped = scheme.map.find(name);
        const std::string target = mapped != scheme.map.end() ? mapped->second : name;
        auto found = scheme.colors.find(target);
        if (found == scheme.colors.end()) {
            found = scheme.colors.find(name);
        }
        const std::string value = found != scheme.colors.end() ? found->second : "#000000";
        // The stored colour without its first character (normally the "#").
        std::size_t first = 0;
        text::nextCodePoint(value, first);
        base = value.substr(std::min(first, value.size()));
    } else if (kind == "prstClr") {
        const std::string_view name = color->attribute("val").value_or("");
        base = name == "black" ? "000000" : name == "white" ? "FFFFFF" : "808080";
    } else {
        base = "000000";  // scrgbClr: its percentages are not read
    }

    // Values are in thousandths of a percent, so 75000 becomes 0.75. A name that occurs twice
    // keeps its last value; the order in the file has no effect, since modify() applies them in
    // its own order.
    std::map<std::string_view, double> modifiers;
    for (const OOXML::Element* child : color->children()) {
        if (const auto val = child->attribute("val")) {
            if (const auto number = OOXML::parseNumber(*val)) {
                modifiers[child->name()] = *number / 100000;
            }
        }
    }
    const auto modifier = [&](std::string_view name) -> std::optional<double> {
        const auto it = modifiers.find(name);
        return it == modifiers.end() ? std::nullopt : std::optional<double>(it->second);
    };
    std::string out = "#" + Color::modify(base, modifier("lumMod"), modifier("lumOff"),
                                          modifier("shade"), modifier("tint"));
    // modify() does not handle alpha, so it is added here: 50000 becomes 0.5, level 128, and the
    // text ends in "80".
    if (const auto alpha = modifier("alpha"); alpha && *alpha < 0.999) {
        // A negative alpha would print as a huge hex number; it is fully transparent.
        out += fmt::format("{:02X}", *alpha > 0 ? std::lround(*alpha * 255) : 0L);
    }
    return out;
}

}  // namespace dorediz::agent
