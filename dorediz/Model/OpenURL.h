#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorediz::model {

// One item of an address's query: a name and, when the item has "=", its value. Both are
// percent-decoded; "+" stays "+".
struct URLQueryItem {
    std::string name;
    std::optional<std::string> value;
    bool operator==(const URLQueryItem&) const = default;
};

// The parts of an address the app's URL handler dispatches on, split by RFC 3986 as written:
// scheme and host keep their case. Linear in the address's length.
struct OpenURL {
    std::string scheme;               // empty when the address has none
    std::optional<std::string> host;  // only with an authority ("scheme://host…")
    std::vector<URLQueryItem> queryItems;

    // None for what is not an address: bytes outside printable ASCII, a broken percent
    // escape, or decoded text that is not UTF-8.
    static std::optional<OpenURL> split(std::string_view text);
    // The value of the first item named exactly `name`, or none (also for an item without
    // a value).
    static std::optional<std::string> firstValue(const std::vector<URLQueryItem>& items,
                                                 std::string_view name);
};

}  // namespace dorediz::model
