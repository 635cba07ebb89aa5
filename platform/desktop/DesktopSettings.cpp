#include "platform/desktop/DesktopSettings.h"

#include <QDBusMessage>
#include <QDBusVariant>

namespace dorediz::platform {
namespace {

constexpr auto portalService = "org.freedesktop.portal.Desktop";
constexpr auto portalPath = "/org/freedesktop/portal/desktop";
constexpr auto portalSettings = "org.freedesktop.portal.Settings";
constexpr auto windowManager = "org.gnome.desktop.wm.preferences";
constexpr auto doubleClickKey = "action-double-click-titlebar";
// A view waits this long at most for the portal while it is built.
constexpr int portalTimeoutMs = 500;

// The portal's answers come wrapped in one variant (ReadOne) or two (the older Read).
QVariant unwrapped(QVariant value) {
    for (int depth = 0; depth < 4 && value.userType() == qMetaTypeId<QDBusVariant>(); ++depth) {
        value = value.value<QDBusVariant>().variant();
    }
    return value;
}

}  // namespace

DesktopSettings::DesktopSettings(QDBusConnection bus, std::function<Flags()> flags)
    : bus_(std::move(bus)), flags_(std::move(flags)) {}

DesktopSettings::TitleBarAction DesktopSettings::titleBarAction(const QVariant& value) {
    const QVariant v = unwrapped(value);
    if (v.userType() != QMetaType::QString) {
        return TitleBarAction::zoom;
    }
    const QString action = v.toString();
    if (action == QLatin1String("minimize")) {
        return TitleBarAction::minimize;
    }
    if (action == QLatin1String("none")) {
        return TitleBarAction::none;
    }
    return TitleBarAction::zoom;
}

DesktopSettings::Values DesktopSettings::read() const {
    Values values;
    if (flags_) {
        values.flags = flags_();
    }
    if (!bus_.isConnected()) {
        return values;
    }
    for (const char* method : {"ReadOne", "Read"}) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(portalService, portalPath, portalSettings, method);
        call << QString(windowManager) << QString(doubleClickKey);
        const QDBusMessage reply = bus_.call(call, QDBus::Block, portalTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            values.doubleClick = titleBarAction(reply.arguments().first());
            break;
        }
        // An older portal has no ReadOne; anything else (no portal, no key) keeps zoom.
        if (reply.errorName() != QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")) {
            break;
        }
    }
    return values;
}

}  // namespace dorediz::platform
