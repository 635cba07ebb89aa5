#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace dorediz::model {

// The wall clock was set (by hand, by NTP stepping it, or a time zone's daylight change that
// moves the clock): a timerfd on CLOCK_REALTIME armed far ahead with TFD_TIMER_CANCEL_ON_SET,
// whose read fails with ECANCELED when the clock is set; it is armed again after each
// notice. Uptime timers cannot see such a jump, so owners recheck what they scheduled.
// Main thread.
class ClockChangeWatch : public QObject {
    Q_OBJECT
  public:
    ClockChangeWatch();
    ~ClockChangeWatch() override;

    std::function<void()> onChange;
    // False when the timer could not be made or armed (then nothing is ever heard).
    bool listening() const { return fd_ >= 0; }

    // What a notice from the kernel runs; the seam for tests, which must not set the clock.
    void changed();

  private:
    bool arm();
    void readable();

    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace dorediz::model
