/*
 * Computes where a canvas lands on a frame when their heights are matched, and maps frame
 * positions back to the canvas.
 */
#include "DoredizCore/Pipeline/OverlayCanvasFit.h"

#include <cmath>

namespace dorediz::core::OverlayCanvasFit {

namespace {

double atLeastOne(double size) {
    return size < 2 ? 1 : size;
}

}  // namespace

bool Placement::isIdentityFit() const {
    return std::fabs(originX) < 0.5;
}

Placement placement(double canvasWidth, double canvasHeight, double frameWidth,
                    double frameHeight) {
    const double cw = atLeastOne(canvasWidth);
    const double ch = atLeastOne(canvasHeight);
    const double fw = atLeastOne(frameWidth);
    const double fh = atLeastOne(frameHeight);
    Placement result;
    // A 1920 × 1080 canvas on a 1440 × 1080 frame gets scale 1 and originX (1440 − 1920) / 2 =
    // −240.
    result.scale = fh / ch;
    result.width = cw * result.scale;
    result.originX = (fw - result.width) * 0.5;
    result.height = fh;
    return result;
}

Point canvasPoint(double normalizedX, double normalizedY, double frameAspect, double canvasWidth,
                  double canvasHeight) {
    const double cw = atLeastOne(canvasWidth);
    const double ch = atLeastOne(canvasHeight);
    const double aspect = frameAspect > 0 && std::isfinite(frameAspect) ? frameAspect : cw / ch;
    // The frame spans ch × aspect canvas units: for that 4:3 frame, normalizedX 0 gives 960 − 0.5
    // × 1440 = 240.
    return {cw * 0.5 + (normalizedX - 0.5) * ch * aspect, normalizedY * ch};
}

}  // namespace dorediz::core::OverlayCanvasFit
