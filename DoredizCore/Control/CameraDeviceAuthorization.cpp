/*
 * Derives the camera authorization from the video nodes in a device folder by probing them.
 * current() stops at the first usable node and otherwise remembers whether a permission error was
 * seen. It reads a probe's answer as 0 or an errno value, the form openCaptureNode() returns, and
 * requestAccess() repeats the same check.
 */
#include "DoredizCore/Control/CameraDeviceAuthorization.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace dorediz::core {

namespace {

bool isVideoNodeName(const std::string& name) {
    constexpr std::string_view prefix = "video";
    // At least one digit must follow the prefix: "video0" and "video12" pass, "video" and
    // "video0a" do not.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return false;
        }
    }
    return true;
}

}  // namespace

CameraDeviceAuthorization::CameraDeviceAuthorization(std::filesystem::path deviceFolder,
                                                     Probe probe)
    : deviceFolder_(std::move(deviceFolder)), probe_(std::move(probe)) {}

CameraAccessResponder::Authorization CameraDeviceAuthorization::current() const {
    using Authorization = CameraAccessResponder::Authorization;
    std::error_code error;
    bool refused = false;
    // With the error code passed in, a folder that cannot be opened gives an empty loop instead of
    // an exception, and the answer is notDetermined.
    for (const auto& entry : std::filesystem::directory_iterator(deviceFolder_, error)) {
        if (!isVideoNodeName(entry.path().filename().string())) {
            continue;
        }
        const int result = probe_(entry.path());
        // A busy camera is still one we may open: permission is not what stops it.
        if (result == 0 || result == EBUSY) {
            return Authorization::authorized;
        }
        // A refusal is only remembered, since a later node may still open. Other errors, such as
        // ENODEV from a node that does not capture, say nothing about permission.
        if (result == EACCES || result == EPERM) {
            refused = true;
        }
    }
    return refused ? Authorization::denied : Authorization::notDetermined;
}

void CameraDeviceAuthorization::requestAccess(
    const std::function<void(bool granted)>& completion) const {
    // The completion runs on the calling thread before this returns, and an undecided
    // authorization counts as not granted.
    completion(current() == CameraAccessResponder::Authorization::authorized);
}

int CameraDeviceAuthorization::openCaptureNode(const std::filesystem::path& node) {
    const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return errno;
    }
    v4l2_capability capability{};
    int result = 0;
    if (::ioctl(fd, VIDIOC_QUERYCAP, &capability) != 0) {
        // Saved before close(), which may change errno.
        result = errno;
    } else {
        // When the flag is set, device_caps describes this node while capabilities covers the
        // whole device. A webcam's metadata node can thus list capture in capabilities and still
        // be rejected here.
        const std::uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS)
                                       ? capability.device_caps
                                       : capability.capabilities;
        if ((caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) == 0) {
            result = ENODEV;
        }
    }
    ::close(fd);
    return result;
}

}  // namespace dorediz::core
