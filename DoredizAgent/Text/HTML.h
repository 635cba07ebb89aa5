#pragma once

#include <string>
#include <string_view>

namespace dorediz::text {

// Text made safe inside HTML text and double-quoted attribute values: "&", "<", ">" and the
// double quote escaped, in that order; apostrophes stay.
std::string htmlEscaped(std::string_view text);

}  // namespace dorediz::text
