#pragma once

#include <cstdint>

namespace dorediz::camera {

// A rational time, value / timescale seconds, as the stream's frame durations are kept.
// Invalid when the timescale is not positive.
struct MediaTime {
    std::int64_t value = 0;
    std::int32_t timescale = 0;

    static constexpr MediaTime invalid() { return {}; }
    // 1 / fps seconds, as value 1 over timescale fps.
    static constexpr MediaTime frameDuration(std::int32_t fps) { return {1, fps}; }

    constexpr bool isValid() const { return timescale > 0; }
    constexpr bool isPositive() const { return isValid() && value > 0; }
    double seconds() const {
        return isValid() ? static_cast<double>(value) / static_cast<double>(timescale) : 0.0;
    }

    // Compared as times (1/30 equals 2/60); invalid times equal each other only.
    friend bool operator==(const MediaTime& a, const MediaTime& b) {
        if (!a.isValid() || !b.isValid()) {
            return a.isValid() == b.isValid();
        }
        return static_cast<__int128>(a.value) * b.timescale ==
               static_cast<__int128>(b.value) * a.timescale;
    }
};

}  // namespace dorediz::camera
