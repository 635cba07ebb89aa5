/*
 * Holds what encoding to a file through FFmpeg needs: a file descriptor behind a custom I/O
 * context, the encoder and muxer objects, and FFmpeg's log output. Setup runs through create,
 * prepare, addStream and writeHeader, with the caller opening the encoder before addStream; these
 * steps throw on error. Afterwards drainPackets and complete report errors through fail, which
 * records them in `phase` and `error`.
 */
#include "platform/media/FfmpegOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "platform/media/MovieWriter.h"
#include "platform/system/Log.h"

namespace dorediz::platform::media::detail {

namespace {

constexpr int ioBufferBytes = 64 * 1024;

const Log& mediaLog() {
    static const Log log("com.revudizer.dorediz", "media");
    return log;
}

void logFromFfmpeg(void* context, int level, const char* format, va_list arguments) {
    // FFmpeg's levels rise as messages matter less, so this drops warnings and everything below
    // them.
    if (level > AV_LOG_ERROR) {
        return;
    }
    char line[1024];
    int prefix = 1;
    va_list copy;
    // Formatting uses up an argument list, so it works on a copy and leaves the caller's alone.
    va_copy(copy, arguments);
    av_log_format_line2(context, level, format, copy, line, sizeof line, &prefix);
    va_end(copy);
    std::string_view text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    if (!text.empty()) {
        mediaLog().write(LogLevel::error, text);
    }
}

// A write may take only part of the data: if 40960 of 65536 bytes go out, the loop writes the
// other 24576. An interrupted call is repeated.
int writePacket(void* opaque, std::uint8_t* data, int size) {
    auto* self = static_cast<FileOutput*>(opaque);
    int left = size;
    while (left > 0) {
        const ssize_t written = ::write(self->fd, data, static_cast<std::size_t>(left));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Kept so that failure() can give the system's reason instead of FFmpeg's code.
            self->ioError = errno;
            return AVERROR(errno);
        }
        data += written;
        left -= static_cast<int>(written);
    }
    return size;
}

std::int64_t seekFile(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<FileOutput*>(opaque);
    // This is a question about the file's size, not a move.
    if (whence & AVSEEK_SIZE) {
        struct stat info {};
        return ::fstat(self->fd, &info) == 0 ? info.st_size : AVERROR(errno);
    }
    // AVSEEK_FORCE is FFmpeg's own flag and means nothing to lseek.
    const off_t at = ::lseek(self->fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

}  // namespace

std::string averror(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

void routeFfmpegLog() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(logFromFfmpeg); });
}

// Returns an empty string on success, else the reason. An existing file or a symbolic link at the
// path is refused. When only memory runs out, fd stays open for release() to close.
std::string FileOutput::open(const std::filesystem::path& path) {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return std::strerror(errno);
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(ioBufferBytes));
    if (!buffer) {
        return "out of memory";
    }
    io = avio_alloc_context(buffer, ioBufferBytes, 1, this, nullptr, &writePacket, &seekFile);
    if (!io) {
        // Without a context, the buffer still belongs to this function.
        av_free(buffer);
        return "out of memory";
    }
    return {};
}

