#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/BrandButton.h"
#include "dorediz/Views/ViewSettings.h"
#include "platform/system/tests/Eventually.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QEvent>

#include <gio/gio.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

namespace dorediz::views {
namespace {

using platform::testing::eventually;

// The settings portal as the desktop runs it, on its own connection to the private bus.
class FakePortal final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
  public:
    explicit FakePortal(QVariant contrast)
        : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-portal")),
          contrast_(std::move(contrast)) {
        registered_ = bus_.registerObject("/org/freedesktop/portal/desktop", this,
                                          QDBusConnection::ExportAllSlots) &&
                      bus_.registerService("org.freedesktop.portal.Desktop");
    }
    ~FakePortal() override {
        bus_.unregisterService("org.freedesktop.portal.Desktop");
        bus_.unregisterObject("/org/freedesktop/portal/desktop");
        QDBusConnection::disconnectFromBus("fake-portal");
    }
    bool registered() const { return registered_; }

    void change(QVariant contrast) {
        contrast_ = contrast;
        QDBusMessage signal = QDBusMessage::createSignal(
            "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged");
        signal << QString("org.freedesktop.appearance") << QString("contrast")
               << QVariant::fromValue(QDBusVariant(contrast));
        bus_.send(signal);
    }

  public Q_SLOTS:
    // The portal's Read wraps the value in a second variant.
    QDBusVariant Read(const QString& group, const QString& key) {
        if (group != "org.freedesktop.appearance" || key != "contrast") {
            return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(0u))));
        }
        return QDBusVariant(QVariant::fromValue(QDBusVariant(contrast_)));
    }

  private:
    QDBusConnection bus_;
    QVariant contrast_;
    bool registered_ = false;
};

bool settle(auto condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return eventually([&] {
        QCoreApplication::processEvents();
        return condition();
    }, limit);
}

// Counts paints of one widget.
struct PaintCounter final : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        paints += e->type() == QEvent::Paint;
        return false;
    }
};

void setGSetting(const char* schema, const char* key, bool value) {
    GSettings* s = g_settings_new(schema);
    g_settings_set_boolean(s, key, value);
    g_settings_sync();
    g_object_unref(s);
}

class AccessibilityTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!QDBusConnection::sessionBus().isConnected()) {
            GTEST_SKIP() << "needs the private session bus of scripts/with-services";
        }
    }
    void TearDown() override {
        Accessibility::shared().setIncreaseContrast(false);
        Accessibility::shared().setReduceMotion(false);
    }
};

