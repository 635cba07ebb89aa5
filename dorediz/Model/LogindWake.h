#pragma once

#include <QDBusConnection>

#include "dorediz/Listening/LogindSleep.h"

namespace dorediz::model {

// The computer woke: logind's PrepareForSleep(false) on the system bus, through onWake. Only
// the signal from the owner of "org.freedesktop.login1" counts. A wake without a sleep before
// it counts too (the listener may have started while the machine slept); what it triggers is
// idempotent. Main thread.
class LogindWake : public listening::LogindSleep {
  public:
    explicit LogindWake(QDBusConnection bus = QDBusConnection::systemBus());
};

}  // namespace dorediz::model
