/*
 * Finds a loopback node by its label, then feeds it frames of one fixed size. The constructor
 * negotiates the format, subscribes to usage events, writes a black frame and, if the subscription
 * worked, starts a watcher thread. Frames pass from the caller's pixels through an optional
 * scaling step into the planar image, which writeImage() hands to the device in one write. The
 * write mutex guards both pixel buffers, while the watcher touches neither of them and reports
 * through the callbacks on its own thread. The destructor wakes and joins the watcher before it
 * closes the descriptors.
 */
#include "platform/video/V4l2LoopbackOutput.h"

#include <fcntl.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>
#include <linux/videodev2.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace dorediz::platform {

namespace {

// The length is bounded because a fixed-size driver field may be filled to the end with no
// terminating zero.
std::string text(const __u8* bytes, std::size_t size) {
    const auto* begin = reinterpret_cast<const char*>(bytes);
    return std::string(begin, strnlen(begin, size));
}

// One full luma plane plus two chroma planes of half the width and height, rounded up. 1280x720
// gives 921600 + 2 * 640 * 360 = 1382400 bytes; 3x3 gives 9 + 2 * 2 * 2 = 17.
std::size_t yu12Size(std::int32_t width, std::int32_t height) {
    const auto w = std::size_t(width), h = std::size_t(height);
    return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
}

// "video12" → 12; none for anything else.
std::optional<unsigned> videoNumber(const std::string& name) {
    // At most four digits are accepted, so the number stays at or below 9999 and can't overflow.
    if (name.rfind("video", 0) != 0 || name.size() == 5 || name.size() > 9) {
        return std::nullopt;
    }
    unsigned number = 0;
    for (char c : name.substr(5)) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        number = number * 10 + unsigned(c - '0');
    }
    return number;
}

}  // namespace

std::optional<std::string> V4l2LoopbackOutput::find(VideoIo& io, std::string_view label,
                                                    const std::filesystem::path& sysfsClass) {
    std::error_code error;
    std::vector<unsigned> numbers;
    // With the error code overload a folder that can't be opened gives an empty loop, and so no
    // device, instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(sysfsClass, error)) {
        const std::string name = entry.path().filename().string();
        const auto number = videoNumber(name);
        if (!number) {
            continue;
        }
        std::ifstream in(entry.path() / "name");
        std::string deviceName;
        std::getline(in, deviceName);
        if (deviceName == label) {
            numbers.push_back(*number);
        }
    }
    // Sorting the numbers and not the names puts video2 ahead of video10, so "first" means the
    // lowest number.
    std::sort(numbers.begin(), numbers.end());
    for (unsigned number : numbers) {
        const std::string path = "/dev/video" + std::to_string(number);
        const int fd = io.open(path, O_RDWR | O_NONBLOCK);
        if (fd < 0) {
            continue;
        }
        v4l2_capability cap{};
        // When the driver sets V4L2_CAP_DEVICE_CAPS, device_caps describes this very node, while
        // capabilities covers the whole device and could name output that another of its nodes
        // offers.
        const bool fits =
            io.ioctl(fd, VIDIOC_QUERYCAP, &cap) >= 0 &&
            text(cap.driver, sizeof cap.driver) == driverName &&
            ((cap.capabilities & V4L2_CAP_DEVICE_CAPS ? cap.device_caps : cap.capabilities) &
             V4L2_CAP_VIDEO_OUTPUT);
        io.close(fd);
        if (fits) {
            return path;
        }
    }
    return std::nullopt;
}

V4l2LoopbackOutput::V4l2LoopbackOutput(VideoIo& io, const std::string& path, Format format,
                                       Events events)
    : io_(io), path_(path), format_(format), events_(std::move(events)) {
    if (format_.width <= 0 || format_.height <= 0 || format_.fps == 0) {
        throw VideoError(VideoError::Kind::captureFailure, EINVAL, "invalid loopback format");
    }
    fd_ = io_.open(path_, O_RDWR | O_NONBLOCK);
    if (fd_ < 0) {
        throw VideoError::fromErrno(-fd_, "open " + path_);
    }
    // The destructor doesn't run when the constructor throws, so each failure after the open has
    // to close the descriptor here. It takes a positive errno value, hence the negated results at
    // the calls.
    auto fail = [this](int code, std::string_view operation) {
        io_.close(fd_);
        fd_ = -1;
        throw VideoError::fromErrno(code, operation);
    };

    v4l2_format wanted{};
    wanted.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    wanted.fmt.pix.width = std::uint32_t(format_.width);
    wanted.fmt.pix.height = std::uint32_t(format_.height);
    wanted.fmt.pix.pixelformat = V4L2_PIX_FMT_YUV420;
    wanted.fmt.pix.field = V4L2_FIELD_NONE;
    wanted.fmt.pix.bytesperline = std::uint32_t(format_.width);
    wanted.fmt.pix.sizeimage = std::uint32_t(yu12Size(format_.width, format_.height));
    wanted.fmt.pix.colorspace = V4L2_COLORSPACE_SRGB;
    // The driver may adjust the request and still succeed; it writes what it chose back into the
    // struct, which the comparison below relies on.
    if (const int result = io_.ioctl(fd_, VIDIOC_S_FMT, &wanted); result < 0) {
        fail(-result, "VIDIOC_S_FMT on " + path_);
    }
    // A device that keeps another writer's format would show a garbled picture.
    if (wanted.fmt.pix.width != std::uint32_t(format_.width) ||
        wanted.fmt.pix.height != std::uint32_t(format_.height) ||
        wanted.fmt.pix.pixelformat != V4L2_PIX_FMT_YUV420) {
        fail(EBUSY, "the loopback device keeps another format");
    }

    v4l2_streamparm rate{};
    rate.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    rate.parm.output.timeperframe.numerator = 1;
    rate.parm.output.timeperframe.denominator = format_.fps;
    io_.ioctl(fd_, VIDIOC_S_PARM, &rate);  // advisory: readers may ask for the rate

    v4l2_event_subscription subscription{};
    subscription.type = clientUsageEvent;
    // Asks for the current state at once, so readers that were streaming before the subscription
    // are reported too.
    subscription.flags = V4L2_EVENT_SUB_FL_SEND_INITIAL;
    usageEvents_ = io_.ioctl(fd_, VIDIOC_SUBSCRIBE_EVENT, &subscription) >= 0;

    // Both buffers get their final size here, before the first write; later frames reuse them
    // without allocating.
    scaled_.resize(std::size_t(format_.width) * std::size_t(format_.height) * 4);
    image_.resize(yu12Size(format_.width, format_.height));
    if (const std::error_code written = writeBlack()) {
        fail(written.value(), "write to " + path_);
    }
    if (usageEvents_) {
        wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd_ < 0) {
            fail(errno, "eventfd");
        }
        // Started last, since the thread uses the descriptors and callbacks set up above. A
        // callback can run before the constructor has returned.
        watcher_ = std::thread([this] { watchEvents(); });
    }
}

