#include "dorediz/Guide/ReopenHint.h"

#include "dorediz/Guide/CallAppIdentity.h"
#include "dorediz/Camera/CameraReopen.h"

namespace dorediz::guide {

std::optional<ReopenHint> ReopenHint::make(const std::optional<model::RunningApp>& application,
                                           model::CallApp callApp,
                                           std::optional<platform::Clock::WallTime> cameraSince,
                                           bool replaced) {
    if (!application || application->bundleID.empty() || !cameraSince || !application->launched) {
        return std::nullopt;
    }
    // Started after the camera arrived: it saw it.
    if (*application->launched >= *cameraSince) {
        return std::nullopt;
    }
    const std::string key = CallAppIdentity::key(application->bundleID);
    const std::set<std::string>& seesNew = camera::CameraReopen::seeFirstCamera();
    if (!replaced && (seesNew.count(key) > 0 || seesNew.count(application->bundleID) > 0)) {
        return std::nullopt;
    }
    switch (callApp) {
        case model::CallApp::zoom:
            if (CallAppIdentity::isApp(model::CallApp::zoom, application->bundleID)) {
                return ReopenHint{"Zoom", std::nullopt};
            }
            return std::nullopt;
        case model::CallApp::teams:
            if (CallAppIdentity::isApp(model::CallApp::teams, application->bundleID)) {
                return ReopenHint{"Teams", std::nullopt};
            }
            return std::nullopt;
        case model::CallApp::meet: {
            if (!CallAppIdentity::isMeetBrowser(application->bundleID)) {
                return std::nullopt;
            }
            const std::map<std::string, std::string>& pages = camera::CameraReopen::restartPages();
            auto page = pages.find(key);
            if (page == pages.end()) {
                page = pages.find(application->bundleID);
            }
            return ReopenHint{application->localizedName.empty() ? "your browser" : application->localizedName,
                              page == pages.end() ? std::nullopt : std::optional<std::string>(page->second)};
        }
        case model::CallApp::other: break;
    }
    return std::nullopt;
}

}  // namespace dorediz::guide
