// Pictures of an exported Google Doc: Google writes them into the Markdown as base64 data
// URLs; each becomes a picture file beside the document and a link to it.
#include <algorithm>
#include <map>

#include "DoredizAgent/Google/GoogleClient.h"
#include "DoredizAgent/Text/Base64.h"
#include "DoredizAgent/Text/Regex.h"
#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Text/Utf8.h"

namespace dorediz::agent {

namespace {

constexpr std::string_view marker = "[picture not imported]";

// A data URL of several megabytes is one match; the engine's limit must allow for it.
constexpr std::int32_t pictureTimeLimit = 60000;

// A reference definition whose value is a data URL, `^ {0,3}\[([^\]]+)\]:\s*(<)?\s*(data:.*)$`:
// the pattern finds the start and definitionValue the rest, so that the engine never walks a
// picture's megabytes of base64 just to reach the end of the line.
const text::Regex& definitionPattern() {
    static const text::Regex pattern(R"(^ {0,3}\[([^\]]+)\]:\s*(<)?\s*data:)", text::Regex::none,
                                     pictureTimeLimit);
    return pattern;
}

// The length of the line terminator at `at` ("." never matches one), or 0.
std::size_t terminatorAt(std::string_view text, std::size_t at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == '\r') {
        return at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
    }
    if (c >= '\n' && c <= '\f') {
        return 1;
    }
    if (c == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x85) {
        return 2;
    }
    if (c == 0xE2 && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[at + 2]) == 0xA8 ||
         static_cast<unsigned char>(text[at + 2]) == 0xA9)) {
        return 3;
    }
    return 0;
}

// `(data:.*)$` from `rest`: everything up to the end, or up to one line terminator that ends
// the line; nothing when a terminator comes earlier.
std::optional<std::string_view> definitionValue(std::string_view rest) {
    for (std::size_t at = 0; at < rest.size(); ++at) {
        if (const std::size_t width = terminatorAt(rest, at)) {
            if (at + width == rest.size()) {
                return rest.substr(0, at);
            }
            return std::nullopt;
        }
    }
    return rest;
}
const text::Regex& wrapPattern() {
    static const text::Regex pattern(R"(^\s*[A-Za-z0-9+/=]+\s*(>.*)?$)", text::Regex::none,
                                     pictureTimeLimit);
    return pattern;
}
const text::Regex& usePattern() {
    static const text::Regex pattern(
        R"(!\[((?:[^\]\\\n]++|\\.)*)\](?:\[([^\]\n]*)\]|\(\s*<?\s*(data:[^)>]*)>?\s*\)|(?![\[(])))",
        text::Regex::none, pictureTimeLimit);
    return pattern;
}
const text::Regex& leftoverPattern() {
    static const text::Regex pattern(R"(<?data:[A-Za-z0-9.+-]+/[A-Za-z0-9.+-]+[;,][^\s)>\]"']*>?)",
                                     text::Regex::none, pictureTimeLimit);
    return pattern;
}

// A match that ran out of time or stack (hostile text) counts as no match.
std::optional<text::RegexMatch> firstMatch(const text::Regex& pattern, std::string_view line) {
    try {
        return pattern.firstMatch(line);
    } catch (const text::RegexTimeLimitError&) {
        return std::nullopt;
    }
}

bool startsWith(std::string_view bytes, std::string_view prefix) {
    return bytes.substr(0, prefix.size()) == prefix;
}

std::string_view trimmedSpacesAndTabs(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// The pictures taken so far, named in order of first use.
struct Taker {
    std::string_view stem;
    std::vector<GoogleDownload::Picture> pictures;

    std::optional<std::string> take(std::string_view dataURL) {
        if (pictures.size() >= GoogleClient::maxPictures) {
            return std::nullopt;
        }
        auto decoded = GoogleClient::picture(dataURL);
        if (!decoded) {
            return std::nullopt;
        }
        std::string name = std::string(stem) + "-image" + std::to_string(pictures.size() + 1) +
                           "." + decoded->second;
        pictures.push_back({name, std::move(decoded->first)});
        return name;
    }
};

}  // namespace

std::string GoogleClient::link(std::string_view name) {
    if (name.find_first_of(" ()<>") != std::string_view::npos) {
        return "<" + std::string(name) + ">";
    }
    return std::string(name);
}

std::optional<std::pair<std::string, std::string>> GoogleClient::picture(std::string_view dataURL) {
    const std::size_t comma = dataURL.find(',');
    if (comma == std::string_view::npos) {
        return std::nullopt;
    }
    if (!text::lowercased(dataURL.substr(0, comma)).ends_with(";base64")) {
        return std::nullopt;
    }
    const std::string_view payload = dataURL.substr(comma + 1);
    auto isAsciiSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    // Google writes the base64 on one line: then the payload is decoded where it lies.
    const bool plain = std::none_of(payload.begin(), payload.end(), [&](char c) {
        return isAsciiSpace(c) || static_cast<unsigned char>(c) >= 0x80;
    });
    std::string base64;
    std::string_view text = payload;
    if (!plain || payload.size() % 4 != 0) {
        base64.reserve(std::min(payload.size(), maxPictureBase64) + 4);
        std::size_t at = 0;
        while (at < payload.size()) {
            const auto c = static_cast<unsigned char>(payload[at]);
            if (c < 0x80) {
                std::size_t end = at;
                while (end < payload.size() && static_cast<unsigned char>(payload[end]) < 0x80 &&
                       !isAsciiSpace(payload[end])) {
                    ++end;
                }
                base64.append(payload.substr(at, end - at));
                at = end == at ? at + 1 : end;
            } else {
                const std::size_t from = at;
                const auto cp = text::nextCodePoint(payload, at);
                if (!cp || !text::isWhitespace(*cp)) {
                    base64.append(payload.substr(from, at - from));
                }
            }
            // Cannot come back under the limit: stop copying now.
            if (base64.size() > maxPictureBase64) {
                return std::nullopt;
            }
        }
        while (base64.size() % 4 != 0) {
            base64 += '=';
        }
        text = base64;
    }
    if (text.size() > maxPictureBase64) {
        return std::nullopt;
    }
    auto bytes = text::decodeBase64(text);
    if (!bytes || bytes->size() > maxPictureBytes) {
        return std::nullopt;
    }
    std::string data(bytes->begin(), bytes->end());
    std::string ext;
    if (startsWith(data, "\x89PNG")) {
        ext = "png";
    } else if (startsWith(data, "\xFF\xD8\xFF")) {
        ext = "jpg";
    } else if (startsWith(data, "GIF8")) {
        ext = "gif";
    } else {
        return std::nullopt;
    }
    return std::pair{std::move(data), std::move(ext)};
}

