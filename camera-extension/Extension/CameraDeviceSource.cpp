/*
 * Follows which clients stream from the virtual camera and runs one frame source while at least
 * one does. Client lists arrive in clientsChanged(), which starts or stops the stream once per
 * client that came or went. startStreaming() and stopStreaming() keep the count, create and drop
 * the frame source, and tell the activity store. A repeating poll on the client queue handles
 * control settings, retries the stream registration and lets the format ledger restore a format
 * after a client has left. Work posted to that queue holds a weak reference to alive_, so it does
 * nothing once the destructor has run.
 */
#include "camera-extension/Extension/CameraDeviceSource.h"

#include <algorithm>

#include "camera-extension/Extension/ActivityStore.h"
#include "camera-extension/Extension/CameraConstants.h"
#include "camera-extension/Extension/ExtensionLog.h"
#include "camera-extension/Extension/ExtensionServices.h"
#include "platform/system/Uuid.h"

namespace dorediz::camera {

CameraDeviceSource::CameraDeviceSource(platform::SerialQueue& clientQueue,
                                       VirtualCameraSystem& system, ExtensionServices& services,
                                       ActivityStore& activity, FrameSourceFactory frameSources)
    : clientQueue_(clientQueue),
      system_(system),
      services_(services),
      activity_(activity),
      frameSources_(std::move(frameSources)) {
    streamSource_ = std::make_unique<CameraStreamSource>(
        std::string(CameraConstants::streamName), platform::makeUuid(),
        StreamFormatCatalog::fixed(), system_, this, activity_);
    // Posted because streamRegistered_ belongs to the client queue and the constructor may run
    // elsewhere.
    clientQueue_.async([this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock()) {
            registerStreamIfNeeded();
        }
    });
    // The hook may be unset. The marker handed to it is itself absent when there is no caches
    // folder.
    if (services_.backgroundStage.compileB0) {
        services_.backgroundStage.compileB0(compiledMarker());
    }
    // The store calls both providers on its own queue while it writes an active document, not on
    // the client queue.
    activity_.setStreamingClientsProvider([this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.lock()) {
            return std::vector<core::ActivityClient>{};
        }
        return currentStreamingClients();
    });
    activity_.setFormatProvider([this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.lock()) {
            return core::ActivityDocument::StreamFormat{};
        }
        const OutputSelection selection = streamSource_->outputSelection();
        return core::ActivityDocument::StreamFormat{selection.width, selection.height};
    });
    scheduleIdlePoll();
}

CameraDeviceSource::~CameraDeviceSource() {
    auto retire = [this] {
        alive_.reset();
        idleTimer_.cancel();
    };
    // Retiring on the client queue means that no task there is halfway through using this object.
    // When already on that queue it runs in place, since waiting for the queue from itself would
    // never end; it also runs in place when sync() reports false.
    if (clientQueue_.isCurrent() || !clientQueue_.sync(retire)) {
        retire();
    }
    // The store must not ask a source that is going away.
    activity_.setStreamingClientsProvider(nullptr);
    activity_.setFormatProvider(nullptr);
    // Waits until both resets have run, and with them any earlier write that may still be calling
    // the old providers.
    activity_.flush();
    std::unique_ptr<StreamFrameSource> running;
    {
        // The source is taken out under the lock and stopped after it is released, so stop() does
        // not run with lock_ held.
        std::lock_guard lock(lock_);
        running = std::move(frameSource_);
    }
    if (running) {
        running->stop();
    }
}

CameraPropertySet CameraDeviceSource::availableProperties() const {
    return {CameraProperty::deviceTransportType, CameraProperty::deviceModel};
}

CameraDeviceSource::DeviceProperties CameraDeviceSource::deviceProperties(
    const CameraPropertySet& requested) const {
    // A property that was not requested stays empty in the answer.
    DeviceProperties answer;
    if (requested.count(CameraProperty::deviceTransportType)) {
        answer.transportType = "virtual";
    }
    if (requested.count(CameraProperty::deviceModel)) {
        answer.model = std::string(CameraConstants::deviceName);
    }
    return answer;
}

bool CameraDeviceSource::streamRegistered() const {
    bool registered = false;
    // The flag belongs to the client queue, so it is read there, or directly when this is already
    // that queue or sync() reports false.
    if (clientQueue_.isCurrent() || !clientQueue_.sync([&] { registered = streamRegistered_; })) {
        registered = streamRegistered_;
    }
    return registered;
}

// Can be called repeatedly: it does nothing once the stream is added. On an error the flag stays
// false, so the next idle poll tries again, 500 ms later at the earliest.
void CameraDeviceSource::registerStreamIfNeeded() {
    // Without the device there is nowhere to add the stream yet; adding the device retries.
    if (streamRegistered_ || !system_.deviceAdded()) {
        return;
    }
    if (const std::error_code error = system_.addStream()) {
        ExtensionLog::camera().error("Failed to add stream (will retry): {}", error.message());
        return;
    }
    streamRegistered_ = true;
}

std::vector<core::ActivityClient> CameraDeviceSource::currentStreamingClients() const {
    std::vector<core::ActivityClient> clients;
    for (const auto& client : system_.streamingClients()) {
        clients.push_back(core::ActivityClient{client.pid, client.signingID});
    }
    return clients;
}

