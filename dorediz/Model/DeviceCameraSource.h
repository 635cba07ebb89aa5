#pragma once

#include <string>

#include "DoredizCore/Capture/CameraDiscovery.h"
#include "dorediz/Model/Services.h"

namespace dorediz::model {

// The physical cameras from the system's device list (udev), without our own virtual camera.
// No device list is no cameras.
class DeviceCameraSource final : public CameraSource {
  public:
    explicit DeviceCameraSource(std::string virtualCameraID,
                                platform::VideoDeviceSource& source = platform::systemVideoDevices())
        : discovery_(std::move(virtualCameraID), source) {}

    std::vector<CameraInfo> cameras() override;

  private:
    core::CameraDiscovery discovery_;
};

}  // namespace dorediz::model
