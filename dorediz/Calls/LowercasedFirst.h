#pragma once

#include <string>
#include <string_view>

namespace dorediz::calls {

// A "when" text that starts "Today", "Tomorrow" or "Now" with its first letter in lower case,
// so that it can go on a sentence ("You’re ready for today at 10:00"); any other text (a
// weekday, a date) is returned as it is.
std::string lowercasedFirst(std::string_view text);

}  // namespace dorediz::calls
