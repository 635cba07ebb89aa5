/*
 * Reduces a chat message to counts and categories. The text constructor collects the web links
 * with links(), sorts each into a category with kind(), and tests the opening words against a
 * pattern when the message came soon enough after a reply. kind() lets parts() split the URL into
 * lower-cased pieces and belongsTo() match the host against the domain tables. The pattern is
 * built once, on first use, and shared by later messages.
 */
#include "DoredizAgent/Protocol/MessageShape.h"

#include <algorithm>
#include <initializer_list>
#include <span>

#include "DoredizAgent/Protocol/LinkFinder.h"
#include "DoredizAgent/Text/PercentEncoding.h"
#include "DoredizAgent/Text/Regex.h"
#include "DoredizAgent/Text/Unicode.h"

namespace dorediz::agent {

namespace {

// The services the kinds name, by the domains that stand for them (any subdomain counts).
using Domains = std::span<const std::string_view>;
constexpr std::string_view googleDocs[] = {"docs.google.com"};
constexpr std::string_view figma[] = {"figma.com"};
constexpr std::string_view presentationServices[] = {
    "pitch.com",    "canva.com", "gamma.app",       "slides.com",
    "beautiful.ai", "prezi.com", "speakerdeck.com",
};
constexpr std::string_view videoServices[] = {
    "youtube.com", "youtu.be", "vimeo.com", "loom.com", "wistia.com", "wistia.net", "tiktok.com",
};
constexpr std::string_view documentServices[] = {
    "docs.google.com",  "notion.so",    "notion.site", "dropbox.com",
    "drive.google.com", "airtable.com", "coda.io",     "figma.com",
};

bool belongsTo(std::string_view host, Domains domains) {
    for (std::string_view d : domains) {
        if (host == d) {
            return true;
        }
        if (host.size() > d.size() && host.substr(host.size() - d.size()) == d &&
            host[host.size() - d.size() - 1] == '.') {
            return true;
        }
    }
    return false;
}



struct URLParts {
    std::string host;       // lower-cased, without user, port or brackets
    std::string path;       // lower-cased, percent escapes decoded
    std::string extension;  // of the last path component, lower-cased
};

URLParts parts(std::string_view url) {
    URLParts out;
    std::string_view rest = url;
    if (const std::size_t sep = rest.find("://"); sep != std::string_view::npos) {
        rest.remove_prefix(sep + 3);
        const std::size_t end = rest.find_first_of("/?#");
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
            authority.remove_prefix(at + 1);
        }
        // In "[::1]:80" the colons inside the brackets belong to the address, so the bracket is
        // looked for before any port is cut; the host becomes "::1".
        if (!authority.empty() && authority.front() == '[') {
            const std::size_t close = authority.find(']');
            authority = authority.substr(
                1, close == std::string_view::npos ? authority.size() - 1 : close - 1);
        } else if (const std::size_t colon = authority.rfind(':');
                   colon != std::string_view::npos) {
            authority = authority.substr(0, colon);
        }
        out.host = text::lowercased(authority);
    } else if (const std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
        rest.remove_prefix(colon + 1);
    }
    // The query is cut off before decoding, so an escaped "%3F" stays part of the path instead of
    // ending it.
    rest = rest.substr(0, rest.find_first_of("?#"));
    out.path = text::lowercased(text::percentDecodedLenient(rest));

    std::string_view last = out.path;
    while (!last.empty() && last.back() == '/') {
        last.remove_suffix(1);
    }
    if (const std::size_t slash = last.rfind('/'); slash != std::string_view::npos) {
        last.remove_prefix(slash + 1);
    }
    // A leading dot names a hidden file, not an extension.
    if (const std::size_t dot = last.rfind('.'); dot != std::string_view::npos && dot > 0) {
        out.extension = std::string(last.substr(dot + 1));
    }
    return out;
}

bool isOneOf(std::string_view s, std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

bool pathStarts(const std::string& path, std::string_view prefix) {
    return path.compare(0, prefix.size(), prefix) == 0;
}

// The closing \b keeps "nothing" or "note" from counting as "no" or "not". The words are in lower
// case, so the caller lower-cases the text first.
const text::Regex& correctionPattern() {
    static const text::Regex pattern(
        "^(no|nope|not|revert|undo|never ?mind|wrong|go back|that'?s not|that is not)\\b");
    return pattern;
}

}  // namespace

MessageShape::MessageShape(std::string_view text, std::optional<double> secondsSinceReply) {
    chars = static_cast<std::int64_t>(text::characterCount(text));
    const std::vector<std::string> found = links(text);
    urls = static_cast<std::int64_t>(found.size());
    for (const std::string& url : found) {
        kinds.push_back(kind(url));
    }
    // unique() drops only neighbouring equals, so the sort must come first: page, pdf, page
    // becomes page, pdf, while urls stays 3.
    std::sort(kinds.begin(), kinds.end());
    kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());

    // Without an earlier reply correction stays false; exactly 120 seconds still counts.
    if (secondsSinceReply && *secondsSinceReply <= correctionWindow) {
        const std::string opening = text::lowercased(text::trimmed(text));
        try {
            correction = correctionPattern().contains(opening);
        } catch (const text::RegexTimeLimitError&) {
            // A match that runs out of time counts as no correction, so the shape is still built.
            correction = false;
        }
    }
}

std::vector<std::string> MessageShape::links(std::string_view text) {
    std::vector<std::string> out;
    for (std::string& url : LinkFinder::find(text)) {
        const std::size_t colon = url.find(':');
        const std::string scheme = text::lowercased(std::string_view(url).substr(0, colon));
        if (colon != std::string::npos && (scheme == "http" || scheme == "https")) {
            out.push_back(std::move(url));
        }
    }
    return out;
}

// The first match wins, so the order matters: the extension goes before the host, which makes a
// ".png" on dropbox.com an "image".
std::string MessageShape::kind(std::string_view url) {
    const URLParts u = parts(url);
    if (isOneOf(u.extension, {"png", "jpg", "jpeg", "gif", "webp", "svg", "heic"})) {
        return "image";
    }
    if (u.extension == "pdf") {
        return "pdf";
    }
    if (isOneOf(u.extension, {"mp4", "mov", "webm"})) {
        return "video";
    }
    // The slide tests must precede the document test, because docs.google.com and figma.com are
    // also in documentServices; "/document/d/1" on the former falls through to "doc".
    if (belongsTo(u.host, googleDocs) && pathStarts(u.path, "/presentation")) {
        return "slides";
    }
    if (belongsTo(u.host, presentationServices)) {
        return "slides";
    }
    if (belongsTo(u.host, figma) &&
        (pathStarts(u.path, "/slides") || pathStarts(u.path, "/deck"))) {
        return "slides";
    }
    if (belongsTo(u.host, videoServices)) {
        return "video";
    }
    if (belongsTo(u.host, documentServices)) {
        return "doc";
    }
    return "page";
}

}  // namespace dorediz::agent
