#include "dorediz/Model/OpenURL.h"

#include "DoredizAgent/Text/PercentEncoding.h"
#include "DoredizAgent/Text/Utf8.h"

namespace dorediz::model {

namespace {

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}



}  // namespace

std::optional<OpenURL> OpenURL::split(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7f) {
            return std::nullopt;
        }
    }
    OpenURL url;
    std::string_view rest = text;
    // A scheme is a letter, then letters, digits, "+", "-" or ".", before the first ":".
    const std::size_t colon = rest.find(':');
    const std::size_t firstDelimiter = rest.find_first_of("/?#");
    if (colon != std::string_view::npos && colon > 0 && colon < firstDelimiter && isAlpha(rest[0])) {
        bool valid = true;
        for (const char c : rest.substr(0, colon)) {
            valid = valid && (isAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
        }
        if (valid) {
            url.scheme = std::string(rest.substr(0, colon));
            rest.remove_prefix(colon + 1);
        }
    }
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
        rest = rest.substr(0, hash);
    }
    std::string_view query;
    bool hasQuery = false;
    if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
        query = rest.substr(question + 1);
        hasQuery = true;
        rest = rest.substr(0, question);
    }
    if (rest.substr(0, 2) == "//") {
        const std::string_view afterSlashes = rest.substr(2);
        const std::size_t slash = afterSlashes.find('/');
        std::string_view authority = afterSlashes.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : afterSlashes.substr(slash);
        if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
            authority.remove_prefix(at + 1);
        }
        if (!authority.empty() && authority.front() != '[') {
            authority = authority.substr(0, authority.find(':'));
        }
        std::optional<std::string> host = text::percentDecodedUtf8(authority);
        if (!host) {
            return std::nullopt;
        }
        url.host = std::move(host);
    }
    if (!text::percentDecodedUtf8(rest)) {
        return std::nullopt;  // a broken escape in the path
    }
    if (hasQuery && !query.empty()) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = query.find('&', start);
            const std::string_view item = query.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
            URLQueryItem parsed;
            const std::size_t equals = item.find('=');
            std::optional<std::string> name = text::percentDecodedUtf8(item.substr(0, equals));
            if (!name) {
                return std::nullopt;
            }
            parsed.name = std::move(*name);
            if (equals != std::string_view::npos) {
                parsed.value = text::percentDecodedUtf8(item.substr(equals + 1));
                if (!parsed.value) {
                    return std::nullopt;
                }
            }
            url.queryItems.push_back(std::move(parsed));
            if (end == std::string_view::npos) {
                break;
            }
            start = end + 1;
        }
    }
    return url;
}

std::optional<std::string> OpenURL::firstValue(const std::vector<URLQueryItem>& items,
                                               std::string_view name) {
    for (const URLQueryItem& item : items) {
        if (item.name == name) {
            return item.value;
        }
    }
    return std::nullopt;
}

}  // namespace dorediz::model
