/*
 * Writes text as a JSON string literal in one pass over its bytes. Stretches that need no change
 * are copied whole, and each escape or replacement first flushes the stretch before it. With
 * replaceInvalidUtf8 set, utf8Length() decides which bytes from 0x80 up may stay.
 */
#include "platform/system/JsonString.h"

namespace dorediz::platform {

namespace {

// Length of the well-formed UTF-8 sequence at `at`, or 0 when it is not one.
std::size_t utf8Length(std::string_view text, std::size_t at) {
    // Through unsigned char, as a plain char may be signed and bytes from 0x80 up would then
    // compare as negative.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    // 0xC0 and 0xC1 are left out, since they could only begin overlong forms of ASCII characters.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0;  // no overlong forms
        } else if (lead == 0xED) {
            high = 0x9F;  // no surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;  // nothing above U+10FFFF
        }
    } else {
        return 0;
    }
    // Must precede the reads below, which would otherwise run past the end on a sequence cut
    // short.
    if (at + length > text.size()) {
        return 0;
    }
    if (byte(at + 1) < low || byte(at + 1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view s, JsonStringOptions options) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;  // start of the pending stretch that needs no escape
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto u = static_cast<unsigned char>(s[i]);
        if (u >= 0x80 && options.replaceInvalidUtf8) {
            const std::size_t length = utf8Length(s, i);
            if (length != 0) {
                // The loop's own ++i makes the last step. `run` stays put, so the sequence is
                // copied with its stretch.
                i += length - 1;
                continue;
            }
            out.append(s, run, i - run);
            // Only this one byte is given up and the next is judged afresh: a three-byte sequence
            // cut to E2 82 at the end gives two replacement characters.
            run = i + 1;
            out += "\xEF\xBF\xBD";
            continue;
        }
        if (u >= 0x20 && u != '"' && u != '\\' && !(options.escapeSlash && u == '/')) {
            continue;
        }
        // For a"b this copies the a, the switch adds \" and `run` moves to the b, which goes out
        // with the next flush or the one after the loop.
        out.append(s, run, i - run);
        run = i + 1;
        switch (u) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            // Reached only with escapeSlash, as the test above lets "/" pass otherwise.
            case '/':
                out += "\\/";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                out += "\\u00";
                out += hex[u >> 4];
                out += hex[u & 0x0F];
        }
    }
    out.append(s, run, s.size() - run);
    out += '"';
}

}  // namespace dorediz::platform
