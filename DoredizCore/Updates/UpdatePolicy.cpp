/*
 * Decides from plain values whether a ready update may install, should be offered or may replace
 * the camera. kind() sorts the update first, and mayInstall() and decide() then weigh that kind
 * against the current Moment. Everything is computed from the arguments, so the caller must pass
 * fresh facts each time.
 */
#include "DoredizCore/Updates/UpdatePolicy.h"

#include <algorithm>

namespace dorediz::core {

std::string_view UpdatePolicy::rawValue(Kind kind) {
    switch (kind) {
        case Kind::app:
            return "app";
        case Kind::camera:
            return "camera";
        case Kind::required:
            break;
    }
    return "required";
}

std::optional<UpdatePolicy::Kind> UpdatePolicy::kindFromRaw(std::string_view raw) {
    for (Kind kind : {Kind::app, Kind::camera, Kind::required}) {
        if (raw == rawValue(kind)) {
            return kind;
        }
    }
    return std::nullopt;
}

UpdatePolicy::Kind UpdatePolicy::kind(const std::optional<std::string>& updateCamera,
                                      const std::optional<std::string>& installedCamera,
                                      bool required) {
    // Checked before the camera builds, so a required update stays required whichever camera it
    // brings.
    if (required) {
        return Kind::required;
    }
    if (updateCamera && installedCamera && !updateCamera->empty()) {
        return *updateCamera == *installedCamera ? Kind::app : Kind::camera;
    }
    // A camera build that cannot be compared counts as replacing the camera.
    return Kind::camera;
}

// Being required waives the 1,800 s out of sight, but not the camera or busy checks.
bool UpdatePolicy::mayInstall(Kind kind, const Moment& moment) {
    return !moment.cameraInUse && !moment.busy &&
           (kind == Kind::required || moment.unseenFor >= quietAfter);
}

// The two answers are independent: an update that waited 172,800 s is offered even while
// installing is refused.
UpdatePolicy::Decision UpdatePolicy::decide(Kind kind, const Moment& moment) {
    return {mayInstall(kind, moment), kind == Kind::required || moment.waited >= offerAfter};
}

// An open call app blocks the swap even with the camera idle, unless the update is required.
bool UpdatePolicy::swapsCamera(const Moment& moment, bool required) {
    return !moment.cameraInUse && !moment.busy && (!moment.callAppOpen || required);
}

bool UpdatePolicy::callAppOpen(const std::vector<RunningApp>& running,
                               const std::set<std::string>& usedCallApps) {
    return std::any_of(running.begin(), running.end(), [&](const RunningApp& app) {
        return app.isApp && usedCallApps.count(app.bundleID) > 0;
    });
}

}  // namespace dorediz::core