void CameraDeviceSource::startStreaming() {
    int previous;
    {
        std::lock_guard lock(lock_);
        previous = streamingCounter_;
        streamingCounter_ = previous + 1;
        // Only the step from 0 to 1 makes a source; a second client gets previous = 1 and shares
        // the running one. With no factory, or one that returns null, the count still rises and
        // there is no frame source.
        if (previous == 0 && frameSources_) {
            frameSource_ = frameSources_(*streamSource_);
            if (frameSource_) {
                frameSource_->start();
            }
        }
    }
    activity_.markActive(previous + 1);
    clientQueue_.async([this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock()) {
            reconcileClients();
        }
    });
}

void CameraDeviceSource::stopStreaming() {
    std::unique_lock lock(lock_);
    const int count = streamingCounter_;
    // A stop without a matching start is ignored, so the count never goes below zero.
    if (count < 1) {
        return;
    }
    streamingCounter_ = count - 1;
    // The last client is leaving: the source is stopped before it is destroyed, and the next start
    // makes a new one. The lock is released before the store is told.
    if (count == 1) {
        if (frameSource_) {
            frameSource_->stop();
        }
        frameSource_.reset();
        lock.unlock();
        activity_.markInactive();
    } else {
        lock.unlock();
        activity_.markActive(count - 1);
    }
    clientQueue_.async([this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock()) {
            reconcileClients();
        }
    });
}

// Hands the ledger the pids streaming now, the current format and the time; it answers with a
// format to go back to, or nothing. This runs after each start and stop and on every poll.
void CameraDeviceSource::reconcileClients() {
    std::vector<std::int32_t> pids;
    for (const auto& client : system_.streamingClients()) {
        pids.push_back(client.pid);
    }
    std::optional<FormatChoice> restore;
    {
        std::lock_guard lock(lock_);
        // Reading the choice under lock_ keeps the lock order: the device's first, then the stream
        // source's.
        const FormatChoice current = streamSource_->currentChoice();
        restore = ledger_.update(pids, current, uptimeSeconds());
    }
    if (restore) {
        ExtensionLog::camera().info(
            "A client left; restoring format {} for the clients still streaming.", restore->index);
        // Applied after lock_ is released. The mutex is not recursive, and recordFormatRequest()
        // and outputDidChange() both take it.
        streamSource_->apply(*restore);
    }
}

void CameraDeviceSource::scheduleIdlePoll() {
    // Each timer fires once, and idlePoll() sets the next at its end, so polls do not overlap
    // however long one takes. Keeping the handle lets the destructor cancel the pending one.
    idleTimer_ = clientQueue_.after(idlePollInterval, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock()) {
            idlePoll();
        }
    });
}

void CameraDeviceSource::idlePoll() {
    // Read once per poll, so the camera-access request and the background settings come from the
    // same configuration.
    const core::ControlConfig config = services_.controlConfig.current();
    services_.cameraAccessResponder.handle(config.cameraAccessRequest);
    if (services_.backgroundStage.prepare) {
        services_.backgroundStage.prepare(config.background);
    }
    registerStreamIfNeeded();
    reconcileClients();
    scheduleIdlePoll();
}

void CameraDeviceSource::recordFormatRequest(const FormatChoice& choice) {
    std::lock_guard lock(lock_);
    // Stamped with the same uptime clock that reconcileClients() passes to the ledger, so the two
    // times can be compared.
    ledger_.formatSet(choice, uptimeSeconds());
}

void CameraDeviceSource::outputDidChange() {
    StreamFrameSource* source;
    // Held during the call as well, so stopStreaming() on another thread cannot destroy the source
    // while it is in use.
    std::lock_guard lock(lock_);
    source = frameSource_.get();
    if (source != nullptr) {
        source->outputDidChange();
    }
}

void CameraDeviceSource::deviceAdded() {
    registerStreamIfNeeded();
}

void CameraDeviceSource::deviceLost() {
    // Cleared first, so that deviceAdded() or an idle poll adds the stream again once the device
    // is back.
    streamRegistered_ = false;
    // The daemon took every link with it: each client that was streaming there has stopped.
    // Readers of the loopback device, if any, stay.
    clientsChanged(system_.streamingClients());
}

// Compares the new list with the last one by key. With {1, 2} started and {2, 3} now, client 1
// causes a stop, client 3 a start, and client 2 is left alone. Stops come before starts, and a
// repeated identical list changes nothing.
void CameraDeviceSource::clientsChanged(const std::vector<VirtualCameraSystem::Client>& clients) {
    std::vector<std::uint64_t> now;
    for (const auto& client : clients) {
        now.push_back(client.key);
    }
    for (std::uint64_t key : startedClients_) {
        if (std::find(now.begin(), now.end(), key) == now.end()) {
            streamSource_->stopStream();
        }
    }
    for (std::uint64_t key : now) {
        if (std::find(startedClients_.begin(), startedClients_.end(), key) ==
            startedClients_.end()) {
            if (auto error = streamSource_->startStream()) {
                ExtensionLog::camera().error("Stream start failed: {}", error->description());
            }
        }
    }
    startedClients_ = std::move(now);
}

int CameraDeviceSource::streamingCounter() const {
    std::lock_guard lock(lock_);
    return streamingCounter_;
}

bool CameraDeviceSource::hasFrameSource() const {
    std::lock_guard lock(lock_);
    return frameSource_ != nullptr;
}

// Returns a copy made under the lock, so the caller can read it while the live ledger moves on.
core::ClientFormatLedger<FormatChoice> CameraDeviceSource::ledger() const {
    std::lock_guard lock(lock_);
    return ledger_;
}

// Seconds with their fraction, counted on the queue's own clock: an uptime of 1500 ms gives 1.5.
double CameraDeviceSource::uptimeSeconds() const {
    return std::chrono::duration<double>(clientQueue_.clock().uptime().time_since_epoch()).count();
}

}  // namespace dorediz::camera
