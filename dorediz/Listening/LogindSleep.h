#pragma once

#include <QDBusConnection>
#include <QObject>

#include <functional>

namespace dorediz::listening {

// logind's PrepareForSleep on `bus`: true as the computer goes to sleep, false once it woke.
// Only the signal from the owner of "org.freedesktop.login1" counts. Main thread.
class LogindSleep : public QObject {
    Q_OBJECT
  public:
    explicit LogindSleep(QDBusConnection bus);
    ~LogindSleep() override;

    std::function<void()> onSleep;
    std::function<void()> onWake;
    // False when the bus could not be reached or the match not added.
    bool listening() const { return listening_; }

  private Q_SLOTS:
    void prepareForSleep(bool starting);

  private:
    QDBusConnection bus_;
    bool listening_ = false;
};

}  // namespace dorediz::listening
