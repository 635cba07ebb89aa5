#include "dorediz/Camera/UsedCallApps.h"

#include <algorithm>
#include <set>

#include "DoredizCore/Calls/ConsumerMap.h"
#include "dorediz/Camera/ConsumerNames.h"

namespace dorediz::camera {

std::vector<std::string> UsedCallApps::stored(const platform::Defaults& defaults) {
    std::vector<std::string> ids;
    const std::optional<nlohmann::json> value = defaults.getJson(key);
    if (!value || !value->is_array() ||
        !std::all_of(value->begin(), value->end(), [](const nlohmann::json& v) { return v.is_string(); })) {
        return ids;
    }
    for (const nlohmann::json& v : *value) {
        ids.push_back(v.get<std::string>());
    }
    return ids;
}

void UsedCallApps::add(platform::Defaults& defaults, const std::vector<std::string>& ids) {
    const std::vector<std::string> existing = stored(defaults);
    std::set<std::string> used(existing.begin(), existing.end());
    bool changed = false;
    for (const std::string& id : ids) {
        if (used.size() < maxEntries && used.insert(id).second) {
            changed = true;
        }
    }
    if (!changed) {
        return;
    }
    nlohmann::json list = nlohmann::json::array();
    for (const std::string& id : used) {
        list.push_back(id);
    }
    defaults.set(key, list);
}

void UsedCallApps::seedOnce(platform::Defaults& defaults, const std::vector<model::CallApp>& apps) {
    if (defaults.contains(key)) {
        return;
    }
    std::vector<std::string> ids;
    for (const model::CallApp app : apps) {
        switch (app) {
            case model::CallApp::zoom: ids.push_back("us.zoom.xos"); break;
            case model::CallApp::teams:
                ids.push_back("com.microsoft.teams2");
                ids.push_back("com.microsoft.teams");
                break;
            case model::CallApp::meet:
                ids.insert(ids.end(), core::ConsumerMap::browsers().begin(), core::ConsumerMap::browsers().end());
                break;
            case model::CallApp::other: break;
        }
    }
    defaults.set(key, nlohmann::json::array());
    add(defaults, ids);
}

void UsedCallApps::note(platform::Defaults& defaults, const std::vector<core::ActivityClient>& clients,
                        const model::RunningApps* apps) {
    std::vector<std::string> ids;
    for (const core::ActivityClient& client : clients) {
        if (std::optional<std::string> callApp = core::ConsumerMap::callAppBundleID(ConsumerNames::bundleID(client, apps))) {
            ids.push_back(std::move(*callApp));
        }
    }
    if (!ids.empty()) {
        add(defaults, ids);
    }
}

}  // namespace dorediz::camera
