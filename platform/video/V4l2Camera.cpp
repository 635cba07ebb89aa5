/*
 * Finds V4L2 capture devices, lists their formats and streams frames from them through
 * memory-mapped buffers. probe() and formats() hold the device open for the length of the call,
 * while open() hands its descriptor to a V4l2Stream, which closes it when destroyed. start() maps
 * and queues the buffers and begins a thread; that thread takes each filled buffer, passes it to
 * the frame handler and queues it again, until stop() wakes it or an error ends it. Device calls
 * go through VideoIo, where a result below zero is a negated errno.
 */
#include "platform/video/V4l2Camera.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/video/FrameConversion.h"

namespace dorediz::platform {

namespace {

// The kernel's name fields have a fixed size; strnlen stops at the end of the field should no NUL
// come before it.
std::string text(const __u8* bytes, std::size_t size) {
    const char* begin = reinterpret_cast<const char*>(bytes);
    return std::string(begin, strnlen(begin, size));
}

// In V4L2, capabilities describes the whole physical device and device_caps just the opened node.
// A webcam can have a capture node beside a metadata node, so the node's own set is preferred
// where the driver fills it in.
std::uint32_t deviceCaps(const v4l2_capability& capability) {
    return (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps
                                                            : capability.capabilities;
}

// Sizes worth offering from a stepwise or continuous range.
constexpr std::pair<std::uint32_t, std::uint32_t> commonSizes[] = {
    {3840, 2160}, {2560, 1440}, {1920, 1080}, {1280, 720}, {960, 540}, {640, 480}, {640, 360}};

// Intervals are seconds per frame, so 1/30 means 30 fps. A failing ioctl ends the list, and a
// device that reports no intervals yields an empty one.
std::vector<FrameRateRange> enumerateRates(VideoIo& io, int fd, std::uint32_t pixelFormat,
                                           std::uint32_t width, std::uint32_t height) {
    std::vector<FrameRateRange> ranges;
    for (std::uint32_t index = 0;; ++index) {
        v4l2_frmivalenum interval{};
        interval.index = index;
        interval.pixel_format = pixelFormat;
        interval.width = width;
        interval.height = height;
        if (io.ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) < 0) {
            break;
        }
        if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            const FrameDuration d{interval.discrete.numerator,
                                  std::int32_t(interval.discrete.denominator)};
            if (d.valid()) {
                ranges.push_back(FrameRateRange::fixed(d));
            }
        } else {
            // A stepwise or continuous answer covers the whole range in one entry, hence the break
            // below. The smallest interval is the highest rate: 1/30 to 1/5 stands for 5 to 30
            // fps. The step is not kept.
            const FrameDuration shortest{interval.stepwise.min.numerator,
                                         std::int32_t(interval.stepwise.min.denominator)};
            const FrameDuration longest{interval.stepwise.max.numerator,
                                        std::int32_t(interval.stepwise.max.denominator)};
            if (shortest.valid() && longest.valid()) {
                ranges.push_back(FrameRateRange::between(shortest, longest));
            }
            break;
        }
    }
    return ranges;
}

// One open device; it owns both descriptors, and the VideoIo must outlive it. mutex_ serialises
// start() and stop(). The capture thread takes no lock, because what it reads (format_, mirrored_,
// mappings_, the handlers) is written before the thread is created and changed only after it has
// been joined.
class V4l2Stream final : public CaptureStream {
  public:
    V4l2Stream(VideoIo& io, int fd) : io_(io), fd_(fd) {
        wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }

    ~V4l2Stream() override {
        // The thread uses the descriptors and the mappings, so it has to be gone before they are
        // released.
        stop();
        io_.close(fd_);
        if (wakeFd_ >= 0) {
            ::close(wakeFd_);
        }
    }

    void setFormat(const VideoFormat& format, FrameDuration frameDuration) override {
        v4l2_format f{};
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        f.fmt.pix.width = std::uint32_t(format.width);
        f.fmt.pix.height = std::uint32_t(format.height);
        f.fmt.pix.pixelformat = format.pixelFormat;
        f.fmt.pix.field = V4L2_FIELD_NONE;
        // A driver may answer with a nearby size or format instead of failing, so success does not
        // mean an exact match; activeFormat() tells what is really set.
        if (int r = io_.ioctl(fd_, VIDIOC_S_FMT, &f); r < 0) {
            throw VideoError::fromErrno(-r, "VIDIOC_S_FMT");
        }
        // The fields of timeperframe have 32 bits, so a larger value leaves the device's rate
        // alone, as does an invalid duration. The format is set first because the intervals on
        // offer depend on it.
        if (frameDuration.valid() && frameDuration.value <= 0xffffffffLL) {
            v4l2_streamparm parm{};
            parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            parm.parm.capture.timeperframe.numerator = std::uint32_t(frameDuration.value);
            parm.parm.capture.timeperframe.denominator = std::uint32_t(frameDuration.timescale);
            // Devices without a settable rate say ENOTTY or EINVAL; they keep their own.
            if (int r = io_.ioctl(fd_, VIDIOC_S_PARM, &parm);
                r < 0 && r != -ENOTTY && r != -EINVAL) {
                throw VideoError::fromErrno(-r, "VIDIOC_S_PARM");
            }
        }
    }

