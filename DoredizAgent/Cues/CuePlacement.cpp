/*
 * Tries the cue's own box first, then up to eight anchored boxes of the same size, and returns the
 * first that lies wholly on the canvas and overlaps none of the others. The result depends on the
 * arguments and the constants alone, so equal input gives equal output.
 */
#include "DoredizAgent/Cues/CuePlacement.h"

#include <algorithm>
#include <array>
#include <utility>

namespace dorediz::agent {

bool CuePlacement::overlap(const Box& a, const Box& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

std::optional<CuePlacement::Box> CuePlacement::freeSpot(const Box& cue, const std::vector<Box>& others) {
    const auto fits = [&](const Box& at) {
        return at.x >= 0 && at.y >= 0 && at.x + at.width <= canvasWidth && at.y + at.height <= canvasHeight &&
               std::none_of(others.begin(), others.end(), [&](const Box& other) { return overlap(at, other); });
    };
    if (fits(cue)) {
        return cue;
    }
    // -1 the left or top, 0 the middle, 1 the right or bottom.
    static constexpr std::array<std::pair<int, int>, 8> order{{
        {-1, -1}, {1, -1}, {-1, 1}, {1, 1}, {0, -1}, {0, 1}, {-1, 0}, {1, 0},
    }};
    const auto along = [](std::int64_t length, std::int64_t whole, int side) {
        // The middle case ignores the margin and halves with integer division: a cue 401 wide goes
        // to (1920 - 401) / 2 = 759.
        return side < 0 ? margin : side > 0 ? whole - margin - length : (whole - length) / 2;
    };
    for (const auto& [across, down] : order) {
        const Box at{along(cue.width, canvasWidth, across), along(cue.height, canvasHeight, down), cue.width,
                     cue.height};
        if (fits(at)) {
            return at;
        }
    }
    return std::nullopt;
}

}  // namespace dorediz::agent
