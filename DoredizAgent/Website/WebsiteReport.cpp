// The plain-text report the model reads for one website inspection.
#include <QByteArray>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Website/Facts.h"

namespace dorediz::agent {

namespace {

// Turns the facts collected about one web page into plain text, with one topic per line. report()
// walks the facts in a fixed order and hands the longer topics to the helpers here. Small readers
// such as textFact, arrayFact and strings fold a missing or wrongly typed member into null or an
// empty list, so one odd fact costs its own line or item and not the whole report. Helpers
// returning an optional use nullopt to drop their text, while fontUsage appends to the caller's
// list because it yields several lines. The facts are only read.
constexpr std::string_view dot = " \u00b7 ";
// Caps the tokens line: entries past the first 80 are counted but not printed, so 200 tokens end
// in "; +120 more".
constexpr std::size_t shownTokens = 80;

// The separator goes in front of every part but the first, so an empty list gives an empty string
// and a single part comes back unchanged.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out += separator;
        }
        out += parts[i];
    }
    return out;
}

// A number cut toward zero, as digits; past the 64-bit range in plain notation.
std::string integerText(double value) {
    const double cut = std::trunc(value);
    // NaN and infinities print as 0, since converting them to an integer would be undefined.
    if (!std::isfinite(cut)) {
        return "0";
    }
    // 9.2e18 lies just under 2^63 (about 9.223e18), so the cast cannot overflow. 1440.9 gives
    // "1440" and -0.5 gives "0".
    if (std::fabs(cut) < 9.2e18) {
        return std::to_string(static_cast<std::int64_t>(cut));
    }
    return fmt::format("{:.0f}", cut);
}

// A top-level text fact: a non-empty string.
const std::string* textFact(const JSONValue& facts, std::string_view key) {
    const std::string* value = facts.stringMember(key);
    // Empty text is treated like a missing member, so callers need one null check and never print
    // a label with nothing after it.
    return value && !value->empty() ? value : nullptr;
}

// A missing member and one that is not an array both give null; callers still have to test for an
// empty array themselves.
const JSONValue::Array* arrayFact(const JSONValue& facts, std::string_view key) {
    const JSONValue* value = facts.member(key);
    return value ? value->array() : nullptr;
}

// Keeps an absent number apart from a real 0. pageLine drops its layout item when one is absent,
// while fontUsage substitutes 0.
std::optional<double> numberMember(const JSONValue& item, std::string_view key) {
    const JSONValue* value = item.member(key);
    return value ? value->number() : std::nullopt;
}

// The string items of an array member (none when it is missing or no array).
std::vector<std::string> strings(const JSONValue& item, std::string_view key) {
    std::vector<std::string> out;
    const JSONValue* value = item.member(key);
    if (const JSONValue::Array* items = value ? value->array() : nullptr) {
        for (const JSONValue& each : *items) {
            // Items of other types are skipped, not converted, and the rest keep their order:
            // ["400", 700, "bold"] gives 400 and bold.
            if (const std::string* text = each.string()) {
                out.push_back(*text);
            }
        }
    }
    return out;
}

// Gathers whichever page-wide facts exist and joins them with semicolons, for example "Page:
// color-scheme dark; laid out at 1440 px wide, 5200 px tall". With none of them the result is
// nullopt, so no bare "Page:" appears.
std::optional<std::string> pageLine(const JSONValue& facts) {
    std::vector<std::string> items;
    if (const std::string* background = textFact(facts, "pageBackground")) {
        std::string item = "page background " + WebsiteInspection::hex(*background);
        // The optional has to be tested before its value: an undecided colour gets neither word,
        // whereas a plain false means light.
        if (const auto dark = WebsiteInspection::isDark(*background)) {
            item += *dark ? " (dark)" : " (light)";
        }
        items.push_back(std::move(item));
    }
    if (const std::string* theme = textFact(facts, "themeColor")) {
        items.push_back("theme-color " + WebsiteInspection::hex(*theme));
    }
    // "normal" is left out because it is the CSS initial value and tells the reader nothing.
    if (const std::string* scheme = textFact(facts, "colorScheme"); scheme && *scheme != "normal") {
        items.push_back("color-scheme " + *scheme);
    }
    if (const JSONValue* viewport = facts.member("viewport"); viewport && viewport->object()) {
        const auto width = numberMember(*viewport, "width");
        const auto height = numberMember(*viewport, "pageHeight");
        // Both numbers are needed, as the phrase makes no sense with one of them missing.
        if (width && height) {
            items.push_back("laid out at " + integerText(*width) + " px wide, " +
                            integerText(*height) + " px tall");
        }
    }
    if (items.empty()) {
        return std::nullopt;
    }
    return "Page: " + joined(items, "; ");
}

