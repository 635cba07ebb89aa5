#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "camera-extension/Extension/CameraDeviceSource.h"
#include "camera-extension/Extension/CameraProperty.h"
#include "camera-extension/Extension/StreamFrameSource.h"
#include "camera-extension/Extension/VirtualCameraSystem.h"
#include "platform/system/Clock.h"
#include "platform/system/SerialQueue.h"

namespace dorediz::camera {

class ActivityStore;
struct ExtensionServices;

// The provider of the one virtual camera: it creates the device (and so its stream) and adds
// the device to the system, retrying with a growing delay for as long as it takes. When the
// system loses the device (the PipeWire daemon went away) it is added again the same way.
class CameraProviderSource {
  public:
    struct ProviderProperties {
        std::optional<std::string> manufacturer;
    };

    CameraProviderSource(VirtualCameraSystem& system, ExtensionServices& services,
                         ActivityStore& activity, FrameSourceFactory frameSources,
                         platform::Clock& clock = platform::Clock::system());
    ~CameraProviderSource();
    CameraProviderSource(const CameraProviderSource&) = delete;
    CameraProviderSource& operator=(const CameraProviderSource&) = delete;

    // 2^min(attempt, 6) seconds, at most 60: 1, 2, 4, … 32, 60, 60, …
    static platform::Clock::Duration retryDelay(std::int64_t attempt);

    void addDevice(std::int64_t attempt);

    bool connect(std::int32_t) { return true; }
    void disconnect(std::int32_t) {}
    CameraPropertySet availableProperties() const;
    ProviderProperties providerProperties(const CameraPropertySet& requested) const;
    void setProviderProperties(const ProviderProperties&) {}

    CameraDeviceSource& deviceSource() { return *deviceSource_; }
    platform::SerialQueue& clientQueue() { return clientQueue_; }
    platform::SerialQueue& retryQueue() { return retryQueue_; }

  private:
    VirtualCameraSystem& system_;
    platform::SerialQueue retryQueue_;
    platform::SerialQueue clientQueue_;
    std::unique_ptr<CameraDeviceSource> deviceSource_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace dorediz::camera
