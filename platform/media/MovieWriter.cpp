#include "platform/media/MovieWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <libyuv/convert.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include "platform/media/FfmpegOutput.h"

#if defined(__SANITIZE_ADDRESS__)
// x265 3.5 does not free some of what x265_encoder_open allocates (copied parameter strings,
// frame filter buffers), even after a proper close. Its leaks are not ours to report.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libx265.so\n";
}
#endif

namespace dorediz::platform::media {

using detail::averror;

namespace {

constexpr int maxDimension = 16384;

struct DictionaryDeleter {
    void operator()(AVDictionary* d) const { av_dict_free(&d); }
};

}  // namespace

struct MovieWriter::Impl {
    MovieSettings settings;
    std::string fileName;
    detail::FileOutput out;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    State state = State::writing;
    std::string error;
    std::optional<std::int64_t> lastPresentationTime;
    std::optional<std::int64_t> lastForcedKeyTime;
    std::int64_t keyInterval = 0;  // in timescale units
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

    std::string ioFailure(int code) const { return out.failure(code); }

    // Hands every packet the encoder has ready to the muxer.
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
                return fail("writing failed: " + ioFailure(written));
            }
            // A finished fragment must reach the file now, not when the buffer fills.
            avio_flush(format->pb);
            if (format->pb->error < 0) {
                return fail("writing failed: " + ioFailure(format->pb->error));
            }
        }
    }
};

MovieWriter::MovieWriter(const std::filesystem::path& path, const MovieSettings& settings)
    : impl_(std::make_unique<Impl>()) {
    detail::routeFfmpegLog();
    Impl& m = *impl_;
    m.settings = settings;
    m.fileName = path.filename().string();

    if (settings.width < 2 || settings.height < 2 || settings.width > maxDimension ||
        settings.height > maxDimension) {
        m.openFailed(
            fmt::format("frame size {}x{} is out of range", settings.width, settings.height));
    }
    if (settings.width % 2 != 0 || settings.height % 2 != 0) {
        m.openFailed(fmt::format("frame size {}x{} is odd; HEVC 4:2:0 needs even sizes",
                                 settings.width, settings.height));
    }
    if (settings.timescale <= 0 || settings.movieTimescale <= 0 ||
        settings.expectedFrameRate <= 0 || settings.averageBitRate <= 0 ||
        !(settings.maxKeyFrameInterval > 0) || !(settings.fragmentInterval > 0)) {
        m.openFailed("invalid movie settings");
    }
    m.keyInterval = std::llround(settings.maxKeyFrameInterval * settings.timescale);

    const AVCodec* encoder = avcodec_find_encoder_by_name("libx265");
    if (!encoder) {
        m.openFailed("no HEVC encoder (libx265) in this FFmpeg");
    }

    if (std::string failed = m.out.open(path); !failed.empty()) {
        if (m.out.fd < 0) {
            m.openFailed(failed);
        }
    }
    // From here on a failure removes the half-made file again.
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
    if (avformat_alloc_output_context2(&m.format, nullptr, "mov", nullptr) < 0 || !m.format) {
        m.openFailed("no QuickTime muxer in this FFmpeg");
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
    c->width = settings.width;
    c->height = settings.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, settings.timescale};
    c->framerate = AVRational{settings.expectedFrameRate, 1};
    c->bit_rate = settings.averageBitRate;
    const int keyFrames =
        std::max(1, static_cast<int>(settings.maxKeyFrameInterval * settings.expectedFrameRate));
    c->gop_size = keyFrames;
    c->max_b_frames = 0;
    // libyuv's conversion: BT.601 matrix, video range.
    c->color_range = AVCOL_RANGE_MPEG;
    c->colorspace = AVCOL_SPC_SMPTE170M;
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    if (m.format->oformat->flags & AVFMT_GLOBALHEADER) {
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }

    std::string x265 = fmt::format("bframes=0:keyint={}:open-gop=0:log-level=error", keyFrames);
    if (settings.threads > 0) {
        x265 += fmt::format(":pools={}", settings.threads);
    }
    AVDictionary* rawCodecOptions = nullptr;
    av_dict_set(&rawCodecOptions, "preset", settings.preset.c_str(), 0);
    av_dict_set(&rawCodecOptions, "forced-idr", "1", 0);
    av_dict_set(&rawCodecOptions, "x265-params", x265.c_str(), 0);
    std::unique_ptr<AVDictionary, DictionaryDeleter> codecOptions(rawCodecOptions);
    {
        AVDictionary* options = codecOptions.release();
        const int opened = avcodec_open2(c, encoder, &options);
        codecOptions.reset(options);
        if (opened < 0) {
            m.openFailed("could not start the HEVC encoder: " + averror(opened));
        }
    }

    m.stream = avformat_new_stream(m.format, nullptr);
    if (!m.stream) {
        m.openFailed("out of memory");
    }
    if (const int copied = avcodec_parameters_from_context(m.stream->codecpar, c); copied < 0) {
        m.openFailed(averror(copied));
    }
    m.stream->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
    m.stream->time_base = c->time_base;

    AVDictionary* rawMuxOptions = nullptr;
    // An empty initial moov and self-contained fragments: what a crash leaves still plays.
    av_dict_set(&rawMuxOptions, "movflags", "+empty_moov+default_base_moof", 0);
    av_dict_set_int(&rawMuxOptions, "frag_duration",
                    std::llround(settings.fragmentInterval * 1'000'000.0), 0);
    av_dict_set_int(&rawMuxOptions, "video_track_timescale", settings.timescale, 0);
    av_dict_set_int(&rawMuxOptions, "movie_timescale", settings.movieTimescale, 0);
    std::unique_ptr<AVDictionary, DictionaryDeleter> muxOptions(rawMuxOptions);
    {
        AVDictionary* options = muxOptions.release();
        const int written = avformat_write_header(m.format, &options);
        muxOptions.reset(options);
        if (written < 0) {
            m.openFailed("could not write the movie header: " + m.ioFailure(written));
        }
    }
    avio_flush(m.format->pb);
    if (m.format->pb->error < 0) {
        m.openFailed("could not write the movie header: " + m.ioFailure(m.format->pb->error));
    }

    m.frame->format = c->pix_fmt;
    m.frame->width = c->width;
    m.frame->height = c->height;
    if (const int allocated = av_frame_get_buffer(m.frame, 0); allocated < 0) {
        m.openFailed(averror(allocated));
    }
    guard.keep = true;
}