    // A query the driver refuses leaves the matching fields of the result at their defaults.
    ActiveVideoFormat activeFormat() const override {
        ActiveVideoFormat active;
        v4l2_format f{};
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (io_.ioctl(fd_, VIDIOC_G_FMT, &f) >= 0) {
            active.pixelFormat = f.fmt.pix.pixelformat;
            active.width = std::int32_t(f.fmt.pix.width);
            active.height = std::int32_t(f.fmt.pix.height);
        }
        v4l2_streamparm parm{};
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (io_.ioctl(fd_, VIDIOC_G_PARM, &parm) >= 0 &&
            (parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME)) {
            active.frameDuration = {parm.parm.capture.timeperframe.numerator,
                                    std::int32_t(parm.parm.capture.timeperframe.denominator)};
        }
        return active;
    }

    bool supportsMirroring() const override {
        v4l2_queryctrl query{};
        query.id = V4L2_CID_HFLIP;
        return io_.ioctl(fd_, VIDIOC_QUERYCTRL, &query) >= 0 &&
               !(query.flags & (V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_READ_ONLY));
    }

    void setMirrored(bool mirrored) override {
        v4l2_control control{V4L2_CID_HFLIP, mirrored ? 1 : 0};
        if (int r = io_.ioctl(fd_, VIDIOC_S_CTRL, &control); r < 0) {
            throw VideoError::fromErrno(-r, "VIDIOC_S_CTRL");
        }
    }

    void start(FrameHandler onFrame, EndHandler onEnd) override {
        std::lock_guard lock(mutex_);
        // A thread that ended on an error stays joinable, so a stream that has ended needs stop()
        // before it can start again; until then this call does nothing.
        if (thread_.joinable()) {
            return;
        }
        if (wakeFd_ < 0) {
            throw VideoError::fromErrno(EMFILE, "eventfd");
        }
        v4l2_format f{};
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (int r = io_.ioctl(fd_, VIDIOC_G_FMT, &f); r < 0) {
            throw VideoError::fromErrno(-r, "VIDIOC_G_FMT");
        }
        // Taken from the driver and not from setFormat(), since run() describes its frames with
        // this size and row length.
        format_ = f.fmt.pix;
        if (!canConvertToBGRA(format_.pixelformat)) {
            throw VideoError::fromErrno(
                EINVAL, "unsupported pixel format " + videoFourCCName(format_.pixelformat));
        }
        // Read once per start; the frames of this run all carry this value.
        mirrored_ = readMirrored();
        // Either step can fail with some buffers already mapped. unmapBuffers() copes with a
        // partial set, so a failed start leaves nothing mapped.
        try {
            mapBuffers();
            int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            if (int r = io_.ioctl(fd_, VIDIOC_STREAMON, &type); r < 0) {
                throw VideoError::fromErrno(-r, "VIDIOC_STREAMON");
            }
        } catch (...) {
            unmapBuffers();
            throw;
        }
        // run() leaves on the wake-up without reading it, so the count stop() wrote is still there
        // and would end the new thread at once. The eventfd is non-blocking, so reading it with
        // nothing pending returns immediately.
        std::uint64_t drain;
        [[maybe_unused]] auto ignored = ::read(wakeFd_, &drain, sizeof drain);
        onFrame_ = std::move(onFrame);
        onEnd_ = std::move(onEnd);
        thread_ = std::thread([this] { run(); });
    }

    // Waits for a handler in progress, so neither handler may call it. Unmapping has to follow the
    // join, as the thread may still be handing out a mapped buffer. A thread that leaves on the
    // wake-up does not call onEnd.
    void stop() override {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) {
            return;
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] auto ignored = ::write(wakeFd_, &one, sizeof one);
        thread_.join();
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        io_.ioctl(fd_, VIDIOC_STREAMOFF, &type);
        unmapBuffers();
    }

  private:
    struct Mapping {
        void* address = nullptr;
        std::size_t length = 0;
    };

    bool readMirrored() const {
        v4l2_control control{V4L2_CID_HFLIP, 0};
        return io_.ioctl(fd_, VIDIOC_G_CTRL, &control) >= 0 && control.value != 0;
    }

