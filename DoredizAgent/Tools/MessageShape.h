#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dorediz::agent {

// The shape of a typed chat message without its words: its length in characters, how many
// links it holds and of which kinds (distinct, sorted), and whether it reads as a correction.
struct MessageShape {
    std::int64_t chars = 0;
    std::int64_t urls = 0;
    std::vector<std::string> kinds;
    bool correction = false;

    friend bool operator==(const MessageShape&, const MessageShape&) = default;
};

}  // namespace dorediz::agent
