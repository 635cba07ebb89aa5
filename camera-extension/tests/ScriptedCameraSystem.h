/*
 * Plays the part of the camera system for tests, with answers set beforehand and calls recorded
 * for later inspection. A test first sets failure counts or a send result, lets the code under
 * test call the overridden methods, then reads the counters and announcements. Events flow the
 * other way: the test changes clients, drops the device or asks for a format, and the handlers
 * given to setEvents run on the calling thread. One mutex guards all the state, so the test and
 * the code under test may use different threads.
 */
#pragma once

#include <cerrno>
#include <chrono>
#include <mutex>
#include <vector>

#include "camera-extension/Extension/VirtualCameraSystem.h"

namespace dorediz::camera::testing {

// A system whose answers the test scripts: how often adding the device and the stream fails,
// which clients stream. It stands in for PipeWire where a test needs exact control of timing.
class ScriptedCameraSystem final : public VirtualCameraSystem {
  public:
    void setEvents(Events events) override {
        std::lock_guard lock(mutex_);
        events_ = std::move(events);
    }
    std::error_code addDevice() override {
        std::lock_guard lock(mutex_);
        // Counted before the failure check, so refused attempts are included and a test can see
        // retries.
        ++addDeviceCalls_;
        // Failures are used up one per call: after failDevice(2) the first two calls return
        // ECONNREFUSED and the third adds the device.
        if (deviceFailures_ > 0) {
            --deviceFailures_;
            return std::error_code(ECONNREFUSED, std::generic_category());
        }
        deviceAdded_ = true;
        return {};
    }
    bool deviceAdded() const override {
        std::lock_guard lock(mutex_);
        return deviceAdded_;
    }
    std::error_code addStream() override {
        std::lock_guard lock(mutex_);
        ++addStreamCalls_;
        // Same countdown as in addDevice, but independent of it: a stream can be added here even
        // when no device is.
        if (streamFailures_ > 0) {
            --streamFailures_;
            return std::error_code(EIO, std::generic_category());
        }
        return {};
    }
    std::vector<Client> streamingClients() const override {
        std::lock_guard lock(mutex_);
        return clients_;
    }
    void streamPropertiesChanged(std::int64_t index, const MediaTime& duration) override {
        std::lock_guard lock(mutex_);
        announced_.push_back({index, duration});
    }
    std::error_code send(const core::PixelBuffer&, std::int64_t) override {
        std::lock_guard lock(mutex_);
        // Frames are counted whatever the result, so sent() gives attempts rather than successes.
        ++sent_;
        return sendResult_;
    }
    void setSendResult(std::error_code result) {
        std::lock_guard lock(mutex_);
        // Stays in force for every later send until it is set again; a default error_code means
        // success.
        sendResult_ = result;
    }
    int sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }

    void failDevice(int times) {
        std::lock_guard lock(mutex_);
        deviceFailures_ = times;
    }
    void failStream(int times) {
        std::lock_guard lock(mutex_);
        streamFailures_ = times;
    }
    int addDeviceCalls() const {
        std::lock_guard lock(mutex_);
        return addDeviceCalls_;
    }
    int addStreamCalls() const {
        std::lock_guard lock(mutex_);
        return addStreamCalls_;
    }
    // Replaces the streaming clients and tells the provider, as PipeWire's thread would.
    void setClients(std::vector<Client> clients) {
        Events events;
        {
            std::lock_guard lock(mutex_);
            clients_ = clients;
            // The handlers are copied under the lock but called after it is released. The mutex is
            // not recursive, so a handler that calls back into this object, say
            // streamingClients(), would otherwise deadlock.
            events = events_;
        }
        if (events.clientsChanged) {
            events.clientsChanged(clients);
        }
    }
    void loseDevice() {
        Events events;
        {
            std::lock_guard lock(mutex_);
            // State changes before the handler runs, so a handler that asks already sees no device
            // and no clients. The call counters and announcements are kept.
            deviceAdded_ = false;
            clients_.clear();
            events = events_;
        }
        if (events.deviceLost) {
            events.deviceLost("daemon gone");
        }
    }
    void requestFormat(std::int64_t index, std::optional<MediaTime> duration) {
        Events events;
        {
            std::lock_guard lock(mutex_);
            events = events_;
        }
        if (events.formatRequested) {
            events.formatRequested(index, duration);
        }
    }

    struct Announcement {
        std::int64_t index;
        MediaTime duration;
    };
    std::vector<Announcement> announcements() const {
        std::lock_guard lock(mutex_);
        return announced_;
    }

  private:
    mutable std::mutex mutex_;
    Events events_;
    int deviceFailures_ = 0;
    int streamFailures_ = 0;
    int addDeviceCalls_ = 0;
    int addStreamCalls_ = 0;
    int sent_ = 0;
    std::error_code sendResult_;
    bool deviceAdded_ = false;
    std::vector<Client> clients_;
    std::vector<Announcement> announced_;
};

}  // namespace dorediz::camera::testing