TEST_F(AccessibilityTest, ContrastFollowsTheSettingsPortalAndItsChangesRepaint) {
    FakePortal portal(QVariant(1u));
    ASSERT_TRUE(portal.registered());
    Accessibility& a11y = Accessibility::shared();
    a11y.setIncreaseContrast(false);
    a11y.followDesktop();
    EXPECT_TRUE(settle([&] { return a11y.increaseContrast(); }));

    BrandButton button("Go");
    button.show();
    PaintCounter counter;
    button.installEventFilter(&counter);
    settle([&] { return counter.paints > 0; }, std::chrono::milliseconds(300));
    const int before = counter.paints;
    portal.change(QVariant(0u));
    EXPECT_TRUE(settle([&] { return !a11y.increaseContrast(); }));
    EXPECT_TRUE(settle([&] { return counter.paints > before; })) << "a change repaints";

    // An answer of a type the portal never sends changes nothing.
    portal.change(QVariant(QString("high")));
    settle([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(a11y.increaseContrast());
}

TEST_F(AccessibilityTest, GSettingsGiveReduceMotionAndChangesFollow) {
    Accessibility& a11y = Accessibility::shared();
    setGSetting("org.gnome.desktop.interface", "enable-animations", true);
    a11y.followDesktop();
    settle([&] { return !a11y.reduceMotion(); });
    EXPECT_FALSE(a11y.reduceMotion());
    setGSetting("org.gnome.desktop.interface", "enable-animations", false);
    EXPECT_TRUE(settle([&] { return a11y.reduceMotion(); }));
    setGSetting("org.gnome.desktop.interface", "enable-animations", true);
    EXPECT_TRUE(settle([&] { return !a11y.reduceMotion(); }));
}

TEST(Accessibility, PortalContrastAcceptsOnlyNumbers) {
    struct Case {
        const char* name;
        QVariant value;
        bool known, on;
    };
    const Case cases[] = {
        {"one", QVariant(1u), true, true},
        {"zero", QVariant(0u), true, false},
        {"two (no preference known to us)", QVariant(2u), true, false},
        {"wrapped one", QVariant::fromValue(QDBusVariant(QVariant(1u))), true, true},
        {"a string", QVariant(QString("1")), false, false},
        {"a boolean", QVariant(true), false, false},
        {"nothing", QVariant(), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool known = true;
        EXPECT_EQ(Accessibility::portalContrast(c.value, &known), c.on);
        EXPECT_EQ(known, c.known);
    }
}

TEST(Accessibility, WithoutASessionBusTheFlagsComeFromGSettings) {
    Accessibility& a11y = Accessibility::shared();
    a11y.setIncreaseContrast(false);
    const QDBusConnection noBus("no-session-bus");
    ASSERT_FALSE(noBus.isConnected());
    setGSetting("org.gnome.desktop.a11y.interface", "high-contrast", false);
    setGSetting("org.gnome.desktop.interface", "enable-animations", true);
    a11y.followDesktop(noBus);
    EXPECT_FALSE(a11y.increaseContrast());
    EXPECT_FALSE(a11y.reduceMotion());
    setGSetting("org.gnome.desktop.a11y.interface", "high-contrast", true);
    setGSetting("org.gnome.desktop.interface", "enable-animations", false);
    a11y.followDesktop(noBus);
    EXPECT_TRUE(a11y.increaseContrast());
    EXPECT_TRUE(a11y.reduceMotion());
    setGSetting("org.gnome.desktop.a11y.interface", "high-contrast", false);
    setGSetting("org.gnome.desktop.interface", "enable-animations", true);
    a11y.followDesktop(noBus);
    EXPECT_FALSE(a11y.increaseContrast());
}

TEST(Accessibility, ReduceTransparencyFollowsWhetherACompositorRuns) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        GTEST_SKIP() << "needs the Xvfb display of scripts/with-services";
    }
    Accessibility& a11y = Accessibility::shared();
    a11y.setReduceTransparency(false);
    a11y.followDesktop();
    EXPECT_TRUE(a11y.reduceTransparency()) << "Xvfb runs no compositing manager";

    // A stand-in compositor: a client that takes the compositing manager's selection.
    int screen = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen);
    ASSERT_FALSE(xcb_connection_has_error(c));
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen; ++i) {
        xcb_screen_next(&it);
    }
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, it.data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    ASSERT_NE(atom, nullptr);
    xcb_set_selection_owner(c, window, atom->atom, XCB_CURRENT_TIME);
    free(atom);
    xcb_flush(c);
    EXPECT_TRUE(settle([&] { return !a11y.reduceTransparency(); }));

    xcb_disconnect(c);  // the compositor goes away
    EXPECT_TRUE(settle([&] { return a11y.reduceTransparency(); }));
}

TEST_F(AccessibilityTest, ViewSettingsCarryTheFlagsOfTheOneReader) {
    Accessibility& a11y = Accessibility::shared();
    for (const platform::DesktopSettings::Flags flags :
         {platform::DesktopSettings::Flags{true, false},
          platform::DesktopSettings::Flags{false, true}}) {
        a11y.setIncreaseContrast(flags.increaseContrast);
        a11y.setReduceMotion(flags.reduceMotion);
        EXPECT_EQ(viewSettings().read().flags, flags);
    }
}

}  // namespace
}  // namespace dorediz::views

#include "AccessibilityTests.moc"
