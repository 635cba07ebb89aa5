#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dorediz::text {

// The value of one hexadecimal digit, or -1.
int hexDigitValue(char c);

// "%XX" escapes decoded; nothing for a stray or broken escape or for a result that is not
// UTF-8. For text whose meaning depends on every escape (addresses handed to us).
std::optional<std::string> percentDecodedUtf8(std::string_view text);

// "%XX" escapes decoded; a broken escape is kept as it stands. For text that is only looked at.
std::string percentDecodedLenient(std::string_view text);

}  // namespace dorediz::text
