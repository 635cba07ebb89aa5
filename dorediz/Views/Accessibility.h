#pragma once

#include <QObject>
#include <QDBusConnection>
#include <QDBusMessage>
#include <cstdint>
#include <QVariant>

namespace dorediz::views {

// The three accessibility flags the views read each time they paint. Read from the desktop:
// increase contrast from the settings portal ("org.freedesktop.appearance" "contrast" = 1),
// else GNOME's "high-contrast"; reduce motion from "enable-animations" false; reduce
// transparency when no compositing manager owns "_NET_WM_CM_S<screen>" on the X display. Kept current by change
// signals; every change emits `changed`, which repaints every kit widget. Main thread only.
class Accessibility final : public QObject {
    Q_OBJECT
  public:
    static Accessibility& shared();

    bool increaseContrast() const { return increaseContrast_; }
    bool reduceMotion() const { return reduceMotion_; }
    bool reduceTransparency() const { return reduceTransparency_; }

    // Tests and the desktop readers set the flags through these.
    void setIncreaseContrast(bool on);
    void setReduceMotion(bool on);
    void setReduceTransparency(bool on);

    // Starts reading the desktop's settings and following their changes (once; later calls
    // read again). Without a session bus the portal is skipped and GSettings is tried.
    void followDesktop(const QDBusConnection& bus = QDBusConnection::sessionBus());

    // The portal's answer for "contrast": 1 means more contrast; any other value or type
    // reads as unknown (nullopt-like: false with `known` false).
    static bool portalContrast(const QVariant& value, bool* known);

  Q_SIGNALS:
    void changed();

  private Q_SLOTS:
    void portalSettingChanged(const QDBusMessage& message);

  private:
    Accessibility() = default;
    void readGSettings();
    void readPortal(QDBusConnection bus);
    void readCompositor();
    void followCompositor();

    bool increaseContrast_ = false;
    bool reduceMotion_ = false;
    bool reduceTransparency_ = false;
    bool portalKnowsContrast_ = false;
    bool following_ = false;
    void* a11ySettings_ = nullptr;       // GSettings*, owned
    void* interfaceSettings_ = nullptr;  // GSettings*, owned
    void* xcb_ = nullptr;                // xcb_connection_t*, kept to hear of compositors
    int screen_ = 0;
    uint32_t compositorAtom_ = 0;
};

// Calls update() on `widget` whenever a flag changes, for as long as the widget lives.
void repaintOnAccessibilityChange(class QWidget* widget);

}  // namespace dorediz::views
