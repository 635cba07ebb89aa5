#pragma once

#include <memory>
#include <optional>

#include "DoredizCore/Calls/PermissionSnapshot.h"
#include "DoredizCore/Calls/PresenceDay.h"
#include "dorediz/Model/Observable.h"
#include "platform/runtime/Lifetime.h"
#include "platform/runtime/Sleep.h"

namespace dorediz::model {

class AppModel;
class LogindWake;
class MicrophoneAccess;

// Reports at most once per local calendar day that the app is in use ("app_active"), and at
// launch each permission that changed since the last launch ("permission_changed").
//
// start() waits for the camera extension's state to become known (at most 60 s) for the
// launch read; from then on a check every 900 s and one after each wake of the computer send
// the day's report when the day is new. A clock set back never reports a day again: only a
// day later than the last reported one counts. Main thread only; lives as long as the model.
class AppPresence {
  public:
    static constexpr platform::Clock::Duration probeDeadline = std::chrono::seconds(60);
    static constexpr platform::Clock::Duration dayCheckInterval = std::chrono::seconds(900);

    AppPresence(AppModel& app, const MicrophoneAccess* microphone,
                core::DayCalendar calendar = core::DayCalendar::local());
    ~AppPresence();

    // `wake`: the wake notice to follow (none: only the timer).
    void start(LogindWake* wake = nullptr);
    void readAtLaunch();
    void checkDay(const std::optional<core::PermissionSnapshot>& snapshot = std::nullopt);
    // The computer woke from sleep.
    void woke() { checkDay(); }
    bool launchRead() const { return launchRead_; }

  private:
    core::PermissionSnapshot current() const;
    void armTimer();

    AppModel& app_;
    const MicrophoneAccess* microphone_;
    core::DayCalendar calendar_;
    bool started_ = false;
    platform::MainTimer timer_;
    Subscription probeWatch_;
    platform::MainTimer probeDeadline_;
    bool launchRead_ = false;
    platform::Lifetime lifetime_;
};

}  // namespace dorediz::model
