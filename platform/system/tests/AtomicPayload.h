#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dorediz::platform::testing {

// A self-checking document: "<seq>:<length>:" then filler, then "END". Sizes vary from
// a few bytes to about 256 KiB so that a torn write would show.
inline std::string atomicPayload(int sequence) {
    const std::size_t fill = static_cast<std::size_t>((sequence * 7919) % 262144);
    const std::string body(fill, static_cast<char>('a' + sequence % 26));
    std::string head = std::to_string(sequence) + ":" + std::to_string(fill) + ":";
    return head + body + "END";
}

// The sequence number of a whole payload; no value for a partial or mixed one.
inline std::optional<int> checkAtomicPayload(std::string_view text) {
    const auto first = text.find(':');
    const auto second = first == std::string_view::npos ? first : text.find(':', first + 1);
    if (second == std::string_view::npos) {
        return std::nullopt;
    }
    int sequence = 0;
    try {
        sequence = std::stoi(std::string(text.substr(0, first)));
    } catch (...) {
        return std::nullopt;
    }
    if (sequence < 0 || text != atomicPayload(sequence)) {
        return std::nullopt;
    }
    return sequence;
}

}  // namespace dorediz::platform::testing
