#include "dorediz/Camera/CameraDiscovery.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "DoredizCore/Capture/CameraCapture.h"
#include "DoredizCore/Capture/CameraDiscovery.h"
#include "dorediz/Model/TestPatternCamera.h"
#include "platform/video/SyntheticCamera.h"

namespace dorediz::camera {
namespace {

constexpr std::string_view otherName = "zedudove";

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

}  // namespace

bool CameraDiscovery::isDoredizCamera(const platform::VideoDeviceInfo& device) {
    return core::CameraDiscovery::isVirtualCamera(device, deviceID) || lowered(device.name) == otherName ||
           lowered(device.uniqueID).find(otherName) != std::string::npos;
}

std::vector<model::CameraInfo> CameraDiscovery::cameras(platform::VideoDeviceSource& source) {
    std::vector<core::CameraCandidate> candidates;
    for (const platform::CaptureDeviceRef& device : core::CameraDiscovery(std::string(deviceID), source).devices()) {
        if (device && !isDoredizCamera(device->info())) {
            candidates.push_back(core::CameraCapture::candidate(device->info()));
        }
    }
    std::vector<model::CameraInfo> list;
    for (core::CameraCandidate& candidate : core::CameraRanking::ordered(std::move(candidates))) {
        list.push_back(model::CameraInfo{std::move(candidate)});
    }
    return list;
}

void CameraDiscovery::standInWithTestPattern(platform::SystemVideoDevices& devices, platform::Clock& clock) {
    // The same camera of code as the camera service's, so the picture is the one a call gets.
    platform::SyntheticCamera::Options pattern;
    pattern.name = std::string(model::testPatternCameraName);
    pattern.uniqueID = std::string(model::testPatternCameraID);
    devices.setFallback(platform::SyntheticCamera::create(std::move(pattern), clock), [](bool) {});
}

}  // namespace dorediz::camera
