#pragma once

#include <memory>
#include <mutex>

#include "camera-extension/Extension/StreamFormat.h"
#include "camera-extension/Extension/VirtualCameraSystem.h"
#include "platform/video/PipeWireCamera.h"

namespace dorediz::camera {

// The virtual camera on the PipeWire daemon: "adding the device" connects to the daemon,
// "adding the stream" creates the `Video/Source` node "Dorediz Camera", a client is a link in
// the active state, and a consumer's negotiated format is its format request.
class PipeWireCameraSystem final : public VirtualCameraSystem {
  public:
    PipeWireCameraSystem(const StreamFormatCatalog& catalog, std::string streamID);
    ~PipeWireCameraSystem() override;

    void setEvents(Events events) override;
    std::error_code addDevice() override;
    bool deviceAdded() const override;
    std::error_code addStream() override;
    std::vector<Client> streamingClients() const override;
    void streamPropertiesChanged(std::int64_t index, const MediaTime& frameDuration) override;
    std::error_code send(const core::PixelBuffer& frame, std::int64_t hostTimeNanoseconds) override;

    platform::PipeWireCamera& camera() { return *camera_; }

  private:
    static Client toClient(const platform::PipeWireCamera::Client& client);

    std::mutex mutex_;
    Events events_;
    std::unique_ptr<platform::PipeWireCamera> camera_;
};

}  // namespace dorediz::camera
