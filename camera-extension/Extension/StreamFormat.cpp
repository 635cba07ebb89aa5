#include "camera-extension/Extension/StreamFormat.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "DoredizCore/Pipeline/CameraFormatCatalog.h"

namespace dorediz::camera {

namespace {

// A rate as a duration of value 1 over timescale fps; rates are whole numbers here.
MediaTime durationOfWholeRate(double fps) {
    return MediaTime{1, static_cast<std::int32_t>(std::lround(fps))};
}

}  // namespace

MediaTime durationForRate(double fps) {
    const double scaled = std::round(std::max(fps, 1.0) * 1'000'000.0);  // halves away from 0
    const double limit = static_cast<double>(std::numeric_limits<std::int32_t>::max());
    return MediaTime{1'000'000, static_cast<std::int32_t>(std::min(scaled, limit))};
}

double rateOf(const MediaTime& duration, double fallback) {
    if (!duration.isPositive()) {
        return fallback;
    }
    return std::max(1.0 / duration.seconds(), 1.0);
}

MediaTime StreamFormatEntry::clampedFrameDuration(const MediaTime& requested) const {
    if (!requested.isPositive()) {
        return defaultFrameDuration;
    }
    const double fps = 1.0 / requested.seconds();
    const double target = std::min(std::max({fps, 1.0, minFPS}), maxFPS);
    if (std::abs(target - maxFPS) < 0.01) {
        return minFrameDuration;
    }
    if (std::abs(target - minFPS) < 0.01) {
        return maxFrameDuration;
    }
    return durationForRate(target);
}

StreamFormatCatalog StreamFormatCatalog::build(const std::vector<Mode>& modes) {
    StreamFormatCatalog catalog;
    for (const Mode& mode : modes) {
        if (mode.width <= 0 || mode.height <= 0 || mode.minFPS <= 0 || mode.maxFPS <= 0 ||
            mode.minFPS > 1'000'000 || mode.maxFPS > 1'000'000) {
            continue;
        }
        StreamFormatEntry entry;
        entry.width = mode.width;
        entry.height = mode.height;
        entry.minFPS = mode.minFPS;
        entry.maxFPS = mode.maxFPS;
        entry.minFrameDuration = durationOfWholeRate(mode.maxFPS);
        entry.maxFrameDuration = durationOfWholeRate(mode.minFPS);
        const double preferred =
            mode.minFPS <= 30 ? std::min(mode.maxFPS, 30.0) : std::min(mode.minFPS, mode.maxFPS);
        if (std::abs(preferred - mode.maxFPS) < 0.01) {
            entry.defaultFrameDuration = entry.minFrameDuration;
        } else if (std::abs(preferred - mode.minFPS) < 0.01) {
            entry.defaultFrameDuration = entry.maxFrameDuration;
        } else {
            entry.defaultFrameDuration = durationForRate(preferred);
        }
        entry.formatDescription = VideoFormatDescription{VideoFormatDescription::pixelFormatBGRA,
                                                         mode.width, mode.height};
        catalog.entries.push_back(entry);
    }
    return catalog;
}

const StreamFormatCatalog& StreamFormatCatalog::fixed() {
    static const StreamFormatCatalog catalog = [] {
        std::vector<Mode> modes;
        for (const auto& mode : core::CameraFormatCatalog::modes()) {
            modes.push_back(Mode{mode.width, mode.height, mode.minFPS, mode.maxFPS});
        }
        return build(modes);
    }();
    return catalog;
}

}  // namespace dorediz::camera
