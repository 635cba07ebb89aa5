#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/video/SystemVideoDevices.h"
#include "platform/video/VideoDevice.h"

namespace dorediz::core {

// The cameras the camera service may capture: every capture device of the moment except our
// own virtual camera (a v4l2loopback device labelled "Dorediz Camera", or any device whose id
// carries the virtual camera's device identifier). The list follows hot-plugging.
class CameraDiscovery {
  public:
    static constexpr std::string_view ownCameraName = "Dorediz Camera";

    // `virtualCameraID` is the virtual camera's fixed device identifier.
    explicit CameraDiscovery(std::string virtualCameraID,
                             platform::VideoDeviceSource& source = platform::systemVideoDevices());

    // The devices present now, in the source's order, without the virtual camera.
    std::vector<platform::CaptureDeviceRef> devices() const;

    // Name equal to "dorediz camera" ignoring case, or an id containing it or the device id.
    static bool isVirtualCamera(const platform::VideoDeviceInfo& device,
                                std::string_view virtualCameraID);

  private:
    std::string virtualCameraID_;
    platform::VideoDeviceSource& source_;
};

}  // namespace dorediz::core
