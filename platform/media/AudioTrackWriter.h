#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/media/MovieWriter.h"

namespace dorediz::platform::media {

// How an audio track is encoded.
struct AudioTrackSettings {
    int sampleRate = 48'000;
    std::int64_t bitRate = 96'000;  // bits per second
    double fragmentInterval = 4.0;  // seconds of audio per movie fragment
    int movieTimescale = 600;
};

// One MPEG-4 audio file (".m4a") with a single mono AAC track (FFmpeg's own encoder), written
// as fragments so a process that dies mid-file leaves all but its last fragment playable.
// Samples are contiguous from time zero; gaps are the caller's silence. The file is created
// new and private to the user. One thread at a time may use a writer.
class AudioTrackWriter {
  public:
    enum class State { writing, completed, failed };

    // Creates the file and writes its header; throws MovieError naming the file and reason.
    AudioTrackWriter(const std::filesystem::path& path, const AudioTrackSettings& settings = {});
    ~AudioTrackWriter();
    AudioTrackWriter(const AudioTrackWriter&) = delete;
    AudioTrackWriter& operator=(const AudioTrackWriter&) = delete;

    // Appends mono float samples in -1…1. False, and the writer failed, when encoding or
    // writing fails; false at once when no longer writing.
    bool append(const float* samples, std::size_t frames);
    // Encodes what is left (the last partial frame padded with silence) and completes the file.
    bool finish();

    State state() const;
    const std::string& errorDescription() const;
    // Samples taken so far.
    std::int64_t framesWritten() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace dorediz::platform::media
