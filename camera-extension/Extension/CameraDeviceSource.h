#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DoredizCore/Control/ActivityDocument.h"
#include "DoredizCore/Pipeline/ClientFormatLedger.h"
#include "camera-extension/Extension/CameraProperty.h"
#include "camera-extension/Extension/CameraStreamSource.h"
#include "camera-extension/Extension/StreamFrameSource.h"
#include "camera-extension/Extension/VirtualCameraSystem.h"
#include "platform/system/SerialQueue.h"

namespace dorediz::camera {

class ActivityStore;
struct ExtensionServices;

// The virtual camera device: its stream, the clients streaming from it, the frame source of a
// streaming period and the idle poll. Its lock guards the streaming count, the frame source
// and the format ledger, and is always taken before the stream source's.
class CameraDeviceSource {
  public:
    static constexpr std::chrono::milliseconds idlePollInterval{500};

    struct DeviceProperties {
        std::optional<std::string> transportType;  // "virtual"
        std::optional<std::string> model;
    };

    CameraDeviceSource(platform::SerialQueue& clientQueue, VirtualCameraSystem& system,
                       ExtensionServices& services, ActivityStore& activity,
                       FrameSourceFactory frameSources);
    // Stops the poll and any frame source; work already queued for it does nothing.
    ~CameraDeviceSource();
    CameraDeviceSource(const CameraDeviceSource&) = delete;
    CameraDeviceSource& operator=(const CameraDeviceSource&) = delete;

    CameraPropertySet availableProperties() const;
    DeviceProperties deviceProperties(const CameraPropertySet& requested) const;

    CameraStreamSource& streamSource() { return *streamSource_; }
    bool streamRegistered() const;
    void registerStreamIfNeeded();
    std::vector<core::ActivityClient> currentStreamingClients() const;

    void startStreaming();
    void stopStreaming();
    void reconcileClients();
    void scheduleIdlePoll();

    // The stream source records each request as pending for the joining client.
    void recordFormatRequest(const FormatChoice& choice);
    void outputDidChange();

    // The system's news, on the client queue: the device was added or lost, the streaming
    // clients changed (each new one starts the stream, each gone one stops it).
    void deviceAdded();
    void deviceLost();
    void clientsChanged(const std::vector<VirtualCameraSystem::Client>& clients);

    int streamingCounter() const;
    bool hasFrameSource() const;
    core::ClientFormatLedger<FormatChoice> ledger() const;

  private:
    void idlePoll();
    double uptimeSeconds() const;

    platform::SerialQueue& clientQueue_;
    VirtualCameraSystem& system_;
    ExtensionServices& services_;
    ActivityStore& activity_;
    FrameSourceFactory frameSources_;
    std::unique_ptr<CameraStreamSource> streamSource_;

    mutable std::mutex lock_;
    int streamingCounter_ = 0;
    std::unique_ptr<StreamFrameSource> frameSource_;
    core::ClientFormatLedger<FormatChoice> ledger_;

    // Client-queue state.
    bool streamRegistered_ = false;
    std::vector<std::uint64_t> startedClients_;
    platform::TimerHandle idleTimer_;
    // Work queued on the client queue checks this before touching the object.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace dorediz::camera
