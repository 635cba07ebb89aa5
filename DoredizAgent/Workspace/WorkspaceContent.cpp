// Cue content checks: size, scale, type floor, amount of text, remote resources, scoping and
// data. Pure functions; the model that wrote the cue reads their texts.

#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>

#include "DoredizAgent/Text/Regex.h"
#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Text/Utf8.h"
#include "DoredizAgent/Workspace/CueScale.h"
#include "DoredizAgent/Workspace/Workspace.h"

namespace dorediz::agent {

namespace {

using text::Regex;

// Compiled once, on first use, and shared read-only (matching is thread-safe). Every match
// runs under the regex kit's time limit: the HTML comes from a model.
const Regex& remoteResourceRegex() {
    // The one matcher here built with caseInsensitive; the others follow the letter case written
    // in their patterns.
    static const Regex r(Workspace::remoteResourcePattern, Regex::caseInsensitive);
    return r;
}
const Regex& tagRegex() {
    static const Regex r(Workspace::tagPattern);
    return r;
}
const Regex& fontSizeRegex() {
    static const Regex r(Workspace::fontSizePattern);
    return r;
}
const Regex& fontShorthandRegex() {
    static const Regex r(Workspace::fontShorthandPattern);
    return r;
}
const Regex& fontWeightRegex() {
    static const Regex r(Workspace::fontWeightPattern);
    return r;
}
// Feeds the small-and-light check in lightSmallText, while fontWeightRegex feeds the separate
// weight floor of 500 in typeFloorViolation.
const Regex& weightAnyRegex() {
    static const Regex r(Workspace::weightAnyPattern);
    return r;
}
// Run on group 1 of a font shorthand match, the part before the size, not on the whole HTML.
const Regex& shorthandWeightRegex() {
    static const Regex r(Workspace::shorthandWeightPattern);
    return r;
}
const Regex& ruleBlockRegex() {
    static const Regex r(Workspace::ruleBlockPattern);
    return r;
}
const Regex& singleTagRegex() {
    static const Regex r(Workspace::singleTagPattern);
    return r;
}
const Regex& scopeRegex() {
    static const Regex r(Workspace::scopePattern);
    return r;
}

// The whole text must be one number: "26.5" gives 26.5, while "26px" and empty text give nullopt,
// which callers treat as no size at all. from_chars ignores the locale, so the point stays the
// decimal sign.
std::optional<double> number(std::string_view digits) {
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

// One font-size match: the number as written, its unit ("px" when absent) and the px value.
struct Size {
    std::string_view written;
    std::string_view unit;
    double px;
};

std::optional<Size> fontSize(std::string_view text, const text::RegexMatch& m) {
    const auto written = m.group(text, 1);
    if (!written) {
        return std::nullopt;
    }
    const auto value = number(*written);
    if (!value) {
        return std::nullopt;
    }
    const std::string_view unit = m.group(text, 2).value_or("px");
    // A unit other than px counts as 16 px, so 1.5 of it gives 24.
    return Size{*written, unit, unit == "px" ? *value : *value * 16};
}

// " (20.8 px at this cue's scale 0.8)", or nothing at scale 1.
std::string drawn(double size, double scale) {
    if (scale == 1) {
        return {};
    }
    // Rounded to one decimal for the message alone; the checks compare the unrounded product.
    const double onCanvas = std::round(size * scale * 10) / 10;
    return " (" + CueScale::text(onCanvas) + " px at this cue's scale " + CueScale::text(scale) +
           ")";
}

// A plain decimal in the user's locale, without digit grouping (26, 26.5; 26,5 in German).
std::string localeNumber(double value) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(
        icu::NumberFormat::createInstance(icu::Locale::getDefault(), status));
    // Without an ICU formatter the number is still printed, just not in the user's locale.
    if (U_FAILURE(status) || !format) {
        return fmt::format("{}", value);
    }
    format->setGroupingUsed(false);
    icu::UnicodeString out;
    format->format(value, out);
    std::string utf8;
    out.toUTF8String(utf8);
    return utf8;
}

// "bold…" 700, empty 400, an integer its value, anything else 400.
int weightOf(std::string_view word) {
    if (word.substr(0, 4) == "bold") {
        return 700;
    }
    if (word.empty()) {
        return 400;
    }
    int value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size()) {
        return 400;
    }
    return value;
}

// Small text in a light weight within one rule block or one tag.
std::optional<std::string> lightSmallText(std::string_view text, double scale) {
    // Every pattern below needs "font"; most tags and blocks have none, and skipping them
    // spares three matcher set-ups each.
    if (text.find("font") == std::string_view::npos) {
        return std::nullopt;
    }
    // Infinity stands for "no size found": it stays above the limit at any positive scale, so a
    // text that sets only a weight passes. An unset lightest does the same for a text that sets
    // only a size.
    double smallest = std::numeric_limits<double>::infinity();
    std::optional<int> lightest;
    auto lighten = [&](int weight) { lightest = lightest ? std::min(*lightest, weight) : weight; };

    for (const auto& m : fontSizeRegex().allMatches(text)) {
        if (auto size = fontSize(text, m)) {
            smallest = std::min(smallest, size->px);
        }
    }
    for (const auto& m : fontShorthandRegex().allMatches(text)) {
        const auto value = number(m.group(text, 2).value_or(""));
        if (!value) {
            continue;
        }
        smallest = std::min(smallest, *value);
        const std::string_view before = m.group(text, 1).value_or("");
        const auto weight = shorthandWeightRegex().firstMatch(before);
        // A shorthand that names no weight resets it to normal in CSS, hence 400 rather than no
        // weight.
        lighten(weight ? weightOf(weight->group(before, 1).value_or("")) : 400);
    }
    for (const auto& m : weightAnyRegex().allMatches(text)) {
        lighten(weightOf(m.group(text, 1).value_or("")));
    }
    // Below 28 px on the canvas, text needs weight 700. 30px at scale 0.9 is drawn at 27 px, so
    // weight 600 is a breach and 700 is not; exactly 28 px passes at either weight.
    if (!lightest || !(smallest * scale < 28) || *lightest > 699) {
        return std::nullopt;
    }
    return "font-size " + localeNumber(smallest) + "px at weight " + std::to_string(*lightest) +
           drawn(smallest, scale);
}

std::size_t wordCount(std::string_view html) {
    // A tag becomes a space, not nothing, so "one<br>two" counts as two words.
    const std::string visible = tagRegex().replaceAll(html, " ");
    std::size_t words = 0;
    bool inWord = false;
    std::size_t at = 0;
    while (at < visible.size()) {
        const auto cp = text::nextCodePoint(visible, at);
        // A position that yields no code point counts as part of a word, not as a gap.
        const bool space = cp && text::isWhitespace(*cp);
        if (!space && !inWord) {
            ++words;
        }
        inWord = !space;
    }
    return words;
}

// Pattern text matching `literal` exactly in ICU syntax.
std::string quotedPattern(std::string_view literal) {
    std::string out;
    for (char c : literal) {
        const auto u = static_cast<unsigned char>(c);
        // Letters and digits stay bare because a backslash would give many of them a meaning, as
        // in \d or \b. Bytes from 0x80 up stay bare so that no backslash splits a UTF-8 sequence.
        // "a.b-1" becomes "a\.b\-1".
        const bool plain =
            u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!plain) {
            out += '\\';
        }
        out += c;
    }
    return out;
}

