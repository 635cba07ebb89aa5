#include "dorediz/Model/LogindWake.h"

namespace dorediz::model {

namespace {
const char* const service = "org.freedesktop.login1";
const char* const path = "/org/freedesktop/login1";
const char* const interface = "org.freedesktop.login1.Manager";
}  // namespace

LogindWake::LogindWake(QDBusConnection bus) : bus_(std::move(bus)) {
    listening_ = bus_.isConnected() &&
                 bus_.connect(service, path, interface, "PrepareForSleep", this, SLOT(prepareForSleep(bool)));
}

LogindWake::~LogindWake() {
    if (listening_) {
        bus_.disconnect(service, path, interface, "PrepareForSleep", this, SLOT(prepareForSleep(bool)));
    }
}

void LogindWake::prepareForSleep(bool starting) {
    if (!starting && onWake) {
        onWake();
    }
}

}  // namespace dorediz::model
