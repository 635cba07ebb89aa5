/*
 * Turns the owner's list of calls into reminders and drives the card that shows them. The buttons,
 * the switch, a started call, a wake, a clock change and the timer all lead to check(), which
 * works out what is due from calls(), the answered keys and the wall clock, updates the panel and
 * arms the next timer. Answers are kept in memory by key and last as long as this object. The
 * owner's callbacks should be set before start(), because start() checks at once.
 */
#include "dorediz/Calls/CallReminder.h"

#include <stdexcept>

#include "DoredizAgent/Calls/CallList.h"
#include "dorediz/Account/UrlOpener.h"
#include "dorediz/Model/ClockChangeWatch.h"
#include "dorediz/Model/LogindWake.h"
#include "dorediz/Telemetry/TelemetryEvent.h"
#include "platform/runtime/MainThread.h"
#include "platform/system/Defaults.h"

namespace dorediz::calls {

namespace reminders = agent::CallReminders;

namespace {

// Compares by reminder key, so entries with equal keys count as the same reminder even if other
// fields differ.
bool holdsKey(const std::vector<UpcomingCall>& calls, const std::string& key) {
    for (const UpcomingCall& call : calls) {
        if (reminders::key(call) == key) {
            return true;
        }
    }
    return false;
}

}  // namespace

CallReminder::CallReminder(Environment environment)
    : defaults_(environment.defaults ? *environment.defaults
                                     : throw std::invalid_argument("CallReminder needs defaults")),
      clock_(environment.clock ? *environment.clock : platform::Clock::system()),
      opener_(environment.opener),
      panel_(std::move(environment.panel)) {
    isOn.set(defaults_.getBool(onKey).value_or(true));
}

CallReminder::~CallReminder() {
    // A check already posted to the main thread can't be cancelled like the timer; ending the
    // lifetime makes its guard test fail.
    lifetime_.end();
    timer_.cancel();
}

void CallReminder::start(model::LogindWake* wake) {
    const platform::Lifetime::Guard guard = lifetime_.guard();
    // Each notice may come inside other work: the check runs on its own turn.
    auto recheck = [this, guard] {
        platform::MainThread::post([this, guard] {
            if (guard) {
                check();
            }
        });
    };
    if (wake) {
        wake->addListener(recheck);
    }
    clockWatch_ = std::make_unique<model::ClockChangeWatch>();
    clockWatch_->onChange = recheck;
    check();
}

std::optional<std::string> CallReminder::readyName(const UpcomingCall& call) const {
    return ready ? ready(call) : std::nullopt;
}

void CallReminder::check() {
    if (onCheck) {
        onCheck();
    }
    // Read once, so the due list, the next change and the timer's delay all refer to the same
    // moment.
    const platform::Clock::WallTime now = clock_.now();
    const std::vector<UpcomingCall> list = calls ? calls() : std::vector<UpcomingCall>{};
    // When switched off, the empty list dismisses the card, but the timer below is still armed and
    // onCheck keeps being called.
    std::vector<UpcomingCall> next = isOn() ? reminders::due(list, answered_, now) : std::vector<UpcomingCall>{};
    // Must run before due.set(): the old list tells which calls are new, so one that stays due
    // over several checks is reported as shown once.
    for (const UpcomingCall& call : next) {
        if (!holdsKey(due(), reminders::key(call))) {
            tell("shown", &call);
        }
    }
    // Taken now because the next line moves the list away.
    const bool showing = !next.empty();
    due.set(std::move(next));
    if (showing) {
        show();
    } else if (panel_) {
        panel_->dismiss();
    }

    timer_.cancel();
    // A change 300 s ahead gives a check in 300 s; one 2000 s ahead, or none, gives 900 s.
    platform::Clock::WallTime fire = now + longestWait;
    if (const std::optional<platform::Clock::WallTime> change = reminders::nextChange(list, now); change && *change < fire) {
        fire = *change;
    }
    nextCheck_ = fire;
    timer_ = platform::MainTimer::after(
        std::chrono::duration_cast<platform::Clock::Duration>(fire - now),
        [this, guard = lifetime_.guard()] {
            if (guard) {
                check();
            }
        },
        clock_);
}

void CallReminder::show() {
    if (!panel_) {
        return;
    }
    // The dock is set only while the panel is hidden, so a later check doesn't move a visible
    // card. A corner at (1920, 1080) gives a dock of (1908, 1068).
    if (!panel_->visible()) {
        if (const std::optional<model::PanelCorner> corner = panel_->screenTopRight()) {
            const model::PanelCorner dock{corner->x - cornerInset, corner->y - cornerInset};
            if (panel_->dock() != dock) {
                panel_->setDock(dock);
                panel_->settle();
            }
        }
    }
    panel_->present(*this);
}

void CallReminder::answer(const UpcomingCall& call, const char* step) {
    tell(step, &call);
    // The key must go in before check(), which leaves answered calls out of the due list.
    answered_.insert(reminders::key(call));
    check();
}

void CallReminder::join(const UpcomingCall& call) {
    answer(call, "joined");
    if (const std::optional<QUrl> link = joinLink(call); link && opener_) {
        opener_->open(*link);
    }
    // Runs even when joinLink() refused the link or there is no opener.
    if (onJoin) {
        onJoin(call);
    }
}

void CallReminder::open(const UpcomingCall& call) {
    answer(call, "opened");
    if (onOpen) {
        onOpen(call);
    }
}

void CallReminder::close(const UpcomingCall& call) {
    answer(call, "closed");
}

// Unlike the buttons, this reports no step.
void CallReminder::callStarted() {
    if (due().empty()) {
        return;
    }
    for (const UpcomingCall& call : due()) {
        answered_.insert(reminders::key(call));
    }
    check();
}

void CallReminder::setOn(bool on) {
    if (on == isOn()) {
        return;
    }
    // Set before check(), which reads it. Answered keys are kept, so switching off and on doesn't
    // bring back a closed reminder.
    isOn.set(on);
    defaults_.set(onKey, on);
    tell(on ? "on" : "off", nullptr);
    check();
}

std::optional<QUrl> CallReminder::joinLink(const UpcomingCall& call) {
    if (!call.link) {
        return std::nullopt;
    }
    const QUrl url(QString::fromStdString(*call.link), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != "https" || url.host().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

void CallReminder::tell(const char* step, const UpcomingCall* call) {
    if (!report) {
        return;
    }
    Telemetry::NextCallReminder event;
    event.step = step;
    // The switch passes null, as its steps concern no single call.
    if (call) {
        event.ready = readyName(*call).has_value();
    }
    report(event);
}

}  // namespace dorediz::calls
