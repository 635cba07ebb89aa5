#include "dorediz/Onboarding/Probes/SystemAudioProbe.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <span>

#include "dorediz/Listening/AudioLog.h"
#include "dorediz/Listening/LiveAudioCapture.h"
#include "dorediz/Listening/LiveAudioCaptureError.h"
#include "platform/runtime/Sleep.h"

namespace dorediz::onboarding {

namespace {

using core::CallAudioEvidence;
using core::CallAudioOutcome;
using listening::audioLog;
using listening::LiveAudioCapture;

// The daemon's own clock rate, for an output whose node does not name one.
constexpr std::uint32_t daemonRate = 48000;

// The output's audio.rate: its absence means the daemon's rate; 0 when it reads as no rate.
std::uint32_t outputRate(const platform::audio::PipeWireConnection::Node& node) {
    const auto found = node.properties.find("audio.rate");
    if (found == node.properties.end()) {
        return daemonRate;
    }
    std::uint32_t rate = 0;
    const std::string& text = found->second;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), rate);
    return error == std::errc() && end == text.data() + text.size() ? rate : 0;
}

const spa_pod* monoFormat(spa_pod_builder& builder, std::uint32_t rate) {
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = rate;
    info.channels = 1;
    info.position[0] = SPA_AUDIO_CHANNEL_MONO;
    return spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info);
}

}  // namespace

// Both streams with their listeners; made and destroyed under the loop's lock.
struct SystemAudioProbe::Streams {
    SystemAudioProbe* owner = nullptr;
    pw_stream* capture = nullptr;
    spa_hook captureListener{};
    std::atomic<bool> captureFailed{false};

    pw_stream* playback = nullptr;
    spa_hook playbackListener{};
    std::atomic<bool> playbackFailed{false};
    // Loop thread, under the lock: the chime being played and how far it got.
    std::vector<float> chime;
    std::size_t played = 0;

    // Makes and connects the monitor's capture stream (input) or the chime's playback stream
    // (output), mono float at `rate`, linked by the session manager to `target`: 0 or a
    // negative errno. Under the loop's lock.
    int open(pw_core* core, pw_direction direction, const std::string& target,
             std::uint32_t rate) {
        const bool capturing = direction == PW_DIRECTION_INPUT;
        const char* name = capturing ? "com.revudizer.dorediz.call-audio-check.monitor"
                                     : "com.revudizer.dorediz.call-audio-check.chime";
        const std::string latency =
            std::to_string(std::max<std::uint32_t>(rate / 100, 1)) + "/" + std::to_string(rate);
        pw_properties* props = pw_properties_new(
            PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, capturing ? "Capture" : "Playback",
            PW_KEY_NODE_NAME, name, PW_KEY_NODE_DESCRIPTION, "dorediz setup", PW_KEY_APP_NAME,
            "dorediz", PW_KEY_TARGET_OBJECT, target.c_str(), PW_KEY_NODE_LATENCY,
            latency.c_str(), nullptr);
        if (capturing) {
            pw_properties_set(props, PW_KEY_STREAM_CAPTURE_SINK, "true");
        } else {
            pw_properties_set(props, PW_KEY_MEDIA_ROLE, "Notification");
        }
        pw_stream*& stream = capturing ? capture : playback;
        stream = pw_stream_new(core, name, props);
        if (stream == nullptr) {
            return -ENOMEM;
        }
        static const pw_stream_events captureEvents = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.process = &onCapture;
            e.state_changed = &onCaptureState;
            return e;
        }();
        static const pw_stream_events playbackEvents = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.process = &onPlayback;
            e.state_changed = &onPlaybackState;
            return e;
        }();
        pw_stream_add_listener(stream, capturing ? &captureListener : &playbackListener,
                               capturing ? &captureEvents : &playbackEvents, this);
        std::uint8_t storage[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
        const spa_pod* params[1] = {monoFormat(builder, rate)};
        return std::min(
            pw_stream_connect(stream, direction, PW_ID_ANY,
                              static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT |
                                                           PW_STREAM_FLAG_MAP_BUFFERS |
                                                           PW_STREAM_FLAG_RT_PROCESS),
                              params, 1),
            0);
    }

    static void onCapture(void* data) {
        auto* self = static_cast<Streams*>(data);
        pw_buffer* buffer = pw_stream_dequeue_buffer(self->capture);
        if (buffer == nullptr) {
            return;
        }
        const spa_buffer* spa = buffer->buffer;
        if (spa->n_datas > 0 && spa->datas[0].data != nullptr && spa->datas[0].chunk != nullptr) {
            const spa_data& d = spa->datas[0];
            const std::uint32_t offset = std::min(d.chunk->offset, d.maxsize);
            const std::uint32_t size = std::min(d.chunk->size, d.maxsize - offset);
            self->owner->handle(
                reinterpret_cast<const float*>(static_cast<const std::uint8_t*>(d.data) + offset),
                size / sizeof(float));
        } else {
            self->owner->handle(nullptr, 0);
        }
        pw_stream_queue_buffer(self->capture, buffer);
    }

    static void onCaptureState(void* data, pw_stream_state, pw_stream_state state, const char*) {
        if (state == PW_STREAM_STATE_ERROR) {
            static_cast<Streams*>(data)->captureFailed = true;
        }
    }

    static void onPlayback(void* data) {
        auto* self = static_cast<Streams*>(data);
        pw_buffer* buffer = pw_stream_dequeue_buffer(self->playback);
        if (buffer == nullptr) {
            return;
        }
        spa_buffer* spa = buffer->buffer;
        if (spa->n_datas == 0 || spa->datas[0].data == nullptr || spa->datas[0].chunk == nullptr) {
            self->playbackFailed = true;
            pw_stream_queue_buffer(self->playback, buffer);
            return;
        }
        spa_data& d = spa->datas[0];
        std::size_t frames = d.maxsize / sizeof(float);
        if (buffer->requested > 0) {
            frames = std::min<std::size_t>(frames, buffer->requested);
        }
        auto* out = static_cast<float*>(d.data);
        const std::size_t left = self->chime.size() - std::min(self->played, self->chime.size());
        const std::size_t copied = std::min(frames, left);
        std::copy_n(self->chime.data() + self->played, copied, out);
        std::fill(out + copied, out + frames, 0.0f);  // silence once the chime has played
        self->played += copied;
        d.chunk->offset = 0;
        d.chunk->stride = sizeof(float);
        d.chunk->size = static_cast<std::uint32_t>(frames * sizeof(float));
        pw_stream_queue_buffer(self->playback, buffer);
    }

    static void onPlaybackState(void* data, pw_stream_state, pw_stream_state state, const char*) {
        if (state == PW_STREAM_STATE_ERROR) {
            static_cast<Streams*>(data)->playbackFailed = true;
        }
    }
};

