#include "dorediz/Camera/ConsumerNames.h"

#include <algorithm>
#include <filesystem>

#include "DoredizCore/Calls/ConsumerMap.h"
#include "platform/video/ProcessFiles.h"

namespace dorediz::camera {
namespace {

using core::ConsumerMap;

std::optional<model::RunningApp> appOf(const core::ActivityClient& client, ConsumerNames::Apps apps) {
    if (client.pid <= 0 || !apps) {
        return std::nullopt;
    }
    return apps->app(client.pid);
}

std::string standardised(const std::filesystem::path& path) {
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

}  // namespace

std::optional<std::string> ConsumerNames::bundleID(const core::ActivityClient& client, Apps apps) {
    if (client.signingID && !client.signingID->empty() && *client.signingID != "unknown") {
        return client.signingID;
    }
    if (client.pid <= 0) {
        return std::nullopt;
    }
    if (!apps) {
        return platform::executableOf(client.pid);
    }
    if (std::optional<model::RunningApp> app = apps->app(client.pid); app && !app->bundleID.empty()) {
        return app->bundleID;
    }
    return std::nullopt;
}

std::optional<std::string> ConsumerNames::displayName(const core::ActivityClient& client, Apps apps) {
    const std::optional<std::string> id = bundleID(client, apps);
    if (std::optional<ConsumerMap::Entry> entry = ConsumerMap::entry(id)) {
        return entry->name;
    }
    if (std::optional<model::RunningApp> app = appOf(client, apps); app && app->regular && !app->localizedName.empty()) {
        return app->localizedName;
    }
    return id ? std::optional<std::string>(ConsumerMap::cleanedLeaf(*id)) : std::nullopt;
}

bool ConsumerNames::mayBeCallApp(const core::ActivityClient& client, Apps apps) {
    const std::optional<std::string> id = bundleID(client, apps);
    if (!id || ConsumerMap::entry(id)) {
        return true;
    }
    const std::string leaf = ConsumerMap::cleanedLeaf(*id);
    if (std::optional<model::RunningApp> app = appOf(client, apps);
        app && !app->localizedName.empty() && app->localizedName != leaf &&
        app->localizedName != std::filesystem::path(*id).filename().string()) {
        return true;  // named by its desktop entry
    }
    // An app id ("org.example.Call") names an application; a path or a program name does not.
    if (id->find('/') != std::string::npos) {
        return false;
    }
    return std::count(id->begin(), id->end(), '.') >= 2;
}

std::optional<std::string> ConsumerNames::unmappedAppName(const core::ActivityClient& client, Apps apps) {
    if (ConsumerMap::entry(bundleID(client, apps))) {
        return std::nullopt;
    }
    const std::optional<model::RunningApp> app = appOf(client, apps);
    if (!app) {
        return std::nullopt;
    }
    if (app->regular && !app->localizedName.empty()) {
        return app->localizedName;
    }
    if (app->folder.empty()) {
        return std::nullopt;
    }
    const std::string path = standardised(app->folder) + "/";
    for (const model::RunningApp& other : apps->all()) {
        if (!other.regular || other.folder.empty()) {
            continue;
        }
        const std::string folder = standardised(other.folder) + "/";
        if (path.rfind(folder, 0) == 0) {
            return other.localizedName.empty() ? std::nullopt : std::optional<std::string>(other.localizedName);
        }
    }
    return std::nullopt;
}

std::optional<std::string> ConsumerNames::canonicalConsumer(const core::ActivityState& state,
                                                            const std::optional<std::string>& keeping,
                                                            Apps apps) {
    if (!state.active) {
        return std::nullopt;
    }
    std::vector<std::optional<std::string>> ids;
    std::vector<std::optional<ConsumerMap::Entry>> entries;
    for (const core::ActivityClient& client : state.clients) {
        ids.push_back(bundleID(client, apps));
        entries.push_back(ConsumerMap::entry(ids.back()));
    }
    const auto isCallApp = [](const std::optional<ConsumerMap::Entry>& entry) {
        return entry && entry->kind == ConsumerMap::Kind::callApp;
    };
    // The call app kept so far stays while it still streams, so a second client never flips it.
    if (keeping) {
        for (const auto& entry : entries) {
            if (isCallApp(entry) && entry->name == *keeping) {
                return keeping;
            }
        }
    }
    for (const auto& entry : entries) {
        if (isCallApp(entry)) {
            return entry->name;
        }
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i] || entries[i]->kind == ConsumerMap::Kind::unknown) {
            return ids[i];
        }
    }
    return std::nullopt;
}

std::optional<std::string> ConsumerNames::summary(const core::ActivityState& state, Apps apps) {
    if (!state.active) {
        return std::nullopt;
    }
    if (!state.clients.empty()) {
        if (std::optional<std::string> name = displayName(state.clients.front(), apps)) {
            if (state.clients.size() == 1) {
                return "In use by " + *name;
            }
            return "In use by " + *name + " +" + std::to_string(state.clients.size() - 1) + " more";
        }
    }
    if (state.clientCount > 0 || !state.clients.empty()) {
        return std::string("In use");
    }
    return std::nullopt;
}

std::optional<std::string> ConsumerNames::feedIssue(const core::ActivityState& state) {
    if (!state.active || !state.streamStatus) {
        return std::nullopt;
    }
    const std::string& status = *state.streamStatus;
    if (status == core::StreamStatus::noCamera) {
        return std::string("No camera found. Connect a camera and dorediz will resume.");
    }
    if (status == core::StreamStatus::cameraPermissionDenied) {
        return std::string(
            "Camera access is off. Check that your account may use the camera device, then dorediz will resume.");
    }
    if (status == core::StreamStatus::cameraBusy) {
        return std::string("Your camera is in use by another app. dorediz will resume when it's free.");
    }
    if (status == core::StreamStatus::captureFailure) {
        return std::string("Camera feed interrupted. dorediz is reconnecting.");
    }
    return std::nullopt;
}

}  // namespace dorediz::camera
