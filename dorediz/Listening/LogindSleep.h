#pragma once

#include <QDBusConnection>
#include <QObject>

#include <functional>

namespace dorediz::listening {

// logind's PrepareForSleep on `bus`: true as the computer goes to sleep, false once it woke.
// Given Signal::shutdown, PrepareForShutdown instead: true as the computer powers off (onSleep),
// false when that was called off (onWake). Only the signal from the owner of
// "org.freedesktop.login1" counts. Main thread.
class LogindSleep : public QObject {
    Q_OBJECT
  public:
    enum class Signal { sleep, shutdown };
    explicit LogindSleep(QDBusConnection bus, Signal signal = Signal::sleep);
    ~LogindSleep() override;

    std::function<void()> onSleep;
    std::function<void()> onWake;
    // False when the bus could not be reached or the match not added.
    bool listening() const { return listening_; }

  private Q_SLOTS:
    void prepareForSleep(bool starting);

  private:
    QDBusConnection bus_;
    const char* signal_;
    bool listening_ = false;
};

}  // namespace dorediz::listening