SystemAudioProbe::SystemAudioProbe(platform::Clock& clock, Seams seams)
    : clock_(clock), seams_(std::move(seams)) {}

SystemAudioProbe::~SystemAudioProbe() {
    tearDown();
}

platform::Task<CallAudioOutcome> SystemAudioProbe::run(platform::CancelToken token) {
    if (ran_) {
        co_return CallAudioOutcome::inconclusive("The audio check never started running.");
    }
    ran_ = true;
    if (auto failed = build()) {
        tearDown();
        co_return *failed;
    }
    for (int chimeNumber = 1;; ++chimeNumber) {
        if (auto failed = chime()) {
            tearDown();
            co_return *failed;
        }
        int polls = 0;
        report_.polls.push_back(0);
        while (polls < pollsPerChime) {
            const bool slept = co_await platform::sleepFor(pollInterval, token, clock_);
            if (!slept || token.isCancelled()) {
                break;
            }
            report_.polls.back() = ++polls;
            if (streams_->playbackFailed) {
                tearDown();
                co_return CallAudioOutcome::inconclusive("The check’s sound could not be played.");
            }
            if (snapshot().heard()) {
                break;
            }
        }
        const CallAudioEvidence seen = snapshot();
        audioLog("SystemAudioProbe: chime " + std::to_string(chimeNumber) + ": cycles " +
                 std::to_string(seen.cycles) + ", loud samples " +
                 std::to_string(seen.loudSamples) + ", peak " + std::to_string(seen.peak));
        if (token.isCancelled() || chimeNumber == chimes || seen.heard()) {
            const CallAudioEvidence last = snapshot();
            tearDown();
            if (last.heard()) {
                co_return CallAudioOutcome{CallAudioOutcome::Kind::heard, 0, {}};
            }
            if (last.cycles > 0) {
                co_return CallAudioOutcome{CallAudioOutcome::Kind::silent, 0, {}};
            }
            co_return CallAudioOutcome::inconclusive("The audio check never started running.");
        }
    }
}

