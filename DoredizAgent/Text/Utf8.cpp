/*
 * Checks, repairs, cuts, decodes and encodes UTF-8 without any locale or library tables. One table
 * of well-formed sequences decides validity for the checking, repairing, decoding and counting
 * functions, and each of them that goes on after an ill-formed byte steps over exactly one byte,
 * so they agree on where sequences start. Truncation looks only at continuation bits, and encoding
 * works from the code point's value.
 */
#include "DoredizAgent/Text/Utf8.h"

namespace dorediz::text {

namespace {

// Length of a well-formed sequence starting at `i`, or 0 when ill-formed (RFC 3629 table).
std::size_t sequenceLength(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    const std::size_t left = s.size() - i;
    if (b0 < 0x80) {
        return 1;
    }
    // The length test comes first, so a sequence cut off by the end of the text fails without
    // reading past it.
    auto cont = [&](std::size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return k < left && byte(i + k) >= lo && byte(i + k) <= hi;
    };
    // C0 and C1 are left out because they could only begin overlong forms of ASCII.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        return cont(1) ? 2 : 0;
    }
    // A second byte below A0 would encode a value under 0x800, which fits in two bytes.
    if (b0 == 0xE0) {
        return cont(1, 0xA0) && cont(2) ? 3 : 0;
    }
    if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
        return cont(1) && cont(2) ? 3 : 0;
    }
    // ED A0 80 would decode to 0xD800, the first surrogate, so the second byte stops at 9F.
    if (b0 == 0xED) {
        return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    }
    if (b0 == 0xF0) {
        return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    }
    if (b0 >= 0xF1 && b0 <= 0xF3) {
        return cont(1) && cont(2) && cont(3) ? 4 : 0;
    }
    // F4 90 80 80 would be 0x110000, just past the last code point.
    if (b0 == 0xF4) {
        return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    }
    return 0;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = sequenceLength(bytes, i);
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

std::string repairUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = sequenceLength(bytes, i);
        // A cut-off sequence yields one replacement per byte: E2 82 at the end becomes two U+FFFD.
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string_view truncateUtf8(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) {
        return text;
    }
    // The byte at `end` is the first one dropped, and it exists because the text is longer than
    // the limit. For C3 A9 and a limit of 1 it is A9, so the cut moves back to 0.
    std::size_t end = maxBytes;
    // Step back over continuation bytes to the start of the code point that straddles the cut.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}

std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t& offset) {
    if (offset >= text.size()) {
        return std::nullopt;
    }
    const std::size_t n = sequenceLength(text, offset);
    if (n == 0) {
        ++offset;
        return std::nullopt;
    }
    const auto b = [&](std::size_t k) {
        return static_cast<char32_t>(static_cast<unsigned char>(text[offset + k]));
    };
    char32_t cp = 0;
    switch (n) {
        case 1:
            cp = b(0);
            break;
        case 2:
            // C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
            cp = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
            break;
        case 3:
            cp = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
            break;
        default:
            cp = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) |
                 (b(3) & 0x3F);
            break;
    }
    offset += n;
    return cp;
}

void appendUtf8(std::string& out, char32_t cp) {
    // Replacing the value before choosing a length makes the bad ones take the three-byte branch.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        cp = 0xFFFD;
    }
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::size_t codePointCount(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = sequenceLength(text, i);
        i += n == 0 ? 1 : n;
        ++count;
    }
    return count;
}

}  // namespace dorediz::text
