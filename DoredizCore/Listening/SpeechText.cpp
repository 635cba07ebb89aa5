/*
 * Steps through UTF-8 text one code point at a time with ICU's macros, forwards and backwards, so
 * that trimming does not split a multi-byte character and validation stops at the first ill-formed
 * sequence. Both helpers report a bad sequence as a negative code point, which trimming takes as
 * text to keep and validation as failure. Positions are 32-bit, so both public functions turn away
 * longer input first.
 */
#include "DoredizCore/Listening/SpeechText.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace dorediz::core {

namespace {

// The code point that starts at i, or a negative value for an ill-formed sequence.
UChar32 codePointAt(std::string_view s, std::int32_t i, std::int32_t* next) {
    UChar32 c = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto length = static_cast<std::int32_t>(s.size());
    // Moves i past the sequence even when it is ill-formed, so a loop over the text makes
    // progress.
    U8_NEXT(bytes, i, length, c);
    *next = i;
    return c;
}

UChar32 codePointBefore(std::string_view s, std::int32_t i, std::int32_t* start) {
    UChar32 c = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
    U8_PREV(bytes, 0, i, c);
    *start = i;
    return c;
}

}  // namespace

std::string trimWhitespaceAndNewlines(std::string_view s) {
    // Longer texts are cut by the caller's message limit; the index type must still hold them.
    if (s.size() > static_cast<std::size_t>(INT32_MAX))
        return std::string(s);
    std::int32_t begin = 0;
    const auto length = static_cast<std::int32_t>(s.size());
    while (begin < length) {
        std::int32_t next = 0;
        const UChar32 c = codePointAt(s, begin, &next);
        if (c < 0 || !u_isUWhiteSpace(c))
            break;
        begin = next;
    }
    std::int32_t end = length;
    // Stopping at begin covers text that is all white space: the first loop has then reached the
    // end, and the result is empty.
    while (end > begin) {
        std::int32_t start = 0;
        const UChar32 c = codePointBefore(s, end, &start);
        if (c < 0 || !u_isUWhiteSpace(c))
            break;
        end = start;
    }
    return std::string(
        s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

bool isValidUtf8(std::string_view s) {
    if (s.size() > static_cast<std::size_t>(INT32_MAX))
        return false;
    const auto length = static_cast<std::int32_t>(s.size());
    std::int32_t i = 0;
    while (i < length) {
        std::int32_t next = 0;
        if (codePointAt(s, i, &next) < 0)
            return false;
        i = next;
    }
    // Empty text gets here without a step and counts as valid.
    return true;
}

}  // namespace dorediz::core
