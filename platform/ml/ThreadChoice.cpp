/*
 * Chooses the smallest thread count whose time is within the margin of the fastest, in two passes
 * over the timings.
 */
#include "platform/ml/ThreadChoice.h"

#include <cmath>
#include <limits>

namespace dorediz::ml {

std::size_t chooseThreadCount(std::span<const ThreadTiming> timings, double margin) {
    const auto usable = [](const ThreadTiming& t) {
        return t.threads > 0 && std::isfinite(t.milliseconds) && t.milliseconds > 0;
    };
    double fastest = std::numeric_limits<double>::infinity();
    for (const ThreadTiming& t : timings) {
        if (usable(t) && t.milliseconds < fastest) {
            fastest = t.milliseconds;
        }
    }
    // 0 means nothing chosen yet. With margin 0.1, 10 ms on 4 threads and 10.8 ms on 2 give 2.
    std::size_t chosen = 0;
    for (const ThreadTiming& t : timings) {
        if (usable(t) && t.milliseconds <= fastest * (1 + margin) &&
            (chosen == 0 || t.threads < chosen)) {
            chosen = t.threads;
        }
    }
    return chosen == 0 ? 1 : chosen;
}

}  // namespace dorediz::ml