// Replacement text that inserts `literal` unchanged ("$" and "\" quoted).
std::string quotedReplacement(std::string_view literal) {
    std::string out;
    for (char c : literal) {
        // Unquoted, "$1" in the literal would be read as a reference to a capture group.
        if (c == '$' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

}  // namespace

void Workspace::validateScale(double scale) {
    if (!std::isfinite(scale) || !CueScale::range.contains(scale)) {
        throw WorkspaceError::badScale(scale);
    }
}

void Workspace::validateHTML(std::string_view html, double scale) {
    // The size limit comes first, so oversized HTML never reaches the matchers. Exactly
    // maxHTMLBytes passes.
    if (static_cast<std::int64_t>(html.size()) > maxHTMLBytes) {
        throw WorkspaceError::htmlTooLarge(static_cast<std::int64_t>(html.size()));
    }
    validateScale(scale);
    try {
        checkContent(html, scale);
    } catch (const text::RegexTimeLimitError&) {
        // A refusal the model can act on, not an internal error.
        throw WorkspaceError::tooComplexToCheck();
    }
}

// Reports the first breach in the order type, word count, remote resources. Time-limit errors are
// left to validateHTML, which calls this inside its try block.
void Workspace::checkContent(std::string_view html, double scale) {
    if (auto breach = typeFloorViolation(html, scale)) {
        throw WorkspaceError::typeUnderFloor(std::move(*breach));
    }
    const auto words = static_cast<std::int64_t>(wordCount(html));
    if (words > maxWords) {
        throw WorkspaceError::tooManyWords(words);
    }
    if (auto remote = remoteResourceRegex().firstMatch(html)) {
        // At most 80 characters of the match are quoted, which keeps the message short however
        // long the match is.
        throw WorkspaceError::remoteResource(
            std::string(text::prefixCharacters(remote->in(html), 80)));
    }
}

void Workspace::validateHTML(std::string_view html, std::string_view cueID, double scale) {
    validateHTML(html, scale);
    const std::string expected = "cue-" + std::string(cueID);
    std::vector<std::string> found;
    try {
        // This matching runs after the other overload has returned, outside its try block, so the
        // time limit needs its own handler. HTML without any scope gives an empty list and passes.
        found = scopeIDs(html);
    } catch (const text::RegexTimeLimitError&) {
        throw WorkspaceError::tooComplexToCheck();
    }
    for (const auto& id : found) {
        if (id != expected) {
            throw WorkspaceError::wrongScope(id, expected);
        }
    }
}

void Workspace::validateData(const JSONValue& data) {
    if (!data.object()) {
        throw WorkspaceError::dataNotObject();
    }
    const auto compact = data.print(false);
    if (!compact) {
        throw std::invalid_argument("The data holds a number JSON cannot carry (NaN or infinity).");
    }
    // Measured on the compact print, so spacing in the source JSON does not count towards the
    // limit.
    if (static_cast<std::int64_t>(compact->size()) > maxDataBytes) {
        throw WorkspaceError::dataTooLarge(static_cast<std::int64_t>(compact->size()));
    }
}

// Returns the wording of the first breach, or nullopt. Sizes are judged as drawn, multiplied by
// the scale; weights do not depend on it.
std::optional<std::string> Workspace::typeFloorViolation(std::string_view html, double scale) {
    for (const auto& m : fontSizeRegex().allMatches(html)) {
        const auto size = fontSize(html, m);
        // 28px at scale 0.8 is drawn at 22.4 px and refused; 30px gives 24 and passes.
        if (size && size->px * scale < 24) {
            return "font-size " + std::string(size->written) + std::string(size->unit) +
                   drawn(size->px, scale);
        }
    }
    for (const auto& m : fontShorthandRegex().allMatches(html)) {
        const std::string_view written = m.group(html, 2).value_or("");
        const auto value = number(written);
        if (value && *value * scale < 24) {
            return "font: \u2026 " + std::string(written) + "px" + drawn(*value, scale);
        }
    }
    for (const auto& m : fontWeightRegex().allMatches(html)) {
        const std::string_view value = m.group(html, 1).value_or("");
        int weight = 0;
        const auto [end, error] =
            std::from_chars(value.data(), value.data() + value.size(), weight);
        const bool integer = error == std::errc() && end == value.data() + value.size();
        // A captured value that is not a whole number is refused too, as is one too large for an
        // int.
        if (!integer || weight < 500) {
            return "font-weight " + std::string(value);
        }
    }
    for (const auto& m : ruleBlockRegex().allMatches(html)) {
        // Tags inside the block are blanked so their own font settings do not mix with the
        // block's; the loop below judges each tag by itself.
        const std::string block = singleTagRegex().replaceAll(m.in(html), " ");
        if (auto breach = lightSmallText(block, scale)) {
            return breach;
        }
    }
    for (const auto& m : singleTagRegex().allMatches(html)) {
        if (auto breach = lightSmallText(m.in(html), scale)) {
            return breach;
        }
    }
    return std::nullopt;
}

// Finds the smallest scale from 0.25 to 4, in steps of 0.01, at which the type floor holds. Text
// of 20px at weight 700 gives 1.2, since 20 * 1.19 is 23.8 and 20 * 1.2 is 24.
std::optional<double> Workspace::floorScale(std::string_view html) {
    // A breach at the largest scale, such as a font-weight of 300, cannot be cured by scaling.
    // Passing here also establishes that high passes, which the search relies on.
    if (typeFloorViolation(html, 4)) {
        return std::nullopt;
    }
    int low = 25;
    int high = 400;
    // Halving works because drawn sizes only grow with the scale: once a scale passes, larger ones
    // do too. Scales below low fail and high passes, until both meet. Whole hundredths keep the
    // steps exact.
    while (low < high) {
        const int mid = (low + high) / 2;
        if (typeFloorViolation(html, mid / 100.0)) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return low / 100.0;
}

// Lists the ids in order of appearance, duplicates included. Group 1 has to carry the "cue-"
// prefix, because validateHTML compares it with "cue-" plus the cue's id.
std::vector<std::string> Workspace::scopeIDs(std::string_view html) {
    std::vector<std::string> out;
    for (const auto& m : scopeRegex().allMatches(html)) {
        out.emplace_back(m.group(html, 1).value_or(""));
    }
    return out;
}

std::string Workspace::rescoped(std::string_view html, std::string_view from, std::string_view to) {
    try {
        // The lookahead keeps longer ids intact: renaming "a" leaves "#cue-ab" and "#cue-a-2"
        // alone. The leading "#" limits the change to references written that way.
        const Regex scope("#cue-" + quotedPattern(from) + "(?![a-z0-9-])");
        return scope.replaceAll(html, "#cue-" + quotedReplacement(to));
    } catch (const text::RegexSyntaxError&) {
        // If the pattern cannot be compiled, the HTML comes back unchanged; a time-limit error is
        // not caught here and reaches the caller.
        return std::string(html);
    }
}

}  // namespace dorediz::agent