void FileOutput::release() {
    if (io) {
        // FFmpeg may have replaced the buffer, so the context's current one is freed, not the one
        // first allocated.
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

std::string FileOutput::failure(int code) const {
    return ioError != 0 ? std::strerror(ioError) : averror(code);
}

std::string FileOutput::close() {
    // EINVAL means the target cannot be synced, as with a special file, and is not counted as an
    // error.
    if (::fsync(fd) != 0 && errno != EINVAL) {
        return std::strerror(errno);
    }
    const int closing = fd;
    // Cleared before closing, so release() cannot close the same number again after another file
    // has taken it.
    fd = -1;
    if (::close(closing) != 0 && errno != EINTR) {
        return std::strerror(errno);
    }
    return {};
}

// Can run twice, as each pointer is null after its release. Freeing the format frees its streams
// too, so `stream` must not be used afterwards.
void EncodedFile::release() {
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

void EncodedFile::openFailed(const std::string& what) const {
    throw MovieError(fmt::format("{}: {}", fileName, what));
}

void EncodedFile::create(const std::filesystem::path& path) {
    fileName = path.filename().string();
    // Throws only if no file was opened. Running out of memory after that is left to prepare(), by
    // which time the caller can have a RemoveOnFailure in place to delete the new file.
    if (std::string failed = out.open(path); !failed.empty() && out.fd < 0) {
        openFailed(failed);
    }
}

void EncodedFile::prepare(const char* muxer, const AVCodec* encoder, const std::string& missing) {
    if (!out.io) {
        openFailed("out of memory");
    }
    if (avformat_alloc_output_context2(&format, nullptr, muxer, nullptr) < 0 || !format) {
        openFailed(missing);
    }
    format->pb = out.io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    codec = avcodec_alloc_context3(encoder);
    frame = av_frame_alloc();
    packet = av_packet_alloc();
    if (!codec || !frame || !packet) {
        openFailed("out of memory");
    }
    // Such formats keep the codec's setup in the file header; the encoder must know this before it
    // is opened.
    if (format->oformat->flags & AVFMT_GLOBALHEADER) {
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
}

void EncodedFile::addStream() {
    stream = avformat_new_stream(format, nullptr);
    if (!stream) {
        openFailed("out of memory");
    }
    if (const int copied = avcodec_parameters_from_context(stream->codecpar, codec); copied < 0) {
        openFailed(averror(copied));
    }
    // Only a wish: the muxer may choose another time base while writing the header, so
    // drainPackets() converts.
    stream->time_base = codec->time_base;
}

void EncodedFile::writeHeader(AVDictionary** options, const std::string& kind) {
    if (const int written = avformat_write_header(format, options); written < 0) {
        openFailed("could not write the " + kind + " header: " + out.failure(written));
    }
    // Pushes the header out now, so that a full disk shows here and not at a later packet.
    avio_flush(format->pb);
    if (format->pb->error < 0) {
        openFailed("could not write the " + kind + " header: " + out.failure(format->pb->error));
    }
}

// Keeps the first error only, and returns false so that callers can return its result directly.
bool EncodedFile::fail(std::string what) {
    if (phase == Phase::writing) {
        phase = Phase::failed;
        error = std::move(what);
    }
    return false;
}

bool EncodedFile::drainPackets() {
    for (;;) {
        const int received = avcodec_receive_packet(codec, packet);
        // The encoder either wants more input or is fully drained; both end the round normally.
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
            return true;
        }
        if (received < 0) {
            return fail("encoding failed: " + averror(received));
        }
        // For example, 48000 in units of 1/48000 becomes 90000 in units of 1/90000, one second in
        // both.
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        const int written = av_write_frame(format, packet);
        // av_write_frame leaves the packet with the caller, so it is released on success and
        // failure alike.
        av_packet_unref(packet);
        if (written < 0) {
            return fail("writing failed: " + out.failure(written));
        }
        // A finished fragment must reach the file now, not when the buffer fills.
        avio_flush(format->pb);
        if (format->pb->error < 0) {
            return fail("writing failed: " + out.failure(format->pb->error));
        }
    }
}

bool EncodedFile::complete(const std::string& kind) {
    if (phase != Phase::writing) {
        return phase == Phase::completed;
    }
    // A null frame makes the encoder give up its delayed packets, which must be written before the
    // trailer.
    if (const int sent = avcodec_send_frame(codec, nullptr); sent < 0) {
        return fail("encoding failed: " + averror(sent));
    }
    if (!drainPackets()) {
        return false;
    }
    if (const int written = av_write_trailer(format); written < 0) {
        return fail("could not complete the " + kind + ": " + out.failure(written));
    }
    avio_flush(format->pb);
    if (format->pb->error < 0) {
        return fail("could not complete the " + kind + ": " + out.failure(format->pb->error));
    }
    // Closing comes before `completed` is set, because sync and close can still report a failed
    // write.
    if (std::string failed = out.close(); !failed.empty()) {
        return fail("could not complete the " + kind + ": " + failed);
    }
    phase = Phase::completed;
    release();
    return true;
}

EncodedFile::RemoveOnFailure::~RemoveOnFailure() {
    if (!keep) {
        // The file is closed before it is removed. The error code form of remove does not throw on
        // a file system error, which matters while another exception is under way.
        file.release();
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
}

}  // namespace dorediz::platform::media::detail
