/*
 * Copies the text and lowers its first byte when it begins with one of three fixed words.
 */
#include "dorediz/Calls/LowercasedFirst.h"

#include <array>

namespace dorediz::calls {

std::string lowercasedFirst(std::string_view text) {
    static constexpr std::array<std::string_view, 3> starts{"Today", "Tomorrow", "Now"};
    std::string result(text);
    for (const std::string_view start : starts) {
        // substr() stops at the end of a short text, so an empty one matches nothing.
        if (text.substr(0, start.size()) == start) {
            result[0] = static_cast<char>(result[0] - 'A' + 'a');
            break;
        }
    }
    return result;
}

}  // namespace dorediz::calls
