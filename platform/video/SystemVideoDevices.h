#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/video/VideoDevice.h"

namespace dorediz::platform {

// The cameras of this machine: every V4L2 capture device udev knows, followed by the
// synthetic cameras named in DOREDIZ_SYNTHETIC_CAMERAS (comma-separated specs such as
// "synthetic:pattern,synthetic:photo?fps=15"; see SyntheticCamera::fromSpec). The list
// follows hot-plugging: it is read afresh when udev reports a change.
class SystemVideoDevices final : public VideoDeviceSource {
  public:
    SystemVideoDevices();
    ~SystemVideoDevices() override;
    std::vector<CaptureDeviceRef> devices() override;

    // For the camera service: while the machine has no camera, and DOREDIZ_SYNTHETIC_CAMERAS is
    // not set, the list holds `camera` alone, so the virtual camera still shows a picture.
    // `inUse` hears each time it comes into or goes out of the list.
    void setFallback(CaptureDeviceRef camera, std::function<void(bool inUse)> inUse);

    // The process-wide list.
    static SystemVideoDevices& shared();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

inline VideoDeviceSource& systemVideoDevices() {
    return SystemVideoDevices::shared();
}

}  // namespace dorediz::platform
