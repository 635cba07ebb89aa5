#pragma once

#include <cstddef>
#include <string_view>

namespace dorediz::text {

// The pieces of the text between spaces, empty pieces left out; other white space is part of a
// word.
inline std::size_t spaceSeparatedWords(std::string_view text) {
    std::size_t count = 0;
    bool inWord = false;
    for (char c : text) {
        if (c == ' ') {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++count;
        }
    }
    return count;
}

}  // namespace dorediz::text
