/*
 * Plays a V4L2 device in memory, either a webcam that produces test pictures or a loopback output
 * that records what is written to it. Calls take the mutex of one shared State, and ioctl passes
 * the request to State::handle, which answers in the driver's manner with 0 or a negative errno.
 * For capture a caller sets the format, requests, maps and queues buffers, then turns streaming
 * on; from there a clock timer moves one buffer per tick from the queued list to the done list and
 * signals an eventfd that waitReadable polls. On the loopback side usage events take a similar
 * path through a second eventfd. Errors, stalls and unplugging can be switched on from outside at
 * run time.
 */
#include "platform/video/ScriptedV4l2Device.h"

#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

// jpeglib.h needs size_t and FILE first.
#include <jpeglib.h>
#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/video/VideoDevice.h"

namespace dorediz::platform {

namespace {

constexpr std::size_t pageSize = 4096;

// Fills a fixed-size V4L2 text field. At most size - 1 bytes are copied over the zeroed field, so
// the text stays terminated: a 16-byte field takes 15 characters. The size must be at least 1.
void copyText(__u8* destination, std::size_t size, const std::string& text) {
    std::memset(destination, 0, size);
    std::memcpy(destination, text.data(), std::min(size - 1, text.size()));
}

// Draws a colour gradient with a white vertical bar whose place follows the frame number, and
// compresses it row by row.
std::vector<std::uint8_t> encodeJpeg(std::uint32_t width, std::uint32_t height,
                                     std::uint64_t frame) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* output = nullptr;
    unsigned long outputSize = 0;
    jpeg_mem_dest(&info, &output, &outputSize);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 80, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<std::uint8_t> row(std::size_t(width) * 3);
    // The bar crosses the picture in 30 steps: at width 640, frame 15 puts it at 15 * 640 / 30 =
    // 320, and it covers the 22 columns 320 to 341. The added 1 keeps it visible in pictures
    // narrower than 30 pixels.
    const std::uint32_t bar = std::uint32_t(frame % 30) * width / 30;
    while (info.next_scanline < height) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const bool inBar = x >= bar && x < bar + width / 30 + 1;
            row[x * 3] = inBar ? 255 : std::uint8_t(x * 255 / std::max(1u, width - 1));
            row[x * 3 + 1] =
                inBar ? 255 : std::uint8_t(info.next_scanline * 255 / std::max(1u, height - 1));
            row[x * 3 + 2] = inBar ? 255 : 96;
        }
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    jpeg_finish_compress(&info);
    // libjpeg settles the output pointer and size when compression finishes, so the copy comes
    // after that. The buffer is malloc memory that jpeg_destroy_compress does not release, hence
    // the separate free.
    std::vector<std::uint8_t> jpeg(output, output + outputSize);
    jpeg_destroy_compress(&info);
    std::free(output);
    return jpeg;
}

// Waits until the eventfd `ready` counts something (then reads it: 1) or `wakeFd` is
// readable (0).
int waitCounted(int ready, int wakeFd) {
    pollfd fds[2] = {{wakeFd, POLLIN, 0}, {ready, POLLIN, 0}};
    for (;;) {
        const int result = ::poll(fds, 2, -1);
        if (result < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -errno;
        }
        // The wake descriptor is checked first, so a caller that asks the wait to stop gets 0 even
        // when frames or events are ready as well. Their count is left unread.
        if (fds[0].revents) {
            return 0;
        }
        std::uint64_t count;
        [[maybe_unused]] auto ignored = ::read(ready, &count, sizeof count);
        return 1;
    }
}

}  // namespace

