#include "DoredizCore/Capture/CameraDiscovery.h"

#include <algorithm>

namespace dorediz::core {

namespace {

// ASCII lower case. Both texts searched for are ASCII without a "k", so no other character's
// lower case (the Kelvin sign's is "k") can make a match that ASCII folding misses.
std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c);
    });
    return out;
}

}  // namespace

CameraDiscovery::CameraDiscovery(std::string virtualCameraID, platform::VideoDeviceSource& source)
    : virtualCameraID_(std::move(virtualCameraID)), source_(source) {}

bool CameraDiscovery::isVirtualCamera(const platform::VideoDeviceInfo& device,
                                      std::string_view virtualCameraID) {
    const std::string own = lowered(ownCameraName);
    const std::string name = lowered(device.name);
    const std::string id = lowered(device.uniqueID);
    if (name == own || id.find(own) != std::string::npos) {
        return true;
    }
    const std::string deviceID = lowered(virtualCameraID);
    return !deviceID.empty() && id.find(deviceID) != std::string::npos;
}

std::vector<platform::CaptureDeviceRef> CameraDiscovery::devices() const {
    std::vector<platform::CaptureDeviceRef> listed;
    for (auto& device : source_.devices()) {
        if (!isVirtualCamera(device->info(), virtualCameraID_)) {
            listed.push_back(std::move(device));
        }
    }
    return listed;
}

}  // namespace dorediz::core
