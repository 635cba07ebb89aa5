#pragma once

#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DoredizAgent/Calls/UpcomingCall.h"
#include "dorediz/Calls/CallReminderPanel.h"
#include "dorediz/Model/Observable.h"
#include "dorediz/Model/Services.h"
#include "platform/runtime/Lifetime.h"
#include "platform/runtime/Sleep.h"
#include "platform/system/Clock.h"

namespace dorediz::platform {
class Defaults;
}
namespace dorediz::account {
class UrlOpener;
}
namespace dorediz::model {
class ClockChangeWatch;
class LogindWake;
}  // namespace dorediz::model

namespace dorediz::calls {

using agent::UpcomingCall;

// The corner card a minute before each call. A call's reminder is due from CallReminders::lead
// before its start until CallReminders::stays after it, unless the person answered it (joined,
// opened, closed, or the call started); the card is on screen exactly while something is due.
// Every check first calls the owner's onCheck, which paces the calendar's background reads.
//
// Checks run when a reminder window opens or closes, at least every 900 s, on a wake, on a
// change of the wall clock and after every action. The timer runs on uptime, so a jump of the
// wall clock between checks is caught by the clock watch, whose check reschedules. Main
// thread; every callback holds the reminder weakly.
class CallReminder final : public model::CallReminder {
  public:
    static constexpr const char* onKey = "callReminder.on";
    static constexpr std::chrono::seconds longestWait{900};
    // The card's corner lies this far inside the screen's top-right corner.
    static constexpr double cornerInset = 12;

    struct Environment {
        platform::Defaults* defaults = nullptr;  // required
        platform::Clock* clock = nullptr;        // default Clock::system()
        std::unique_ptr<CallReminderPanel> panel;  // none: no window
        account::UrlOpener* opener = nullptr;      // none: links are not opened
    };

    explicit CallReminder(Environment environment);
    ~CallReminder() override;
    CallReminder(const CallReminder&) = delete;
    CallReminder& operator=(const CallReminder&) = delete;

    // --- In this order, as the owner and the views read them.
    // The calls whose reminder shows now, in the order of calls(); published.
    model::Observable<std::vector<UpcomingCall>> due;
    // Reminders wanted; "callReminder.on", true when absent or not a Boolean.
    model::Observable<bool> isOn{true};
    // Set by the owner: the calls reminders are computed over; the name of the material
    // prepared for a call; the person joined or opened it from the card; the start of a check.
    std::function<std::vector<UpcomingCall>()> calls;
    std::function<std::optional<std::string>(const UpcomingCall&)> ready;
    std::function<void(const UpcomingCall&)> onJoin;
    std::function<void(const UpcomingCall&)> onOpen;
    std::function<void()> onCheck;

    // Listens to `wake` (the model's) and makes the clock-change watch, then checks.
    void start(model::LogindWake* wake) override;
    // Recomputes `due`, shows or hides the card, schedules the next check.
    void check();
    // A call started: every due reminder is answered.
    void callStarted();
    // The switch: stored, reported, checked; nothing when unchanged.
    void setOn(bool on);
    // The card's buttons.
    void join(const UpcomingCall& call);
    void open(const UpcomingCall& call);
    void close(const UpcomingCall& call);

    // The link Join opens: an https address with a host, nothing for any other (the link is
    // the calendar's, and the default handler would run whatever scheme it names).
    static std::optional<QUrl> joinLink(const UpcomingCall& call);
    // The owner's name of the material ready for `call`, none without an owner's answer.
    std::optional<std::string> readyName(const UpcomingCall& call) const;

    const std::set<std::string>& answered() const { return answered_; }
    // When the scheduled check runs (wall time at scheduling), none before the first check.
    std::optional<platform::Clock::WallTime> nextCheck() const { return nextCheck_; }
    platform::Clock& clock() const { return clock_; }
    CallReminderPanel* panel() const { return panel_.get(); }
    model::ClockChangeWatch* clockWatch() const { return clockWatch_.get(); }

  private:
    void answer(const UpcomingCall& call, const char* step);
    void tell(const char* step, const UpcomingCall* call);
    void show();

    platform::Defaults& defaults_;
    platform::Clock& clock_;
    account::UrlOpener* opener_;
    std::set<std::string> answered_;
    platform::MainTimer timer_;
    std::optional<platform::Clock::WallTime> nextCheck_;
    std::unique_ptr<model::ClockChangeWatch> clockWatch_;
    std::unique_ptr<CallReminderPanel> panel_;
    // Last: the callbacks it guards go before what they touch.
    platform::Lifetime lifetime_;
};

}  // namespace dorediz::calls
