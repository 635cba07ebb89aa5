#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/Clock.h"

namespace dorediz::platform {

// Pixel formats by their V4L2 four-character codes (first character in the low byte).
constexpr std::uint32_t videoFourCC(char a, char b, char c, char d) {
    return std::uint32_t(std::uint8_t(a)) | (std::uint32_t(std::uint8_t(b)) << 8) |
           (std::uint32_t(std::uint8_t(c)) << 16) | (std::uint32_t(std::uint8_t(d)) << 24);
}
inline constexpr std::uint32_t pixelFormatYUYV = videoFourCC('Y', 'U', 'Y', 'V');
inline constexpr std::uint32_t pixelFormatNV12 = videoFourCC('N', 'V', '1', '2');
inline constexpr std::uint32_t pixelFormatMJPEG = videoFourCC('M', 'J', 'P', 'G');
// B, G, R, A in memory (V4L2's ABGR32).
inline constexpr std::uint32_t pixelFormatBGRA32 = videoFourCC('A', 'R', '2', '4');

// "YUYV", or the code in hex when it is not printable.
std::string videoFourCCName(std::uint32_t code);

// A time as value / timescale seconds, the way V4L2 frame intervals are fractions.
struct FrameDuration {
    std::int64_t value = 0;
    std::int32_t timescale = 0;

    bool valid() const { return value > 0 && timescale > 0; }
    double seconds() const { return valid() ? double(value) / double(timescale) : 0.0; }
    Clock::Duration duration() const;
    bool operator==(const FrameDuration&) const = default;
};

// Rates a device offers for one format: every rate from minRate to maxRate (one rate when
// they are equal, as for each discrete V4L2 interval). minFrameDuration belongs to maxRate.
struct FrameRateRange {
    double minRate = 0;
    double maxRate = 0;
    FrameDuration minFrameDuration;
    FrameDuration maxFrameDuration;

    static FrameRateRange fixed(FrameDuration interval);
    static FrameRateRange between(FrameDuration shortest, FrameDuration longest);
    bool operator==(const FrameRateRange&) const = default;
};

struct VideoFormat {
    std::uint32_t pixelFormat = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<FrameRateRange> rateRanges;  // may be empty when the device does not say
    bool operator==(const VideoFormat&) const = default;
};

enum class DevicePosition { unspecified, front, back };

// Who a device is. For V4L2 devices these are QUERYCAP's and udev's words.
struct VideoDeviceInfo {
    std::string uniqueID;  // stable across plugging: /dev/v4l/by-id name, else bus info + card
    std::string name;      // QUERYCAP card
    std::string path;      // device node, or the synthetic camera's spec
    std::string driver;
    std::string busInfo;
    std::string udevBus;    // udev ID_BUS, empty when unknown
    std::string removable;  // sysfs "removable" of the USB port, empty when unknown
    DevicePosition position = DevicePosition::unspecified;
};

// A device failure, sorted by what it means for the user. `code` is the errno value.
class VideoError : public std::runtime_error {
  public:
    enum class Kind { permissionDenied, noCamera, cameraBusy, captureFailure };

    VideoError(Kind kind, int code, const std::string& what);
    // EACCES/EPERM → permissionDenied; ENOENT/ENODEV/ENXIO → noCamera; EBUSY → cameraBusy;
    // anything else → captureFailure. `operation` names the call that failed.
    static VideoError fromErrno(int code, std::string_view operation);

    Kind kind() const { return kind_; }
    int code() const { return code_; }

  private:
    Kind kind_;
    int code_;
};

std::string_view videoErrorKindName(VideoError::Kind kind);

// One captured frame, valid only during the callback that receives it.
struct VideoFrame {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;  // bytes used
    std::size_t bytesPerRow = 0;
    std::uint32_t pixelFormat = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    Clock::TimePoint timestamp;  // host uptime when the frame was captured
    bool mirrored = false;       // whether the device flips the picture horizontally
};

// What a stream is set to now.
struct ActiveVideoFormat {
    std::uint32_t pixelFormat = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    FrameDuration frameDuration;  // invalid when the device does not say
};

// An open device. Frames arrive on a thread of the stream's own (or the clock's, for the
// synthetic camera); callbacks must not block for long and must not call stop().
class CaptureStream {
  public:
    using FrameHandler = std::function<void(const VideoFrame&)>;
    // The stream ended without stop(): the device went away or failed.
    using EndHandler = std::function<void(const VideoError&)>;

    virtual ~CaptureStream() = default;

    // Throws VideoError. An invalid duration leaves the rate to the device.
    virtual void setFormat(const VideoFormat& format, FrameDuration frameDuration) = 0;
    virtual ActiveVideoFormat activeFormat() const = 0;
    virtual bool supportsMirroring() const = 0;
    virtual void setMirrored(bool mirrored) = 0;

    // For a consumer that shows the frames at most `width` × `height`: a stream that makes its
    // pictures itself (a camera made of code) paints them at that size from the next frame on,
    // for nothing; any other ignores it. 0 × 0: the format's own size. The active format stays;
    // each frame's own size says what came.
    virtual void setPaintedSize(int /*width*/, int /*height*/) {}

    // Throws VideoError. Frames flow until stop() or the end.
    virtual void start(FrameHandler onFrame, EndHandler onEnd) = 0;
    // No callback runs once it returns. Idempotent.
    virtual void stop() = 0;
};

class CaptureDevice {
  public:
    virtual ~CaptureDevice() = default;
    virtual VideoDeviceInfo info() const = 0;
    // The formats in the device's order; empty when they cannot be read.
    virtual std::vector<VideoFormat> formats() const = 0;
    // Throws VideoError.
    virtual std::unique_ptr<CaptureStream> open() = 0;
    // False while the device is unplugged; lists leave such devices out.
    virtual bool present() const { return true; }
};

using CaptureDeviceRef = std::shared_ptr<CaptureDevice>;

// Where the cameras of the moment come from.
class VideoDeviceSource {
  public:
    virtual ~VideoDeviceSource() = default;
    // The devices present now, in a stable order.
    virtual std::vector<CaptureDeviceRef> devices() = 0;
};

// A list kept by hand (tests and tools); devices that are not present are left out.
class StaticVideoDevices final : public VideoDeviceSource {
  public:
    StaticVideoDevices() = default;
    explicit StaticVideoDevices(std::vector<CaptureDeviceRef> devices);
    void add(CaptureDeviceRef device);
    void remove(const CaptureDeviceRef& device);
    std::vector<CaptureDeviceRef> devices() override;

  private:
    std::mutex mutex_;
    std::vector<CaptureDeviceRef> devices_;
};

}  // namespace dorediz::platform
