#pragma once

#include <mutex>
#include <vector>

#include "camera-extension/Extension/LoopbackCameraSink.h"
#include "camera-extension/Extension/VirtualCameraSystem.h"

namespace dorediz::camera {

// The camera as both sinks publish it: the device and its stream are the primary system's
// (the PipeWire node), the streaming clients are the node's followed by the loopback's
// readers, and every frame goes to each sink that has someone reading.
class CameraSystemWithLoopback final : public VirtualCameraSystem {
  public:
    CameraSystemWithLoopback(VirtualCameraSystem& primary, LoopbackCameraSink& loopback);
    ~CameraSystemWithLoopback() override;

    void setEvents(Events events) override;
    std::error_code addDevice() override { return primary_.addDevice(); }
    bool deviceAdded() const override { return primary_.deviceAdded(); }
    std::error_code addStream() override { return primary_.addStream(); }
    std::vector<Client> streamingClients() const override;
    void streamPropertiesChanged(std::int64_t index, const MediaTime& frameDuration) override {
        primary_.streamPropertiesChanged(index, frameDuration);
    }
    // The first failure of a sink with readers, else success when a sink took the frame,
    // else EAGAIN.
    std::error_code send(const core::PixelBuffer& frame, std::int64_t hostTimeNanoseconds) override;

  private:
    void announce(const std::vector<Client>& primaryClients);

    VirtualCameraSystem& primary_;
    LoopbackCameraSink& loopback_;
    std::mutex mutex_;
    Events events_;
    std::vector<Client> primaryClients_;  // as last announced
};

}  // namespace dorediz::camera
