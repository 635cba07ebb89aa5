#pragma once

#include <QDBusConnection>

#include <functional>
#include <vector>

#include "dorediz/Listening/LogindSleep.h"

namespace dorediz::model {

// The computer woke: logind's PrepareForSleep(false) on the system bus, told to every listener
// in the order added (onWake is theirs to share: set it and they are no longer told). Only
// the signal from the owner of "org.freedesktop.login1" counts. A wake without a sleep before
// it counts too (the listener may have started while the machine slept); what it triggers is
// idempotent. Main thread.
class LogindWake : public listening::LogindSleep {
  public:
    explicit LogindWake(QDBusConnection bus = QDBusConnection::systemBus());

    void addListener(std::function<void()> listener);

  private:
    std::vector<std::function<void()>> listeners_;
};

}  // namespace dorediz::model
