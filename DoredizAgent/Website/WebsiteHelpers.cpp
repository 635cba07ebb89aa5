// The colour, share, font-face and file-name helpers of the website record.
#include <QByteArray>

#include <charconv>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "DoredizAgent/Text/Regex.h"
#include "DoredizAgent/Text/Sha256.h"
#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Website/Facts.h"
#include "DoredizAgent/Website/WebsiteAddress.h"
#include "DoredizAgent/Workspace/Workspace.h"

namespace dorediz::agent {

namespace {

// Compiled on the first call and shared by each later search, since the pattern never changes.
const text::Regex& rgbPattern() {
    static const text::Regex pattern(WebsiteInspection::rgbPatternText);
    return pattern;
}

// The matches of the colour pattern; none when the text is too hostile to search in time.
std::vector<text::RegexMatch> colours(std::string_view text) {
    try {
        return rgbPattern().allMatches(text);
    } catch (const text::RegexTimeLimitError&) {
        return {};
    }
}

// A search that runs out of time counts as "no colour", so `hex` then hands back the text and
// `isDark` gives none.
std::optional<text::RegexMatch> firstColour(std::string_view text) {
    try {
        return rgbPattern().firstMatch(text);
    } catch (const text::RegexTimeLimitError&) {
        return std::nullopt;
    }
}

// The whole text must be digits that fit 64 bits: `from_chars` stops at the first stray character,
// and the end check turns that into none.
std::optional<std::int64_t> readInteger(std::string_view digits) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

// Besides leftovers ("0.5.1" stops at the second dot), this refuses "inf" and "nan", which
// `from_chars` accepts for a double.
std::optional<double> readNumber(std::string_view digits) {
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// `match` holds offsets, so `text` must be the very text that was searched. A group that took no
// part gives an empty view.
std::string_view group(const text::RegexMatch& match, std::string_view text, std::size_t n) {
    return match.group(text, n).value_or(std::string_view());
}

// Channels above 255 are cut to 255, so each takes exactly two digits. An alpha below 1 is added
// as a percentage: "rgba(17, 24, 39, 0.5)" gives "#111827/50%", while alpha 1 adds nothing.
std::string hexValue(std::string_view text, const text::RegexMatch& match) {
    std::string code = "#";
    for (std::size_t n = 1; n <= 3; ++n) {
        const std::int64_t channel = std::min<std::int64_t>(
            readInteger(group(match, text, n)).value_or(0), 255);
        code += fmt::format("{:02x}", channel);
    }
    if (const auto alpha = match.group(text, 4)) {
        if (const auto value = readNumber(*alpha); value && *value < 1) {
            code += fmt::format("/{}%", static_cast<std::int64_t>(std::round(*value * 100)));
        }
    }
    return code;
}

// The result is a view into `text` and lives no longer than it does. Line breaks are kept.
std::string_view trimmedSpacesAndTabs(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Once a first kept character is found, a last one must exist too, so the length can't underflow.
std::string_view trimmedOf(std::string_view text, std::string_view characters) {
    const auto first = text.find_first_not_of(characters);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

struct FaceRow {
    std::vector<std::string_view> keywords;
    std::string_view face;
};

// Row order is part of the logic: `cameraFace` takes the first row with a keyword found anywhere
// in the name. "poppins, sans-serif" gets the second row's face because that row comes before the
// one holding "serif". Keywords must be lower case, as the name is lowered before the search.
const std::vector<FaceRow>& faceRows() {
    static const std::vector<FaceRow> rows = {
        {{"inter", "helvetica", "arial", "roboto", "open sans", "dm sans", "manrope", "work sans",
          "system-ui", "-apple-system", "sf pro", "segoe", "lato", "source sans",
          "ibm plex sans", "public sans"},
         R"(-apple-system, "SF Pro Text")"},
        {{"poppins", "montserrat", "futura", "circular", "gilroy", "outfit", "sora",
          "plus jakarta", "urbanist", "lexend", "figtree", "proxima"},
         R"("Avenir Next")"},
        {{"s\u00f6hne", "sohne", "aeonik", "space grotesk", "neue haas", "haas", "grotesk",
          "grotesque", "suisse", "untitled sans", "graphik", "basis"},
         R"("Helvetica Neue")"},
        {{"playfair", "merriweather", "tiempos", "georgia", "fraunces", "lora", "garamond",
          "times", "crimson", "libre baskerville", "spectral", "newsreader", "serif"},
         R"("Iowan Old Style", "Palatino", Georgia)"},
        {{"nunito", "quicksand", "varela round", "rounded", "comfortaa", "baloo"},
         R"(ui-rounded, "SF Pro Rounded")"},
        {{"jetbrains", "fira code", "fira mono", "ibm plex mono", "menlo", "monaco", "courier",
          "source code", "roboto mono", "mono", "code"},
         R"("SF Mono", Menlo)"},
    };
    return rows;
}

std::string toUtf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The last path component, decoded, and its extension (after the last ".", none without).
std::pair<std::string, std::string> lastComponent(const QUrl& url) {
    const std::string path = toUtf8(url.path(QUrl::FullyDecoded));
    std::string last = path;
    // Trailing slashes go first, so "/a/b/" gives "b" rather than an empty name.
    while (!last.empty() && last.back() == '/') {
        last.pop_back();
    }
    last = last.substr(last.rfind('/') == std::string::npos ? 0 : last.rfind('/') + 1);
    const auto dot = last.rfind('.');
    // A leading dot belongs to the name: ".hidden" has no extension, while "photo.tar.gz" splits
    // into "photo.tar" and "gz".
    if (dot == std::string::npos || dot == 0) {
        return {last, {}};
    }
    return {last.substr(0, dot), last.substr(dot + 1)};
}

}  // namespace

std::optional<QUrl> WebsiteInspection::urlFrom(std::string_view text) {
    return websiteAddress(text);
}

std::string WebsiteInspection::hex(std::string_view text) {
    const std::string_view trimmed = trimmedSpacesAndTabs(text);
    const auto match = firstColour(trimmed);
    // The match must span the trimmed text, so "1px solid rgb(0, 0, 0)" comes back unconverted;
    // `hexInline` handles such mixed values.
    if (match && match->begin == 0 && match->end == trimmed.size()) {
        return hexValue(trimmed, *match);
    }
    return std::string(trimmed);
}

std::string WebsiteInspection::hexInline(std::string_view text) {
    const auto matches = colours(text);
    std::string out(text);
    // Replacing from the last match to the first keeps the earlier offsets valid, because a hex
    // code differs in length from the colour it replaces. The codes are read from the untouched
    // `text`, not from `out`.
    for (auto m = matches.rbegin(); m != matches.rend(); ++m) {
        out.replace(m->begin, m->end - m->begin, hexValue(text, *m));
    }
    return out;
}

// Weighs the first colour found anywhere in the text by the eye's sensitivity to red, green and
// blue; alpha plays no part. For "rgb(17, 24, 39)" the sum is about 0.09, below 0.4 and so dark;
// white gives 1.
std::optional<bool> WebsiteInspection::isDark(std::string_view text) {
    const std::string_view trimmed = trimmedSpacesAndTabs(text);
    const auto match = firstColour(trimmed);
    if (!match) {
        return std::nullopt;
    }
    const auto channel = [&](std::size_t n) {
        return readNumber(group(*match, trimmed, n)).value_or(0) / 255.0;
    };
    const double luminance = 0.2126 * channel(1) + 0.7152 * channel(2) + 0.0722 * channel(3);
    return luminance < 0.4;
}

std::string WebsiteInspection::percent(double x) {
    const double r = std::round(x);
    if (x >= 10 || std::fabs(x - r) < 0.05) {
        // Casting a double outside the 64-bit range, or an infinite one, is undefined behaviour,
        // so such values are formatted as doubles.
        if (!std::isfinite(r) || std::fabs(r) >= 9.2e18) {
            return fmt::format("{:.0f}%", r);
        }
        return fmt::format("{}%", static_cast<std::int64_t>(r));
    }
    return fmt::format("{:.1f}%", x);
}

std::string WebsiteInspection::weighted(const JSONValue* list, bool share,
                                        std::string_view suffix, bool color) {
    const JSONValue::Array* items = list ? list->array() : nullptr;
    if (items == nullptr) {
        return {};
    }
    // The total is summed before any output because each share needs it. Entries without a text
    // value are skipped below, yet their weight counts here, so the printed shares may add up to
    // less than 100%.
    double total = 0;
    for (const JSONValue& item : *items) {
        if (const JSONValue* weight = item.object() ? item.member("weight") : nullptr) {
            total += weight->number().value_or(0);
        }
    }
    // The floor of 1 avoids dividing by zero when no entry carries weight; each share is then
    // "0%".
    const double divisor = std::max(total, 1.0);
    std::string line;
    for (const JSONValue& item : *items) {
        const std::string* value = item.object() ? item.stringMember("value") : nullptr;
        if (value == nullptr) {
            continue;
        }
        // A missing or non-numeric weight counts as 0, and the entry is still listed.
        const JSONValue* weightMember = item.member("weight");
        const double w = weightMember ? weightMember->number().value_or(0) : 0;
        std::string amount;
        if (share) {
            // Weights 36 and 14 add up to 50, which prints as 72% and 28%.
            amount = percent(w / divisor * 100);
        } else if (!suffix.empty() && suffix.front() == '%') {
            // `percent` already writes the sign, so the suffix loses its own: weight 72 with "% of
            // text" gives "72% of text".
            amount = percent(w) + std::string(suffix.substr(1));
        } else {
            const double count = std::trunc(w);  // beyond 64 bits: in plain notation
            amount = "\u00d7" + (std::fabs(count) < 9.2e18
                                      ? std::to_string(static_cast<std::int64_t>(count))
                                      : fmt::format("{:.0f}", count));
        }
        if (!line.empty()) {
            line += " \u00b7 ";
        }
        // With `color` the value is converted only when it is a colour as a whole; otherwise
        // colours inside a longer value are replaced and the rest is kept.
        line += (color ? hex(*value) : hexInline(*value)) + " " + amount;
    }
    return line;
}

// The search covers the whole lowered text, including further families after a comma. `name` is a
// view into `lowered`, which must stay alive through the loops. Unknown or empty names get the
// first row's face.
std::string WebsiteInspection::cameraFace(std::string_view family) {
    const std::string lowered = text::lowercased(family);
    const std::string_view name = trimmedOf(lowered, "\"' ");
    for (const FaceRow& row : faceRows()) {
        for (std::string_view keyword : row.keywords) {
            if (name.find(keyword) != std::string_view::npos) {
                return std::string(row.face);
            }
        }
    }
    return std::string(faceRows().front().face);
}

// Dots and slashes become dashes before the workspace's own cleaning, so "v1.2/a" goes in as
// "v1-2-a". Dashes are trimmed after the cut, since cutting to `limit` can leave one at the end.
// If nothing remains, the stem is "file".
std::string WebsiteInspection::fileStem(std::string_view text, std::size_t limit) {
    std::string dashed(text);
    for (char& c : dashed) {
        if (c == '.' || c == '/' || c == '\\') {
            c = '-';
        }
    }
    const std::string safe = Workspace::safeFileName(dashed);
    const std::string_view kept = trimmedOf(text::prefixCharacters(safe, limit), "-");
    return kept.empty() ? std::string("file") : std::string(kept);
}

// Only the deck's first 8 characters enter the name, so decks that share them are told apart by
// `page` alone.
std::string WebsiteInspection::slideFileName(std::string_view deck, std::string_view page) {
    return "deck-slide-" + fileStem(text::prefixCharacters(deck, 8), 8) + "-" +
           fileStem(page, 50) + ".png";
}

std::string WebsiteInspection::imageFileName(const QUrl& url) {
    const auto [stem, extension] = lastComponent(url);
    const QByteArray absolute = url.toEncoded();
    // The digest covers the full encoded address, query included, so two pictures both called
    // "logo" at different addresses normally get different names. Its first three bytes add six
    // hex digits.
    const auto digest = text::sha256(
        std::string_view(absolute.constData(), static_cast<std::size_t>(absolute.size())));
    return fileStem(stem, 60) + "-" + text::hexLower(std::span(digest.data(), 3)) + "." +
           text::lowercased(extension);
}

std::string WebsiteInspection::pageFileName(const QUrl& url) {
    std::string host = url.host().isEmpty() ? std::string("site") : toUtf8(url.host());
    // Erasing moves the rest of the host up to `at`, so the search resumes there.
    for (auto at = host.find("www."); at != std::string::npos; at = host.find("www.", at)) {
        host.erase(at, 4);
    }
    return fileStem(host + toUtf8(url.path(QUrl::FullyDecoded)), 70) + "-page.jpg";
}

}  // namespace dorediz::agent
