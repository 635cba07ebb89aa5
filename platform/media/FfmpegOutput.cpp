#include "platform/media/FfmpegOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string_view>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "platform/system/Log.h"

namespace dorediz::platform::media::detail {

namespace {

constexpr int ioBufferBytes = 64 * 1024;

const Log& mediaLog() {
    static const Log log("com.revudizer.dorediz", "media");
    return log;
}

void logFromFfmpeg(void* context, int level, const char* format, va_list arguments) {
    if (level > AV_LOG_ERROR) {
        return;
    }
    char line[1024];
    int prefix = 1;
    va_list copy;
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

int writePacket(void* opaque, std::uint8_t* data, int size) {
    auto* self = static_cast<FileOutput*>(opaque);
    int left = size;
    while (left > 0) {
        const ssize_t written = ::write(self->fd, data, static_cast<std::size_t>(left));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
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
    if (whence & AVSEEK_SIZE) {
        struct stat info {};
        return ::fstat(self->fd, &info) == 0 ? info.st_size : AVERROR(errno);
    }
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
        av_free(buffer);
        return "out of memory";
    }
    return {};
}

void FileOutput::release() {
    if (io) {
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
    if (::fsync(fd) != 0 && errno != EINVAL) {
        return std::strerror(errno);
    }
    const int closing = fd;
    fd = -1;
    if (::close(closing) != 0 && errno != EINTR) {
        return std::strerror(errno);
    }
    return {};
}

}  // namespace dorediz::platform::media::detail
