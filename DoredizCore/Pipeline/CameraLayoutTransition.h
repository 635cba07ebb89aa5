#pragma once

#include "DoredizCore/Pipeline/CameraLayout.h"

namespace dorediz::core {

// The timed move between the two layouts, in strip amounts (0 full, 1 strip). Going to
// the strip eases in and out over `duration`; going back to full takes effect at once.
// Times are seconds of host uptime.
struct CameraLayoutTransition {
    static constexpr double duration = 0.5;

    double from = 0;
    double to = 0;
    double startedAt = 0;

    // At rest on `layout`.
    CameraLayoutTransition(CameraLayout layout, double now);
    CameraLayoutTransition(double from, double to, double startedAt)
        : from(from), to(to), startedAt(startedAt) {}

    void setLayout(CameraLayout layout, double now);
    double progress(double at) const;
    bool isSettled(CameraLayout layout, double at) const;

    bool operator==(const CameraLayoutTransition&) const = default;
};

}  // namespace dorediz::core
