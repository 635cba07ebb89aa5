/*
 * Keeps a move as two end values and a start time, so the position can be worked out for any
 * moment without updates in between.
 */
#include "DoredizCore/Pipeline/CameraLayoutTransition.h"

#include <algorithm>

namespace dorediz::core {

CameraLayoutTransition::CameraLayoutTransition(CameraLayout layout, double now)
    : from(stripAmount(layout)), to(stripAmount(layout)), startedAt(now) {}

void CameraLayoutTransition::setLayout(CameraLayout layout, double now) {
    const double target = stripAmount(layout);
    // Repeating the current target must not restart the move, so this can be called for every
    // frame.
    if (target == to) {
        return;
    }
    // Back to the full frame at once; towards the strip from wherever the picture is.
    from = target == 0 ? 0 : progress(now);
    to = target;
    startedAt = now;
}

double CameraLayoutTransition::progress(double at) const {
    double s = (at - startedAt) / duration;
    // Written this way round so that a NaN time also gives the starting value.
    if (!(s > 0)) {
        return from;
    }
    s = std::min(s, 1.0);
    // A cubic for each half: s = 0.25 gives 0.0625, 0.5 gives 0.5 and 0.75 gives 0.9375.
    const double eased = s < 0.5 ? 4 * s * s * s : 1 - (2 - 2 * s) * (2 - 2 * s) * (2 - 2 * s) / 2;
    return from + eased * (to - from);
}

bool CameraLayoutTransition::isSettled(CameraLayout layout, double at) const {
    return to == stripAmount(layout) && at - startedAt >= duration;
}

}  // namespace dorediz::core
