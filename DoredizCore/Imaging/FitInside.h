#pragma once

#include <algorithm>
#include <cmath>
#include <utility>

namespace dorediz::core {

// The largest size of a `width` × `height` picture's aspect that fits inside
// `areaWidth` × `areaHeight`, larger or smaller than the picture, each side at least 1. All
// four are positive.
inline std::pair<int, int> fitInside(int width, int height, int areaWidth, int areaHeight) {
    const double scale = std::min(double(areaWidth) / width, double(areaHeight) / height);
    return {std::clamp(int(std::lround(width * scale)), 1, areaWidth),
            std::clamp(int(std::lround(height * scale)), 1, areaHeight)};
}

}  // namespace dorediz::core