// Everything the device knows, shared between the device object and the pending timer callback.
// Apart from tick, which takes the mutex itself, the methods here expect the caller to hold it or
// to be constructing the device; the mutex is not recursive. The clock is held by reference and
// must outlive the State.
struct ScriptedV4l2Device::State {
    State(Script s, Clock& c) : script(std::move(s)), clock(c) {
        // As a semaphore, each read takes one from the count, so every finished buffer gives its
        // own wakeup. Non-blocking mode lets stopStreaming drain it without hanging.
        readyFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
        // Not a semaphore: one read clears the whole count, so a single wakeup can stand for
        // several queued usage events. VIDIOC_DQEVENT reports in its pending field how many are
        // left.
        eventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    ~State() {
        for (int fd : {readyFd, eventFd}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    Script script;
    Clock& clock;
    int readyFd = -1;
    int eventFd = -1;  // readable while events wait to be dequeued
    mutable std::mutex mutex;
    // Forced failures by request code, as positive errno values; 0 means the request works
    // normally.
    std::map<unsigned long, int> errors;
    int openError = 0;
    bool unplugged = false;
    bool stalled = false;
    bool hflip = true;
    // These numbers are handles looked up in fds, not kernel descriptors. The counter only goes
    // up, so a closed handle is not given out again.
    int nextFd = 1000;
    std::vector<int> fds;
    std::vector<std::string> calls;
    // Negotiated state.
    std::size_t formatIndex = 0;
    std::size_t sizeIndex = 0;
    // Seconds per frame as numerator and denominator: 1/30 is 30 frames per second.
    std::pair<std::uint32_t, std::uint32_t> interval{1, 30};
    // Buffers.
    std::vector<std::vector<std::uint8_t>> buffers;
    // A buffer index travels from queued to done in tick and leaves done in VIDIOC_DQBUF; the
    // caller must queue it again for another frame. Both lists are emptied whenever buffers is,
    // since their indices point into it.
    std::deque<std::uint32_t> queued;
    struct Done {
        std::uint32_t index;
        std::uint32_t bytesUsed;
        Clock::TimePoint at;
        std::uint32_t sequence;
    };
    std::deque<Done> done;
    bool streaming = false;
    // The descriptor that owns the buffers, set by VIDIOC_REQBUFS already and not first by
    // VIDIOC_STREAMON; -1 when nobody does.
    int streamingFd = -1;
    Clock::TimerId timer = 0;
    std::uint64_t filled = 0;
    std::uint32_t sequence = 0;
    // Raised at each stop, so that a tick scheduled for an earlier run can tell that it is out of
    // date.
    std::uint64_t generation = 0;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::uint8_t>> jpegs;
    // Loopback output side.
    Output output;
    int subscribedFd = -1;
    std::uint32_t readers = 0;
    std::uint32_t eventSequence = 0;
    std::deque<std::uint32_t> usageEvents;

    void signal(int fd) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto ignored = ::write(fd, &one, sizeof one);
    }
    // Queues the present reader count as one event. The value is copied, so a later change does
    // not alter events that still wait.
    void queueUsage() {
        usageEvents.push_back(readers);
        signal(eventFd);
    }

    // at() throws when the index has no entry. VIDIOC_G_FMT and VIDIOC_S_FMT therefore refuse a
    // script without formats before they get here.
    const Format& format() const { return script.formats.at(formatIndex); }
    const Size& size() const { return format().sizes.at(sizeIndex); }

    std::uint32_t bytesPerLine() const {
        switch (format().pixelFormat) {
            case pixelFormatYUYV:
                return size().width * 2;
            case pixelFormatNV12:
                return size().width;
            case pixelFormatBGRA32:
                return size().width * 4;
            default:
                // Compressed formats have no fixed line length, which V4L2 expresses as 0.
                return 0;
        }
    }
    std::uint32_t imageSize() const {
        const std::uint32_t w = size().width, h = size().height;
        switch (format().pixelFormat) {
            case pixelFormatYUYV:
                return w * h * 2;
            case pixelFormatNV12:
                // A full luma plane, then interleaved chroma at half height, rounded up for odd
                // heights: 640x480 gives 307200 + 640 * 240 = 460800 bytes.
                return w * h + w * ((h + 1) / 2);
            case pixelFormatBGRA32:
                return w * h * 4;
            default:
                return w * h * 2;  // room for any JPEG of this size
        }
    }

    void fillPixFormat(v4l2_pix_format& pix) const {
        pix.width = size().width;
        pix.height = size().height;
        pix.pixelformat = format().pixelFormat;
        pix.field = V4L2_FIELD_NONE;
        pix.bytesperline = bytesPerLine();
        pix.sizeimage = imageSize();
        pix.colorspace = V4L2_COLORSPACE_SRGB;
    }

    // Draws the next test picture in the negotiated format and returns the number of bytes used.
    // The buffer must have been sized by imageSize() for this same format and size, because the
    // raw formats write to it without a further bounds check.
    std::uint32_t paint(std::vector<std::uint8_t>& buffer) {
        const std::uint32_t w = size().width, h = size().height;
        const std::uint32_t bar = std::uint32_t(filled % 30) * w / 30;
        switch (format().pixelFormat) {
            case pixelFormatYUYV:
                for (std::uint32_t y = 0; y < h; ++y) {
                    std::uint8_t* row = buffer.data() + std::size_t(y) * w * 2;
                    for (std::uint32_t x = 0; x < w; ++x) {
                        // Luma rises from 16 at the left edge to 215 at the right (16 + 639 * 200
                        // / 640 at width 640), so the bar at 235 stands out everywhere. Chroma at
                        // 128 is neutral and keeps the picture grey.
                        row[x * 2] =
                            x >= bar && x < bar + w / 30 + 1 ? 235 : std::uint8_t(16 + x * 200 / w);
                        row[x * 2 + 1] = 128;
                    }
                }
                return w * h * 2;
            case pixelFormatNV12: {
                for (std::uint32_t y = 0; y < h; ++y) {
                    for (std::uint32_t x = 0; x < w; ++x) {
                        buffer[std::size_t(y) * w + x] =
                            x >= bar && x < bar + w / 30 + 1 ? 235 : std::uint8_t(16 + x * 200 / w);
                    }
                }
                std::fill(buffer.begin() + std::size_t(w) * h, buffer.end(), 128);
                return imageSize();
            }
            case pixelFormatMJPEG: {
                // Encoding is costly, so each size is encoded once and reused. The bar therefore
                // stands still in this format, unlike in YUYV and NV12.
                auto& jpeg = jpegs[{w, h}];
                if (jpeg.empty()) {
                    jpeg = encodeJpeg(w, h, 0);
                }
                const std::size_t n = std::min(jpeg.size(), buffer.size());
                std::memcpy(buffer.data(), jpeg.data(), n);
                return std::uint32_t(n);
            }
            default:
                std::fill(buffer.begin(), buffer.end(), 0x80);
                return std::uint32_t(buffer.size());
        }
    }

    Clock::Duration intervalDuration() const {
        return FrameDuration{interval.first, std::int32_t(interval.second)}.duration();
    }

    // Arms the timer for one tick. The callback holds a shared pointer, so the State lives on
    // while a tick is pending. It is called with the mutex held and tick locks that mutex, so the
    // clock must not run the callback from inside scheduleAfter.
    void schedule(const std::shared_ptr<State>& self) {
        const std::uint64_t current = generation;
        timer =
            clock.scheduleAfter(intervalDuration(), [self, current] { self->tick(self, current); });
    }

    // One frame interval passes. A queued buffer is painted, stamped and moved to done; with no
    // buffer queued the frame is simply skipped and neither the sequence number nor the filled
    // count moves.
    void tick(const std::shared_ptr<State>& self, std::uint64_t tickGeneration) {
        std::lock_guard lock(mutex);
        // Cancelling may come too late for a tick that already waits for the mutex. If streaming
        // was stopped and started again meanwhile, the flag alone would let that tick through and
        // two timer chains would run; the generation number stops it.
        if (!streaming || tickGeneration != generation) {
            return;
        }
        if (!stalled && !unplugged && !queued.empty()) {
            const std::uint32_t index = queued.front();
            queued.pop_front();
            const std::uint32_t used = paint(buffers[index]);
            done.push_back({index, used, clock.uptime(), sequence++});
            ++filled;
            const std::uint64_t one = 1;
            [[maybe_unused]] auto ignored = ::write(readyFd, &one, sizeof one);
        }
        // Re-armed even when nothing was filled, so that frames resume by themselves once a stall
        // ends or a buffer is queued.
        schedule(self);
    }

    // Ends the run and forgets the queued and finished buffers, but keeps their memory, so
    // streaming can start again after the buffers are queued anew. The mutex is held during
    // cancel, which must therefore not wait for a tick in progress.
    void stopStreaming() {
        streaming = false;
        ++generation;
        clock.cancel(timer);
        queued.clear();
        done.clear();
        std::uint64_t count;
        // Wakeups left from dropped frames would make the next wait return with nothing to
        // dequeue. The loop ends when the non-blocking read fails on an empty count.
        while (::read(readyFd, &count, sizeof count) > 0) {
        }
    }

    // The nearest size of the format to the wanted one (by area difference).
    std::size_t nearestSize(const Format& f, std::uint32_t width, std::uint32_t height) const {
        // The distance is the width difference plus the height difference. For 1000x700 the
        // webcam's sizes score 580 (640x480), 300 (1280x720) and 1300 (1920x1080), so 1280x720 is
        // taken. On a tie the earlier size stays.
        std::size_t best = 0;
        std::int64_t bestDistance = INT64_MAX;
        for (std::size_t i = 0; i < f.sizes.size(); ++i) {
            const std::int64_t d = std::llabs(std::int64_t(f.sizes[i].width) - width) +
                                   std::llabs(std::int64_t(f.sizes[i].height) - height);
            if (d < bestDistance) {
                best = i;
                bestDistance = d;
            }
        }
        return best;
    }

    // Goes back to the first interval listed for the current size. VIDIOC_S_FMT needs this after
    // each change, since the old interval may not exist at the new size.
    void defaultInterval() {
        const auto& intervals = size().intervals;
        interval =
            intervals.empty() ? std::pair<std::uint32_t, std::uint32_t>{1, 30} : intervals.front();
    }

    int handle(int fd, unsigned long request, void* argument);
    int outputFormat(v4l2_format& format, bool set);
};

// A typical USB camera: the raw format loses frame rate as the size grows, while Motion-JPEG holds
// 30 frames per second at every size. The order matters, because the first format and size are
// what the device starts with and the first interval is the default.
ScriptedV4l2Device::Script ScriptedV4l2Device::webcam() {
    Script script;
    script.formats = {
        {pixelFormatYUYV,
         "YUYV 4:2:2",
         {{640, 480, {{1, 30}, {1, 15}}}, {1280, 720, {{1, 10}, {1, 5}}}, {1920, 1080, {{1, 5}}}}},
        {pixelFormatMJPEG,
         "Motion-JPEG",
         {{640, 480, {{1, 30}, {1, 25}, {1, 15}}},
          {1280, 720, {{1, 30}, {1, 25}, {1, 15}}},
          {1920, 1080, {{1, 30}, {1, 25}, {1, 15}}}}},
    };
    return script;
}

// An output device. It lists no capture formats, so the capture side's format requests fail with
// EINVAL.
ScriptedV4l2Device::Script ScriptedV4l2Device::loopbackDevice() {
    Script script;
    script.path = "/dev/video7";
    script.card = "Dorediz Camera";
    script.driver = "v4l2 loopback";
    script.busInfo = "platform:v4l2loopback-000";
    script.hflip = false;
    script.loopback = true;
    return script;
}

ScriptedV4l2Device::ScriptedV4l2Device(Script script, Clock& clock)
    : state_(std::make_shared<State>(std::move(script), clock)) {
    state_->hflip = state_->script.hflip;
    // defaultInterval reads the current size, which a script without formats or sizes does not
    // have.
    if (!state_->script.formats.empty() && !state_->script.formats.front().sizes.empty()) {
        state_->defaultInterval();
    }
}

// Stopping matters beyond tidiness: each tick holds the State and arms the next one, so a running
// stream would keep itself alive after the device is gone.
ScriptedV4l2Device::~ScriptedV4l2Device() {
    std::lock_guard lock(state_->mutex);
    state_->stopStreaming();
}

// Unplugging makes the path disappear, so it takes precedence over a scripted open error.
int ScriptedV4l2Device::open(const std::string& path, int) {
    std::lock_guard lock(state_->mutex);
    if (state_->unplugged || path != state_->script.path) {
        return -ENOENT;
    }
    if (state_->openError) {
        return -state_->openError;
    }
    const int fd = state_->nextFd++;
    state_->fds.push_back(fd);
    return fd;
}

int ScriptedV4l2Device::close(int fd) {
    std::lock_guard lock(state_->mutex);
    auto it = std::find(state_->fds.begin(), state_->fds.end(), fd);
    if (it == state_->fds.end()) {
        return -EBADF;
    }
    state_->fds.erase(it);
    // Closing the subscribed descriptor also drops the events that nobody can dequeue any more.
    if (fd == state_->subscribedFd) {
        state_->subscribedFd = -1;
        state_->usageEvents.clear();
    }
    // Closing the owner stops the stream and frees the buffers, so pointers obtained from mmap end
    // here too.
    if (fd == state_->streamingFd) {
        state_->stopStreaming();
        state_->buffers.clear();
        state_->streamingFd = -1;
    }
    return 0;
}

int ScriptedV4l2Device::ioctl(int fd, unsigned long request, void* argument) {
    std::lock_guard lock(state_->mutex);
    int result = state_->handle(fd, request, argument);
    // A 1 from handle means that streaming has just begun. The timer is armed here because
    // schedule needs the shared pointer, which State itself does not hold; the caller of ioctl
    // sees plain 0.
    if (request == VIDIOC_STREAMON && result == 1) {
        state_->schedule(state_);
        result = 0;
    }
    return result;
}

// Sets or reads the loopback output format. The requested pixel format is not honoured but
// replaced by planar YUV 4:2:0, so the caller must read the answer back. Reading before any format
// was set gives EINVAL, with a zero sizeImage as the sign of that.
int ScriptedV4l2Device::State::outputFormat(v4l2_format& f, bool set) {
    if (!script.loopback) {
        return -EINVAL;
    }
    if (set) {
        if (f.fmt.pix.width == 0 || f.fmt.pix.height == 0) {
            return -EINVAL;
        }
        // Like the driver, it settles on a format it knows.
        output.pixelFormat = V4L2_PIX_FMT_YUV420;
        output.width = f.fmt.pix.width;
        output.height = f.fmt.pix.height;
        // One full luma plane and two chroma planes of half width and height, each rounded up:
        // 640x480 gives 307200 + 2 * 320 * 240 = 460800 bytes. write later accepts exactly this
        // many.
        output.sizeImage =
            output.width * output.height + 2 * ((output.width + 1) / 2) * ((output.height + 1) / 2);
    } else if (output.sizeImage == 0) {
        return -EINVAL;
    }
    f.fmt.pix = {};
    f.fmt.pix.width = output.width;
    f.fmt.pix.height = output.height;
    f.fmt.pix.pixelformat = output.pixelFormat;
    f.fmt.pix.field = V4L2_FIELD_NONE;
    f.fmt.pix.bytesperline = output.width;
    f.fmt.pix.sizeimage = output.sizeImage;
    f.fmt.pix.colorspace = V4L2_COLORSPACE_SRGB;
    return 0;
}

// Answers one request with the mutex held. The checks come in a fixed order: unknown descriptor,
// unplugged, scripted error, then the real work. A call on a valid descriptor is logged before the
// last two, so failed requests show up in calls() as well.
int ScriptedV4l2Device::State::handle(int fd, unsigned long request, void* argument) {
    if (std::find(fds.begin(), fds.end(), fd) == fds.end()) {
        return -EBADF;
    }
    calls.push_back(requestName(request));
    if (unplugged) {
        return -ENODEV;
    }
    if (auto it = errors.find(request); it != errors.end() && it->second) {
        return -it->second;
    }
    switch (request) {
        case VIDIOC_QUERYCAP: {
            auto* cap = static_cast<v4l2_capability*>(argument);
            *cap = {};
            copyText(cap->driver, sizeof cap->driver, script.driver);
            copyText(cap->card, sizeof cap->card, script.card);
            copyText(cap->bus_info, sizeof cap->bus_info, script.busInfo);
            cap->version = 0x060100;
            cap->device_caps = script.loopback
                                   ? V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_READWRITE | V4L2_CAP_STREAMING
                                   : V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
            // V4L2_CAP_DEVICE_CAPS tells the caller that the device_caps field is filled in.
            cap->capabilities = cap->device_caps | V4L2_CAP_DEVICE_CAPS;
            return 0;
        }
        case VIDIOC_ENUM_FMT: {
            auto* d = static_cast<v4l2_fmtdesc*>(argument);
            // As in V4L2, callers enumerate by raising the index until EINVAL, so running past the
            // end is the normal finish and not a failure. The size and interval enumerations below
            // work the same way.
            if (d->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || d->index >= script.formats.size()) {
                return -EINVAL;
            }
            const Format& f = script.formats[d->index];
            d->pixelformat = f.pixelFormat;
            d->flags = f.pixelFormat == pixelFormatMJPEG ? V4L2_FMT_FLAG_COMPRESSED : 0;
            copyText(d->description, sizeof d->description, f.description);
            return 0;
        }
        case VIDIOC_ENUM_FRAMESIZES: {
            auto* s = static_cast<v4l2_frmsizeenum*>(argument);
            for (const Format& f : script.formats) {
                if (f.pixelFormat == s->pixel_format) {
                    if (s->index >= f.sizes.size()) {
                        return -EINVAL;
                    }
                    s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
                    s->discrete.width = f.sizes[s->index].width;
                    s->discrete.height = f.sizes[s->index].height;
                    return 0;
                }
            }
            return -EINVAL;
        }
        case VIDIOC_ENUM_FRAMEINTERVALS: {
            auto* i = static_cast<v4l2_frmivalenum*>(argument);
            for (const Format& f : script.formats) {
                if (f.pixelFormat != i->pixel_format) {
                    continue;
                }
                for (const Size& s : f.sizes) {
                    if (s.width == i->width && s.height == i->height) {
                        if (i->index >= s.intervals.size()) {
                            return -EINVAL;
                        }
                        i->type = V4L2_FRMIVAL_TYPE_DISCRETE;
                        i->discrete.numerator = s.intervals[i->index].first;
                        i->discrete.denominator = s.intervals[i->index].second;
                        return 0;
                    }
                }
            }
            return -EINVAL;
        }
        case VIDIOC_G_FMT: {
            auto* f = static_cast<v4l2_format*>(argument);
            if (f->type == V4L2_BUF_TYPE_VIDEO_OUTPUT) {
                return outputFormat(*f, false);
            }
            if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || script.formats.empty()) {
                return -EINVAL;
            }
            fillPixFormat(f->fmt.pix);
            return 0;
        }
        case VIDIOC_S_FMT: {
            auto* f = static_cast<v4l2_format*>(argument);
            if (f->type == V4L2_BUF_TYPE_VIDEO_OUTPUT) {
                return outputFormat(*f, true);
            }
            if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || script.formats.empty()) {
                return -EINVAL;
            }
            // The buffers were sized for the old format, and paint would write past their end
            // after a change to a larger one. They must be released with a VIDIOC_REQBUFS of 0
            // first.
            if (!buffers.empty()) {
                return -EBUSY;
            }
            // An unknown pixel format falls back to the first one listed instead of failing, as
            // V4L2 drivers may adjust what was asked for. The answer carries the real choice.
            std::size_t chosen = 0;
            for (std::size_t i = 0; i < script.formats.size(); ++i) {
                if (script.formats[i].pixelFormat == f->fmt.pix.pixelformat) {
                    chosen = i;
                    break;
                }
            }
            formatIndex = chosen;
            sizeIndex = nearestSize(format(), f->fmt.pix.width, f->fmt.pix.height);
            defaultInterval();
            fillPixFormat(f->fmt.pix);
            return 0;
        }
        case VIDIOC_G_PARM:
        case VIDIOC_S_PARM: {
            auto* p = static_cast<v4l2_streamparm*>(argument);
            if (p->type == V4L2_BUF_TYPE_VIDEO_OUTPUT && script.loopback) {
                return 0;  // the rate is advisory on the output side
            }
            if (p->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) {
                return -EINVAL;
            }
            if (request == VIDIOC_S_PARM) {
                const auto& wanted = p->parm.capture.timeperframe;
                if (wanted.numerator == 0 || wanted.denominator == 0) {
                    defaultInterval();
                } else if (!size().intervals.empty()) {
                    // Takes the interval closest in seconds. On the webcam's YUYV at 1280x720, a
                    // wish for 1/30 is 0.067 away from 1/10 and 0.167 from 1/5, so it becomes
                    // 1/10.
                    const double want = double(wanted.numerator) / wanted.denominator;
                    auto best = size().intervals.front();
                    for (const auto& candidate : size().intervals) {
                        if (std::abs(double(candidate.first) / candidate.second - want) <
                            std::abs(double(best.first) / best.second - want)) {
                            best = candidate;
                        }
                    }
                    interval = best;
                }
            }
            // Cleared only now, because wanted refers into this same structure.
            p->parm.capture = {};
            p->parm.capture.capability = size().intervals.empty() ? 0 : V4L2_CAP_TIMEPERFRAME;
            p->parm.capture.timeperframe.numerator = interval.first;
            p->parm.capture.timeperframe.denominator = interval.second;
            return 0;
        }
        case VIDIOC_QUERYCTRL: {
            auto* q = static_cast<v4l2_queryctrl*>(argument);
            if (q->id != V4L2_CID_HFLIP || !script.hflip) {
                return -EINVAL;
            }
            q->type = V4L2_CTRL_TYPE_BOOLEAN;
            q->minimum = 0;
            q->maximum = 1;
            q->step = 1;
            q->flags = 0;
            copyText(q->name, sizeof q->name, "Horizontal Flip");
            return 0;
        }
        case VIDIOC_G_CTRL:
        case VIDIOC_S_CTRL: {
            auto* c = static_cast<v4l2_control*>(argument);
            if (c->id != V4L2_CID_HFLIP || !script.hflip) {
                return -EINVAL;
            }
            if (request == VIDIOC_S_CTRL) {
                hflip = c->value != 0;
            }
            // Both requests report the value in force, so setting 5 comes back as 1.
            c->value = hflip ? 1 : 0;
            return 0;
        }
        case VIDIOC_REQBUFS: {
            auto* r = static_cast<v4l2_requestbuffers*>(argument);
            if (r->memory != V4L2_MEMORY_MMAP) {
                return -EINVAL;
            }
            // Reallocating during a stream would pull the memory from under the caller's mappings,
            // and a buffer set held by another descriptor is protected by the next check.
            if (streaming) {
                return -EBUSY;
            }
            if (streamingFd >= 0 && streamingFd != fd && !buffers.empty()) {
                return -EBUSY;
            }
            buffers.clear();
            queued.clear();
            done.clear();
            if (r->count == 0) {
                streamingFd = -1;
                return 0;
            }
            // At most 8 buffers are granted, and the count is written back: a request for 32
            // returns 8.
            r->count = std::min<std::uint32_t>(r->count, 8);
            buffers.assign(r->count, std::vector<std::uint8_t>(imageSize()));
            streamingFd = fd;
            return 0;
        }
        case VIDIOC_QUERYBUF:
        case VIDIOC_QBUF: {
            auto* b = static_cast<v4l2_buffer*>(argument);
            if (b->index >= buffers.size() || b->memory != V4L2_MEMORY_MMAP) {
                return -EINVAL;
            }
            if (request == VIDIOC_QUERYBUF) {
                b->length = std::uint32_t(buffers[b->index].size());
                // The offset is only a token that mmap turns back into an index. Buffers are
                // spaced 4096 * 4096 = 16777216 apart, so index 2 gives 33554432; the highest,
                // index 7, still fits in 32 bits.
                b->m.offset = b->index * std::uint32_t(pageSize) * 4096;
                return 0;
            }
            queued.push_back(b->index);
            return 0;
        }
        case VIDIOC_DQBUF: {
            auto* b = static_cast<v4l2_buffer*>(argument);
            // The call does not wait. A caller waits with waitReadable and must be ready for
            // EAGAIN.
            if (done.empty()) {
                return -EAGAIN;
            }
            const Done d = done.front();
            done.pop_front();
            b->index = d.index;
            b->bytesused = d.bytesUsed;
            b->flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
            b->sequence = d.sequence;
            const auto since = d.at.time_since_epoch();
            // The clock's uptime is split into seconds and the microseconds left over: 12.345678 s
            // becomes 12 and 345678.
            b->timestamp.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(since).count();
            b->timestamp.tv_usec =
                std::chrono::duration_cast<std::chrono::microseconds>(since).count() % 1000000;
            b->length = std::uint32_t(buffers[d.index].size());
            return 0;
        }
        case VIDIOC_STREAMON:
            if (buffers.empty()) {
                return -EINVAL;
            }
            // A second VIDIOC_STREAMON succeeds without effect; arming another timer would double
            // the frame rate.
            if (!streaming) {
                streaming = true;
                streamingFd = fd;
                return 1;  // asks the caller to schedule outside the switch
            }
            return 0;
        case VIDIOC_STREAMOFF:
            stopStreaming();
            return 0;
        case VIDIOC_SUBSCRIBE_EVENT: {
            auto* sub = static_cast<v4l2_event_subscription*>(argument);
            if (!script.loopback || !script.usageEvents || sub->type != clientUsageEvent) {
                return -EINVAL;
            }
            // There is one subscriber at a time: a later subscription takes the place of the
            // earlier one.
            subscribedFd = fd;
            // With this flag the subscriber learns the present count at once instead of at the
            // next change.
            if (sub->flags & V4L2_EVENT_SUB_FL_SEND_INITIAL) {
                queueUsage();
            }
            return 0;
        }
        case VIDIOC_DQEVENT: {
            auto* event = static_cast<v4l2_event*>(argument);
            if (usageEvents.empty()) {
                return -ENOENT;
            }
            *event = {};
            event->type = clientUsageEvent;
            const std::uint32_t count = usageEvents.front();
            usageEvents.pop_front();
            // The count travels as raw bytes at the start of the event's data array, and memcpy
            // avoids alignment trouble there.
            std::memcpy(event->u.data, &count, sizeof count);
            event->pending = std::uint32_t(usageEvents.size());
            event->sequence = eventSequence++;
            return 0;
        }
        default:
            return -ENOTTY;
    }
}

