#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/video/VideoDevice.h"
#include "platform/video/VideoIo.h"

namespace dorediz::platform {

// The writing side of a v4l2loopback device: programs that only read /dev/video* see what is
// written here as a camera. The device takes one fixed format (YU12 at one size); BGRA frames
// of any size are scaled and converted to it. Who reads is told by the driver's client-usage
// event (v4l2loopback 0.13 and later); older drivers refuse that event, and then the owner
// has to find readers another way (usageEvents() is false).
class V4l2LoopbackOutput {
  public:
    static constexpr std::string_view driverName = "v4l2 loopback";
    static constexpr std::uint32_t clientUsageEvent = 0x08000000 + 0x08E00000 + 1;

    struct Format {
        std::int32_t width = 1280;
        std::int32_t height = 720;
        std::uint32_t fps = 30;
    };

    struct Events {
        // The number of readers streaming, as the driver counts them. On the output's thread.
        std::function<void(std::uint32_t readers)> usageChanged;
        // The device went away or failed; nothing more is written or told.
        std::function<void(const VideoError&)> ended;
    };

    // The node of the first loopback device whose name (as sysfs gives it, under
    // `sysfsClass`, e.g. /sys/class/video4linux) is `label` and whose driver says it is a
    // loopback that takes output. Only that device is opened, so cameras are left alone.
    static std::optional<std::string> find(VideoIo& io, std::string_view label,
                                           const std::filesystem::path& sysfsClass);

    // Opens `path`, sets the format and writes one black frame, which makes the device show
    // up as a camera. Throws VideoError (EBUSY: another program writes to it).
    V4l2LoopbackOutput(VideoIo& io, const std::string& path, Format format, Events events);
    // Stops the event thread and closes the device.
    ~V4l2LoopbackOutput();
    V4l2LoopbackOutput(const V4l2LoopbackOutput&) = delete;
    V4l2LoopbackOutput& operator=(const V4l2LoopbackOutput&) = delete;

    const std::string& path() const { return path_; }
    const Format& format() const { return format_; }
    bool usageEvents() const { return usageEvents_; }

    // Writes one BGRA frame (B, G, R, A in memory), scaled to the device's size. ENODEV once
    // the device is gone.
    std::error_code write(const std::uint8_t* pixels, std::size_t bytesPerRow, std::int32_t width,
                          std::int32_t height);
    // Writes black, so that the next reader never sees an old picture.
    std::error_code writeBlack();

  private:
    std::error_code writeImage();
    void watchEvents();

    VideoIo& io_;
    const std::string path_;
    const Format format_;
    const Events events_;
    int fd_ = -1;
    int wakeFd_ = -1;
    bool usageEvents_ = false;

    std::mutex writeMutex_;
    std::vector<std::uint8_t> scaled_;  // BGRA at the device's size
    std::vector<std::uint8_t> image_;   // YU12
    std::thread watcher_;
};

}  // namespace dorediz::platform
