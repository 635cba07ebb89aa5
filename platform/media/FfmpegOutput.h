#pragma once

// What the media writers share: FFmpeg's messages routed to our log, its error texts, and a
// new private file behind an AVIOContext (written through our own descriptor, so the file is
// made with O_EXCL and never follows a link).

#include <cstdint>
#include <filesystem>
#include <string>

extern "C" {
struct AVIOContext;
}

namespace dorediz::platform::media::detail {

std::string averror(int code);
// Once per process: FFmpeg's errors to the "media" log, its chatter dropped.
void routeFfmpegLog();

struct FileOutput {
    int fd = -1;
    AVIOContext* io = nullptr;
    int ioError = 0;  // errno of the first failed write

    FileOutput() = default;
    ~FileOutput() { release(); }
    FileOutput(const FileOutput&) = delete;
    FileOutput& operator=(const FileOutput&) = delete;

    // Creates the file (0600, never over an existing one) and its IO context; the reason
    // when either fails.
    std::string open(const std::filesystem::path& path);
    void release();
    // The first write error when there was one, else FFmpeg's text for `code`.
    std::string failure(int code) const;
    // Syncs and closes the file; the reason when that fails.
    std::string close();
};

}  // namespace dorediz::platform::media::detail