// Returns a pointer straight into the buffer's own storage, so it stays valid until VIDIOC_REQBUFS
// or close drops the buffers. The error is written only on failure, together with a null result.
void* ScriptedV4l2Device::mmap(std::size_t length, int fd, off_t offset, int* error) {
    std::lock_guard lock(state_->mutex);
    const std::size_t index = std::size_t(offset) / (pageSize * 4096);
    if (std::find(state_->fds.begin(), state_->fds.end(), fd) == state_->fds.end() ||
        index >= state_->buffers.size() || length > state_->buffers[index].size()) {
        *error = EINVAL;
        return nullptr;
    }
    return state_->buffers[index].data();
}

// Nothing was mapped, so there is nothing to undo; the State owns the memory.
int ScriptedV4l2Device::munmap(void*, std::size_t) {
    return 0;
}

// Waits without the mutex, since holding it would keep tick from ever finishing a frame. That is
// possible because readyFd does not change after construction.
int ScriptedV4l2Device::waitReadable(int, int wakeFd) {
    return waitCounted(state_->readyFd, wakeFd);
}

void ScriptedV4l2Device::setError(unsigned long request, int error) {
    std::lock_guard lock(state_->mutex);
    state_->errors[request] = error;
}

// Takes a positive errno, which open returns negated; 0 lets open succeed again.
void ScriptedV4l2Device::setOpenError(int error) {
    std::lock_guard lock(state_->mutex);
    state_->openError = error;
}

