#include "camera-extension/Extension/ExtensionServices.h"

#include "DoredizCore/Control/CameraPortal.h"
#include "DoredizCore/Control/DoredizControlFolder.h"
#include "camera-extension/Extension/ActivityStore.h"
#include "camera-extension/Extension/CameraConstants.h"
#include "camera-extension/Extension/ExtensionLog.h"

namespace dorediz::camera {

ExtensionServices::ExtensionServices(
    std::filesystem::path configURL, ActivityStore& activity, std::optional<std::string> version,
    core::CameraAccessResponder::AuthorizationFunction authorization,
    core::CameraAccessResponder::RequestAccessFunction requestAccess, platform::Clock& clock)
    : controlConfig(std::move(configURL), configMinInterval, clock),
      cameraAccessResponder(
          std::move(version), std::move(authorization),
          [ask = std::move(requestAccess)](std::function<void(bool)> completion) {
              ExtensionLog::camera().info("Camera access requested by the app; asking the system.");
              ask(std::move(completion));
          },
          [&activity](const core::CameraAccessReport& report) {
              ExtensionLog::camera().info("Camera access for request {}: {}", report.requestID,
                                          report.status);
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
    return services;
}

}  // namespace dorediz::camera
