/*
 * Turns BGRA pictures into a fragmented QuickTime movie, with libx265 as the encoder and FFmpeg's
 * mov muxer behind it. The constructor checks the settings, creates the file, opens the encoder,
 * adds the stream and writes the header; the order matters, because the stream describes an opened
 * encoder and the header describes the stream. appendBGRA then converts each picture into the one
 * frame allocated at the end of construction, sends it to the encoder and drains the ready packets
 * to the file. Phase and error text live in the EncodedFile base, so a failed append also decides
 * what later calls return.
 */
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
    // LeakSanitizer finds this function by its name; the pattern drops leaks whose stack passes
    // through that library.
    return "leak:libx265.so\n";
}
#endif

namespace dorediz::platform::media {

using detail::averror;

namespace {

constexpr int maxDimension = 16384;

// av_dict_free takes the address of a pointer and nulls it. Here that is only the local copy,
// which is enough because unique_ptr gives up its own.
struct DictionaryDeleter {
    void operator()(AVDictionary* d) const { av_dict_free(&d); }
};

}  // namespace

// Adds the timing state of a movie to the shared encoder and muxer state. Both times stay empty
// until a first frame is accepted, so that frame has no predecessor to exceed and is always forced
// to be a key frame.
struct MovieWriter::Impl : detail::EncodedFile {
    MovieSettings settings;
    std::optional<std::int64_t> lastPresentationTime;
    std::optional<std::int64_t> lastForcedKeyTime;
    std::int64_t keyInterval = 0;  // in timescale units
    std::int64_t frames = 0;
};

MovieWriter::MovieWriter(const std::filesystem::path& path, const MovieSettings& settings)
    : impl_(std::make_unique<Impl>()) {
    detail::routeFfmpegLog();
    Impl& m = *impl_;
    m.settings = settings;
    m.fileName = path.filename().string();

    // This and the other checks down to the encoder lookup run before create, so refused settings
    // leave nothing on disk.
    if (settings.width < 2 || settings.height < 2 || settings.width > maxDimension ||
        settings.height > maxDimension) {
        m.openFailed(
            fmt::format("frame size {}x{} is out of range", settings.width, settings.height));
    }
    if (settings.width % 2 != 0 || settings.height % 2 != 0) {
        m.openFailed(fmt::format("frame size {}x{} is odd; HEVC 4:2:0 needs even sizes",
                                 settings.width, settings.height));
    }
    // The two doubles are tested as !(x > 0) so that NaN is refused too; x <= 0 would let it pass.
    if (settings.timescale <= 0 || settings.movieTimescale <= 0 ||
        settings.expectedFrameRate <= 0 || settings.averageBitRate <= 0 ||
        !(settings.maxKeyFrameInterval > 0) || !(settings.fragmentInterval > 0)) {
        m.openFailed("invalid movie settings");
    }
    // Two seconds at a timescale of 90,000 give 180,000 units, directly comparable with
    // presentation times.
    m.keyInterval = std::llround(settings.maxKeyFrameInterval * settings.timescale);

    const AVCodec* encoder = avcodec_find_encoder_by_name("libx265");
    if (!encoder) {
        m.openFailed("no HEVC encoder (libx265) in this FFmpeg");
    }

    m.create(path);
    // From here on a failure removes the half-made file again.
    Impl::RemoveOnFailure guard{path, m};
    m.prepare("mov", encoder, "no QuickTime muxer in this FFmpeg");
    AVCodecContext* c = m.codec;
    c->width = settings.width;
    c->height = settings.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick of the encoder is one unit of presentationTime, so appendBGRA can pass times on
    // unscaled.
    c->time_base = AVRational{1, settings.timescale};
    c->framerate = AVRational{settings.expectedFrameRate, 1};
    c->bit_rate = settings.averageBitRate;
    // 2.0 s at 30 frames per second gives 60. A very short interval such as 0.02 s truncates to 0
    // and is raised to 1, which makes every frame a key frame.
    const int keyFrames =
        std::max(1, static_cast<int>(settings.maxKeyFrameInterval * settings.expectedFrameRate));
    c->gop_size = keyFrames;
    c->max_b_frames = 0;
    // libyuv's conversion: BT.601 matrix, video range.
    c->color_range = AVCOL_RANGE_MPEG;
    // These fields only label the picture and convert nothing. The matrix and range must match
    // what ARGBToI420 produces in appendBGRA, or players show shifted colours.
    c->colorspace = AVCOL_SPC_SMPTE170M;
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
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
        // avcodec_open2 consumes the options it knows and may replace the dictionary, so ownership
        // is let go for the call and whatever comes back is taken up again. That happens before
        // the error check, because openFailed throws.
        AVDictionary* options = codecOptions.release();
        const int opened = avcodec_open2(c, encoder, &options);
        codecOptions.reset(options);
        if (opened < 0) {
            m.openFailed("could not start the HEVC encoder: " + averror(opened));
        }
    }

