/*
 * Builds a new settings object on each call, over the session bus, with a callback that reads both
 * flags when invoked.
 */
#include "dorediz/Views/ViewSettings.h"

#include "dorediz/Views/Accessibility.h"

namespace dorediz::views {

platform::DesktopSettings viewSettings() {
    return platform::DesktopSettings(QDBusConnection::sessionBus(), [] {
        const Accessibility& flags = Accessibility::shared();
        return platform::DesktopSettings::Flags{flags.increaseContrast(), flags.reduceMotion()};
    });
}

}  // namespace dorediz::views
