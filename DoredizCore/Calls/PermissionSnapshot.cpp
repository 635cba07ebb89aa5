/*
 * Converts a permission snapshot to JSON and back, and lists what differs between two snapshots.
 * Reading and comparing go by the fixed list of kinds, while writing puts out whatever the map
 * holds.
 */
#include "DoredizCore/Calls/PermissionSnapshot.h"

namespace dorediz::core {

std::optional<PermissionSnapshot> PermissionSnapshot::restore(
    const std::optional<nlohmann::json>& stored) {
    if (!stored || !stored->is_object()) {
        return std::nullopt;
    }
    const auto version = stored->find("version");
    if (version == stored->end() || !version->is_string()) {
        return std::nullopt;
    }
    std::map<std::string, std::string> values;
    // A kind that is missing or not text is left out rather than failing the restore; changes()
    // then skips it.
    for (const char* kind : kinds) {
        const auto value = stored->find(kind);
        if (value != stored->end() && value->is_string()) {
            values.emplace(kind, value->get<std::string>());
        }
    }
    return PermissionSnapshot(std::move(values), version->get<std::string>());
}

nlohmann::json PermissionSnapshot::stored() const {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [kind, value] : values) {
        out[kind] = value;
    }
    // Written last, so it would replace a value stored under the same key.
    out["version"] = version;
    return out;
}

std::vector<PermissionSnapshot::Change> PermissionSnapshot::changes(
    const PermissionSnapshot& since) const {
    std::vector<Change> out;
    for (const char* kind : kinds) {
        const auto before = since.values.find(kind);
        const auto now = values.find(kind);
        if (before == since.values.end() || now == values.end()) {
            continue;
        }
        // Going from "unknown" to a real value, or back, is not reported as a change.
        if (before->second != now->second && before->second != unknown && now->second != unknown) {
            out.push_back({kind, before->second, now->second});
        }
    }
    return out;
}

}  // namespace dorediz::core
