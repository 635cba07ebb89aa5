#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "DoredizAgent/Presentation/OOXML.h"

namespace dorediz::agent {

// Colour arithmetic on texts of six hexadecimal digits (with or without a leading "#") and
// on components in 0...1.
struct Color {
    struct RGB {
        double red = 0;
        double green = 0;
        double blue = 0;
        bool operator==(const RGB&) const = default;
    };

    // The four DrawingML modifiers, applied luminance first, then shade, then tint.
    static std::string modify(std::string_view hex, std::optional<double> lumMod,
                              std::optional<double> lumOff, std::optional<double> shade,
                              std::optional<double> tint);
    // The first six characters after one optional "#", read as a hexadecimal integer; a
    // text that does not read is black.
    static RGB rgb(std::string_view hex);
    // Six upper-case hexadecimal digits, no "#"; components are clamped to 0...1.
    static std::string hex(double red, double green, double blue);
    static std::string hex(const RGB& c) { return hex(c.red, c.green, c.blue); }
    // Relative luminance, 0 (black) to 1 (white).
    static double luminance(std::string_view hex);
};

// The colour resolver of one slide: theme colours, the colour map in force and the master's
// default text colour per placeholder style.
struct Colors {
    struct Scheme {
        std::map<std::string, std::string> colors;  // "accent1" -> "#4472C4"
        std::map<std::string, std::string> map;     // "tx1" -> "dk1"
        std::optional<std::string> minorFont;
        bool operator==(const Scheme&) const = default;
    };

    Scheme scheme;
    std::map<std::string, std::string> defaults;  // "title", "body", "other" -> colour

    // The colour of a fill or colour-reference element ("#RRGGBB", or "#RRGGBBAA" when the
    // alpha is below 0.999); none when it holds no colour element.
    std::optional<std::string> resolve(const OOXML::Element& fill) const;
};

}  // namespace dorediz::agent
