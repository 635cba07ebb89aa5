/*
 * Reads alpha bytes on a coarse grid, so a frame that turns out empty costs the most.
 */
#include "DoredizCore/Pipeline/OverlayVisibility.h"

namespace dorediz::core {

bool overlayHasVisibleSample(const OverlayFrameGeometry& geometry, const std::uint8_t* pixels) {
    constexpr std::int64_t step = 16;
    if (!pixels || geometry.width <= 0 || geometry.height <= 0 ||
        geometry.bytesPerRow < geometry.width * 4) {
        return false;
    }
    // A 40 × 20 frame is read at x = 0, 16, 32 and y = 0, 16: six samples.
    for (std::int64_t y = 0; y < geometry.height; y += step) {
        const std::uint8_t* row = pixels + y * geometry.bytesPerRow;
        for (std::int64_t x = 0; x < geometry.width; x += step) {
            if (row[x * 4 + 3] != 0) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace dorediz::core
