#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/system/Clock.h"
#include "platform/video/VideoIo.h"

namespace dorediz::platform {

// A V4L2 webcam played from a script, standing in for the kernel behind VideoIo. It answers
// QUERYCAP, ENUM_FMT, ENUM_FRAMESIZES, ENUM_FRAMEINTERVALS, S_FMT/G_FMT (snapping to the
// nearest size, as drivers do), S_PARM/G_PARM (snapping to the nearest interval), the HFLIP
// control, REQBUFS, QUERYBUF, mmap, QBUF, DQBUF, STREAMON and STREAMOFF. While streaming it
// fills one queued buffer per frame interval of the Clock it is given, with a picture in
// the negotiated format (YUYV, NV12 or a real JPEG for MJPEG).
//
// Faults: setError(request, errno) makes that ioctl fail until cleared with 0 (EBUSY on
// VIDIOC_S_FMT or VIDIOC_REQBUFS is a camera another program streams from); setOpenError
// makes open() fail (EACCES: no permission); unplug() makes the node vanish: open() says
// ENOENT and a running stream's next dequeue ENODEV; setStalled(true) holds frames back.
//
// With Script::loopback it is the output side of a v4l2loopback device instead: it takes an
// OUTPUT format, frames through write(), and tells its subscriber how many readers stream
// (setReaders) with the driver's client-usage event, or refuses that event as drivers
// before 0.13 do.
class ScriptedV4l2Device final : public VideoIo {
  public:
    struct Size {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        // Frame intervals as numerator/denominator seconds; empty: the device names none.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> intervals;
    };
    struct Format {
        std::uint32_t pixelFormat = 0;
        std::string description;
        std::vector<Size> sizes;
    };
    struct Script {
        std::string path = "/dev/video0";
        std::string card = "Scripted Webcam";
        std::string driver = "uvcvideo";
        std::string busInfo = "usb-0000:00:14.0-1";
        bool hflip = true;  // offers the horizontal flip control (set to on at first)
        std::vector<Format> formats;
        bool loopback = false;    // an output device, as v4l2loopback before a writer streams
        bool usageEvents = true;  // (loopback) offers the client-usage event
    };

    // What a loopback device was given: its OUTPUT format and the frames written.
    struct Output {
        std::uint32_t pixelFormat = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint32_t sizeImage = 0;
        std::uint64_t writes = 0;
        std::vector<std::uint8_t> lastFrame;
    };

    // The client-usage event of v4l2loopback 0.13 and later; its first word is the count.
    static constexpr std::uint32_t clientUsageEvent = 0x08000000 + 0x08E00000 + 1;

    // A typical USB webcam: YUYV 640×480 at 30 or 15, 1280×720 at 10 or 5, 1920×1080 at 5;
    // MJPEG 640×480, 1280×720 and 1920×1080 at 30, 25 or 15.
    static Script webcam();
    // A v4l2loopback device labelled "Dorediz Camera" at /dev/video7.
    static Script loopbackDevice();

    explicit ScriptedV4l2Device(Script script, Clock& clock = Clock::system());
    ~ScriptedV4l2Device() override;

    int open(const std::string& path, int flags) override;
    int close(int fd) override;
    int ioctl(int fd, unsigned long request, void* argument) override;
    void* mmap(std::size_t length, int fd, off_t offset, int* error) override;
    int munmap(void* address, std::size_t length) override;
    int waitReadable(int fd, int wakeFd) override;
    long write(int fd, const void* data, std::size_t size) override;
    int waitEvent(int fd, int wakeFd) override;

    void setError(unsigned long request, int error);
    void setOpenError(int error);
    void unplug();
    void setStalled(bool stalled);
    // (loopback) The number of readers streaming now; subscribers get an event.
    void setReaders(std::uint32_t readers);
    Output output() const;

    // The ioctls made so far, by name ("QUERYCAP", "S_FMT", …), in order.
    std::vector<std::string> calls() const;
    std::size_t openDescriptors() const;
    std::uint64_t framesFilled() const;
    const Script& script() const;

    static std::string requestName(unsigned long request);

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace dorediz::platform
