#pragma once

#include <filesystem>
#include <functional>

#include "DoredizCore/Control/CameraAccessResponder.h"

namespace dorediz::core {

// Whether this process may use a camera, judged the way capture will meet it: by opening the
// video capture nodes. Linux asks nobody for a camera permission on the host; the answer is
// the device permissions.
class CameraDeviceAuthorization {
  public:
    // 0 when the node opens as a video capture device, else the errno of the failure (ENOTTY
    // or ENODEV for a node that is not a capture device).
    using Probe = std::function<int(const std::filesystem::path& node)>;

    explicit CameraDeviceAuthorization(std::filesystem::path deviceFolder = "/dev",
                                       Probe probe = openCaptureNode);

    // authorized: some capture node opens; denied: none opens and at least one refuses for
    // want of permission; notDetermined: there is no capture node to judge by.
    CameraAccessResponder::Authorization current() const;

    // What "asking" amounts to without a portal: a fresh look at the devices.
    void requestAccess(const std::function<void(bool granted)>& completion) const;

    // Opens the node read-write without blocking and asks whether it captures video.
    static int openCaptureNode(const std::filesystem::path& node);

  private:
    std::filesystem::path deviceFolder_;
    Probe probe_;
};

}  // namespace dorediz::core
