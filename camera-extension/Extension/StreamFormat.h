#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "camera-extension/Extension/MediaTime.h"

namespace dorediz::camera {

// The video format of a stream entry: always 32-bit BGRA.
struct VideoFormatDescription {
    static constexpr std::uint32_t pixelFormatBGRA = 0x42475241;  // 'BGRA'
    std::uint32_t pixelFormat = pixelFormatBGRA;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const VideoFormatDescription&) const = default;
};

// A client's format choice: the catalogue index and the frame duration.
struct FormatChoice {
    std::int64_t index = 0;
    MediaTime frameDuration;
    bool operator==(const FormatChoice&) const = default;
};

// What the frame source renders to. Equal when size and frame duration are equal.
struct OutputSelection {
    std::int32_t width = 0;
    std::int32_t height = 0;
    MediaTime frameDuration;
    double fps = 0;
    VideoFormatDescription formatDescription;

    friend bool operator==(const OutputSelection& a, const OutputSelection& b) {
        return a.width == b.width && a.height == b.height && a.frameDuration == b.frameDuration;
    }
};

struct StreamFormatEntry {
    std::int32_t width = 0;
    std::int32_t height = 0;
    double minFPS = 0;
    double maxFPS = 0;
    MediaTime minFrameDuration;
    MediaTime maxFrameDuration;
    MediaTime defaultFrameDuration;
    VideoFormatDescription formatDescription;

    // The requested duration clamped into the entry's rates; the default for an invalid or
    // non-positive request.
    MediaTime clampedFrameDuration(const MediaTime& requested) const;
};

// The stream's fixed formats, built once from the shared capture modes.
struct StreamFormatCatalog {
    std::vector<StreamFormatEntry> entries;

    static const StreamFormatCatalog& fixed();
    // Builds a catalogue from (width, height, minFPS, maxFPS) modes, leaving out bad ones.
    struct Mode {
        std::int32_t width;
        std::int32_t height;
        double minFPS;
        double maxFPS;
    };
    static StreamFormatCatalog build(const std::vector<Mode>& modes);
};

// 1,000,000 over round(fps × 1,000,000), halves away from zero.
MediaTime durationForRate(double fps);
// max(1 / seconds, 1) for a valid positive duration, else `fallback`.
double rateOf(const MediaTime& duration, double fallback);

}  // namespace dorediz::camera