std::pair<std::string, std::vector<GoogleDownload::Picture>> GoogleClient::extractPictures(
    std::string_view markdown, std::string_view stem) {
    std::string normalized;
    std::string_view source = markdown;
    if (markdown.find("\r\n") != std::string_view::npos) {
        normalized.reserve(markdown.size());
        for (std::size_t i = 0; i < markdown.size(); ++i) {
            if (markdown[i] == '\r' && i + 1 < markdown.size() && markdown[i + 1] == '\n') {
                continue;
            }
            normalized += markdown[i];
        }
        source = normalized;
    }

    std::vector<std::string_view> lines;
    for (std::size_t start = 0;;) {
        const std::size_t end = source.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(source.substr(start));
            break;
        }
        lines.push_back(source.substr(start, end - start));
        start = end + 1;
    }

    // Reference definitions: the first definition of a label wins; their lines go. A value
    // stays a view into the text unless continuation lines are added to it.
    struct Definition {
        std::string_view view;
        std::string owned;
        bool isOwned = false;
        std::string_view value() const { return isOwned ? std::string_view(owned) : view; }
    };
    std::map<std::string, Definition> definitions;
    std::vector<std::string_view> kept;
    bool dropped = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const auto match = firstMatch(definitionPattern(), line);
        const auto found = match ? definitionValue(line.substr(match->end - 5)) : std::nullopt;
        if (!found) {
            kept.push_back(line);
            continue;
        }
        dropped = true;
        Definition definition{*found, {}, false};
        if (match->group(line, 2) && found->find('>') == std::string_view::npos) {
            while (definition.value().find('>') == std::string_view::npos && i + 1 < lines.size() &&
                   firstMatch(wrapPattern(), lines[i + 1])) {
                if (!definition.isOwned) {
                    definition.owned = std::string(definition.view);
                    definition.isOwned = true;
                }
                definition.owned += trimmedSpacesAndTabs(lines[i + 1]);
                ++i;
            }
        }
        if (const std::size_t close = definition.value().find('>'); close != std::string_view::npos) {
            if (definition.isOwned) {
                definition.owned.resize(close);
            } else {
                definition.view = definition.view.substr(0, close);
            }
        }
        definitions.try_emplace(text::lowercased(*match->group(line, 1)), std::move(definition));
    }

    // Without dropped lines the body is the text itself: no copy of a large document.
    std::string joined;
    std::string_view body = source;
    if (dropped) {
        for (std::size_t i = 0; i < kept.size(); ++i) {
            if (i > 0) {
                joined += '\n';
            }
            joined += kept[i];
        }
        body = joined;
    }

    Taker taker{stem, {}};
    std::map<std::string, std::optional<std::string>> resolved;
    std::string rewritten;
    std::size_t copied = 0;
    // References the engine cannot get through (hostile text) are left as they are; the
    // leftover pass below still takes every data URL out.
    std::vector<text::RegexMatch> uses;
    try {
        uses = usePattern().allMatches(body);
    } catch (const text::RegexTimeLimitError&) {
    }
    for (const text::RegexMatch& use : uses) {
        const std::string_view alt = *use.group(body, 1);
        std::optional<std::string> name;
        if (const auto inlineURL = use.group(body, 3)) {
            name = taker.take(*inlineURL);
        } else {
            const auto label = use.group(body, 2);
            const std::string key = text::lowercased(label && !label->empty() ? *label : alt);
            if (const auto known = resolved.find(key); known != resolved.end()) {
                name = known->second;
            } else if (const auto definition = definitions.find(key);
                       definition != definitions.end()) {
                name = taker.take(definition->second.value());
                resolved.emplace(key, name);
            } else {
                continue;
            }
        }
        rewritten.append(body.substr(copied, use.begin - copied));
        if (name) {
            rewritten += "![" + std::string(alt) + "](" + link(*name) + ")";
        } else {
            rewritten += marker;
        }
        copied = use.end;
    }
    rewritten.append(body.substr(copied));

    std::string cleaned;
    copied = 0;
    for (const text::RegexMatch& leftover : leftoverPattern().allMatches(rewritten)) {
        cleaned.append(std::string_view(rewritten).substr(copied, leftover.begin - copied));
        cleaned += marker;
        copied = leftover.end;
    }
    cleaned.append(std::string_view(rewritten).substr(copied));

    std::string result(text::trimmed(cleaned));
    if (!result.empty()) {
        result += '\n';
    }
    return {std::move(result), std::move(taker.pictures)};
}

}  // namespace dorediz::agent
