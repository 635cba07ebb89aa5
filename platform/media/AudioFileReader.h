#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace dorediz::platform::media {

// The first audio stream of any file FFmpeg reads, decoded to interleaved 32-bit float at the
// stream's own rate and channel count. Decodes only as much as each read asks for, so memory
// stays at one request plus one decoded frame whatever the file's length.
class AudioFileReader {
  public:
    // Throws std::runtime_error naming the file: unreadable, no audio stream, no decoder.
    explicit AudioFileReader(const std::filesystem::path& path);
    ~AudioFileReader();
    AudioFileReader(const AudioFileReader&) = delete;
    AudioFileReader& operator=(const AudioFileReader&) = delete;

    double sampleRate() const { return rate_; }
    std::uint32_t channels() const { return channels_; }

    // Up to `frames` frames into `out` (resized to frames × channels); 0 at the end of the
    // file, none on a read or decode error.
    std::optional<std::size_t> read(std::size_t frames, std::vector<float>& out);
    // The most frames held decoded but not yet read, for checking the bound.
    std::size_t peakHeldFrames() const { return peakHeld_; }

  private:
    bool decodeMore();

    struct State;
    std::unique_ptr<State> state_;
    double rate_ = 0;
    std::uint32_t channels_ = 0;
    std::vector<float> held_;  // decoded frames not yet read, interleaved
    std::size_t heldStart_ = 0;
    std::size_t peakHeld_ = 0;
    bool ended_ = false;
};

}  // namespace dorediz::platform::media
