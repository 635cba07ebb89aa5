/*
 * Connects to a camera node as a PipeWire capture client and turns its buffers into pictures for
 * onFrame. start() takes its node from device(), which falls back on loopbackDevice(), then
 * connects a stream whose callbacks are Impl's static functions. From there the loop thread does
 * the work: onParamChanged() records the format, and onProcess() passes each buffer to frame(),
 * which thins them by time and hands on the copy convert() makes. onFrame has to be set before
 * start(), since the loop thread reads it without a lock. stop() only pauses the stream; the
 * destructor destroys it.
 */
#include "dorediz/Onboarding/Probes/VirtualCameraProbe.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "platform/system/Log.h"
#include "platform/video/PipeWireVideoNodes.h"

namespace dorediz::onboarding {

namespace {

void log(const std::string& line) {
    static const platform::Log log("com.revudizer.dorediz", "onboarding");
    log.write(platform::LogLevel::notice, "VirtualCameraProbe: " + line);
}

}  // namespace

// Its address is the `data` pointer of the stream's listener and of the call stop() queues, so it
// lives on the heap and must outlast both.
struct VirtualCameraProbe::Impl {
    VirtualCameraProbe* owner = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    // Atomic because onState() sets it on the loop thread while start() reads it on the caller's.
    std::atomic<bool> failed{false};
    std::atomic<bool> stopped{false};
    // Loop thread only.
    spa_video_info_raw format{};
    bool negotiated = false;
    std::optional<platform::Clock::TimePoint> lastEmit;  // none: the distant past

    static void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
        auto* self = static_cast<Impl*>(data);
        if (id == SPA_PARAM_Format && param != nullptr &&
            spa_format_video_raw_parse(param, &self->format) >= 0) {
            // Any format but BGRA leaves this false, and convert() then gives a null picture
            // instead of misreading the bytes at four per pixel.
            self->negotiated = self->format.format == SPA_VIDEO_FORMAT_BGRA;
        }
    }

    static void onState(void* data, pw_stream_state, pw_stream_state state, const char*) {
        if (state == PW_STREAM_STATE_ERROR) {
            static_cast<Impl*>(data)->failed = true;
        }
    }

    static void onProcess(void* data) {
        auto* self = static_cast<Impl*>(data);
        pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream);
        if (buffer == nullptr) {
            return;
        }
        // The buffer's memory is ours only until it is queued again. It goes back even when
        // frame() drops it, or the stream would run out of buffers to fill.
        self->frame(*buffer->buffer);
        pw_stream_queue_buffer(self->stream, buffer);
    }

    void frame(const spa_buffer& buffer) {
        const auto now = owner->clock_.uptime();
        const bool carriesImage =
            buffer.n_datas > 0 && buffer.datas[0].data != nullptr && buffer.datas[0].chunk != nullptr;
        // Exactly 120 ms is still too soon. At 30 frames a second they come about 33 ms apart, so
        // those at 33, 67 and 100 ms are dropped and the one at 133 ms passes: some 7.5 a second.
        // A buffer without an image does not restart the interval.
        if (!carriesImage || (lastEmit && now - *lastEmit <= emitInterval)) {
            return;
        }
        // Stamped before converting: a picture that fails still counts as passed on.
        lastEmit = now;
        const QImage picture = convert(buffer.datas[0]);
        if (!picture.isNull() && owner->onFrame) {
            owner->onFrame(picture);
        }
    }

    // BGRA bytes as a picture of its own; null when the buffer does not hold the frame.
    QImage convert(const spa_data& plane) const {
        if (!negotiated) {
            return {};
        }
        const std::uint32_t width = format.size.width;
        const std::uint32_t height = format.size.height;
        // Clamping the offset first keeps `maxsize - offset` from wrapping below zero, so offset
        // plus size never reaches past the mapped memory.
        const std::uint32_t offset = std::min(plane.chunk->offset, plane.maxsize);
        const std::uint32_t size = std::min(plane.chunk->size, plane.maxsize - offset);
        const std::uint32_t stride =
            plane.chunk->stride > 0 ? static_cast<std::uint32_t>(plane.chunk->stride) : width * 4;
        // The product is taken in 64 bits so that it cannot wrap and pass the test. A 1280×720
        // frame with stride 0 gets 1280 * 4 = 5120 bytes a row and needs 3,686,400 in the chunk;
        // one byte fewer gives a null picture.
        if (width == 0 || height == 0 || stride < width * 4 ||
            static_cast<std::uint64_t>(stride) * height > size) {
            return {};
        }
        const auto* bytes = static_cast<const uchar*>(plane.data) + offset;
        // Format_ARGB32 is BGRA in memory on little-endian machines; copy() detaches it from
        // the buffer, which goes back to the camera right after.
        return QImage(bytes, static_cast<int>(width), static_cast<int>(height),
                      static_cast<qsizetype>(stride), QImage::Format_ARGB32)
            .copy();
    }
};

