#pragma once

#include <QDBusConnection>
#include <QObject>

#include <functional>

namespace dorediz::model {

// The computer woke: logind's PrepareForSleep(false) on the system bus. Only the signal from
// the owner of "org.freedesktop.login1" counts. A wake without a sleep before it counts too
// (the listener may have started while the machine slept); what it triggers is idempotent.
// Main thread.
class LogindWake : public QObject {
    Q_OBJECT
  public:
    explicit LogindWake(QDBusConnection bus = QDBusConnection::systemBus());
    ~LogindWake() override;

    std::function<void()> onWake;
    // False when the bus could not be reached or the match not added.
    bool listening() const { return listening_; }

  private Q_SLOTS:
    void prepareForSleep(bool starting);

  private:
    QDBusConnection bus_;
    bool listening_ = false;
};

}  // namespace dorediz::model
