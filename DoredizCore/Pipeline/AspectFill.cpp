/*
 * Scales a picture by the larger of the two side ratios and centres it, so neither side falls
 * short of the target.
 */
#include "DoredizCore/Pipeline/AspectFill.h"

#include <algorithm>
#include <cmath>

namespace dorediz::core {

AspectFill AspectFill::placement(int sourceWidth, int sourceHeight, int targetWidth,
                                 int targetHeight) {
    if (sourceWidth < 1 || sourceHeight < 1 || targetWidth < 1 || targetHeight < 1) {
        return {};
    }
    double sw = sourceWidth;
    double sh = sourceHeight;
    // 640 × 480 into 1280 × 720 takes max(2, 1.5) = 2, so the 960 scaled rows start at -120.
    double scale = std::max(targetWidth / sw, targetHeight / sh);
    // std::round rounds halves away from zero.
    return {scale, std::round((targetWidth - scale * sw) * 0.5),
            std::round((targetHeight - scale * sh) * 0.5)};
}

}  // namespace dorediz::core
