#pragma once

#include <string_view>
#include <vector>

#include "dorediz/Model/Services.h"
#include "platform/system/Clock.h"
#include "platform/video/SystemVideoDevices.h"
#include "platform/video/VideoDevice.h"

namespace dorediz::camera {

// The real cameras for the pickers, best first, and the test for our own virtual camera.
class CameraDiscovery {
  public:
    // The virtual camera's fixed device identifier, shared with the camera service.
    static constexpr std::string_view deviceID = "7c1e2b3a-4f5d-4e6a-9b8c-0d1e2f3a4b5c";

    // The devices without the virtual camera, ordered by tier and then name.
    static std::vector<model::CameraInfo> cameras(
        platform::VideoDeviceSource& source = platform::systemVideoDevices());
    static bool isDoredizCamera(const platform::VideoDeviceInfo& device);

    // While the machine has no camera, `devices` lists the test pattern the camera service
    // streams in its place (model::testPatternCameraID), so the app previews that picture.
    static void standInWithTestPattern(platform::SystemVideoDevices& devices = platform::SystemVideoDevices::shared(),
                                       platform::Clock& clock = platform::Clock::system());
};

}  // namespace dorediz::camera
