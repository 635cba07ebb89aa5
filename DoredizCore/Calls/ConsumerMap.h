#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace dorediz::core {

// The applications known to open the virtual camera, and how a client's identity maps onto
// them. An identity is a reverse-DNS application id (a Flatpak or portal app id, or another
// platform's bundle identifier) or an executable: a bare name or an absolute path, of which
// the last component counts.
struct ConsumerMap {
    enum class Kind { callApp, recorder, unknown };

    struct Entry {
        std::string bundleID;  // as written in the table, mixed case
        std::string name;      // display name
        Kind kind = Kind::unknown;
        bool operator==(const Entry&) const = default;
    };

    static std::string_view rawValue(Kind kind);
    static std::optional<Kind> kindFromRaw(std::string_view raw);

    static std::optional<Entry> entry(std::optional<std::string_view> identifier);
    static std::optional<std::string> knownID(std::optional<std::string_view> identifier);
    static Kind kind(std::optional<std::string_view> identifier);
    static std::optional<std::string> callAppBundleID(std::optional<std::string_view> identifier);
    static std::optional<std::string> callAppName(std::optional<std::string_view> identifier);
    static bool isCallAppName(std::string_view name);
    static const std::set<std::string>& browsers();
    static bool isBrowser(std::string_view identifier);
    // A readable last word of an identity, for a consumer without a row.
    static std::string cleanedLeaf(std::string_view identifier);
};

}  // namespace dorediz::core
