#include "dorediz/Model/LogindWake.h"

namespace dorediz::model {

LogindWake::LogindWake(QDBusConnection bus) : LogindSleep(std::move(bus)) {
    onWake = [this] {
        // A listener may add another while it is told.
        const std::vector<std::function<void()>> told = listeners_;
        for (const std::function<void()>& listener : told) {
            listener();
        }
    };
}

void LogindWake::addListener(std::function<void()> listener) {
    listeners_.push_back(std::move(listener));
}

}  // namespace dorediz::model
