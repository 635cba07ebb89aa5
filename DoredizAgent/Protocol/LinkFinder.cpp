#include "DoredizAgent/Protocol/LinkFinder.h"

#include <libpsl.h>
#include <unicode/uchar.h>

#include <optional>

#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Text/Utf8.h"

namespace dorediz::agent {

namespace {

// The newest list on this machine (the system's file when it is newer than the copy built
// into the library). Made once, never freed: lookups on it are read-only.
const psl_ctx_t* suffixList() {
    static const psl_ctx_t* const list = [] {
        const psl_ctx_t* latest = psl_latest(nullptr);
        return latest ? latest : psl_builtin();
    }();
    return list;
}

// Code points that end a link: white space, controls, quotation marks, angle brackets, and
// the ideographic full stop and comma.
bool endsLink(char32_t cp) {
    if (cp < 0x20 || cp == 0x7F || text::isWhitespace(cp)) {
        return true;
    }
    switch (cp) {
        case '<':
        case '>':
        case '"':
        case '`':
        case 0x00AB:  // «
        case 0x00BB:  // »
        case 0x2018:  // ‘
        case 0x2019:  // ’
        case 0x201C:  // “
        case 0x201D:  // ”
        case 0x3001:  // 、
        case 0x3002:  // 。
        case 0x300C:  // 「
        case 0x300D:  // 」
        case 0xFF08:  // （
        case 0xFF09:  // ）
        case 0xFF0C:  // ，
            return true;
        default:
            return false;
    }
}

bool isLeadingPunctuation(char c) {
    return c == '(' || c == '[' || c == '{' || c == '\'' || c == '*' || c == '_';
}

bool isTrailingPunctuation(char c) {
    switch (c) {
        case '.':
        case ',':
        case ';':
        case ':':
        case '!':
        case '?':
        case '\'':
        case '*':
        case '_':
            return true;
        default:
            return false;
    }
}

// Without the punctuation that closes the sentence around a link. A closing bracket stays
// when the link holds its opening one ("…/wiki/Foo_(bar)").
std::string_view trimTrailing(std::string_view s) {
    static constexpr std::string_view ellipsis = "\xE2\x80\xA6";  // …
    static constexpr std::string_view closers = ")]}";
    static constexpr std::string_view openers = "([{";
    // Unmatched closing brackets of each kind, counted once so the trim stays linear.
    long unmatched[3] = {0, 0, 0};
    for (char c : s) {
        if (const std::size_t i = closers.find(c); i != std::string_view::npos) {
            ++unmatched[i];
        } else if (const std::size_t j = openers.find(c); j != std::string_view::npos) {
            --unmatched[j];
        }
    }
    for (;;) {
        if (s.empty()) {
            return s;
        }
        const char last = s.back();
        if (isTrailingPunctuation(last)) {
            s.remove_suffix(1);
            continue;
        }
        if (s.size() >= ellipsis.size() && s.substr(s.size() - ellipsis.size()) == ellipsis) {
            s.remove_suffix(ellipsis.size());
            continue;
        }
        if (const std::size_t i = closers.find(last);
            i != std::string_view::npos && unmatched[i] > 0) {
            --unmatched[i];
            s.remove_suffix(1);
            continue;
        }
        return s;
    }
}

bool isASCIIAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isASCIIDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isSchemeChar(char c) {
    return isASCIIAlpha(c) || isASCIIDigit(c) || c == '+' || c == '.' || c == '-';
}

// A character a host name's label may hold: ASCII letters and digits, "-", and the letters,
// marks and digits of other scripts (internationalised names).
bool isLabelCodePoint(char32_t cp) {
    if (cp < 0x80) {
        const char c = static_cast<char>(cp);
        return isASCIIAlpha(c) || isASCIIDigit(c) || c == '-';
    }
    return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) !=
           0;
}

// The length of the host name at the start of `s`: label characters and dots.
std::size_t hostLength(std::string_view s) {
    std::size_t at = 0;
    while (at < s.size()) {
        if (s[at] == '.') {
            ++at;
            continue;
        }
        std::size_t next = at;
        const auto cp = text::nextCodePoint(s, next);
        if (!cp || !isLabelCodePoint(*cp)) {
            break;
        }
        at = next;
    }
    return at;
}

// Two or more well-formed labels; with `checkSuffix`, the last one a top-level domain of the
// public suffix list and the whole name not itself a public suffix.
bool isHostName(std::string_view host, bool checkSuffix) {
    if (host.empty() || host.size() > 253 || host.front() == '.' || host.back() == '.') {
        return false;
    }
    std::size_t labels = 0;
    std::string_view last;
    std::string_view rest = host;
    while (!rest.empty()) {
        const std::size_t dot = rest.find('.');
        const std::string_view label = rest.substr(0, dot);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
            return false;
        }
        ++labels;
        last = label;
        rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    }
    if (labels < 2) {
        return false;
    }
    if (!checkSuffix) {
        return true;
    }
    bool digitsOnly = true;
    for (char c : last) {
        digitsOnly = digitsOnly && isASCIIDigit(c);
    }
    if (digitsOnly) {
        return false;
    }
    const std::string lowerTLD = text::lowercased(last);
    const std::string lowerHost = text::lowercased(host);
    constexpr int listed = PSL_TYPE_ICANN | PSL_TYPE_NO_STAR_RULE;
    return psl_is_public_suffix2(suffixList(), lowerTLD.c_str(), listed) != 0 &&
           psl_is_public_suffix2(suffixList(), lowerHost.c_str(), listed) == 0;
}

