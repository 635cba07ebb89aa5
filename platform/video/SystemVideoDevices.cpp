/*
 * Builds one camera list out of the V4L2 devices, the synthetic cameras named in the environment
 * and a fallback. The environment is parsed once, in the constructor; devices() then assembles a
 * new vector on each call and, as a side effect, reports the fallback's comings and goings. One
 * mutex covers both devices() and setFallback().
 */
#include "platform/video/SystemVideoDevices.h"

#include <cstdlib>
#include <string_view>

#include "platform/video/SyntheticCamera.h"
#include "platform/video/V4l2DeviceList.h"

namespace dorediz::platform {

struct SystemVideoDevices::Impl {
    std::mutex mutex;
    V4l2DeviceList v4l2{VideoIo::system()};
    std::vector<CaptureDeviceRef> synthetic;
    bool syntheticNamed = false;
    CaptureDeviceRef fallback;
    std::function<void(bool)> fallbackInUse;
    bool fallbackListed = false;
};

SystemVideoDevices::SystemVideoDevices() : impl_(std::make_unique<Impl>()) {
    if (const char* names = std::getenv("DOREDIZ_SYNTHETIC_CAMERAS")) {
        // A variable that is set but empty still counts as named, and so rules out the fallback.
        impl_->syntheticNamed = true;
        std::string_view rest = names;
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            // In "synthetic:pattern,synthetic:photo" the comma is at 17, so the first spec is
            // characters 0 to 16 and the rest starts at 18. A spec that fromSpec() refuses is
            // skipped.
            if (auto camera = SyntheticCamera::fromSpec(rest.substr(0, comma))) {
                impl_->synthetic.push_back(std::move(camera));
            }
            rest = comma == std::string_view::npos ? "" : rest.substr(comma + 1);
        }
    }
}

SystemVideoDevices::~SystemVideoDevices() = default;

std::vector<CaptureDeviceRef> SystemVideoDevices::devices() {
    std::lock_guard lock(impl_->mutex);
    std::vector<CaptureDeviceRef> devices = impl_->v4l2.devices();
    for (const auto& camera : impl_->synthetic) {
        if (camera->present()) {
            devices.push_back(camera);
        }
    }
    const bool fallback = impl_->fallback && !impl_->syntheticNamed && devices.empty();
    if (fallback) {
        devices.push_back(impl_->fallback);
    }
    // The callback runs on a change only, with the mutex held, so it must not call devices() or
    // setFallback().
    if (fallback != impl_->fallbackListed) {
        impl_->fallbackListed = fallback;
        if (impl_->fallbackInUse) {
            impl_->fallbackInUse(fallback);
        }
    }
    return devices;
}

void SystemVideoDevices::setFallback(CaptureDeviceRef camera, std::function<void(bool)> inUse) {
    std::lock_guard lock(impl_->mutex);
    impl_->fallback = std::move(camera);
    impl_->fallbackInUse = std::move(inUse);
}

SystemVideoDevices& SystemVideoDevices::shared() {
    static SystemVideoDevices devices;
    return devices;
}

}  // namespace dorediz::platform
