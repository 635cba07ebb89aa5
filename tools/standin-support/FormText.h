#pragma once

#include <string>
#include <string_view>

namespace dorediz::tools {

// Query and form text as the stand-ins read it: "%XX" decoded where both digits are hex (a
// broken escape stays as it is), and in forms "+" for a space.
std::string percentDecoded(std::string_view text, bool plusIsSpace = false);
// Every byte but the unreserved ones (letters, digits, "-._~") as "%XX".
std::string percentEncoded(std::string_view text);
// RFC 4648 base64url without padding.
std::string base64url(std::string_view bytes);

}  // namespace dorediz::tools