std::optional<CallAudioOutcome> SystemAudioProbe::build() {
    auto couldNotStart = [](int status) {
        return CallAudioOutcome::inconclusive("dorediz could not start the audio check (" +
                                              std::to_string(status) + ").");
    };
    queue_ = std::make_unique<platform::audio::PipeWireConnection>(loopName);
    if (const int started = queue_->start(); started < 0) {
        return couldNotStart(started);
    }
    if (const int connected = queue_->connect(); connected < 0) {
        if (connected == -EACCES || connected == -EPERM) {
            audioLog("SystemAudioProbe: tap refused (" + std::to_string(connected) + ")");
            return CallAudioOutcome::tapRefused(connected);
        }
        return couldNotStart(connected);
    }

    const CallAudioOutcome noOutput =
        CallAudioOutcome::inconclusive("This computer has no sound output selected.");
    try {
        const std::uint32_t device =
            LiveAudioCapture::defaultDevice(*queue_, LiveAudioCapture::defaultOutput);
        if (device == 0) {
            return noOutput;
        }
        output_ = LiveAudioCapture::deviceUID(*queue_, device);
        rate_ = outputRate(*queue_->node(device));
    } catch (const listening::LiveAudioCaptureError&) {
        return noOutput;
    }
    const std::string monitored = seams_.monitorOf.empty() ? output_ : seams_.monitorOf;

    pw_thread_loop* loop = queue_->loop();
    pw_thread_loop_lock(loop);
    streams_ = std::make_unique<Streams>();
    streams_->owner = this;
    // An output without a usable rate is reported by chime(); the monitor runs at the daemon's.
    int status = streams_->open(queue_->core(), PW_DIRECTION_INPUT, monitored,
                                rate_ != 0 ? rate_ : daemonRate);
    pw_thread_loop_unlock(loop);
    if (status < 0) {
        return couldNotStart(status);
    }
    // The daemon answers the connection asynchronously: a refusal shows as an error state.
    queue_->roundTrip();
    status = streams_->captureFailed ? -EPERM : 0;
    if (seams_.captureConnected) {
        status = seams_.captureConnected(status);
    }
    if (status < 0) {
        audioLog("SystemAudioProbe: tap refused (" + std::to_string(status) + ")");
        return CallAudioOutcome::tapRefused(status);
    }
    audioLog("SystemAudioProbe: running on output " + output_);
    return std::nullopt;
}

std::optional<CallAudioOutcome> SystemAudioProbe::chime() {
    if (rate_ == 0) {
        return CallAudioOutcome::inconclusive(
            "This computer has no sound output to play the check through.");
    }
    std::vector<float> samples = core::CallAudioChime::samples(rate_);
    if (samples.empty()) {
        return CallAudioOutcome::inconclusive("The check’s sound could not be played.");
    }
    pw_thread_loop* loop = queue_->loop();
    pw_thread_loop_lock(loop);
    streams_->chime = std::move(samples);
    streams_->played = 0;
    if (streams_->playback != nullptr) {
        pw_thread_loop_unlock(loop);
        return std::nullopt;
    }
    auto failed = [&](int status) {
        const std::string description = std::strerror(-status);
        audioLog("SystemAudioProbe: chime failed: " + description);
        return CallAudioOutcome::inconclusive("The check’s sound could not be played (" +
                                              description + ").");
    };
    const int status = streams_->open(queue_->core(), PW_DIRECTION_OUTPUT, output_, rate_);
    pw_thread_loop_unlock(loop);
    if (status < 0) {
        return failed(status);
    }
    return std::nullopt;
}

void SystemAudioProbe::handle(const float* samples, std::size_t count) {
    evidence_.cycle();
    if (samples != nullptr) {
        evidence_.observe(std::span<const float>(samples, count));
    }
}

CallAudioEvidence SystemAudioProbe::snapshot() const {
    if (!queue_) {
        return evidence_;
    }
    pw_thread_loop_lock(queue_->loop());
    const CallAudioEvidence copy = evidence_;
    pw_thread_loop_unlock(queue_->loop());
    return copy;
}

void SystemAudioProbe::tearDown() {
    if (!queue_) {
        return;
    }
    pw_thread_loop* loop = queue_->loop();
    pw_thread_loop_lock(loop);
    if (streams_) {
        for (auto [stream, hook] : {std::pair{&streams_->capture, &streams_->captureListener},
                                    std::pair{&streams_->playback, &streams_->playbackListener}}) {
            if (*stream != nullptr) {
                spa_hook_remove(hook);
                pw_stream_destroy(*stream);
                *stream = nullptr;
            }
        }
    }
    pw_thread_loop_unlock(loop);
    // Callbacks run under the loop's lock: one empty turn with it waits out one in flight.
    pw_thread_loop_lock(loop);
    pw_thread_loop_unlock(loop);
    queue_.reset();  // disconnects, stops the loop and joins its thread
    streams_.reset();
}

}  // namespace dorediz::onboarding
