#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dorediz::text {

// UTF-8 helpers that never look at a locale. Byte offsets throughout.

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD, the way a lenient decoder reads
// text from outside (a server's error body, a file of unknown origin).
std::string repairUtf8(std::string_view bytes);

// The longest prefix of `text` of at most `maxBytes` bytes that does not end inside a code
// point. `text` is assumed valid; an ill-formed tail is cut at the last lead byte.
std::string_view truncateUtf8(std::string_view text, std::size_t maxBytes);

// Decodes the code point at `offset`, advancing it. No value (and `offset` moved by one byte)
// for an ill-formed sequence; no value and `offset` unchanged at the end.
std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t& offset);

// Appends the UTF-8 form of `cp` (U+FFFD for surrogates and values above U+10FFFF).
void appendUtf8(std::string& out, char32_t cp);

// Number of code points (Unicode scalars) in valid UTF-8; ill-formed bytes count one each.
std::size_t codePointCount(std::string_view text);

}  // namespace dorediz::text