VirtualCameraProbe::VirtualCameraProbe(platform::Clock& clock)
    : clock_(clock), impl_(std::make_unique<Impl>()) {
    impl_->owner = this;
}

VirtualCameraProbe::~VirtualCameraProbe() {
    if (queue_ && impl_->stream != nullptr) {
        // With the loop locked no callback is running, so the listener and stream can go. The
        // stream must go before the connection, whose core it was made on.
        pw_thread_loop_lock(queue_->loop());
        spa_hook_remove(&impl_->listener);
        pw_stream_destroy(impl_->stream);
        impl_->stream = nullptr;
        pw_thread_loop_unlock(queue_->loop());
    }
    queue_.reset();
}

std::optional<std::string> VirtualCameraProbe::loopbackDevice() {
    std::error_code error;
    // With the error code, a /dev that cannot be opened gives an empty loop and so no device, not
    // an exception.
    for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("video", 0) != 0) {
            continue;
        }
        const int fd = ::open(entry.path().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        v4l2_capability capability{};
        const bool queried = ::ioctl(fd, VIDIOC_QUERYCAP, &capability) == 0;
        ::close(fd);
        const auto* card = reinterpret_cast<const char*>(capability.card);
        // `card` is a fixed-size field; strcmp may read it only once a terminator is known to lie
        // inside it.
        if (queried && ::strnlen(card, sizeof(capability.card)) < sizeof(capability.card) &&
            std::strcmp(card, cardName) == 0) {
            return entry.path().string();
        }
    }
    return std::nullopt;
}

std::optional<VirtualCameraProbe::Device> VirtualCameraProbe::device() {
    const auto sources = platform::pipeWireVideoSources();
    for (const auto& source : sources) {
        if (source.name == nodeName) {
            return Device{source.name, {}};
        }
    }
    if (auto path = loopbackDevice()) {
        // The session manager lists a v4l2 device as a node of its own.
        platform::audio::PipeWireConnection lookup("com.revudizer.dorediz.vcam-lookup");
        // Stays empty when the lookup fails or no node carries this path. The device is still
        // returned, and start() reports it as failed, not as noDevice.
        std::string node;
        if (lookup.start() == 0 && lookup.connect() == 0) {
            for (const auto& candidate : lookup.nodes()) {
                const auto found = candidate.properties.find("api.v4l2.path");
                if (found != candidate.properties.end() && found->second == *path &&
                    candidate.mediaClass == "Video/Source") {
                    node = candidate.name;
                }
            }
        }
        return Device{node, *path};
    }
    return std::nullopt;
}