MovieWriter::~MovieWriter() = default;

bool MovieWriter::appendBGRA(const std::uint8_t* pixels, std::size_t bytesPerRow, int width,
                             int height, std::int64_t presentationTime) {
    Impl& m = *impl_;
    if (m.state != State::writing) {
        return false;
    }
    if (!pixels || width != m.settings.width || height != m.settings.height ||
        bytesPerRow < static_cast<std::size_t>(width) * 4) {
        return m.fail(fmt::format("a {}x{} frame does not fit a {}x{} movie", width, height,
                                  m.settings.width, m.settings.height));
    }
    if (m.lastPresentationTime && presentationTime <= *m.lastPresentationTime) {
        return m.fail("presentation times must increase");
    }
    // The encoder may still hold the previous picture.
    if (const int writable = av_frame_make_writable(m.frame); writable < 0) {
        return m.fail(averror(writable));
    }
    libyuv::ARGBToI420(pixels, static_cast<int>(bytesPerRow), m.frame->data[0],
                       m.frame->linesize[0], m.frame->data[1], m.frame->linesize[1],
                       m.frame->data[2], m.frame->linesize[2], width, height);
    m.frame->pts = presentationTime;
    // The encoder counts its key-frame interval in frames; frames that come slower than
    // expected still get a key frame once the interval has passed in time.
    if (!m.lastForcedKeyTime || presentationTime - *m.lastForcedKeyTime >= m.keyInterval) {
        m.frame->pict_type = AV_PICTURE_TYPE_I;
        m.lastForcedKeyTime = presentationTime;
    } else {
        m.frame->pict_type = AV_PICTURE_TYPE_NONE;
    }
    if (const int sent = avcodec_send_frame(m.codec, m.frame); sent < 0) {
        return m.fail("encoding failed: " + averror(sent));
    }
    m.lastPresentationTime = presentationTime;
    if (!m.drainPackets()) {
        return false;
    }
    ++m.frames;
    return true;
}

bool MovieWriter::finish() {
    Impl& m = *impl_;
    if (m.state != State::writing) {
        return m.state == State::completed;
    }
    if (const int sent = avcodec_send_frame(m.codec, nullptr); sent < 0) {
        return m.fail("encoding failed: " + averror(sent));
    }
    if (!m.drainPackets()) {
        return false;
    }
    if (const int written = av_write_trailer(m.format); written < 0) {
        return m.fail("could not complete the movie: " + m.ioFailure(written));
    }
    avio_flush(m.format->pb);
    if (m.format->pb->error < 0) {
        return m.fail("could not complete the movie: " + m.ioFailure(m.format->pb->error));
    }
    if (std::string failed = m.out.close(); !failed.empty()) {
        return m.fail("could not complete the movie: " + failed);
    }
    m.state = State::completed;
    m.release();
    return true;
}

MovieWriter::State MovieWriter::state() const {
    return impl_->state;
}

const std::string& MovieWriter::errorDescription() const {
    return impl_->error;
}

const MovieSettings& MovieWriter::settings() const {
    return impl_->settings;
}

std::int64_t MovieWriter::framesWritten() const {
    return impl_->frames;
}

}  // namespace dorediz::platform::media
