// The colour notes of the cue tools: a cue's own CSS read against the look's ink and letter
// shadow. Nothing here throws; a pattern that runs out of time gives no note.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "DoredizAgent/Presentation/CanvasRender.h"
#include "DoredizAgent/Text/Regex.h"
#include "DoredizAgent/Text/Unicode.h"

namespace dorediz::agent {

namespace {

// Patterns of the notes (ICU syntax).
constexpr std::string_view blockPattern = R"re(([^{}]+)\{([^}]*)\})re";
// Group 1 takes a hex or rgb()/rgba() colour that stands directly after the colon. A named colour,
// a var() or a gradient there gives no match, so such a surface is left out of the notes.
constexpr std::string_view backgroundPattern =
    R"re(background(?:-color)?\s*:\s*(#[0-9a-fA-F]{3,8}\b|rgba?\([^)]*\)))re";
// The character class before "color" keeps "background-color" and custom properties such as
// "--my-color" from counting as a text colour. The lookahead leaves out "color: var(--ink)",
// because a token is not an ink of the cue's own.
constexpr std::string_view colorPattern =
    R"re((?:^|[^-\w])color\s*:\s*(#[0-9a-fA-F]{3,8}\b|rgba?\([^)]*\)|(?!var\()[a-z]+\b))re";

// Returns a view into the caller's text, so it lives as long as that text does. Line breaks are
// kept.
std::string_view trimmedSpacesAndTabs(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::optional<int> hexPair(std::string_view pair) {
    int value = 0;
    const auto [end, ec] = std::from_chars(pair.data(), pair.data() + pair.size(), value, 16);
    // from_chars takes a leading minus, so "-f" would read as -15 without the sign test, and a
    // lone "f" would pass without the size test. An empty pair already fails on ec, before pair[0]
    // is touched.
    if (ec != std::errc() || end != pair.data() + pair.size() || pair.size() != 2 ||
        pair[0] == '-' || pair[0] == '+') {
        return std::nullopt;
    }
    return value;
}

// Accepts a number that fills the whole text: "12px" is refused because parsing stops before the
// end. from_chars also reads "inf" and "nan", which the finite test turns away.
std::optional<double> number(std::string_view text) {
    if (text.empty() || text[0] == '+') {
        return std::nullopt;
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Takes the digits without the "#". The short forms double each digit, so "f80" becomes "ff8800"
// and gives 255, 136, 0. Lengths other than 3, 4, 6 and 8 give no colour, which also keeps the
// substr calls below within range.
std::optional<CanvasRender::Color> parseHex(std::string_view digits) {
    std::string wide;
    if (digits.size() == 3 || digits.size() == 4) {
        for (char c : digits) {
            wide += c;
            wide += c;
        }
    } else if (digits.size() == 6 || digits.size() == 8) {
        wide = std::string(digits);
    } else {
        return std::nullopt;
    }
    const std::string_view all = wide;
    const auto r = hexPair(all.substr(0, 2));
    const auto g = hexPair(all.substr(2, 2));
    const auto b = hexPair(all.substr(4, 2));
    if (!r || !g || !b) {
        return std::nullopt;
    }
    double a = 1;
    if (all.size() == 8) {
        const auto alpha = hexPair(all.substr(6, 2));
        // The alpha byte is scaled to 0..1, so "80" gives 128/255, about 0.5. An unreadable alpha
        // counts as opaque instead of discarding the colour.
        a = alpha ? *alpha / 255.0 : 1;
    }
    return CanvasRender::Color{double(*r), double(*g), double(*b), a};
}

// Reads both the comma and the space syntax, since commas, spaces and slashes all separate:
// "rgb(10 20 30 / 50%)" splits into "10", "20", "30" and "50%", which gives alpha 0.5.
std::optional<CanvasRender::Color> parseRGB(std::string_view text) {
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        return std::nullopt;
    }
    std::vector<std::string_view> pieces;
    const std::string_view inner = text.substr(open + 1, close - open - 1);
    std::size_t start = 0;
    for (std::size_t i = 0; i <= inner.size(); ++i) {
        // The step at i == inner.size() acts as a last separator and flushes the final piece. The
        // i > start test drops the empty pieces that ", " or " / " would make, so piece.back()
        // below has a character to read.
        if (i == inner.size() || inner[i] == ',' || inner[i] == ' ' || inner[i] == '/') {
            if (i > start) {
                pieces.push_back(inner.substr(start, i - start));
            }
            start = i + 1;
        }
    }
    if (pieces.size() < 3) {
        return std::nullopt;
    }
    double channels[3];
    for (int i = 0; i < 3; ++i) {
        std::string_view piece = pieces[std::size_t(i)];
        const bool percent = piece.back() == '%';
        const auto value = number(percent ? piece.substr(0, piece.size() - 1) : piece);
        if (!value) {
            return std::nullopt;
        }
        // Percentages are brought to the 0..255 scale of plain channels, so 50% becomes 127.5.
        channels[i] = percent ? *value * 2.55 : *value;
    }
    double a = 1;
    if (pieces.size() > 3) {
        const std::string_view piece = pieces[3];
        const bool percent = piece.back() == '%';
        const auto value = number(percent ? piece.substr(0, piece.size() - 1) : piece);
        // As with hex colours, an alpha that cannot be read leaves the colour opaque, while an
        // unreadable channel above rejects it.
        a = !value ? 1 : percent ? *value / 100 : *value;
    }
    return CanvasRender::Color{channels[0], channels[1], channels[2], a};
}

// The content of every style element, joined by line breaks.
std::string styleText(std::string_view html) {
    std::string out;
    bool first = true;
    for (std::size_t at = html.find("<style"); at != std::string_view::npos;
         at = html.find("<style", at)) {
        const auto open = html.find('>', at);
        if (open == std::string_view::npos) {
            break;
        }
        auto close = html.find("</style>", open + 1);
        // An unclosed style element runs to the end of the html. The next search then starts at
        // html.size(), finds nothing and ends the loop.
        const auto end = close == std::string_view::npos ? html.size() : close;
        if (!first) {
            out += '\n';
        }
        first = false;
        out.append(html.substr(open + 1, end - open - 1));
        at = end;
    }
    return out;
}

// The text with the "(" of every "rgb(" and "rgba(" after its last ")" written "!": those
// calls can never close, so no pattern here matches differently (both are word breaks), but
// the patterns no longer scan to the end from each of them. Same length, same offsets.
std::string closable(std::string_view text) {
    std::string out(text);
    const auto last = text.rfind(')');
    // Starting at the last ")" leaves the calls that do close untouched: "rgb(1,2,3) rgba(4"
    // becomes "rgb(1,2,3) rgba!4". Without a ")" the search starts at offset 0, since no call in
    // the text can close.
    for (std::size_t at = out.find('(', last == std::string_view::npos ? 0 : last);
         at != std::string::npos; at = out.find('(', at + 1)) {
        const std::string_view before = std::string_view(out).substr(0, at);
        if (before.ends_with("rgb") || before.ends_with("rgba")) {
            out[at] = '!';
        }
    }
    return out;
}

// Both fields are views into the CSS handed to blocks(), so that string has to outlive the blocks.
// The note methods keep it in a local for this reason.
struct Block {
    std::string_view selector;
    std::string_view declarations;
};

// The block pattern's matches in order. Every match ends at the first "}" after its start and
// holds no other, so each stretch up to a "}" is searched on its own, from the first run of
// brace-free text that a "{" ends: linear however the braces fall.
std::vector<Block> blocks(std::string_view css) {
    static const text::Regex pattern(blockPattern);
    std::vector<Block> out;
    std::size_t from = 0;
    while (from < css.size()) {
        const auto close = css.find('}', from);
        if (close == std::string_view::npos) {
            break;
        }
        // run marks where the current brace-free text began, and start is set once a "{" ends a
        // non-empty run. In "{{.a{b}" the first two braces have nothing before them and move run
        // to 2, so the stretch searched is ".a{b}".
        std::size_t run = from;
        std::optional<std::size_t> start;
        for (std::size_t i = from; i < close; ++i) {
            if (css[i] == '{') {
                if (i > run) {
                    start = run;
                    break;
                }
                run = i + 1;
            }
        }
        if (start) {
            const std::string_view stretch = css.substr(*start, close + 1 - *start);
            // Both groups take part in every match of the pattern, so they can be dereferenced.
            // They are read from stretch, the text that was searched, and not from css.
            if (const auto m = pattern.firstMatch(stretch)) {
                out.push_back(Block{*m->group(stretch, 1), *m->group(stretch, 2)});
            }
        }
        // Moves past the "}" whether or not the stretch matched, so the loop advances on every
        // pass. Text after the last "}" belongs to no block.
        from = close + 1;
    }
    return out;
}

// Background colours of a block's declarations, as written, in order.
std::vector<std::string_view> backgrounds(std::string_view declarations) {
    static const text::Regex pattern(backgroundPattern);
    std::vector<std::string_view> out;
    for (const text::RegexMatch& m : pattern.allMatches(closable(declarations))) {
        // The match was found in the closable() copy but is read from the original text, which
        // works because the offsets are the same. The views therefore point into the caller's text
        // and not into the temporary copy.
        out.push_back(*m.group(declarations, 1));
    }
    return out;
}

// Looks in the theme first and in the preset only if the theme has no match, so a theme's token
// outranks the preset's. The value is what follows the first colon, which both patterns passed
// here require. RegexTimeLimitError passes through to the callers, which catch it.
std::optional<std::string> token(const text::Regex& pattern, std::string_view themeCSS,
                                 std::string_view presetCSS) {
    for (const std::string_view css : {themeCSS, presetCSS}) {
        if (const auto m = pattern.firstMatch(css)) {
            const std::string_view whole = m->in(css);
            return std::string(trimmedSpacesAndTabs(whole.substr(whole.find(':') + 1)));
        }
    }
    return std::nullopt;
}

std::string selectorOf(const Block& block) {
    return std::string(text::trimmed(block.selector));
}

}  // namespace

std::optional<CanvasRender::Color> CanvasRender::parseColor(std::string_view css) {
    std::string text(trimmedSpacesAndTabs(css));
    // Lowercasing the copy lets "#FFF" and "RGB(...)" take the same paths as their lowercase
    // forms. The cast to unsigned char is needed because tolower is undefined for negative values.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (text.starts_with("#")) {
        return parseHex(std::string_view(text).substr(1));
    }
    if (text.starts_with("rgb")) {
        return parseRGB(text);
    }
    // Named colours, var() and other functions end here without a colour, so callers skip them.
    return std::nullopt;
}

// The relative luminance of WCAG: 0 for black, 1 for white. Alpha is ignored, so callers that care
// about translucency check it themselves.
double CanvasRender::luminance(const Color& color) {
    const auto linear = [](double channel) {
        const double c = channel / 255;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(color.r) + 0.7152 * linear(color.g) + 0.0722 * linear(color.b);
}

// The order of the arguments does not matter, because the lighter colour goes on top. The result
// runs from 1 for equal luminance to 21 for black on white: 1.05 / 0.05.
double CanvasRender::contrast(const Color& first, const Color& second) {
    const double a = luminance(first);
    const double b = luminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// Finds the first hex or rgb colour inside a longer value: "0 2px 4px rgba(0,0,0,0.5)" gives black
// at alpha 0.5.
std::optional<CanvasRender::Color> CanvasRender::colorIn(std::string_view text) {
    static const text::Regex pattern(R"re(#[0-9a-fA-F]{3,8}\b|rgba?\([^)]*\))re");
    try {
        const auto m = pattern.firstMatch(closable(text));
        return m ? parseColor(m->in(text)) : std::nullopt;
    } catch (const text::RegexTimeLimitError&) {
        return std::nullopt;
    }
}

// The value is returned as written and may be something parseColor cannot read. It ends at a
// semicolon, a closing brace or a line break, so "--ink: #eee;" gives "#eee".
std::optional<std::string> CanvasRender::effectiveInk(std::string_view themeCSS,
                                                      std::string_view presetCSS) {
    static const text::Regex pattern(R"re(--ink\s*:\s*([^;}\n]+))re");
    try {
        return token(pattern, themeCSS, presetCSS);
    } catch (const text::RegexTimeLimitError&) {
        return std::nullopt;
    }
}

std::optional<std::string> CanvasRender::effectiveTextShadow(std::string_view themeCSS,
                                                             std::string_view presetCSS) {
    static const text::Regex pattern(R"re(--text-shadow\s*:\s*([^;}\n]+))re");
    try {
        auto value = token(pattern, themeCSS, presetCSS);
        // The test comes after the choice between theme and preset, so a theme that says "none"
        // switches the shadow off and does not fall back to the preset's.
        if (value && *value == "none") {
            return std::nullopt;
        }
        return value;
    } catch (const text::RegexTimeLimitError&) {
        return std::nullopt;
    }
}

// Returns a note for the first rule whose background leaves the base's ink below 4.5:1. Without an
// ink that parseColor can read there is nothing to compare, and no note.
std::optional<std::string> CanvasRender::paintedSurfaceNote(
    std::string_view html, const std::optional<std::string>& inkCSS) {
    static const text::Regex ownColor(colorPattern);
    const std::optional<Color> ink = inkCSS ? parseColor(*inkCSS) : std::nullopt;
    if (!ink) {
        return std::nullopt;
    }
    const std::string css = styleText(html);
    if (css.empty()) {
        return std::nullopt;
    }
    try {
        // One text colour anywhere in the cue's style elements silences the note for the whole
        // cue, even if it stands in another rule than the background.
        if (ownColor.contains(closable(css))) {
            return std::nullopt;
        }
        for (const Block& block : blocks(css)) {
            for (const std::string_view written : backgrounds(block.declarations)) {
                const auto surface = parseColor(written);
                // A surface under half opacity shows mostly what lies behind it, so its own colour
                // says little about the contrast. From 0.5 up it is compared as if it were opaque.
                if (!surface || surface->a < 0.5) {
                    continue;
                }
                const double ratio = contrast(*ink, *surface);
                // White ink on #777777 is about 4.48:1 and gets the note, while #767676 at about
                // 4.54:1 does not.
                if (ratio < 4.5) {
                    return fmt::format(
                        "Note: `{}` paints {} but sets no ink, and the base's ink ({}) reads at "
                        "{:.1f}:1 on it. Set the ink in that rule, or use `well` and tokens for "
                        "both.",
                        selectorOf(block), written, *inkCSS, ratio);
                }
            }
        }
    } catch (const text::RegexTimeLimitError&) {
    }
    return std::nullopt;
}

// Needs a dark letter shadow and a light surface together. The shadow is judged by the first
// colour in its value, and one without a readable colour gives no note.
std::optional<std::string> CanvasRender::lightSurfaceShadowNote(
    std::string_view html, const std::optional<std::string>& textShadow) {
    static const text::Regex noShadow(R"re(text-shadow\s*:\s*none)re");
    const std::optional<Color> shadow = textShadow ? colorIn(*textShadow) : std::nullopt;
    if (!shadow || luminance(*shadow) >= 0.2) {
        return std::nullopt;
    }
    const std::string css = styleText(html);
    if (css.empty()) {
        return std::nullopt;
    }
    try {
        // As with the ink note, a single "text-shadow: none" in any rule silences the note for the
        // whole cue.
        if (noShadow.contains(css)) {
            return std::nullopt;
        }
        for (const Block& block : blocks(css)) {
            for (const std::string_view written : backgrounds(block.declarations)) {
                const auto surface = parseColor(written);
                // The light limit falls between #cbcbcb, at a luminance of about 0.597, and
                // #cccccc, at about 0.604. Surfaces under half opacity are passed over as in the
                // ink note.
                if (surface && surface->a >= 0.5 && luminance(*surface) > 0.6) {
                    return "Note: `" + selectorOf(block) +
                           "` paints a light surface, and the base casts a dark shadow behind "
                           "every letter, which smears dark text on it. Add `text-shadow: none` "
                           "to that rule.";
                }
            }
        }
    } catch (const text::RegexTimeLimitError&) {
    }
    return std::nullopt;
}

}  // namespace dorediz::agent
