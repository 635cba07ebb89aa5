#pragma once

#include <string>
#include <string_view>

namespace dorediz::platform {

// What differs between the writers of JSON string literals; the escapes themselves do not.
struct JsonStringOptions {
    // "/" written as "\/".
    bool escapeSlash = false;
    // Each byte that does not begin a well-formed UTF-8 sequence becomes U+FFFD; without this
    // the text is taken to be valid UTF-8 and passes through as it is.
    bool replaceInvalidUtf8 = false;
};

// Appends `text` as one JSON string literal, quotes included: the quote, the backslash and the
// control characters escaped (\b \f \n \r \t, the others as \u00xx), every other byte as is.
void appendJsonString(std::string& out, std::string_view text, JsonStringOptions options = {});

}  // namespace dorediz::platform
