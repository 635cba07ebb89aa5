#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "DoredizCore/Imaging/PixelBuffer.h"
#include "camera-extension/Extension/CameraConstants.h"
#include "camera-extension/Extension/VirtualCameraSystem.h"
#include "platform/system/Clock.h"
#include "platform/system/SerialQueue.h"
#include "platform/video/V4l2LoopbackOutput.h"

namespace dorediz::camera {

// The camera's second sink, for programs that only read /dev/video*: a v4l2loopback device
// labelled "Dorediz Camera", when the machine has one. Its readers are clients like the
// PipeWire node's: each starts the stream, and they are listed in the activity document with
// the process id and executable the kernel gives for them. Without such a device the sink
// stays idle and looks again now and then.
class LoopbackCameraSink {
  public:
    using Client = VirtualCameraSystem::Client;
    using ReadersChanged = std::function<void(const std::vector<Client>&)>;

    // Readers' keys lie above every PipeWire link id.
    static constexpr std::uint64_t clientKeyBase = std::uint64_t{1} << 40;
    // A reader the driver counts but no readable descriptor shows.
    static constexpr std::uint64_t unknownReaderKey = clientKeyBase + (std::uint64_t{1} << 32);
    // How often a missing or lost device is looked for again.
    static constexpr std::chrono::seconds searchInterval{10};
    // How often readers are looked for when the driver cannot tell (before v4l2loopback 0.13).
    static constexpr std::chrono::seconds holdersInterval{1};

    struct Options {
        platform::VideoIo* io = &platform::VideoIo::system();
        std::filesystem::path sysfsClass = "/sys/class/video4linux";
        std::string label = std::string(CameraConstants::deviceName);
        platform::V4l2LoopbackOutput::Format format;
        // The processes holding the device open; by default read from /proc.
        std::function<std::vector<std::int32_t>(const std::string& path)> holders;
        // Who a process is; by default its executable.
        std::function<std::optional<std::string>(std::int32_t pid)> identity;
        std::int32_t selfPid = 0;  // 0: this process
    };

    explicit LoopbackCameraSink(Options options,
                                platform::Clock& clock = platform::Clock::system());
    // Closes the device; no readers call is made once it returns.
    ~LoopbackCameraSink();
    LoopbackCameraSink(const LoopbackCameraSink&) = delete;
    LoopbackCameraSink& operator=(const LoopbackCameraSink&) = delete;

    // Installed before start(); called on the sink's queue.
    void setReadersChanged(ReadersChanged readersChanged);
    // Looks for the device (on the sink's queue).
    void start();

    std::vector<Client> readers() const;
    bool hasReaders() const;
    // The device written to, none while there is none.
    std::optional<std::string> devicePath() const;
    // Writes one frame when someone reads; EAGAIN when nobody does.
    std::error_code send(const core::PixelBuffer& frame);

    // Waits until the sink's queue ran everything posted so far (tests).
    void flush();

  private:
    void search();
    void scheduleSearch();
    void usageChanged(std::uint32_t count);
    void pollHolders();
    void lose(const std::string& reason);
    void publish(std::vector<Client> readers);
    std::vector<Client> holderClients(std::uint32_t atLeast) const;
    void logOnce(const std::string& message);

    Options options_;
    platform::SerialQueue queue_;

    std::mutex sendMutex_;  // taken before mutex_
    mutable std::mutex mutex_;
    std::shared_ptr<platform::V4l2LoopbackOutput> output_;
    std::vector<Client> readers_;
    ReadersChanged readersChanged_;

    // Queue state.
    std::uint64_t generation_ = 0;  // counts devices opened; late news of an old one is dropped
    platform::TimerHandle timer_;
    std::string lastProblem_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace dorediz::camera
