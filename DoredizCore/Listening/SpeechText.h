#pragma once

#include <string>
#include <string_view>

namespace dorediz::core {

// Trims Unicode white space and line breaks from both ends of UTF-8 text. Bytes that are not
// valid UTF-8 are kept as they are.
std::string trimWhitespaceAndNewlines(std::string_view utf8);

// Whether the text is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view text);

}  // namespace dorediz::core
