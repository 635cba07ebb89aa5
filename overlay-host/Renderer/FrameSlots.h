#pragma once

#include "platform/system/Clock.h"

namespace dorediz::overlay {

// Time slots one frame interval apart for sending frames at a steady rate. A frame that
// goes out late takes its slot late without moving the slots after it, so a source that is
// now and then a little late still keeps the full rate; one more than a whole slot behind
// starts the slots again from then.
class FrameSlots {
  public:
    using Duration = platform::Clock::Duration;
    using TimePoint = platform::Clock::TimePoint;

    explicit FrameSlots(Duration interval) : interval_(interval) {}

    // How long a frame ready at `now` waits for its slot (zero: it may go at once).
    Duration wait(TimePoint now) const {
        return started_ && now < next_ ? next_ - now : Duration{};
    }
    // A frame went out at `now`.
    void take(TimePoint now) {
        next_ = !started_ || now >= next_ + interval_ ? now + interval_ : next_ + interval_;
        started_ = true;
    }

  private:
    Duration interval_;
    TimePoint next_{};
    bool started_ = false;
};

}  // namespace dorediz::overlay
