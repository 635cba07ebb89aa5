#pragma once

#include <QDBusConnection>
#include <QVariant>

#include <functional>

namespace dorediz::platform {

// The desktop settings a view reads when it is built: the accessibility flags (from the app's
// one reader of them, handed in as `flags`) and what a double click on a title bar does,
// asked of xdg-desktop-portal's Settings interface. Without a portal, or when it answers with
// a wrong type: contrast off, motion on, zoom.
class DesktopSettings {
  public:
    enum class TitleBarAction { zoom, minimize, none };

    struct Flags {
        bool increaseContrast = false;
        bool reduceMotion = false;
        bool operator==(const Flags&) const = default;
    };
    struct Values {
        Flags flags;
        TitleBarAction doubleClick = TitleBarAction::zoom;
        bool operator==(const Values&) const = default;
    };

    explicit DesktopSettings(QDBusConnection bus = QDBusConnection::sessionBus(),
                             std::function<Flags()> flags = {});

    Values read() const;

    // The portal's value of "action-double-click-titlebar": "minimize", "none", else zoom.
    static TitleBarAction titleBarAction(const QVariant& value);

  private:
    QDBusConnection bus_;
    std::function<Flags()> flags_;
};

}  // namespace dorediz::platform
