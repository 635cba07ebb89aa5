#pragma once

#include "dorediz/Model/Services.h"
#include "platform/video/SystemVideoDevices.h"

namespace dorediz::model {

// The physical cameras from the system's device list (udev), without our own virtual camera,
// best first. No device list is no cameras.
class DeviceCameraSource final : public CameraSource {
  public:
    explicit DeviceCameraSource(platform::VideoDeviceSource& source = platform::systemVideoDevices())
        : source_(source) {}

    std::vector<CameraInfo> cameras() override;

  private:
    platform::VideoDeviceSource& source_;
};

}  // namespace dorediz::model
