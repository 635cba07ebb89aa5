#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "DoredizCore/Imaging/PixelBuffer.h"
#include "camera-extension/Extension/MediaTime.h"

namespace dorediz::camera {

// What the camera service needs of the system that publishes its camera: adding the device,
// adding its one stream, the clients streaming from it, and sending frames. PipeWire is the
// real one; tests of the provider's retry timing drive their own.
class VirtualCameraSystem {
  public:
    struct Client {
        std::uint64_t key = 0;  // one streaming connection (a link)
        std::int32_t pid = 0;
        std::optional<std::string> signingID;
        bool operator==(const Client&) const = default;
    };

    struct Events {
        // The device is gone (the daemon stopped); it must be added again.
        std::function<void(const std::string& reason)> deviceLost;
        // The clients streaming from the stream, in the system's order.
        std::function<void(const std::vector<Client>&)> clientsChanged;
        // A client asked for a format: the catalogue index and, when it named one, a duration.
        std::function<void(std::int64_t index, std::optional<MediaTime> frameDuration)>
            formatRequested;
    };

    virtual ~VirtualCameraSystem() = default;

    // Installed once, before the first addDevice. Events may come from any thread.
    virtual void setEvents(Events events) = 0;
    virtual std::error_code addDevice() = 0;
    virtual bool deviceAdded() const = 0;
    virtual std::error_code addStream() = 0;
    virtual std::vector<Client> streamingClients() const = 0;
    // The stream's active format and frame duration changed.
    virtual void streamPropertiesChanged(std::int64_t index, const MediaTime& frameDuration) = 0;
    // Sends one frame stamped with the host clock. EAGAIN when nobody takes it.
    virtual std::error_code send(const core::PixelBuffer& frame,
                                 std::int64_t hostTimeNanoseconds) = 0;
};

}  // namespace dorediz::camera
