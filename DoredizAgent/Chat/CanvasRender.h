#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dorediz::agent {

// What rendering cues on the 1920 × 1080 canvas reports.
struct CanvasRender {
    // One cue's rendered box, in canvas pixels.
    struct Measurement {
        std::string id;
        std::int64_t x = 0;
        std::int64_t y = 0;
        std::int64_t width = 0;
        std::int64_t height = 0;
        std::int64_t spillBottom = 0;
        std::int64_t spillRight = 0;
        double floor = 0;
        std::int64_t radius = 0;
        std::vector<std::string> texts;

        friend bool operator==(const Measurement&, const Measurement&) = default;
    };
};

}  // namespace dorediz::agent
