#include "camera-extension/Extension/CameraProviderSource.h"

#include <algorithm>

#include "camera-extension/Extension/CameraConstants.h"
#include "camera-extension/Extension/ExtensionLog.h"

namespace dorediz::camera {

CameraProviderSource::CameraProviderSource(VirtualCameraSystem& system, ExtensionServices& services,
                                           ActivityStore& activity, FrameSourceFactory frameSources,
                                           platform::Clock& clock)
    : system_(system),
      retryQueue_("com.revudizer.dorediz.extension.device-retry", platform::QueuePriority::utility,
                  clock),
      clientQueue_("com.revudizer.dorediz.extension.clients", platform::QueuePriority::utility,
                   clock) {
    deviceSource_ = std::make_unique<CameraDeviceSource>(clientQueue_, system_, services, activity,
                                                         std::move(frameSources));
    VirtualCameraSystem::Events events;
    // The system's news comes on its own thread; all of it is handled on the client queue.
    events.clientsChanged = [this, alive = std::weak_ptr<bool>(alive_)](
                                const std::vector<VirtualCameraSystem::Client>& clients) {
        clientQueue_.async([this, alive, clients] {
            if (alive.lock()) {
                deviceSource_->clientsChanged(clients);
            }
        });
    };
    events.formatRequested = [this, alive = std::weak_ptr<bool>(alive_)](
                                 std::int64_t index, std::optional<MediaTime> duration) {
        clientQueue_.async([this, alive, index, duration] {
            if (!alive.lock()) {
                return;
            }
            CameraStreamSource::StreamProperties request;
            request.activeFormatIndex = index;
            request.frameDuration = duration;
            if (auto error = deviceSource_->streamSource().setStreamProperties(request)) {
                ExtensionLog::camera().error("Format request refused: {}", error->description());
            }
        });
    };
    events.deviceLost = [this, alive = std::weak_ptr<bool>(alive_)](const std::string& reason) {
        clientQueue_.async([this, alive, reason] {
            if (!alive.lock()) {
                return;
            }
            ExtensionLog::camera().error("Lost device: {}", reason);
            deviceSource_->deviceLost();
            retryQueue_.async([this, alive] {
                if (alive.lock()) {
                    addDevice(0);
                }
            });
        });
    };
    system_.setEvents(std::move(events));
    addDevice(0);
}

CameraProviderSource::~CameraProviderSource() {
    system_.setEvents({});
    auto retire = [this] { alive_.reset(); };
    if (!retryQueue_.sync(retire)) {
        retire();
    }
    retryQueue_.shutdown(platform::SerialQueue::Shutdown::drop);
    deviceSource_.reset();
    clientQueue_.shutdown();
}

platform::Clock::Duration CameraProviderSource::retryDelay(std::int64_t attempt) {
    const std::int64_t exponent = std::clamp<std::int64_t>(attempt, 0, 6);
    return std::chrono::seconds(std::min<std::int64_t>(std::int64_t{1} << exponent, 60));
}

void CameraProviderSource::addDevice(std::int64_t attempt) {
    const std::error_code error = system_.addDevice();
    if (!error) {
        if (attempt >= 1) {
            ExtensionLog::camera().info("Added device after {} retries", attempt);
        }
        clientQueue_.async([this, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.lock()) {
                deviceSource_->deviceAdded();
            }
        });
        return;
    }
    const auto delay = retryDelay(attempt);
    ExtensionLog::camera().error("Failed to add device (retrying in {:.0f} s): {}",
                                 std::chrono::duration<double>(delay).count(), error.message());
    retryQueue_.after(delay, [this, attempt, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock()) {
            addDevice(attempt + 1);
        }
    });
}

CameraPropertySet CameraProviderSource::availableProperties() const {
    return {CameraProperty::providerManufacturer};
}

CameraProviderSource::ProviderProperties CameraProviderSource::providerProperties(
    const CameraPropertySet& requested) const {
    ProviderProperties answer;
    if (requested.count(CameraProperty::providerManufacturer)) {
        answer.manufacturer = std::string(CameraConstants::manufacturer);
    }
    return answer;
}

}  // namespace dorediz::camera