    void mapBuffers() {
        v4l2_requestbuffers request{};
        request.count = V4l2Camera::bufferCount;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        if (int r = io_.ioctl(fd_, VIDIOC_REQBUFS, &request); r < 0) {
            throw VideoError::fromErrno(-r, "VIDIOC_REQBUFS");
        }
        // Set as soon as the driver accepts, so that a failure further down still gives the
        // buffers back.
        requested_ = true;
        if (request.count == 0) {
            throw VideoError::fromErrno(ENOMEM, "VIDIOC_REQBUFS");
        }
        // request.count now holds what the driver granted, which can differ from what was asked.
        // Mappings are added in index order, so mappings_[i] is the driver's buffer i, which run()
        // relies on.
        for (std::uint32_t i = 0; i < request.count; ++i) {
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            buffer.index = i;
            if (int r = io_.ioctl(fd_, VIDIOC_QUERYBUF, &buffer); r < 0) {
                throw VideoError::fromErrno(-r, "VIDIOC_QUERYBUF");
            }
            int error = 0;
            void* address = io_.mmap(buffer.length, fd_, off_t(buffer.m.offset), &error);
            if (!address) {
                throw VideoError::fromErrno(error, "mmap");
            }
            // Recorded before queueing, so that unmapBuffers() finds the mapping even if
            // VIDIOC_QBUF fails.
            mappings_.push_back({address, buffer.length});
            if (int r = io_.ioctl(fd_, VIDIOC_QBUF, &buffer); r < 0) {
                throw VideoError::fromErrno(-r, "VIDIOC_QBUF");
            }
        }
    }

    // The mappings go first, because a driver may refuse to free buffers that are still mapped; a
    // request for 0 buffers then frees them. With nothing mapped or requested this does nothing.
    void unmapBuffers() {
        for (const Mapping& mapping : mappings_) {
            io_.munmap(mapping.address, mapping.length);
        }
        mappings_.clear();
        if (requested_) {
            v4l2_requestbuffers request{};
            request.count = 0;
            request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            request.memory = V4L2_MEMORY_MMAP;
            io_.ioctl(fd_, VIDIOC_REQBUFS, &request);
            requested_ = false;
        }
    }

    void run() {
        for (;;) {
            const int ready = io_.waitReadable(fd_, wakeFd_);
            // 0 is the wake-up from stop().
            if (ready == 0) {
                return;
            }
            if (ready < 0) {
                end(-ready, "poll");
                return;
            }
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            if (int r = io_.ioctl(fd_, VIDIOC_DQBUF, &buffer); r < 0) {
                // The device is opened non-blocking, so a wait that ends with no filled buffer to
                // take gives EAGAIN, which is no reason to end the stream.
                if (r == -EAGAIN || r == -EINTR) {
                    continue;
                }
                end(-r, "VIDIOC_DQBUF");
                return;
            }
            // A buffer flagged as damaged is not delivered but still goes back to the queue below;
            // otherwise the driver would run out of buffers.
            if (buffer.index < mappings_.size() && !(buffer.flags & V4L2_BUF_FLAG_ERROR)) {
                VideoFrame frame;
                frame.data = static_cast<const std::uint8_t*>(mappings_[buffer.index].address);
                // The driver's count is capped at the mapping: 5000 bytes reported for a 4096-byte
                // mapping give 4096.
                frame.size =
                    std::min<std::size_t>(buffer.bytesused, mappings_[buffer.index].length);
                // MJPEG is compressed and has no rows of fixed length, hence 0.
                frame.bytesPerRow =
                    format_.pixelformat == pixelFormatMJPEG ? 0 : format_.bytesperline;
                frame.pixelFormat = format_.pixelformat;
                frame.width = std::int32_t(format_.width);
                frame.height = std::int32_t(format_.height);
                // Buffer times are CLOCK_MONOTONIC, the host uptime steady_clock reads.
                frame.timestamp =
                    Clock::TimePoint(std::chrono::seconds(buffer.timestamp.tv_sec) +
                                     std::chrono::microseconds(buffer.timestamp.tv_usec));
                frame.mirrored = mirrored_;
                onFrame_(frame);
            }
            // From here on the driver may overwrite the memory, so frame.data is good only during
            // the onFrame_ call; a handler that needs the pixels later must copy them.
            if (int r = io_.ioctl(fd_, VIDIOC_QBUF, &buffer); r < 0) {
                end(-r, "VIDIOC_QBUF");
                return;
            }
        }
    }

    // Called on the capture thread just before it returns. The buffers stay mapped, and streaming
    // stays on, until stop().
    void end(int code, const char* operation) {
        if (onEnd_) {
            onEnd_(VideoError::fromErrno(code, operation));
        }
    }

