#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/Clock.h"
#include "platform/video/VideoDevice.h"

namespace dorediz::platform {

// A camera made of code, for tests and for machines without one. It offers BGRA formats in
// the sizes it is given, each at minFPS to maxFPS, and paints either a moving test pattern
// (colour bars, a square that moves one step per frame, the frame number in binary along the
// bottom) or a still photo. Frames are timed by the Clock it is given, so with a ManualClock
// they arrive inside ManualClock::advance().
//
// Faults, switchable at any time from any thread:
//   setDenied(true)   open() fails with EACCES (permissionDenied)
//   setBusy(true)     setFormat() and start() fail with EBUSY (cameraBusy), as a camera
//                     another application streams from
//   setStalled(true)  open streams deliver nothing until setStalled(false)
//   unplug()          the device leaves every list, open() fails with ENODEV and running
//                     streams end with ENODEV (noCamera); their frames stop for good
//   replug()          the device is back; it must be opened again
//   setJitter(d)      each frame comes up to d late (a fixed pseudo-random sequence)
//   setMirrored(b)    the device flips the picture, as if another program set it
// A "15 fps device" is Options::maxFPS = 15.
class SyntheticCamera final : public CaptureDevice,
                              public std::enable_shared_from_this<SyntheticCamera> {
  public:
    enum class Picture { pattern, photo };

    struct Size {
        std::int32_t width = 0;
        std::int32_t height = 0;
    };

    // A still picture: tightly packed or padded BGRA rows.
    struct Photo {
        std::int32_t width = 0;
        std::int32_t height = 0;
        std::size_t bytesPerRow = 0;
        std::vector<std::uint8_t> pixels;
    };

    struct Options {
        Picture picture = Picture::pattern;
        std::string name = "Synthetic Camera";
        std::string uniqueID = "synthetic:pattern";
        std::vector<Size> sizes = {{1920, 1080}, {1280, 720}, {640, 360}};
        double minFPS = 1;
        double maxFPS = 30;
        DevicePosition position = DevicePosition::unspecified;
        bool supportsMirroring = true;
        // The photo's picture; without one a painted stand-in (a figure before a wall).
        std::optional<Photo> photo;
    };

    static std::shared_ptr<SyntheticCamera> create(Options options, Clock& clock = Clock::system());

    // "synthetic:pattern" or "synthetic:photo", optionally followed by "?" and "&"-separated
    // settings: fps=15, size=1280x720 (repeatable; replaces the default sizes), name=Text.
    // None for any other text or a bad setting.
    static std::shared_ptr<SyntheticCamera> fromSpec(std::string_view spec,
                                                     Clock& clock = Clock::system());
    static bool isSpec(std::string_view text);

    ~SyntheticCamera() override;

    VideoDeviceInfo info() const override;
    std::vector<VideoFormat> formats() const override;
    std::unique_ptr<CaptureStream> open() override;
    bool present() const override;

    void setDenied(bool denied);
    void setBusy(bool busy);
    void setStalled(bool stalled);
    void unplug();
    void replug();
    void setJitter(Clock::Duration maximum);
    void setMirrored(bool mirrored);

    // Frames handed to streams so far, over all streams.
    std::uint64_t framesDelivered() const;
    // Streams started and not yet stopped or ended.
    std::size_t activeStreams() const;

    struct State;

  private:
    SyntheticCamera(Options options, Clock& clock);
    std::shared_ptr<State> state_;
};

}  // namespace dorediz::platform