// Works in two passes: the first sums the characters over all entries, the second prints each
// family's share of that sum. It also collects the camera replacement for each family, printed
// last as one line.
void fontUsage(const JSONValue::Array& usage, std::vector<std::string>& lines) {
    lines.emplace_back("Font usage, by characters set:");
    double total = 0;
    for (const JSONValue& item : usage) {
        if (const auto chars = item.object() ? numberMember(item, "chars") : std::nullopt) {
            // Entries without a family count here although they get no line below, so the printed
            // shares can add up to less than 100.
            total += std::trunc(*chars);
        }
    }
    // Keeps the division defined when no characters were counted. With 300 and 100 characters the
    // divisor is 400 and the shares are 75 and 25.
    const double divisor = total > 1 ? total : 1;
    std::vector<std::string> faces;
    std::set<std::string> seen;
    for (const JSONValue& item : usage) {
        const std::string* family = item.object() ? item.stringMember("family") : nullptr;
        if (family == nullptr) {
            continue;
        }
        // A missing count becomes 0, so the family is still listed with its weights, sizes and
        // roles.
        const double chars = std::trunc(numberMember(item, "chars").value_or(0));
        std::vector<std::string> parts = {"- " + *family + " " +
                                          WebsiteInspection::percent(chars / divisor * 100)};
        if (const auto weights = strings(item, "weights"); !weights.empty()) {
            parts.push_back("weights " + joined(weights, ", "));
        }
        std::vector<std::string> sizes;
        if (const JSONValue* list = item.member("sizes"); list && list->array()) {
            for (const JSONValue& size : *list->array()) {
                if (const auto n = size.number()) {
                    sizes.push_back(integerText(*n));
                }
            }
        }
        if (sizes.size() == 1) {
            parts.push_back("sizes " + sizes.front() + " px");
        } else if (sizes.size() > 1) {
            // The range runs from the first to the last listed size without sorting, so it relies
            // on the list being in order: [14, 16, 48] gives "sizes 14–48 px".
            parts.push_back("sizes " + sizes.front() + "\u2013" + sizes.back() + " px");
        }
        if (const auto roles = strings(item, "roles"); !roles.empty()) {
            parts.push_back("on " + joined(roles, ", "));
        }
        lines.push_back(joined(parts, "; "));
        // Duplicates are found by lowercased name, so "Inter" and "inter" share one camera entry
        // in the spelling met first. An empty name is tested first and never enters the set.
        if (!family->empty() && seen.insert(text::lowercased(*family)).second) {
            faces.push_back(*family + " \u2192 " + WebsiteInspection::cameraFace(*family));
        }
    }
    if (!faces.empty()) {
        lines.push_back("On camera (web fonts do not load; use these): " + joined(faces, dot));
    }
}

// Shows a token as written and as computed when the two differ, otherwise just once. A token
// without a name, or with neither text, gives nullopt.
std::optional<std::string> tokenText(const JSONValue& item) {
    const std::string* name = item.object() ? item.stringMember("name") : nullptr;
    if (name == nullptr) {
        return std::nullopt;
    }
    const std::string* valueMember = item.stringMember("value");
    const std::string* computedMember = item.stringMember("computed");
    const std::string value = valueMember ? *valueMember : std::string();
    const std::string computed = computedMember ? *computedMember : std::string();
    // For instance a value of "var(--brand)" with a computed "red" prints both sides of the arrow;
    // two equal texts fall through to the single form below.
    if (!value.empty() && !computed.empty() && value != computed) {
        return *name + ": " + WebsiteInspection::hexInline(value) + " \u2192 " +
               WebsiteInspection::hexInline(computed);
    }
    // The computed text is preferred, since this branch is reached when the two are equal or only
    // one is present.
    if (!computed.empty()) {
        return *name + ": " + WebsiteInspection::hexInline(computed);
    }
    if (!value.empty()) {
        return *name + ": " + WebsiteInspection::hexInline(value);
    }
    return std::nullopt;
}

