/*
 * Blends linearly between the full frame and a strip rectangle, then picks the centred part of the
 * camera frame that has the destination's shape. The source is derived from the blended
 * destination, so the picture is cropped rather than stretched at each step of the move.
 */
#include "DoredizCore/Pipeline/CameraStripLayout.h"

#include <algorithm>
#include <cmath>

namespace dorediz::core {

CameraStripLayout::Placement CameraStripLayout::placement(int frameWidth, int frameHeight,
                                                          double progress) {
    const double w = std::max(1.0, static_cast<double>(frameWidth));
    const double h = std::max(1.0, static_cast<double>(frameHeight));
    const double k = h / referenceHeight;

    // At 1920 × 1080, k is 1 and the strip is 568 × 1008 at (36, 36). For other shapes the
    // reference width is centred in the frame, which shifts the strip sideways.
    const FrameRect strip{margin * k + (w - referenceWidth * k) / 2, margin * k, stripWidth * k,
                          h - 2 * margin * k};
    // NaN counts as the full frame.
    const double p = std::isnan(progress) ? 0.0 : std::clamp(progress, 0.0, 1.0);

    Placement result;
    result.destination = {p * strip.x, p * strip.y, w + p * (strip.width - w),
                          h + p * (strip.height - h)};
    result.cornerRadius = p * cornerRadius * k;
    // Full height with the destination's aspect ratio: 1080 × 568 / 1008 is about 608.6 columns
    // for the settled strip.
    const double sourceWidth =
        std::min(h * result.destination.width / result.destination.height, w);
    result.source = {(w - sourceWidth) / 2, 0, sourceWidth, h};
    return result;
}

}  // namespace dorediz::core
