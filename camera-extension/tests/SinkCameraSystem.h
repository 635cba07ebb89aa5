#pragma once

#include "camera-extension/Extension/VirtualCameraSystem.h"

namespace dorediz::camera::testing {

// A system that only takes frames: the device and stream are always there and nobody is
// listed as streaming. Frame-path tests and benchmarks say what sending does.
class SinkCameraSystem : public VirtualCameraSystem {
  public:
    void setEvents(Events) override {}
    std::error_code addDevice() override { return {}; }
    bool deviceAdded() const override { return true; }
    std::error_code addStream() override { return {}; }
    std::vector<Client> streamingClients() const override { return {}; }
    void streamPropertiesChanged(std::int64_t, const MediaTime&) override {}
};

}  // namespace dorediz::camera::testing
