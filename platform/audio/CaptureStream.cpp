#include "platform/audio/CaptureStream.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>

#include <cerrno>
#include <string>

namespace dorediz::platform::audio {

struct CaptureStream::Impl {
    CaptureStream* owner = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};

    static void onProcess(void* data) {
        auto* self = static_cast<Impl*>(data)->owner;
        pw_stream* stream = static_cast<Impl*>(data)->stream;
        pw_buffer* buffer = pw_stream_dequeue_buffer(stream);
        if (buffer == nullptr) {
            return;
        }
        std::size_t wrote = 0;
        spa_buffer* spa = buffer->buffer;
        if (spa->n_datas > 0 && spa->datas[0].data != nullptr && spa->datas[0].chunk != nullptr) {
            const spa_data& d = spa->datas[0];
            const std::uint32_t offset = std::min(d.chunk->offset, d.maxsize);
            const std::uint32_t size = std::min(d.chunk->size, d.maxsize - offset);
            const auto* samples =
                reinterpret_cast<const float*>(static_cast<const std::uint8_t*>(d.data) + offset);
            const std::size_t frames = size / sizeof(float);
            if (frames > 0) {
                self->lastProcessTicks_.store(
                    std::chrono::steady_clock::now().time_since_epoch().count());
                wrote = self->ring_.write(samples, frames);
            }
        }
        pw_stream_queue_buffer(stream, buffer);
        if (wrote > 0 && self->arrived_) {
            self->arrived_();
        }
    }

    static void onStateChanged(void* data, pw_stream_state /*old*/, pw_stream_state state,
                               const char* /*error*/) {
        auto* self = static_cast<Impl*>(data)->owner;
        switch (state) {
            case PW_STREAM_STATE_ERROR:
                self->state_ = State::error;
                break;
            case PW_STREAM_STATE_UNCONNECTED:
                self->state_ = State::unconnected;
                break;
            case PW_STREAM_STATE_CONNECTING:
                self->state_ = State::connecting;
                break;
            case PW_STREAM_STATE_PAUSED:
                self->state_ = State::paused;
                break;
            case PW_STREAM_STATE_STREAMING:
                self->state_ = State::streaming;
                break;
        }
        if (self->stateObserver_) {
            self->stateObserver_(self->state_.load());
        }
    }
};

CaptureStream::CaptureStream(PipeWireConnection& connection, Description description,
                             std::function<void()> arrived)
    : connection_(connection),
      description_(std::move(description)),
      arrived_(std::move(arrived)),
      ring_(description_.ringFrames),
      impl_(std::make_unique<Impl>()) {
    impl_->owner = this;
}

CaptureStream::~CaptureStream() {
    if (impl_->stream == nullptr) {
        return;
    }
    pw_thread_loop_lock(connection_.loop());
    spa_hook_remove(&impl_->listener);
    pw_stream_destroy(impl_->stream);
    impl_->stream = nullptr;
    pw_thread_loop_unlock(connection_.loop());
}

int CaptureStream::connect() {
    if (connection_.core() == nullptr) {
        return -ENOTCONN;
    }
    pw_thread_loop_lock(connection_.loop());
    if (impl_->stream != nullptr) {
        pw_thread_loop_unlock(connection_.loop());
        return 0;
    }
    const std::string latency =
        std::to_string(description_.quantum) + "/" + std::to_string(description_.rate);
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE,
        "Communication", PW_KEY_NODE_NAME, description_.nodeName.c_str(), PW_KEY_NODE_DESCRIPTION,
        "dorediz", PW_KEY_APP_NAME, "dorediz", PW_KEY_NODE_LATENCY, latency.c_str(), nullptr);
    if (!description_.target.empty()) {
        pw_properties_set(props, PW_KEY_TARGET_OBJECT, description_.target.c_str());
    }
    if (description_.captureSink) {
        pw_properties_set(props, PW_KEY_STREAM_CAPTURE_SINK, "true");
    }
    impl_->stream = pw_stream_new(connection_.core(), description_.nodeName.c_str(), props);
    if (impl_->stream == nullptr) {
        const int error = errno != 0 ? -errno : -ENOMEM;
        pw_thread_loop_unlock(connection_.loop());
        return error;
    }
    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.process = &Impl::onProcess;
        e.state_changed = &Impl::onStateChanged;
        return e;
    }();
    pw_stream_add_listener(impl_->stream, &impl_->listener, &events, impl_.get());

    std::uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = description_.rate;
    info.channels = 1;
    info.position[0] = SPA_AUDIO_CHANNEL_MONO;
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    state_ = State::connecting;
    const int result = pw_stream_connect(
        impl_->stream, PW_DIRECTION_INPUT, PW_ID_ANY,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                     PW_STREAM_FLAG_RT_PROCESS),
        params, 1);
    if (result < 0) {
        state_ = State::error;
        spa_hook_remove(&impl_->listener);
        pw_stream_destroy(impl_->stream);
        impl_->stream = nullptr;
    }
    pw_thread_loop_unlock(connection_.loop());
    return result < 0 ? result : 0;
}

int CaptureStream::setActive(bool active) {
    if (impl_->stream == nullptr) {
        return -ENOTCONN;
    }
    pw_thread_loop_lock(connection_.loop());
    const int result = pw_stream_set_active(impl_->stream, active);
    pw_thread_loop_unlock(connection_.loop());
    return result < 0 ? result : 0;
}

std::uint32_t CaptureStream::nodeID() const {
    if (impl_->stream == nullptr) {
        return 0;
    }
    pw_thread_loop_lock(connection_.loop());
    const std::uint32_t id = pw_stream_get_node_id(impl_->stream);
    pw_thread_loop_unlock(connection_.loop());
    return id == SPA_ID_INVALID ? 0 : id;
}

std::string_view stateWord(CaptureStream::State state) {
    switch (state) {
        case CaptureStream::State::unconnected:
            return "unconnected";
        case CaptureStream::State::connecting:
            return "connecting";
        case CaptureStream::State::paused:
            return "paused";
        case CaptureStream::State::streaming:
            return "streaming";
        case CaptureStream::State::error:
            return "error";
    }
    return "error";
}

}  // namespace dorediz::platform::audio
