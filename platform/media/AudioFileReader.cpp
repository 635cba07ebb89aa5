/*
 * Opens a media file with FFmpeg, decodes its best audio stream and hands out interleaved float
 * samples on request. The constructor builds the chain of demuxer, decoder and sample converter,
 * and throws if a link is missing. read() then calls decodeMore() until enough frames are held,
 * each successful call adding one decoded frame. held_ and heldStart_ form a queue: reading only
 * moves heldStart_, and the next decoded frame drops what lies before it.
 */
#include "platform/media/AudioFileReader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace dorediz::platform::media {

namespace {

std::string describe(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

}  // namespace

// Owns the FFmpeg objects. The pointers start as null, which the free functions accept, so a
// constructor that throws halfway still releases what it had made.
struct AudioFileReader::State {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* swr = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    // Set once the decoder has been told that no more packets come.
    bool flushed = false;

    ~State() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        swr_free(&swr);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

AudioFileReader::AudioFileReader(const std::filesystem::path& path)
    : state_(std::make_unique<State>()) {
    const std::string name = path.string();
    auto fail = [&](const std::string& why) {
        throw std::runtime_error(name + ": " + why);
    };
    State& s = *state_;
    if (int e = avformat_open_input(&s.format, name.c_str(), nullptr, nullptr); e < 0) {
        fail(describe(e));
    }
    if (int e = avformat_find_stream_info(s.format, nullptr); e < 0) {
        fail(describe(e));
    }
    const AVCodec* decoder = nullptr;
    // The two -1 values ask for no particular stream and no related one; the call also picks the
    // decoder.
    s.stream = av_find_best_stream(s.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (s.stream < 0 || decoder == nullptr) {
        fail("no audio stream");
    }
    const AVCodecParameters* parameters = s.format->streams[s.stream]->codecpar;
    s.codec = avcodec_alloc_context3(decoder);
    if (s.codec == nullptr || avcodec_parameters_to_context(s.codec, parameters) < 0) {
        fail("no decoder");
    }
    if (int e = avcodec_open2(s.codec, decoder, nullptr); e < 0) {
        fail(describe(e));
    }
    // channels_ is a divisor in read() and decodeMore(), so zero must not get past here.
    if (s.codec->sample_rate <= 0 || s.codec->ch_layout.nb_channels <= 0) {
        fail("no sample rate or channels");
    }
    rate_ = s.codec->sample_rate;
    channels_ = static_cast<std::uint32_t>(s.codec->ch_layout.nb_channels);
    // Only the sample layout changes: same rate, same channels, interleaved float.
    if (swr_alloc_set_opts2(&s.swr, &s.codec->ch_layout, AV_SAMPLE_FMT_FLT, s.codec->sample_rate,
                            &s.codec->ch_layout, s.codec->sample_fmt, s.codec->sample_rate, 0,
                            nullptr) < 0 ||
        swr_init(s.swr) < 0) {
        fail("no sample converter");
    }
    s.packet = av_packet_alloc();
    s.frame = av_frame_alloc();
    if (s.packet == nullptr || s.frame == nullptr) {
        fail("out of memory");
    }
}

AudioFileReader::~AudioFileReader() = default;

// Appends the next decoded frame to held_; false at the end of the stream. Throws on a read or
// decode error.
bool AudioFileReader::decodeMore() {
    State& s = *state_;
    for (;;) {
        const int got = avcodec_receive_frame(s.codec, s.frame);
        if (got == 0) {
            const int frames = s.frame->nb_samples;
            // The converter and the spacing of samples in held_ are fixed when the file is opened,
            // so a frame with another rate or channel count cannot be appended.
            if (s.frame->ch_layout.nb_channels != static_cast<int>(channels_) ||
                s.frame->sample_rate != static_cast<int>(rate_)) {
                throw std::runtime_error("the audio stream changed its layout");
            }
            // Compact what was already read before growing.
            held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(heldStart_));
            heldStart_ = 0;
            const std::size_t before = held_.size();
            // Makes room for the whole frame first: 1024 stereo frames add 2048 floats.
            held_.resize(before + static_cast<std::size_t>(frames) * channels_);
            auto* out = reinterpret_cast<std::uint8_t*>(held_.data() + before);
            const int made = swr_convert(s.swr, &out, frames,
                                         const_cast<const std::uint8_t**>(s.frame->extended_data),
                                         frames);
            av_frame_unref(s.frame);
            if (made < 0) {
                throw std::runtime_error("sample conversion failed");
            }
            // Cuts the room back to what the converter really gave.
            held_.resize(before + static_cast<std::size_t>(made) * channels_);
            // heldStart_ is 0 here, so the size counts unread frames only.
            peakHeld_ = std::max(peakHeld_, held_.size() / channels_);
            return true;
        }
        // Comes only after the decoder has been flushed and has given out its delayed frames.
        if (got == AVERROR_EOF) {
            return false;
        }
        if (got != AVERROR(EAGAIN)) {
            throw std::runtime_error(describe(got));
        }
        if (s.flushed) {
            return false;
        }
        // The decoder wants another packet of our stream.
        for (;;) {
            const int read = av_read_frame(s.format, s.packet);
            if (read == AVERROR_EOF) {
                s.flushed = true;
                // A null packet starts draining: the outer loop goes on receiving the frames the
                // decoder still holds.
                avcodec_send_packet(s.codec, nullptr);
                break;
            }
            if (read < 0) {
                throw std::runtime_error(describe(read));
            }
            // Packets of video or other streams are dropped unread.
            if (s.packet->stream_index != s.stream) {
                av_packet_unref(s.packet);
                continue;
            }
            const int sent = avcodec_send_packet(s.codec, s.packet);
            // The decoder keeps its own reference to the data, so the packet is released whatever
            // the result.
            av_packet_unref(s.packet);
            // A damaged packet is skipped, as players do; the decoder goes on with the next.
            if (sent < 0 && sent != AVERROR_INVALIDDATA) {
                throw std::runtime_error(describe(sent));
            }
            break;
        }
    }
}

// Serves requests of a size unrelated to the decoder's frames. With 1024-frame stereo audio,
// read(1500) decodes twice, gives 1500 of 2048 frames and leaves 548, with heldStart_ at 3000. The
// next read(1500) needs one more decoded frame, holds 1572 and leaves 72.
std::optional<std::size_t> AudioFileReader::read(std::size_t frames, std::vector<float>& out) {
    try {
        while (!ended_ && (held_.size() - heldStart_) / channels_ < frames) {
            if (!decodeMore()) {
                // Stays set, so later reads only empty the queue and then return 0.
                ended_ = true;
            }
        }
    } catch (const std::exception&) {
        // `out` keeps its earlier contents, and ended_ stays false, so another read tries to
        // decode again.
        return std::nullopt;
    }
    const std::size_t n = std::min(frames, (held_.size() - heldStart_) / channels_);
    out.assign(held_.begin() + static_cast<std::ptrdiff_t>(heldStart_),
               held_.begin() + static_cast<std::ptrdiff_t>(heldStart_ + n * channels_));
    heldStart_ += n * channels_;
    return n;
}

}  // namespace dorediz::platform::media
