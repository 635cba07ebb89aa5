/*
 * Adapts a PipeWire camera node to the camera system interface. The constructor describes the node
 * from the format catalog and installs handlers that translate its news into events_, which mutex_
 * guards; addDevice() then connects it. In the other direction, frames and format changes pass
 * straight to the node. Frame rates and frame durations are reciprocals, so each crossing swaps
 * numerator and denominator.
 */
#include "camera-extension/Extension/PipeWireCameraSystem.h"

#include "camera-extension/Extension/CameraConstants.h"
#include "camera-extension/Extension/ExtensionLog.h"

namespace dorediz::camera {

PipeWireCameraSystem::PipeWireCameraSystem(const StreamFormatCatalog& catalog,
                                           std::string streamID) {
    platform::PipeWireCamera::Description description;
    description.nodeName = std::string(CameraConstants::nodeName);
    description.description = std::string(CameraConstants::deviceName);
    description.vendor = std::string(CameraConstants::manufacturer);
    description.deviceID = std::string(CameraConstants::deviceID);
    description.streamID = std::move(streamID);
    // The starting values also act as limits: the minimum cannot end above 30 nor the maximum
    // below 1. Entries of 24 to 30 and 15 to 60 give 15 and 60, with a default of 30.
    double minFPS = 30;
    double maxFPS = 1;
    for (const StreamFormatEntry& entry : catalog.entries) {
        // Kept in catalog order, because the index of a size is passed unchanged between the node
        // and the events.
        description.sizes.push_back({entry.width, entry.height});
        minFPS = std::min(minFPS, entry.minFPS);
        maxFPS = std::max(maxFPS, entry.maxFPS);
    }
    // The cast drops the fraction, so 29.97 becomes 29, and the lower bound keeps a rate under 1
    // from becoming 0.
    description.minFPS = static_cast<std::uint32_t>(std::max(1.0, minFPS));
    description.maxFPS = static_cast<std::uint32_t>(std::max(1.0, maxFPS));
    description.defaultFPS = std::min<std::uint32_t>(30, description.maxFPS);

    platform::PipeWireCamera::Events events;
    // PipeWire's thread calls these; the handlers only hand the news on.
    events.disconnected = [this](const std::string& reason) {
        // The receiver is called with mutex_ held, here and in the two handlers below, so it must
        // not call setEvents() on this object from inside.
        std::lock_guard lock(mutex_);
        if (events_.deviceLost) {
            events_.deviceLost(reason);
        }
    };
    // An error about one object leaves the device and its consumers as they are.
    events.warning = [](const std::string& description) {
        ExtensionLog::camera().notice("{}", description);
    };
    events.clientsChanged = [this](const std::vector<platform::PipeWireCamera::Client>& list) {
        std::vector<Client> clients;
        for (const auto& client : list) {
            clients.push_back(toClient(client));
        }
        std::lock_guard lock(mutex_);
        if (events_.clientsChanged) {
            events_.clientsChanged(clients);
        }
    };
    events.formatNegotiated = [this](const platform::PipeWireCamera::Negotiated& choice) {
        std::optional<MediaTime> duration;
        // A rate of 30000/1001 becomes the duration 1001/30000. A zero in either part leaves the
        // duration empty, and the size is still requested. The numerator is capped because a
        // timescale is a signed 32-bit number.
        if (choice.rateNum > 0 && choice.rateDenom > 0 && choice.rateDenom <= INT32_MAX) {
            // frames per second num/denom is a frame duration of denom/num seconds.
            duration = MediaTime{
                static_cast<std::int64_t>(choice.rateDenom),
                static_cast<std::int32_t>(std::min<std::uint32_t>(choice.rateNum, INT32_MAX))};
        }
        std::lock_guard lock(mutex_);
        if (events_.formatRequested) {
            events_.formatRequested(static_cast<std::int64_t>(choice.sizeIndex), duration);
        }
    };
    camera_ = std::make_unique<platform::PipeWireCamera>(std::move(description), std::move(events));
}

PipeWireCameraSystem::~PipeWireCameraSystem() {
    // Destroyed first and explicitly, while mutex_ and events_, which its handlers use, still
    // exist.
    camera_.reset();
}

void PipeWireCameraSystem::setEvents(Events events) {
    // Waits for a handler that is passing news on, so once this returns the previous receiver is
    // not called again. CameraSystemWithLoopback relies on that when it is destroyed.
    std::lock_guard lock(mutex_);
    events_ = std::move(events);
}

std::error_code PipeWireCameraSystem::addDevice() {
    return camera_->connect();
}

bool PipeWireCameraSystem::deviceAdded() const {
    return camera_->isConnected();
}

std::error_code PipeWireCameraSystem::addStream() {
    return camera_->addStream();
}

std::vector<VirtualCameraSystem::Client> PipeWireCameraSystem::streamingClients() const {
    std::vector<Client> clients;
    for (const auto& client : camera_->streamingClients()) {
        clients.push_back(toClient(client));
    }
    return clients;
}

void PipeWireCameraSystem::streamPropertiesChanged(std::int64_t index,
                                                   const MediaTime& frameDuration) {
    // A negative index would turn into a huge one in the cast to std::size_t below.
    if (index < 0) {
        return;
    }
    // A duration of value/timescale seconds is timescale/value frames per second.
    std::uint32_t num = 30;
    std::uint32_t denom = 1;
    // A duration of 1/60 gives 60/1 and 1001/30000 gives 30000/1001. An invalid, zero or negative
    // duration, or a value too large for 32 bits, keeps 30/1, so the denominator is never 0.
    if (frameDuration.isPositive() && frameDuration.value <= UINT32_MAX) {
        num = static_cast<std::uint32_t>(frameDuration.timescale);
        denom = static_cast<std::uint32_t>(frameDuration.value);
    }
    camera_->setActiveFormat(static_cast<std::size_t>(index), num, denom);
}

std::error_code PipeWireCameraSystem::send(const core::PixelBuffer& frame,
                                           std::int64_t hostTimeNanoseconds) {
    return camera_->publish(frame.data(), frame.bytesPerRow(), frame.width(), frame.height(),
                            hostTimeNanoseconds);
}

VirtualCameraSystem::Client PipeWireCameraSystem::toClient(
    const platform::PipeWireCamera::Client& client) {
    return Client{client.linkID, client.pid, client.identity};
}

}  // namespace dorediz::camera
