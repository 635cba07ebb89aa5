/*
 * Collects prediction times into back-to-back windows and reports when enough windows in a row
 * were too slow.
 */
#include "DoredizCore/Background/BackgroundBudget.h"

#include <algorithm>
#include <cmath>

namespace dorediz::core {

namespace {

double oneDecimal(double v) {
    return std::round(v * 10.0) / 10.0;
}

}  // namespace

bool BackgroundBudget::note(double ms) {
    ++seen;
    // Settling predictions are counted but not sampled, so the first window completes at
    // prediction 330.
    if (seen <= settle) {
        return false;
    }
    samples.push_back(ms);
    if (samples.size() < static_cast<std::size_t>(window)) {
        return false;
    }
    std::sort(samples.begin(), samples.end());
    // std::round rounds halves away from zero: indices 150 and 284 of a 300-sample window.
    const auto index = [](double q) {
        return static_cast<std::size_t>(std::round(q * static_cast<double>(window - 1)));
    };
    p50 = oneDecimal(samples[index(0.5)]);
    p95 = oneDecimal(samples[index(0.95)]);
    samples.clear();  // keeps its capacity
    ++windows;
    // The rounded value is compared: 28.04 becomes 28.0 and passes, 28.06 becomes 28.1 and is a
    // strike.
    if (*p95 > limitMs) {
        ++strikes;
        return strikes >= strikesToFail;
    }
    strikes = 0;
    return false;
}

}  // namespace dorediz::core
