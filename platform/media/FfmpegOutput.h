#pragma once

// What the media writers share: FFmpeg's messages routed to our log, its error texts, and a
// new private file behind an AVIOContext (written through our own descriptor, so the file is
// made with O_EXCL and never follows a link).

#include <cstdint>
#include <filesystem>
#include <string>

extern "C" {
struct AVCodec;
struct AVCodecContext;
struct AVDictionary;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct AVStream;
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

// One encoder feeding one muxed stream into a FileOutput: what a movie and an audio track
// share from opening to completing the file.
struct EncodedFile {
    enum class Phase { writing, completed, failed };

    std::string fileName;
    FileOutput out;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    Phase phase = Phase::writing;
    std::string error;

    EncodedFile() = default;
    ~EncodedFile() { release(); }
    EncodedFile(const EncodedFile&) = delete;
    EncodedFile& operator=(const EncodedFile&) = delete;

    void release();
    // Throws MovieError naming the file.
    [[noreturn]] void openFailed(const std::string& what) const;
    // Creates the file, never over an existing one; throws MovieError (no file is left).
    void create(const std::filesystem::path& path);
    // The muxer `muxer` on the file, the encoder's context, its frame and packet; throws
    // MovieError, `missing` when FFmpeg lacks the muxer.
    void prepare(const char* muxer, const AVCodec* encoder, const std::string& missing);
    // The stream for the opened encoder.
    void addStream();
    // The header, straight to the file; `kind` names the file in errors ("movie").
    void writeHeader(AVDictionary** options, const std::string& kind);
    // False, keeping the first reason.
    bool fail(std::string what);
    // Hands every packet the encoder has ready to the muxer, each fragment to the file at once.
    bool drainPackets();
    // Flushes the encoder and completes the file; true when it is complete (now or before).
    bool complete(const std::string& kind);

    // Made once the file exists: removes it again when the opening does not get to `keep`.
    struct RemoveOnFailure {
        const std::filesystem::path& path;
        EncodedFile& file;
        bool keep = false;
        ~RemoveOnFailure();
    };
};

}  // namespace dorediz::platform::media::detail