// The eventfd write ends the wait in watchEvents(), and joining before the close keeps the thread
// from using a closed descriptor. A callback must not destroy this object, as the thread would
// then join itself.
V4l2LoopbackOutput::~V4l2LoopbackOutput() {
    if (watcher_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto ignored = ::write(wakeFd_, &one, sizeof one);
        watcher_.join();
    }
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
    }
    if (fd_ >= 0) {
        io_.close(fd_);
    }
}

// Waits for the device or the wake descriptor: zero ends the thread, a negative result is a
// negated errno. Otherwise pending events are dequeued until the driver has none left (ENOENT or
// EAGAIN), and the wait starts again. A failure is told once through ended, and the thread
// finishes.
void V4l2LoopbackOutput::watchEvents() {
    for (;;) {
        const int ready = io_.waitEvent(fd_, wakeFd_);
        if (ready == 0) {
            return;
        }
        int failure = ready < 0 ? -ready : 0;
        while (failure == 0) {
            v4l2_event event{};
            const int result = io_.ioctl(fd_, VIDIOC_DQEVENT, &event);
            if (result == -ENOENT || result == -EAGAIN) {
                break;
            }
            if (result < 0) {
                failure = -result;
                break;
            }
            if (event.type == clientUsageEvent && events_.usageChanged) {
                std::uint32_t count;
                // The payload is a plain byte array, so the count is copied out rather than read
                // through a cast pointer.
                std::memcpy(&count, event.u.data, sizeof count);
                events_.usageChanged(count);
            }
        }
        if (failure != 0) {
            if (events_.ended) {
                events_.ended(VideoError::fromErrno(failure, "loopback events of " + path_));
            }
            return;
        }
    }
}

std::error_code V4l2LoopbackOutput::write(const std::uint8_t* pixels, std::size_t bytesPerRow,
                                          std::int32_t width, std::int32_t height) {
    // Rows may carry padding but can't be shorter than their pixels: a width of 1280 needs at
    // least 5120 bytes per row.
    if (pixels == nullptr || width <= 0 || height <= 0 || bytesPerRow < std::size_t(width) * 4) {
        return std::error_code(EINVAL, std::generic_category());
    }
    // Held through scaling, conversion and the device write, so two callers can't mix their frames
    // in the shared buffers.
    std::lock_guard lock(writeMutex_);
    const std::uint8_t* source = pixels;
    int sourceStride = int(bytesPerRow);
    if (width != format_.width || height != format_.height) {
        libyuv::ARGBScale(pixels, int(bytesPerRow), width, height, scaled_.data(),
                          format_.width * 4, format_.width, format_.height,
                          libyuv::kFilterBilinear);
        source = scaled_.data();
        sourceStride = format_.width * 4;
    }
    const std::size_t lumaSize = std::size_t(format_.width) * std::size_t(format_.height);
    // Rounded up as in yu12Size(), so the three planes fill the image exactly. At 1280x720 U
    // starts at byte 921600 and V at 1152000.
    const int chromaWidth = (format_.width + 1) / 2;
    const std::size_t chromaSize = std::size_t(chromaWidth) * std::size_t((format_.height + 1) / 2);
    libyuv::ARGBToI420(source, sourceStride, image_.data(), format_.width, image_.data() + lumaSize,
                       chromaWidth, image_.data() + lumaSize + chromaSize, chromaWidth,
                       format_.width, format_.height);
    return writeImage();
}

std::error_code V4l2LoopbackOutput::writeBlack() {
    std::lock_guard lock(writeMutex_);
    const std::size_t lumaSize = std::size_t(format_.width) * std::size_t(format_.height);
    // Black in limited-range YUV is luma 16 with both chroma planes at the neutral 128; zeros
    // throughout would show as green.
    std::fill(image_.begin(), image_.begin() + std::ptrdiff_t(lumaSize), std::uint8_t(16));
    std::fill(image_.begin() + std::ptrdiff_t(lumaSize), image_.end(), std::uint8_t(128));
    return writeImage();
}

// Expects the caller to hold the write mutex, which isn't recursive. A short write counts as EIO,
// because the rest of a frame can't be sent later as a separate write.
std::error_code V4l2LoopbackOutput::writeImage() {
    const long written = io_.write(fd_, image_.data(), image_.size());
    if (written < 0) {
        return std::error_code(int(-written), std::generic_category());
    }
    if (std::size_t(written) != image_.size()) {
        return std::error_code(EIO, std::generic_category());
    }
    return {};
}

}  // namespace dorediz::platform
