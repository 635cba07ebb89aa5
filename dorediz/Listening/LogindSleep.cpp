/*
 * Subscribes one slot to a single boolean logind signal and turns it into two callbacks. The
 * constructor picks the signal name and adds the match, the slot sends true to onSleep and false
 * to onWake, and the destructor removes the match only if it was added.
 */
#include "dorediz/Listening/LogindSleep.h"

namespace dorediz::listening {

namespace {
const char* const login1 = "org.freedesktop.login1";
const char* const login1Path = "/org/freedesktop/login1";
const char* const managerInterface = "org.freedesktop.login1.Manager";
}  // namespace

LogindSleep::LogindSleep(QDBusConnection bus, Signal signal)
    : bus_(std::move(bus)), signal_(signal == Signal::shutdown ? "PrepareForShutdown" : "PrepareForSleep") {
    // Naming the service makes Qt drop the signal from anyone but the name's owner.
    listening_ = bus_.isConnected() && bus_.connect(login1, login1Path, managerInterface, signal_,
                                                    this, SLOT(prepareForSleep(bool)));
}

LogindSleep::~LogindSleep() {
    if (listening_) {
        bus_.disconnect(login1, login1Path, managerInterface, signal_, this, SLOT(prepareForSleep(bool)));
    }
}

void LogindSleep::prepareForSleep(bool starting) {
    // An unset callback is skipped.
    const auto& call = starting ? onSleep : onWake;
    if (call) {
        call();
    }
}

}  // namespace dorediz::listening