    VideoIo& io_;
    int fd_;
    int wakeFd_ = -1;
    std::mutex mutex_;
    std::thread thread_;
    v4l2_pix_format format_{};
    bool mirrored_ = false;
    bool requested_ = false;
    std::vector<Mapping> mappings_;
    FrameHandler onFrame_;
    EndHandler onEnd_;
};

}  // namespace

V4l2Camera::V4l2Camera(VideoIo& io, VideoDeviceInfo info) : io_(io), info_(std::move(info)) {}

std::optional<VideoDeviceInfo> V4l2Camera::probe(VideoIo& io, const std::string& path) {
    const int fd = io.open(path, O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    v4l2_capability capability{};
    const int r = io.ioctl(fd, VIDIOC_QUERYCAP, &capability);
    io.close(fd);
    const std::uint32_t caps = deviceCaps(capability);
    // Streaming is required as well, since V4l2Stream gets its frames from mapped buffers and not
    // through read().
    if (r < 0 || !(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) {
        return std::nullopt;
    }
    VideoDeviceInfo info;
    info.path = path;
    info.name = text(capability.card, sizeof capability.card);
    info.driver = text(capability.driver, sizeof capability.driver);
    info.busInfo = text(capability.bus_info, sizeof capability.bus_info);
    return info;
}

std::vector<VideoFormat> V4l2Camera::enumerateFormats(VideoIo& io, int fd) {
    std::vector<VideoFormat> formats;
    for (std::uint32_t index = 0;; ++index) {
        v4l2_fmtdesc description{};
        description.index = index;
        description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (io.ioctl(fd, VIDIOC_ENUM_FMT, &description) < 0) {
            break;
        }
        const std::uint32_t pixelFormat = description.pixelformat;
        // Leaves out formats that start() would refuse.
        if (!canConvertToBGRA(pixelFormat)) {
            continue;
        }
        const auto add = [&](std::uint32_t width, std::uint32_t height) {
            formats.push_back({pixelFormat, std::int32_t(width), std::int32_t(height),
                               enumerateRates(io, fd, pixelFormat, width, height)});
        };
        for (std::uint32_t sizeIndex = 0;; ++sizeIndex) {
            v4l2_frmsizeenum size{};
            size.index = sizeIndex;
            size.pixel_format = pixelFormat;
            if (io.ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) < 0) {
                break;
            }
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                add(size.discrete.width, size.discrete.height);
                continue;
            }
            const auto& s = size.stepwise;
            const auto fits = [&](std::uint32_t w, std::uint32_t h) {
                // The minimum is tested before the subtraction, so the unsigned difference cannot
                // wrap.
                return w >= s.min_width && w <= s.max_width && h >= s.min_height &&
                       h <= s.max_height &&
                       (s.step_width <= 1 || (w - s.min_width) % s.step_width == 0) &&
                       (s.step_height <= 1 || (h - s.min_height) % s.step_height == 0);
            };
            // One entry covers the whole range, so a few sizes are picked from it. For 160x120 to
            // 1280x720 in steps of 16x8 that gives 1280x720, 640x480 and 640x360; 960x540 fails
            // because 540 - 120 = 420 is no multiple of 8. The maximum is added even when it is
            // not a common size, and the loop skips it so it is not listed twice.
            add(s.max_width, s.max_height);
            for (const auto& [w, h] : commonSizes) {
                if (fits(w, h) && !(w == s.max_width && h == s.max_height)) {
                    add(w, h);
                }
            }
            break;
        }
    }
    return formats;
}

// A device that cannot be opened gives an empty list here, whereas open() throws.
std::vector<VideoFormat> V4l2Camera::formats() const {
    const int fd = io_.open(info_.path, O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        return {};
    }
    std::vector<VideoFormat> formats = enumerateFormats(io_, fd);
    io_.close(fd);
    return formats;
}

std::unique_ptr<CaptureStream> V4l2Camera::open() {
    const int fd = io_.open(info_.path, O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        throw VideoError::fromErrno(-fd, "open " + info_.path);
    }
    // Until the stream is made nothing owns fd, so each failure below closes it before throwing.
    v4l2_capability capability{};
    if (int r = io_.ioctl(fd, VIDIOC_QUERYCAP, &capability); r < 0) {
        io_.close(fd);
        throw VideoError::fromErrno(-r, "VIDIOC_QUERYCAP");
    }
    if (!(deviceCaps(capability) & V4L2_CAP_VIDEO_CAPTURE)) {
        io_.close(fd);
        throw VideoError::fromErrno(ENODEV, info_.path + " does not capture video");
    }
    return std::make_unique<V4l2Stream>(io_, fd);
}

}  // namespace dorediz::platform
