/*
 * Scans text from left to right for places where a link may begin, then takes everything up to the
 * next delimiter and trims what belongs to the sentence around it. Scanning resumes after the
 * untrimmed run, so an address embedded in another link is not reported separately. The detector's
 * host list is fixed at construction and only read while scanning.
 */
#include "DoredizAgent/Text/LinkDetector.h"

#include <algorithm>
#include <cctype>

#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Text/Utf8.h"

namespace dorediz::text {

namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // The casts matter: passing tolower a negative char, as bytes above 0x7F can be, is
        // undefined.
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

// A link ends at white space, angle brackets and quotation marks.
bool endsLink(std::string_view text, std::size_t at, std::size_t& width) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    width = 1;
    if (c < 0x80) {
        return std::isspace(c) || c == '<' || c == '>' || c == '"' || c == '`';
    }
    // Beyond ASCII a whole code point is decoded, so Unicode spaces end a link while letters stay
    // part of it. An undecodable sequence ends the link too. The width lets the caller step over
    // all bytes of the character.
    std::size_t next = at;
    const auto cp = nextCodePoint(text, next);
    width = std::max<std::size_t>(next - at, 1);
    return !cp || isWhitespace(*cp);
}

// A link may not start inside a word, an address or a host name.
bool startsHere(std::string_view text, std::size_t at) {
    if (at == 0) {
        return true;
    }
    const unsigned char c = static_cast<unsigned char>(text[at - 1]);
    return !(std::isalnum(c) || c == '.' || c == '@' || c == '-' || c == '_' || c == '/');
}

std::string_view trimmedLink(std::string_view link) {
    for (;;) {
        if (link.empty()) {
            return link;
        }
        const char last = link.back();
        if (std::string_view(".,;:!?'*_~").find(last) != std::string_view::npos) {
            link.remove_suffix(1);
            continue;
        }
        auto unbalanced = [&](char open, char close) {
            return last == close && std::count(link.begin(), link.end(), open) <
                                        std::count(link.begin(), link.end(), close);
        };
        if (unbalanced('(', ')') || unbalanced('[', ']') || unbalanced('{', '}')) {
            link.remove_suffix(1);
            continue;
        }
        return link;
    }
}

}  // namespace

LinkDetector::LinkDetector(std::vector<std::string> bareHosts) : bareHosts_(std::move(bareHosts)) {
    // The added slash makes a host match only as a complete name: "a.b" is stored as "a.b/", so
    // "a.bc/x" does not match.
    for (std::string& host : bareHosts_) {
        host += "/";
    }
}

std::vector<std::string> LinkDetector::links(std::string_view text) const {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        const bool candidate = c == 'h' || c == 'H' || c == 'w' || c == 'W' ||
                               std::isalnum(static_cast<unsigned char>(c));
        if (!candidate || !startsHere(text, at)) {
            ++at;
            continue;
        }
        const std::string_view rest = text.substr(at);
        std::string scheme;
        // Length of the matched prefix; zero means that no form matched, which is unambiguous
        // because a stored host has at least its slash.
        std::size_t minimum = 0;
        if (startsWithNoCase(rest, "https://")) {
            minimum = 8;
        } else if (startsWithNoCase(rest, "http://")) {
            minimum = 7;
        } else if (startsWithNoCase(rest, "www.")) {
            scheme = "http://";
            minimum = 4;
        } else {
            for (const std::string& host : bareHosts_) {
                if (startsWithNoCase(rest, host)) {
                    scheme = "http://";
                    minimum = host.size();
                    break;
                }
            }
        }
        if (minimum == 0) {
            ++at;
            continue;
        }
        std::size_t end = at;
        std::size_t width = 1;
        while (end < text.size() && !endsLink(text, end, width)) {
            end += width;
        }
        const std::string_view link = trimmedLink(text.substr(at, end - at));
        if (link.size() > minimum) {
            out.push_back(scheme + std::string(link));
        }
        at = std::max(end, at + 1);
    }
    return out;
}

}  // namespace dorediz::text
