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

struct AudioTrackWriter::Impl {
    AudioTrackSettings settings;
    std::string fileName;
    detail::FileOutput out;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    State state = State::writing;
    std::string error;
    int filled = 0;         // samples waiting in `frame`
    std::int64_t pts = 0;   // of the next encoder frame, in samples
    std::int64_t frames = 0;

    ~Impl() { release(); }

    void release() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        if (format) {
            format->pb = nullptr;
            avformat_free_context(format);
            format = nullptr;
        }
        out.release();
    }

    [[noreturn]] void openFailed(const std::string& what) {
        throw MovieError(fmt::format("{}: {}", fileName, what));
    }

    bool fail(std::string what) {
        if (state == State::writing) {
            state = State::failed;
            error = std::move(what);
        }
        return false;
    }

    bool drainPackets() {
        for (;;) {
            const int received = avcodec_receive_packet(codec, packet);
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
                return true;
            }
            if (received < 0) {
                return fail("encoding failed: " + averror(received));
            }
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            const int written = av_write_frame(format, packet);
            av_packet_unref(packet);
            if (written < 0) {
                return fail("writing failed: " + out.failure(written));
            }
            avio_flush(format->pb);
            if (format->pb->error < 0) {
                return fail("writing failed: " + out.failure(format->pb->error));
            }
        }
    }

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
    if (settings.sampleRate <= 0 || settings.bitRate <= 0 || !(settings.fragmentInterval > 0) ||
        settings.movieTimescale <= 0) {
        m.openFailed("invalid audio settings");
    }
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!encoder) {
        m.openFailed("no AAC encoder in this FFmpeg");
    }
    if (std::string failed = m.out.open(path); !failed.empty() && m.out.fd < 0) {
        m.openFailed(failed);
    }
    struct RemoveOnFailure {
        const std::filesystem::path& path;
        Impl& m;
        bool keep = false;
        ~RemoveOnFailure() {
            if (!keep) {
                m.release();
                std::error_code ignored;
                std::filesystem::remove(path, ignored);
            }
        }
    } guard{path, m};
    if (!m.out.io) {
        m.openFailed("out of memory");
    }
    if (avformat_alloc_output_context2(&m.format, nullptr, "ipod", nullptr) < 0 || !m.format) {
        m.openFailed("no MPEG-4 audio muxer in this FFmpeg");
    }
    m.format->pb = m.out.io;
    m.format->flags |= AVFMT_FLAG_CUSTOM_IO;

    m.codec = avcodec_alloc_context3(encoder);
    m.frame = av_frame_alloc();
    m.packet = av_packet_alloc();
    if (!m.codec || !m.frame || !m.packet) {
        m.openFailed("out of memory");
    }
    AVCodecContext* c = m.codec;
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = settings.sampleRate;
    av_channel_layout_default(&c->ch_layout, 1);
    c->bit_rate = settings.bitRate;
    c->time_base = AVRational{1, settings.sampleRate};
    if (m.format->oformat->flags & AVFMT_GLOBALHEADER) {
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    // The fast coder: speech at 96 kbit/s needs no search, and tracks are written live.
    AVDictionary* codecOptions = nullptr;
    av_dict_set(&codecOptions, "aac_coder", "fast", 0);
    const int opened = avcodec_open2(c, encoder, &codecOptions);
    av_dict_free(&codecOptions);
    if (opened < 0) {
        m.openFailed("could not start the AAC encoder: " + averror(opened));
    }
    m.stream = avformat_new_stream(m.format, nullptr);
    if (!m.stream) {
        m.openFailed("out of memory");
    }
    if (const int copied = avcodec_parameters_from_context(m.stream->codecpar, c); copied < 0) {
        m.openFailed(averror(copied));
    }
    m.stream->time_base = c->time_base;

    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "+empty_moov+default_base_moof", 0);
    av_dict_set_int(&options, "frag_duration", std::llround(settings.fragmentInterval * 1'000'000.0), 0);
    av_dict_set_int(&options, "movie_timescale", settings.movieTimescale, 0);
    const int written = avformat_write_header(m.format, &options);
    av_dict_free(&options);
    if (written < 0) {
        m.openFailed("could not write the file header: " + m.out.failure(written));
    }
    avio_flush(m.format->pb);
    if (m.format->pb->error < 0) {
        m.openFailed("could not write the file header: " + m.out.failure(m.format->pb->error));
    }
    m.frame->format = c->sample_fmt;
    m.frame->sample_rate = c->sample_rate;
    av_channel_layout_copy(&m.frame->ch_layout, &c->ch_layout);
    m.frame->nb_samples = c->frame_size > 0 ? c->frame_size : 1024;
    if (const int allocated = av_frame_get_buffer(m.frame, 0); allocated < 0) {
        m.openFailed(averror(allocated));
    }
    guard.keep = true;
}

AudioTrackWriter::~AudioTrackWriter() = default;

bool AudioTrackWriter::append(const float* samples, std::size_t frames) {
    Impl& m = *impl_;
    if (m.state != State::writing) {
        return false;
    }
    const int frameSize = m.codec->frame_size > 0 ? m.codec->frame_size : 1024;
    std::size_t left = frames;
    while (left > 0) {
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
    m.frames += static_cast<std::int64_t>(frames);
    return true;
}

bool AudioTrackWriter::finish() {
    Impl& m = *impl_;
    if (m.state != State::writing) {
        return m.state == State::completed;
    }
    if (m.filled > 0) {
        // The encoder takes only whole frames but the last; this one is short.
        if (!m.sendFrame()) {
            return false;
        }
    }
    if (const int sent = avcodec_send_frame(m.codec, nullptr); sent < 0) {
        return m.fail("encoding failed: " + averror(sent));
    }
    if (!m.drainPackets()) {
        return false;
    }
    if (const int written = av_write_trailer(m.format); written < 0) {
        return m.fail("could not complete the file: " + m.out.failure(written));
    }
    avio_flush(m.format->pb);
    if (m.format->pb->error < 0) {
        return m.fail("could not complete the file: " + m.out.failure(m.format->pb->error));
    }
    if (std::string failed = m.out.close(); !failed.empty()) {
        return m.fail("could not complete the file: " + failed);
    }
    m.state = State::completed;
    m.release();
    return true;
}

AudioTrackWriter::State AudioTrackWriter::state() const {
    return impl_->state;
}

const std::string& AudioTrackWriter::errorDescription() const {
    return impl_->error;
}

std::int64_t AudioTrackWriter::framesWritten() const {
    return impl_->frames;
}

}  // namespace dorediz::platform::media