// What may follow a host: nothing, a path, a query, a fragment, or a port.
bool isAfterHost(std::string_view rest) {
    if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') {
        return true;
    }
    if (rest.front() != ':') {
        return false;
    }
    std::size_t at = 1;
    while (at < rest.size() && isASCIIDigit(rest[at])) {
        ++at;
    }
    return at > 1 && isAfterHost(rest.substr(at)) && (at == rest.size() || rest[at] != ':');
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char a = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] + 32) : s[i];
        if (a != prefix[i]) {
            return false;
        }
    }
    return true;
}

// The link in one run of text between separators, if any.
std::optional<std::string> linkIn(std::string_view word) {
    while (!word.empty() && isLeadingPunctuation(word.front())) {
        word.remove_prefix(1);
    }

    if (const std::size_t sep = word.find("://"); sep != std::string_view::npos) {
        std::size_t start = sep;
        while (start > 0 && isSchemeChar(word[start - 1])) {
            --start;
        }
        while (start < sep && !isASCIIAlpha(word[start])) {
            ++start;
        }
        if (start == sep) {
            return std::nullopt;
        }
        const std::string_view link = trimTrailing(word.substr(start));
        if (link.size() <= sep - start + 3) {
            return std::nullopt;
        }
        return std::string(link);
    }

    word = trimTrailing(word);
    const std::size_t hostEnd = word.find_first_of("/?#");
    const std::size_t at = word.substr(0, hostEnd).find('@');
    if (at != std::string_view::npos) {
        std::string_view address = word;
        if (startsWithNoCase(address, "mailto:")) {
            address.remove_prefix(7);
        }
        const std::size_t mark = address.find('@');
        const std::string_view local = address.substr(0, mark);
        const std::string_view domain = address.substr(mark + 1);
        if (local.empty() || local.find(':') != std::string_view::npos ||
            hostLength(domain) != domain.size() || !isHostName(domain, true)) {
            return std::nullopt;
        }
        return "mailto:" + std::string(address);
    }

    const std::size_t length = hostLength(word);
    const std::string_view host = word.substr(0, length);
    if (!isAfterHost(word.substr(length))) {
        return std::nullopt;
    }
    const bool www = startsWithNoCase(host, "www.");
    if (!isHostName(host, !www)) {
        return std::nullopt;
    }
    return "http://" + std::string(word);
}

}  // namespace

std::vector<std::string> LinkFinder::find(std::string_view text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    std::size_t start = 0;
    auto flush = [&](std::size_t end) {
        if (end > start) {
            if (auto link = linkIn(text.substr(start, end - start))) {
                out.push_back(std::move(*link));
            }
        }
    };
    while (at < text.size()) {
        const std::size_t here = at;
        const auto cp = text::nextCodePoint(text, at);
        if (!cp || endsLink(*cp)) {
            flush(here);
            start = at;
        }
    }
    flush(text.size());
    return out;
}

}  // namespace dorediz::agent