    m.addStream();
    // Set between addStream, which provides the stream, and writeHeader, which records the tag in
    // the file.
    m.stream->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');

    AVDictionary* rawMuxOptions = nullptr;
    // An empty initial moov and self-contained fragments: what a crash leaves still plays.
    av_dict_set(&rawMuxOptions, "movflags", "+empty_moov+default_base_moof", 0);
    // The muxer takes this in microseconds: 4.0 s becomes 4,000,000.
    av_dict_set_int(&rawMuxOptions, "frag_duration",
                    std::llround(settings.fragmentInterval * 1'000'000.0), 0);
    // Pins the track's clock to the given timescale; left alone, the muxer may multiply a small
    // one up.
    av_dict_set_int(&rawMuxOptions, "video_track_timescale", settings.timescale, 0);
    av_dict_set_int(&rawMuxOptions, "movie_timescale", settings.movieTimescale, 0);
    std::unique_ptr<AVDictionary, DictionaryDeleter> muxOptions(rawMuxOptions);
    {
        AVDictionary* options = muxOptions.release();
        m.writeHeader(&options, "movie");
        muxOptions.reset(options);
    }

    // av_frame_get_buffer sizes the planes from these three fields, so they come first. With
    // alignment 0 FFmpeg picks the row padding, which is why appendBGRA uses linesize and not the
    // width.
    m.frame->format = c->pix_fmt;
    m.frame->width = c->width;
    m.frame->height = c->height;
    if (const int allocated = av_frame_get_buffer(m.frame, 0); allocated < 0) {
        m.openFailed(averror(allocated));
    }
    // Nothing after this can throw, so the guard may leave the file in place.
    guard.keep = true;
}

// Defined here, where Impl is complete, as unique_ptr needs the full type to delete it.
MovieWriter::~MovieWriter() = default;

bool MovieWriter::appendBGRA(const std::uint8_t* pixels, std::size_t bytesPerRow, int width,
                             int height, std::int64_t presentationTime) {
    Impl& m = *impl_;
    if (m.phase != Impl::Phase::writing) {
        return false;
    }
    // Rows may be padded but not short: a width of 1920 needs at least 7680 bytes per row. A
    // misfit ends the movie; it is not skipped.
    if (!pixels || width != m.settings.width || height != m.settings.height ||
        bytesPerRow < static_cast<std::size_t>(width) * 4) {
        return m.fail(fmt::format("a {}x{} frame does not fit a {}x{} movie", width, height,
                                  m.settings.width, m.settings.height));
    }
    // An equal time is refused as well, since two frames cannot share one time in the track.
    if (m.lastPresentationTime && presentationTime <= *m.lastPresentationTime) {
        return m.fail("presentation times must increase");
    }
    // The encoder may still hold the previous picture.
    if (const int writable = av_frame_make_writable(m.frame); writable < 0) {
        return m.fail(averror(writable));
    }
    // libyuv names ARGB after the little-endian word, so in memory the bytes are B, G, R, A, as
    // the caller supplies them.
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
        // The frame object is reused, so the request from an earlier picture has to be cleared or
        // every later one would become a key frame.
        m.frame->pict_type = AV_PICTURE_TYPE_NONE;
    }
    if (const int sent = avcodec_send_frame(m.codec, m.frame); sent < 0) {
        return m.fail("encoding failed: " + averror(sent));
    }
    m.lastPresentationTime = presentationTime;
    if (!m.drainPackets()) {
        return false;
    }
    // Counts frames that were accepted and drained without error; the encoder may still hold the
    // latest until finish.
    ++m.frames;
    return true;
}

bool MovieWriter::finish() {
    return impl_->complete("movie");
}

MovieWriter::State MovieWriter::state() const {
    // The cast relies on State and Phase listing the same values in the same order.
    return static_cast<State>(impl_->phase);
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
