#include "dorediz/Camera/CallAppAudioProbe.h"

#include <charconv>

#include "DoredizCore/Calls/ConsumerMap.h"
#include "platform/video/ProcessFiles.h"

namespace dorediz::camera {
namespace {

using core::ConsumerMap;

constexpr const char* inputClass = "Stream/Input/Audio";
constexpr const char* outputClass = "Stream/Output/Audio";
// Identities longer than this are nobody's.
constexpr std::size_t maxIdentity = 1024;

std::optional<std::string> property(const platform::PipeWireNode& node, const char* key) {
    const auto found = node.properties.find(key);
    if (found == node.properties.end() || found->second.empty() || found->second.size() > maxIdentity) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<std::int32_t> pidOf(const std::string& text) {
    std::int32_t pid = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (error != std::errc() || end != text.data() + text.size() || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

}  // namespace

const std::set<std::string>& CallAppAudioProbe::browserAudioHelpers() {
    static const std::set<std::string> none;
    return none;
}

const std::set<std::string>& CallAppAudioProbe::dedicatedAudioHelpers() {
    static const std::set<std::string> none;
    return none;
}

std::vector<platform::PipeWireNode> CallAppAudioProbe::audioNodes() {
    return platform::pipeWireNodes({inputClass, outputClass}, answerLimit);
}

std::vector<std::uint32_t> CallAppAudioProbe::processObjectIDs() {
    std::vector<std::uint32_t> ids;
    for (const platform::PipeWireNode& node : audioNodes()) {
        ids.push_back(node.id);
    }
    return ids;
}

std::optional<std::string> CallAppAudioProbe::bundleID(const platform::PipeWireNode& node,
                                                       const model::RunningApps* apps) {
    if (std::optional<std::string> portal = property(node, "pipewire.access.portal.app_id")) {
        return portal;
    }
    if (std::optional<std::string> binary = property(node, "application.process.binary")) {
        return binary;
    }
    // The declared pid, else the one the daemon read from the client's socket.
    std::optional<std::string> pidText = property(node, "application.process.id");
    if (!pidText) {
        pidText = property(node, "pipewire.sec.pid");
    }
    const std::optional<std::int32_t> pid = pidText ? pidOf(*pidText) : std::nullopt;
    if (!pid) {
        return std::nullopt;
    }
    if (!apps) {
        return platform::executableOf(*pid);
    }
    if (std::optional<model::RunningApp> app = apps->app(*pid); app && !app->bundleID.empty()) {
        return app->bundleID;
    }
    return std::nullopt;
}

bool CallAppAudioProbe::isActive(const std::optional<std::string>& app, const model::RunningApps* apps) {
    return isActive(app, audioNodes(), apps);
}

bool CallAppAudioProbe::isActive(const std::optional<std::string>& asked,
                                 const std::vector<platform::PipeWireNode>& nodes,
                                 const model::RunningApps* apps) {
    // A name that is not a known call app's means any call app.
    const std::optional<std::string> app =
        asked && ConsumerMap::isCallAppName(*asked) ? asked : std::nullopt;
    for (const platform::PipeWireNode& node : nodes) {
        const bool input = node.running && node.mediaClass == inputClass;
        const bool output = node.running && node.mediaClass == outputClass;
        if (!input && !output) {
            continue;
        }
        const std::optional<std::string> id = bundleID(node, apps);
        if (!id) {
            continue;
        }
        if (browserAudioHelpers().count(*id)) {
            if (input && (!app || ConsumerMap::callAppName("com.apple.Safari") == app)) {
                return true;
            }
            continue;
        }
        if (dedicatedAudioHelpers().count(*id)) {
            if (!app || ConsumerMap::callAppName("com.apple.FaceTime") == app) {
                return true;
            }
            continue;
        }
        const std::optional<std::string> callApp = ConsumerMap::callAppBundleID(*id);
        if (!callApp) {
            continue;
        }
        if (app && ConsumerMap::callAppName(*callApp) != app) {
            continue;
        }
        // A browser that merely plays sound is not in a call.
        if (!ConsumerMap::isBrowser(*callApp) || input) {
            return true;
        }
    }
    return false;
}

}  // namespace dorediz::camera
