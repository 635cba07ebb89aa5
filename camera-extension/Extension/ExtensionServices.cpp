/*
 * Wires the camera service's shared parts together. Access requests go through the responder to
 * the system's prompt, and its reports come back into the activity store. shared() builds the
 * process-wide set once and connects the background stage to it through hooks, while a set built
 * directly through the constructor starts with no stage and empty hooks.
 */
#include "camera-extension/Extension/ExtensionServices.h"

#include <cstdlib>
#include <string_view>

#include "DoredizCore/Background/BackgroundStage.h"
#include "DoredizCore/Control/CameraPortal.h"
#include "DoredizCore/Control/DoredizControlFolder.h"
#include "camera-extension/Extension/ActivityStore.h"
#include "camera-extension/Extension/CameraConstants.h"
#include "camera-extension/Extension/ExtensionLog.h"

namespace dorediz::camera {

namespace {

// A test option: the service takes camera-access requests but never answers them, as a
// service too old to know them would.
bool accessAnswersWithheld() {
    // Read once, at the first call; changing the environment later has no effect.
    static const bool withheld = [] {
        const char* value = std::getenv("DOREDIZ_CAMERA_WITHHOLD_ACCESS_ANSWERS");
        // Unset, empty and exactly "0" mean off. Any other text turns it on, so "false" does too.
        return value && *value && std::string_view(value) != "0";
    }();
    return withheld;
}

}  // namespace

// The authorization function is copied into cameraAuthorization before it is moved into the
// responder. Members are initialized in the header's declaration order, so moving
// cameraAccessResponder above cameraAuthorization there would leave the copy to be made from a
// moved-from function.
ExtensionServices::ExtensionServices(
    std::filesystem::path configURL, ActivityStore& activity, std::optional<std::string> version,
    core::CameraAccessResponder::AuthorizationFunction authorization,
    core::CameraAccessResponder::RequestAccessFunction requestAccess, platform::Clock& clock)
    : controlConfig(std::move(configURL), configMinInterval, clock),
      cameraAuthorization(authorization),
      cameraAccessResponder(
          std::move(version), std::move(authorization),
          [ask = std::move(requestAccess)](std::function<void(bool)> completion) {
              if (accessAnswersWithheld()) {
                  // The completion is dropped uncalled and the system is not asked, so no prompt
                  // comes from here.
                  return;
              }
              ExtensionLog::camera().info("Camera access requested by the app; asking the system.");
              ask(std::move(completion));
          },
          [&activity](const core::CameraAccessReport& report) {
              if (accessAnswersWithheld()) {
                  ExtensionLog::camera().info("Camera access for request {} withheld.", report.requestID);
                  return;
              }
              ExtensionLog::camera().info("Camera access for request {}: {}", report.requestID,
                                          report.status);
              // Held by reference, so the activity store must outlive these services.
              activity.setCameraAccess(report);
          },
          clock) {}

ExtensionServices& ExtensionServices::shared() {
    // The portal outlives the responder that calls it.
    static core::CameraPortal portal;
    static ExtensionServices services(
        core::DoredizControlFolder::configURL(), ActivityStore::shared(),
        std::string(CameraConstants::buildVersion()), portal.authorizationFunction(),
        portal.requestAccessFunction());
    // The stage's defaults are the service's own, so its strike count is its own.
    static platform::Defaults defaults(std::string(core::DoredizControlFolder::extensionBundleID));
    static core::BackgroundStage stage{core::BackgroundStrikes(defaults)};
    // The static initializer runs the wiring once, even when several threads make the first call
    // together; the others wait until it is done.
    static const bool wired = [] {
        stage.setOnReport([](const std::optional<core::BackgroundReport>& report) {
            ActivityStore::shared().setBackground(report);
        });
        // The hooks below name the static stage directly and capture nothing, so they can be
        // copied freely.
        services.background = &stage;
        services.backgroundStage.compileB0 =
            [](const std::optional<std::filesystem::path>& marker) {
                stage.compile({core::BackgroundModelKind::b0}, marker);
            };
        services.backgroundStage.prepare = [](const core::BackgroundSetting& setting) {
            stage.prepare(setting);
        };
        return true;
    }();
    (void)wired;
    return services;
}

}  // namespace dorediz::camera
