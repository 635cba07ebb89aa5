#pragma once

#include <chrono>
#include <optional>

#include "platform/system/Clock.h"

namespace dorediz::core {

// Follows, while cues are up and the virtual camera is live, whether the overlay reaches the
// camera picture: reports it missing when it was never shown in a session, and lost when it
// stopped being visible after a visible stretch. A plain value driven by the caller's time;
// time without observations (gaps over 15 s, pauses) counts for nothing.
class OverlayWatch {
  public:
    using Time = platform::Clock::WallTime;

    static constexpr std::chrono::seconds grace{20};
    static constexpr std::chrono::seconds maxTickGap{15};

    struct Finding {
        enum class Kind { lost, missing };
        Kind kind = Kind::missing;
        int secondsVisible = 0;  // lost only

        static Finding lost(int secondsVisible) { return {Kind::lost, secondsVisible}; }
        static Finding missing() { return {Kind::missing, 0}; }
        friend bool operator==(const Finding&, const Finding&) = default;
    };

    // `shown`: the activity document reports the overlay visible in the camera output;
    // `visibleNow`: the live probe reads visible.
    std::optional<Finding> observe(Time now, bool shown, bool visibleNow);
    // Not observing (no cue up, or not live): running times stop; the session's flags stay.
    void pause();
    void endSession();

    bool isArmed() const { return lastVisible_.has_value(); }
    // Whole seconds since the watch started observing; 0 before that.
    int secondsReportable(Time now) const;

    const std::optional<Time>& liveSince() const { return liveSince_; }
    bool shownThisSession() const { return shownThisSession_; }
    bool missingReported() const { return missingReported_; }
    const std::optional<Time>& visibleSince() const { return visibleSince_; }
    const std::optional<Time>& lastVisible() const { return lastVisible_; }
    const std::optional<Time>& lastTick() const { return lastTick_; }

    friend bool operator==(const OverlayWatch&, const OverlayWatch&) = default;

  private:
    std::optional<Time> liveSince_;
    bool shownThisSession_ = false;
    bool missingReported_ = false;
    std::optional<Time> visibleSince_;
    std::optional<Time> lastVisible_;
    std::optional<Time> lastTick_;
};

}  // namespace dorediz::core