// Relies on the tokens arriving with the most referenced first; nothing is sorted here, so the cap
// keeps the head of the list.
std::string tokensLine(const JSONValue::Array& tokens) {
    std::vector<std::string> texts;
    // The cap applies to positions in the input, not to printed texts, so unusable tokens among
    // the first 80 use up a place.
    for (std::size_t i = 0; i < tokens.size() && i < shownTokens; ++i) {
        if (auto text = tokenText(tokens[i])) {
            texts.push_back(std::move(*text));
        }
    }
    std::string line = "Design tokens in effect, most referenced first (" +
                       std::to_string(tokens.size()) + "): " + joined(texts, "; ");
    if (tokens.size() > shownTokens) {
        line += "; +" + std::to_string(tokens.size() - shownTokens) + " more";
    }
    return line;
}

// Builds one bullet from an element's computed styles, leaving out values that equal the CSS
// default so that the unusual ones stand out. Only a missing selector drops the whole element.
std::optional<std::string> elementLine(const JSONValue& item) {
    const std::string* selector = item.object() ? item.stringMember("selector") : nullptr;
    if (selector == nullptr) {
        return std::nullopt;
    }
    // The body element is shown without its text or padding.
    const bool body = *selector == "body";
    const auto member = [&](std::string_view key) { return item.stringMember(key); };
    std::string line = "- " + *selector;
    if (const std::string* text = member("text"); text && !text->empty() && !body) {
        line += " \"" + *text + "\"";
    }
    std::vector<std::string> parts;
    const std::string* font = member("font");
    const std::string* size = member("size");
    const std::string* weight = member("weight");
    // Size and weight are printed as a pair after the font, such as "Georgia 16px/400", so all
    // three must be present.
    if (font && size && weight) {
        parts.push_back(*font + " " + *size + "/" + *weight);
    }
    if (const std::string* v = member("lineHeight"); v && *v != "normal") {
        parts.push_back("line-height " + *v);
    }
    if (const std::string* v = member("letterSpacing"); v && *v != "normal") {
        parts.push_back("letter-spacing " + *v);
    }
    if (const std::string* v = member("transform"); v && *v != "none") {
        parts.push_back(*v);
    }
    // The background is named only as part of the colour, so an element without a text colour
    // shows neither.
    if (const std::string* color = member("color")) {
        std::string part = "color " + WebsiteInspection::hex(*color);
        if (const std::string* background = member("background")) {
            part += " on " + WebsiteInspection::hex(*background);
        }
        parts.push_back(std::move(part));
    }
    if (const std::string* v = member("backgroundImage")) {
        parts.push_back("background " + WebsiteInspection::hexInline(*v));
    }
    if (const std::string* v = member("radius"); v && *v != "0px") {
        parts.push_back("radius " + *v);
    }
    if (const std::string* v = member("border")) {
        parts.push_back("border " + WebsiteInspection::hexInline(*v));
    }
    if (const std::string* v = member("shadow")) {
        parts.push_back("shadow " + WebsiteInspection::hexInline(*v));
    }
    if (const std::string* v = member("padding"); v && *v != "0px" && !body) {
        parts.push_back("padding " + *v);
    }
    return line + ": " + joined(parts, ", ");
}

}  // namespace

