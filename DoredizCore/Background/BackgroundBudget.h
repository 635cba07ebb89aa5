#pragma once

#include <optional>
#include <vector>

namespace dorediz::core {

// The per-call record of prediction times that tells the background stage when the preferred
// model has been over its time budget for long enough: the 95th percentile of each window of
// predictions, after a settling period, must stay within the limit, and three windows in a
// row over it mean fall back.
struct BackgroundBudget {
    static constexpr int window = 300;
    static constexpr int settle = 30;
    static constexpr double limitMs = 28.0;
    static constexpr int strikesToFail = 3;

    int seen = 0;                 // predictions noted since the budget was last cleared
    std::vector<double> samples;  // times of the window being filled, milliseconds
    int strikes = 0;              // completed windows in a row over the limit
    std::optional<double> p50;    // of the last completed window
    std::optional<double> p95;
    int windows = 0;  // windows completed

    // Notes one prediction time; true means over budget (`strikesToFail` windows in a row).
    bool note(double ms);

    friend bool operator==(const BackgroundBudget&, const BackgroundBudget&) = default;
};

}  // namespace dorediz::core