VirtualCameraProbe::StartResult VirtualCameraProbe::start() {
    using Kind = StartResult::Kind;
    // `queue_` stays set after a failure further down, so such a probe cannot be started again.
    // After noDevice it is still unset and start() may be repeated.
    if (queue_ || impl_->stopped) {
        return {Kind::failed, "the probe was already used"};
    }
    const auto found = device();
    if (!found) {
        return {Kind::noDevice, {}};
    }
    auto inputFailed = [](const std::string& reason) {
        log(std::string("input for ") + cardName + " failed: " + reason);
        return StartResult{Kind::failed, reason};
    };
    if (found->node.empty()) {
        return inputFailed("PipeWire does not list the device " + found->path);
    }
    queue_ = std::make_unique<platform::audio::PipeWireConnection>(loopName);
    if (const int started = queue_->start(); started < 0) {
        return inputFailed(std::strerror(-started));
    }
    if (const int connected = queue_->connect(); connected < 0) {
        return inputFailed(std::strerror(-connected));
    }

    pw_thread_loop* loop = queue_->loop();
    pw_thread_loop_lock(loop);
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Camera",
        PW_KEY_NODE_NAME, "com.revudizer.dorediz.vcam-probe", PW_KEY_APP_NAME, "dorediz",
        PW_KEY_TARGET_OBJECT, found->node.c_str(), nullptr);
    impl_->stream = pw_stream_new(queue_->core(), "com.revudizer.dorediz.vcam-probe", props);
    if (impl_->stream == nullptr) {
        // Read before unlocking, which could overwrite errno. ENOMEM stands in when errno is 0,
        // whose text would describe a success.
        const int error = errno != 0 ? errno : ENOMEM;
        pw_thread_loop_unlock(loop);
        return inputFailed(std::strerror(error));
    }
    // The listener keeps a pointer to this table, so it must outlive the stream. One table serves
    // every probe, as the instance arrives through `data`.
    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.param_changed = &Impl::onParamChanged;
        e.state_changed = &Impl::onState;
        e.process = &Impl::onProcess;
        return e;
    }();
    pw_stream_add_listener(impl_->stream, &impl_->listener, &events, impl_.get());
    // BGRA at whatever size and rate the camera offers (1280×720 at 30 preferred).
    std::uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    spa_rectangle size = SPA_RECTANGLE(1280, 720);
    spa_rectangle smallest = SPA_RECTANGLE(1, 1);
    spa_rectangle largest = SPA_RECTANGLE(3840, 2160);
    // Each range takes the preferred value, then the lowest and highest accepted; a lowest rate of
    // 0/1 also admits cameras that declare no fixed rate.
    spa_fraction rate = SPA_FRACTION(30, 1);
    spa_fraction slowest = SPA_FRACTION(0, 1);
    spa_fraction fastest = SPA_FRACTION(120, 1);
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_Id(SPA_VIDEO_FORMAT_BGRA), SPA_FORMAT_VIDEO_size,
        SPA_POD_CHOICE_RANGE_Rectangle(&size, &smallest, &largest), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_CHOICE_RANGE_Fraction(&rate, &slowest, &fastest)))};
    // MAP_BUFFERS makes the planes readable through `data`. Without the RT_PROCESS flag,
    // onProcess() runs on the loop thread like onParamChanged(), so the two share `format` without
    // a lock.
    const int connected = pw_stream_connect(
        impl_->stream, PW_DIRECTION_INPUT, PW_ID_ANY,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
        params, 1);
    pw_thread_loop_unlock(loop);
    // Made with the loop unlocked so its thread can run callbacks: an early stream error can then
    // reach onState() before `failed` is read. A later error no longer changes the result.
    if (connected >= 0) {
        queue_->roundTrip();
    }
    if (connected < 0 || impl_->failed) {
        log("canAddOutput false");
        return {Kind::failed, "the session wouldn’t take the video output"};
    }
    log(std::string("started on ") + cardName);
    return {Kind::started, {}};
}

void VirtualCameraProbe::stop() {
    // The flag is set even when there is no stream yet, so a stop() before start() makes that
    // start() fail. Further calls do nothing.
    if (impl_->stopped.exchange(true) || !queue_ || impl_->stream == nullptr) {
        return;
    }
    // Runs on the loop thread without waiting for it, so onFrame may still be called after stop()
    // returns.
    pw_loop_invoke(
        pw_thread_loop_get_loop(queue_->loop()),
        [](spa_loop*, bool, std::uint32_t, const void*, std::size_t, void* data) -> int {
            auto* self = static_cast<Impl*>(data);
            // The destructor clears `stream` under the loop's lock, so a call still queued by then
            // finds null and does nothing.
            if (self->stream != nullptr) {
                pw_stream_set_active(self->stream, false);
            }
            return 0;
        },
        0, nullptr, 0, /*block=*/false, impl_.get());
}

}  // namespace dorediz::onboarding
