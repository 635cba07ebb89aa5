#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace dorediz::agent {

// Where a cue goes on the 1920 × 1080 canvas so that it lies over no other cue: where it is
// when that is free, else the first free corner or edge in a fixed order (top left, top right,
// bottom left, bottom right, top, bottom, left, right), `margin` in from the picture's edges.
// Pure.
struct CuePlacement {
    static constexpr std::int64_t canvasWidth = 1920;
    static constexpr std::int64_t canvasHeight = 1080;
    static constexpr std::int64_t margin = 64;

    struct Box {
        std::int64_t x = 0;
        std::int64_t y = 0;
        std::int64_t width = 0;
        std::int64_t height = 0;
        friend bool operator==(const Box&, const Box&) = default;
    };

    // Boxes that only share an edge leave each other in view.
    static bool overlap(const Box& a, const Box& b);
    // The place for `cue` (its size kept); none when every place runs off the canvas or lies
    // over one of `others`.
    static std::optional<Box> freeSpot(const Box& cue, const std::vector<Box>& others);
};

}  // namespace dorediz::agent
