#pragma once

#include <QImage>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio/PipeWireConnection.h"
#include "platform/system/Clock.h"

namespace dorediz::onboarding {

// Opens the app's own virtual camera "Dorediz Camera" as an ordinary client and hands out at
// most about eight of its pictures a second. It knows nothing of the check that uses it.
//
// Life cycle: set onFrame, start() once, stop() once; the owner makes a new probe per check.
// Threads: start() and stop() on the main thread; frames arrive on the probe's PipeWire thread
// loop "com.revudizer.dorediz.vcam-probe", so onFrame runs there.
class VirtualCameraProbe {
  public:
    static constexpr const char* loopName = "com.revudizer.dorediz.vcam-probe";
    static constexpr const char* nodeName = "dorediz-camera";  // the camera service's node
    static constexpr const char* cardName = "Dorediz Camera";  // the loopback device's card
    static constexpr auto emitInterval = std::chrono::milliseconds(120);

    struct Device {
        std::string node;  // node.name of the PipeWire node to stream from
        std::string path;  // the loopback device's /dev path; empty for the service's node
    };

    struct StartResult {
        enum class Kind { started, noDevice, failed };
        Kind kind = Kind::failed;
        std::string reason;  // failed: why, in words
        bool operator==(const StartResult&) const = default;
    };

    std::function<void(const QImage&)> onFrame;

    explicit VirtualCameraProbe(platform::Clock& clock = platform::Clock::system());
    ~VirtualCameraProbe();
    VirtualCameraProbe(const VirtualCameraProbe&) = delete;
    VirtualCameraProbe& operator=(const VirtualCameraProbe&) = delete;

    // The camera service's node on PipeWire, else a v4l2loopback device whose card is
    // "Dorediz Camera"; none otherwise. Blocks for at most about a second.
    static std::optional<Device> device();
    // A loopback device among the /dev/video* nodes whose card is "Dorediz Camera".
    static std::optional<std::string> loopbackDevice();

    StartResult start();
    // Asynchronous; a stopped probe is never started again.
    void stop();

    struct Impl;

  private:
    platform::Clock& clock_;
    std::unique_ptr<Impl> impl_;
    // Last: joined before the state its callbacks touch goes away.
    std::unique_ptr<platform::audio::PipeWireConnection> queue_;
};

}  // namespace dorediz::onboarding