// Assembles the report from top to bottom; the order of the blocks below is the order of the
// output. Lines are collected first and joined once at the end, so skipped topics leave no blank
// lines.
std::string WebsiteInspection::report() const {
    const QByteArray address = url.toEncoded();
    std::string first = "Website: " + std::string(address.constData(),
                                                  static_cast<std::size_t>(address.size()));
    // Facts that are not an object leave just the address line, and the member lookups below can
    // count on an object.
    if (!facts.object()) {
        return first;
    }
    const std::string* title = textFact(facts, "title");
    if (title) {
        first += "  \"" + *title + "\"";
    }
    std::vector<std::string> lines = {std::move(first)};
    if (const std::string* description = textFact(facts, "description")) {
        lines.push_back("Description: " + *description);
    }
    if (auto page = pageLine(facts)) {
        lines.push_back(std::move(*page));
    }
    if (const auto links = strings(facts, "fontLinks"); !links.empty()) {
        lines.push_back("Font links in <head>: " + joined(links, dot));
    }
    if (const JSONValue::Array* faces = arrayFact(facts, "fontFaces"); faces && !faces->empty()) {
        std::vector<std::string> entries;
        for (const JSONValue& face : *faces) {
            // A face without a family is skipped; one with weights reads like "Georgia (400,
            // 700)".
            const std::string* family = face.object() ? face.stringMember("family") : nullptr;
            if (family == nullptr) {
                continue;
            }
            std::string entry = *family;
            if (const auto weights = strings(face, "weights"); !weights.empty()) {
                entry += " (" + joined(weights, ", ") + ")";
            }
            entries.push_back(std::move(entry));
        }
        lines.push_back("@font-face: " + joined(entries, dot));
    }
    if (const JSONValue::Array* usage = arrayFact(facts, "fontUsage"); usage && !usage->empty()) {
        fontUsage(*usage, lines);
    }
    const JSONValue* colors = facts.member("colors");
    // Gives null when "colors" is absent or not an object, so the three colour lines need no
    // checks of their own.
    const auto colorList = [&](std::string_view key) -> const JSONValue* {
        return colors && colors->object() ? colors->member(key) : nullptr;
    };
    // An empty value adds no line, which lets the calls below run unconditionally without leaving
    // bare labels.
    const auto add = [&](std::string_view label, std::string value) {
        if (!value.empty()) {
            lines.push_back(std::string(label) + value);
        }
    };
    add("Text colors, by characters: ", weighted(colorList("text"), true, "", true));
    add("Backgrounds, by area painted (nested elements overlap): ",
        weighted(colorList("background"), false, "% of the page", true));
    add("Borders: ", weighted(colorList("border"), false, "", true));
    add("Gradients: ", weighted(facts.member("gradients"), false, "% of the page", false));
    add("Corner radii: ", weighted(facts.member("radii"), false, "", false));
    add("Shadows: ", weighted(facts.member("shadows"), false, "", false));
    if (const JSONValue::Array* tokens = arrayFact(facts, "tokens"); tokens && !tokens->empty()) {
        lines.push_back(tokensLine(*tokens));
    }
    if (const JSONValue::Array* elements = arrayFact(facts, "elements");
        elements && !elements->empty()) {
        lines.emplace_back("Representative elements, computed:");
        for (const JSONValue& element : *elements) {
            if (auto line = elementLine(element)) {
                lines.push_back(std::move(*line));
            }
        }
    }
    if (const JSONValue::Array* headings = arrayFact(facts, "headings");
        headings && !headings->empty()) {
        std::vector<std::string> texts;
        for (const JSONValue& heading : *headings) {
            const std::string* tag = heading.object() ? heading.stringMember("tag") : nullptr;
            const std::string* text = heading.object() ? heading.stringMember("text") : nullptr;
            // A heading needs both its tag and its text, giving entries such as "h1 Pricing".
            if (tag && text) {
                texts.push_back(*tag + " " + *text);
            }
        }
        lines.push_back("Headings: " + joined(texts, dot));
    }
    if (const std::string* text = textFact(facts, "text")) {
        // The number is counted from the stored text itself, so it always matches what follows.
        // This block is last because page text may span many lines.
        lines.push_back("Page text (first " + std::to_string(text::characterCount(*text)) +
                        " characters):\n" + *text);
    }
    return joined(lines, "\n");
}

}  // namespace dorediz::agent
