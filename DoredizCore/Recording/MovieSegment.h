#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "DoredizCore/Imaging/PixelBuffer.h"

namespace dorediz::platform::media {
class MovieWriter;
}

namespace dorediz::core {

// How segments are encoded: x265's speed preset and its worker threads (0: x265 decides).
struct MovieEncoding {
    std::string preset = "ultrafast";
    int threads = 0;
};

// One movie file of a recorded call, P-N".mov" (HEVC, QuickTime, written in 4 s fragments),
// with its JSON sidecar P-N".json". The camera service writes prefix "clean", the app
// "feed". Used by one queue at a time.
class MovieSegment {
  public:
    // The sidecar's content.
    struct Info {
        std::string file;
        double startedAtUptime = 0;
        std::optional<double> endedAtUptime;
        int width = 0;
        int height = 0;
        std::int64_t frames = 0;
        std::int64_t dropped = 0;
        std::optional<std::string> error;

        // Pretty-printed, keys sorted, absent optionals left out.
        std::string json() const;
        // Needs "file", "startedAtUptime", "width", "height", "frames" and "dropped";
        // other keys are ignored.
        static std::optional<Info> parse(std::string_view text);

        bool operator==(const Info&) const = default;
    };

    using Encoding = MovieEncoding;

    static constexpr double timescale = 90'000;
    static constexpr std::int64_t minimumBitrate = 300'000;
    static constexpr std::int64_t maximumBitrate = 5'000'000;

    // Opens folder/P-N".mov" at the number nextName gives (at least `firstNumber`) and
    // writes the first sidecar. Throws platform::media::MovieError when the movie cannot
    // be started.
    MovieSegment(const std::filesystem::path& directory, std::string_view prefix, int width,
                 int height, double startedAt, const Encoding& encoding = {}, long firstNumber = 1);
    ~MovieSegment();
    MovieSegment(const MovieSegment&) = delete;
    MovieSegment& operator=(const MovieSegment&) = delete;

    // False when the segment is unusable and must be finished and replaced. Frames no more
    // than 1 ms after the previous one, or before the start, are skipped (true, not counted).
    bool append(const PixelBuffer& frame, double uptime);
    void noteDropped(std::int64_t count);
    // Completes the movie and writes the final sidecar; `done` runs once the file is
    // complete. Later calls only run their `done`.
    void finish(const std::function<void()>& done = {});

    const Info& info() const { return info_; }
    long number() const { return number_; }
    bool isFinished() const { return finished_; }
    const std::filesystem::path& movieURL() const { return movieURL_; }
    const std::filesystem::path& infoURL() const { return infoURL_; }

    // P-N for the smallest N ≥ firstNumber above every P-N".mov" and P-N".json" already in
    // the folder, so a number is never given twice, even after files were deleted.
    static std::string nextName(std::string_view prefix, const std::filesystem::path& folder,
                                long firstNumber = 1);
    // width × height × 2.4 bits per second, within 300,000…5,000,000.
    static std::int64_t bitrate(int width, int height);

  private:
    void writeInfo() const;

    Info info_;
    std::unique_ptr<platform::media::MovieWriter> writer_;
    std::filesystem::path movieURL_;
    std::filesystem::path infoURL_;
    double startedAt_;
    double lastFrameAt_ = -std::numeric_limits<double>::infinity();
    bool finished_ = false;
    long number_ = 0;
};

}  // namespace dorediz::core