void ScriptedV4l2Device::unplug() {
    std::lock_guard lock(state_->mutex);
    state_->unplugged = true;
    // Wakes a waiting stream so that its dequeue meets the missing device.
    state_->signal(state_->readyFd);
    state_->signal(state_->eventFd);
}

// A stalled device keeps its timer and its queued buffers but finishes no frames, like a camera
// that hangs without reporting an error.
void ScriptedV4l2Device::setStalled(bool stalled) {
    std::lock_guard lock(state_->mutex);
    state_->stalled = stalled;
}

// Accepts one whole frame per call, with exactly the negotiated sizeImage; before a format is set
// nothing is accepted. Only the latest frame is kept, along with a count of the writes.
long ScriptedV4l2Device::write(int fd, const void* data, std::size_t size) {
    std::lock_guard lock(state_->mutex);
    if (std::find(state_->fds.begin(), state_->fds.end(), fd) == state_->fds.end()) {
        return -EBADF;
    }
    if (state_->unplugged) {
        return -ENODEV;
    }
    if (!state_->script.loopback || state_->output.sizeImage == 0 ||
        size != state_->output.sizeImage) {
        return -EINVAL;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    state_->output.lastFrame.assign(bytes, bytes + size);
    ++state_->output.writes;
    return long(size);
}

int ScriptedV4l2Device::waitEvent(int, int wakeFd) {
    return waitCounted(state_->eventFd, wakeFd);
}

// The count is remembered even without a subscriber, so a later subscription that asks for the
// initial state reports it. Each call queues an event while someone is subscribed, even if the
// number is unchanged.
void ScriptedV4l2Device::setReaders(std::uint32_t readers) {
    std::lock_guard lock(state_->mutex);
    state_->readers = readers;
    if (state_->subscribedFd >= 0) {
        state_->queueUsage();
    }
}

// Returns a copy, frame included, so the caller can look at it while writes go on.
ScriptedV4l2Device::Output ScriptedV4l2Device::output() const {
    std::lock_guard lock(state_->mutex);
    return state_->output;
}

std::vector<std::string> ScriptedV4l2Device::calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

std::size_t ScriptedV4l2Device::openDescriptors() const {
    std::lock_guard lock(state_->mutex);
    return state_->fds.size();
}

// Counts frames since construction; stopping the stream does not reset it.
std::uint64_t ScriptedV4l2Device::framesFilled() const {
    std::lock_guard lock(state_->mutex);
    return state_->filled;
}

// Needs no lock because the script is not changed after construction. The reference is valid as
// long as the device.
const ScriptedV4l2Device::Script& ScriptedV4l2Device::script() const {
    return state_->script;
}

// Gives the names that appear in calls(). A request that handle learns to answer needs its case
// here too, or it is logged as UNKNOWN.
std::string ScriptedV4l2Device::requestName(unsigned long request) {
    switch (request) {
        case VIDIOC_QUERYCAP:
            return "QUERYCAP";
        case VIDIOC_ENUM_FMT:
            return "ENUM_FMT";
        case VIDIOC_ENUM_FRAMESIZES:
            return "ENUM_FRAMESIZES";
        case VIDIOC_ENUM_FRAMEINTERVALS:
            return "ENUM_FRAMEINTERVALS";
        case VIDIOC_G_FMT:
            return "G_FMT";
        case VIDIOC_S_FMT:
            return "S_FMT";
        case VIDIOC_G_PARM:
            return "G_PARM";
        case VIDIOC_S_PARM:
            return "S_PARM";
        case VIDIOC_QUERYCTRL:
            return "QUERYCTRL";
        case VIDIOC_G_CTRL:
            return "G_CTRL";
        case VIDIOC_S_CTRL:
            return "S_CTRL";
        case VIDIOC_REQBUFS:
            return "REQBUFS";
        case VIDIOC_QUERYBUF:
            return "QUERYBUF";
        case VIDIOC_QBUF:
            return "QBUF";
        case VIDIOC_DQBUF:
            return "DQBUF";
        case VIDIOC_STREAMON:
            return "STREAMON";
        case VIDIOC_STREAMOFF:
            return "STREAMOFF";
        case VIDIOC_SUBSCRIBE_EVENT:
            return "SUBSCRIBE_EVENT";
        case VIDIOC_DQEVENT:
            return "DQEVENT";
        default:
            return "UNKNOWN";
    }
}

}  // namespace dorediz::platform
