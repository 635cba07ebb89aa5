/*
 * Encodes mono float samples as AAC into a fragmented MPEG-4 file. The constructor creates the
 * file, opens the encoder and writes the header, in that order. append() gathers samples in one
 * reused frame and sends it to the encoder when full; finish() sends the rest and completes the
 * file. Impl's phase guards these calls: after a failure, append() takes no more samples.
 */
#include "platform/media/AudioTrackWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
}

#include "platform/media/FfmpegOutput.h"

namespace dorediz::platform::media {

using detail::averror;

struct AudioTrackWriter::Impl : detail::EncodedFile {
    AudioTrackSettings settings;
    int filled = 0;        // samples waiting in `frame`
    std::int64_t pts = 0;  // of the next encoder frame, in samples
    std::int64_t frames = 0;

    // Sends the gathered samples and writes the packets that come out. Time is counted in samples,
    // so full frames of 1024 start at 0, 1024 and 2048, the last being 42.7 ms at 48 kHz.
    bool sendFrame() {
        frame->nb_samples = filled;
        frame->pts = pts;
        if (const int sent = avcodec_send_frame(codec, frame); sent < 0) {
            return fail("encoding failed: " + averror(sent));
        }
        pts += filled;
        filled = 0;
        return drainPackets();
    }
};

AudioTrackWriter::AudioTrackWriter(const std::filesystem::path& path, const AudioTrackSettings& settings)
    : impl_(std::make_unique<Impl>()) {
    detail::routeFfmpegLog();
    Impl& m = *impl_;
    m.settings = settings;
    m.fileName = path.filename().string();
    // The negated comparison also refuses NaN, which "<= 0" would let through.
    if (settings.sampleRate <= 0 || settings.bitRate <= 0 || !(settings.fragmentInterval > 0) ||
        settings.movieTimescale <= 0) {
        m.openFailed("invalid audio settings");
    }
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!encoder) {
        m.openFailed("no AAC encoder in this FFmpeg");
    }
    m.create(path);
    // Removes the partial file if a later step throws. It must come after create(), or a file that
    // was already there, which create() refuses, would be deleted.
    Impl::RemoveOnFailure guard{path, m};
    m.prepare("ipod", encoder, "no MPEG-4 audio muxer in this FFmpeg");
    AVCodecContext* c = m.codec;
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = settings.sampleRate;
    av_channel_layout_default(&c->ch_layout, 1);
    c->bit_rate = settings.bitRate;
    c->time_base = AVRational{1, settings.sampleRate};
    // The fast coder: speech at 96 kbit/s needs no search, and tracks are written live.
    AVDictionary* codecOptions = nullptr;
    av_dict_set(&codecOptions, "aac_coder", "fast", 0);
    const int opened = avcodec_open2(c, encoder, &codecOptions);
    av_dict_free(&codecOptions);
    if (opened < 0) {
        m.openFailed("could not start the AAC encoder: " + averror(opened));
    }
    // Copies the encoder's parameters, some of which are set only by opening it, so it follows
    // avcodec_open2.
    m.addStream();

    AVDictionary* options = nullptr;
    // The header goes out at once without samples, and each fragment then describes its own.
    av_dict_set(&options, "movflags", "+empty_moov+default_base_moof", 0);
    // In microseconds: 4.0 seconds become 4000000.
    av_dict_set_int(&options, "frag_duration", std::llround(settings.fragmentInterval * 1'000'000.0), 0);
    av_dict_set_int(&options, "movie_timescale", settings.movieTimescale, 0);
    try {
        m.writeHeader(&options, "file");
    } catch (...) {
        // The muxer leaves the options it did not use in the dictionary, so it is freed on both
        // paths.
        av_dict_free(&options);
        throw;
    }
    av_dict_free(&options);
    m.frame->format = c->sample_fmt;
    m.frame->sample_rate = c->sample_rate;
    av_channel_layout_copy(&m.frame->ch_layout, &c->ch_layout);
    // Sets the size of the buffer allocated next; append() must use the same fallback of 1024.
    m.frame->nb_samples = c->frame_size > 0 ? c->frame_size : 1024;
    if (const int allocated = av_frame_get_buffer(m.frame, 0); allocated < 0) {
        m.openFailed(averror(allocated));
    }
    guard.keep = true;
}

AudioTrackWriter::~AudioTrackWriter() = default;

// Null `samples` append silence. With a frame size of 1024, 1500 samples send one frame and leave
// 476 waiting; 548 more fill the next.
bool AudioTrackWriter::append(const float* samples, std::size_t frames) {
    Impl& m = *impl_;
    if (m.phase != Impl::Phase::writing) {
        return false;
    }
    const int frameSize = m.codec->frame_size > 0 ? m.codec->frame_size : 1024;
    std::size_t left = frames;
    while (left > 0) {
        // The encoder may still refer to the last frame's buffer, so a new frame first gets one it
        // can write to. A partly filled frame has not been sent since.
        if (m.filled == 0) {
            if (const int writable = av_frame_make_writable(m.frame); writable < 0) {
                return m.fail(averror(writable));
            }
        }
        const std::size_t take = std::min<std::size_t>(left, static_cast<std::size_t>(frameSize - m.filled));
        auto* into = reinterpret_cast<float*>(m.frame->data[0]) + m.filled;
        if (samples) {
            std::memcpy(into, samples, take * sizeof(float));
            samples += take;
        } else {
            std::fill_n(into, take, 0.0f);
        }
        m.filled += static_cast<int>(take);
        left -= take;
        if (m.filled == frameSize && !m.sendFrame()) {
            return false;
        }
    }
    // Counted only once the whole call has succeeded.
    m.frames += static_cast<std::int64_t>(frames);
    return true;
}

// A repeated call gives the earlier outcome again: true when completed, false when failed.
bool AudioTrackWriter::finish() {
    Impl& m = *impl_;
    // The encoder takes whole frames but the last; the samples left go in as a short one.
    if (m.phase == Impl::Phase::writing && m.filled > 0 && !m.sendFrame()) {
        return false;
    }
    return m.complete("file");
}

AudioTrackWriter::State AudioTrackWriter::state() const {
    // Holds only while Phase and State list their values in the same order.
    return static_cast<State>(impl_->phase);
}

const std::string& AudioTrackWriter::errorDescription() const {
    return impl_->error;
}

std::int64_t AudioTrackWriter::framesWritten() const {
    return impl_->frames;
}

}  // namespace dorediz::platform::media
