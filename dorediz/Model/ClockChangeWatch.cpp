#include "dorediz/Model/ClockChangeWatch.h"

#include <QSocketNotifier>

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace dorediz::model {

ClockChangeWatch::ClockChangeWatch() {
    fd_ = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd_ < 0) {
        return;
    }
    if (!arm()) {
        ::close(fd_);
        fd_ = -1;
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { readable(); });
}

ClockChangeWatch::~ClockChangeWatch() {
    notifier_.reset();
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool ClockChangeWatch::arm() {
    // An absolute expiry years away: only the cancellation on a clock set is ever seen.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    itimerspec spec{};
    spec.it_value.tv_sec = now.tv_sec + std::time_t(10) * 365 * 24 * 3600;
    return ::timerfd_settime(fd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr) == 0;
}

void ClockChangeWatch::readable() {
    std::uint64_t expirations = 0;
    const ssize_t got = ::read(fd_, &expirations, sizeof expirations);
    const int error = got < 0 ? errno : 0;
    if (error == EAGAIN || error == EINTR) {
        return;
    }
    // After a notice the timer stays cancelled until it is set again.
    if (!arm()) {
        notifier_->setEnabled(false);
    }
    if (error == ECANCELED) {
        changed();
    }
}

void ClockChangeWatch::changed() {
    if (onChange) {
        onChange();
    }
}

}  // namespace dorediz::model
