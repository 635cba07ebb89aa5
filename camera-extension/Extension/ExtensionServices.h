#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "DoredizCore/Control/BackgroundSetting.h"
#include "DoredizCore/Control/CameraAccessResponder.h"
#include "DoredizCore/Control/ControlConfigPoller.h"
#include "platform/system/Clock.h"

namespace dorediz::core {
class BackgroundStage;
}

namespace dorediz::camera {

class ActivityStore;

// The background stage as the camera service drives it from its idle poll. Until the stage
// joins the service both calls do nothing.
struct BackgroundStageHook {
    // Compile the B0 model unless the marker says this build already did.
    std::function<void(const std::optional<std::filesystem::path>& marker)> compileB0;
    std::function<void(const core::BackgroundSetting& setting)> prepare;
};

// The service-wide singletons: the settings poller, the background stage and the camera-access
// responder, whose reports go to the activity store.
struct ExtensionServices {
    static constexpr std::chrono::milliseconds configMinInterval{250};

    ExtensionServices(std::filesystem::path configURL, ActivityStore& activity,
                      std::optional<std::string> version,
                      core::CameraAccessResponder::AuthorizationFunction authorization,
                      core::CameraAccessResponder::RequestAccessFunction requestAccess,
                      platform::Clock& clock = platform::Clock::system());

    // The process's services: the control folder's settings, the camera portal, the shared
    // activity store.
    static ExtensionServices& shared();

    core::ControlConfigPoller controlConfig;
    BackgroundStageHook backgroundStage;
    // The stage every frame source applies; none passes frames through.
    core::BackgroundStage* background = nullptr;
    // Whether this process may use a camera now (the frame sources ask before each capture).
    core::CameraAccessResponder::AuthorizationFunction cameraAuthorization;
    core::CameraAccessResponder cameraAccessResponder;
};

}  // namespace dorediz::camera
