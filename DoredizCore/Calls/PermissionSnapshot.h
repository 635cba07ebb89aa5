#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dorediz::core {

// The app's four permissions and the version they were seen with, so that a launch can tell
// what changed since the last one and whether an update came in between.
struct PermissionSnapshot {
    static constexpr const char* defaultsKey = "telemetry.permissionSnapshot";
    static constexpr std::array<const char*, 4> kinds{"camera", "microphone", "call_audio",
                                                      "camera_installed"};
    static constexpr const char* unknown = "unknown";

    struct Change {
        std::string kind;
        std::string from;
        std::string to;
        bool operator==(const Change&) const = default;
    };

    std::map<std::string, std::string> values;
    std::string version;

    PermissionSnapshot(std::map<std::string, std::string> values, std::string version)
        : values(std::move(values)), version(std::move(version)) {}
    // The stored form (an object of texts) back; none without a text "version".
    static std::optional<PermissionSnapshot> restore(const std::optional<nlohmann::json>& stored);

    // Every value plus "version".
    nlohmann::json stored() const;
    std::vector<Change> changes(const PermissionSnapshot& since) const;
    bool afterUpdate(const PermissionSnapshot& since) const { return version != since.version; }

    bool operator==(const PermissionSnapshot&) const = default;
};

}  // namespace dorediz::core
