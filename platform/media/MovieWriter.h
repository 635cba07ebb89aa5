#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace dorediz::platform::media {

// How a movie is encoded. Presentation times given to MovieWriter::appendBGRA count in
// units of 1/timescale seconds; the video track uses the same timescale.
struct MovieSettings {
    int width = 0;
    int height = 0;
    std::int64_t averageBitRate = 0;   // bits per second
    int expectedFrameRate = 30;        // drives rate control; real frame times may vary
    double maxKeyFrameInterval = 2.0;  // seconds
    double fragmentInterval = 4.0;     // seconds of video per movie fragment
    int timescale = 90'000;
    int movieTimescale = 600;
    std::string preset = "ultrafast";  // x265 preset
    int threads = 0;                   // encoder worker threads; 0 lets the encoder choose
};

// A movie that could not be created; what() names the file and the reason.
class MovieError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One QuickTime movie with a single HEVC video track (tag "hvc1", no B-frames), written as
// fragments: every fragment reaches the file as soon as it is complete, so a process that
// dies mid-movie leaves a file that plays up to its last whole fragment.
//
// The file is created new (never over an existing one) and private to the user. Encoding
// runs on the calling thread (x265 spreads the work over its own worker threads); one
// thread at a time may use a writer.
class MovieWriter {
  public:
    enum class State { writing, completed, failed };

    // Creates the file and writes the movie header. Throws MovieError, for example for an
    // odd width or height (4:2:0 video needs even sizes) or a file that already exists.
    MovieWriter(const std::filesystem::path& path, const MovieSettings& settings);
    // A writer dropped while writing leaves the fragments written so far.
    ~MovieWriter();
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;

    // Encodes one BGRA frame (B, G, R, A bytes; alpha is ignored) of the movie's size.
    // Presentation times must increase. False, and the writer is failed, when the frame does
    // not fit or encoding or writing fails; false at once when no longer writing.
    bool appendBGRA(const std::uint8_t* pixels, std::size_t bytesPerRow, int width, int height,
                    std::int64_t presentationTime);

    // Encodes what the encoder still holds and completes the file. True when the movie is
    // complete; false when it failed (now or before). Only the first call does work.
    bool finish();

    State state() const;
    // Why the writer failed; empty while it has not.
    const std::string& errorDescription() const;
    const MovieSettings& settings() const;
    std::int64_t framesWritten() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace dorediz::platform::media
