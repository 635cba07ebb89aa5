/*
 * Decodes percent escapes in one pass, either refusing anything malformed or keeping it as plain
 * text. Decoded bytes are not scanned again, so "%2541" becomes "%41" and not "A".
 */
#include "DoredizAgent/Text/PercentEncoding.h"

#include "DoredizAgent/Text/Utf8.h"

namespace dorediz::text {

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::optional<std::string> percentDecodedUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text: "%41" has size 3 and passes, "%4" fails.
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int high = hexDigitValue(text[i + 1]);
        const int low = hexDigitValue(text[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // Checked on the finished bytes, since one character may span several escapes: "%C3%A9" is
    // valid together, while "%C3" alone is not.
    if (!isValidUtf8(out)) {
        return std::nullopt;
    }
    return out;
}

std::string percentDecodedLenient(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hexDigitValue(text[i + 1]);
            const int low = hexDigitValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        // Only the percent sign is copied and scanning goes on right behind it, so "%%41" gives
        // "%A". The result is not checked and may be ill-formed UTF-8.
        out += text[i];
    }
    return out;
}

}  // namespace dorediz::text
