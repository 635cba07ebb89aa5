#include "dorediz/Model/LogindWake.h"

namespace dorediz::model {

LogindWake::LogindWake(QDBusConnection bus) : LogindSleep(std::move(bus)) {}

}  // namespace dorediz::model
