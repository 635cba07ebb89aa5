// The desktop settings read against tools/desktop-standin, a settings portal on the tests'
// private session bus with scripted values.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusVariant>
#include <QProcess>

#include <memory>

#include "platform/desktop/DesktopSettings.h"
#include "platform/system/tests/Eventually.h"
#include "platform/system/tests/ReadyProcess.h"

namespace dorediz::platform {
namespace {

using Action = DesktopSettings::TitleBarAction;
constexpr auto wm = "org.gnome.desktop.wm.preferences";
constexpr auto key = "action-double-click-titlebar";

// A portal for the length of a test, with the given arguments.
class Portal : public testing::ReadyProcess {
  public:
    explicit Portal(const QStringList& arguments)
        : ReadyProcess(QStringLiteral(DOREDIZ_DESKTOP_STANDIN), arguments, "ready") {}
};

bool onBus() {
    return QDBusConnection::sessionBus().isConnected();
}

TEST(DesktopSettings, ReadsTheTitleBarActionFromThePortal) {
    if (!onBus()) {
        GTEST_SKIP() << "needs a session bus";
    }
    struct Case {
        const char* name;
        QStringList arguments;
        Action expected;
    };
    // The prefix gives the type the portal sends: s a text, i an integer, b a Boolean. Only
    // minimize and none have actions of their own here; an unsupported text, a wrong type and a
    // missing key all end at zoom, just as toggle-maximize does.
    const Case cases[] = {
        {"minimize", {"--set", wm, key, "s:minimize"}, Action::minimize},
        {"none", {"--set", wm, key, "s:none"}, Action::none},
        {"toggle-maximize", {"--set", wm, key, "s:toggle-maximize"}, Action::zoom},
        {"lower", {"--set", wm, key, "s:lower"}, Action::zoom},
        {"a number instead of a text", {"--set", wm, key, "i:3"}, Action::zoom},
        {"a Boolean instead of a text", {"--set", wm, key, "b:true"}, Action::zoom},
        {"no such key", {"--set", wm, "button-layout", "s:minimize"}, Action::zoom},
        {"an older portal without ReadOne", {"--set", wm, key, "s:minimize", "--no-read-one"},
         Action::minimize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own portal, gone before the next one starts. Readiness is asserted
        // because reading without a portal also gives zoom, which would let the zoom cases pass
        // for the wrong reason.
        Portal portal(c.arguments);
        ASSERT_TRUE(portal.ready());
        EXPECT_EQ(DesktopSettings().read().doubleClick, c.expected);
    }
}

TEST(DesktopSettings, TakesTheAccessibilityFlagsFromTheirReader) {
    const DesktopSettings::Flags flags{true, true};
    // The flags come through the callable passed in, so no portal is needed. Both are true because
    // false is what a read without any source gives.
    const auto values = DesktopSettings(QDBusConnection::sessionBus(), [&] { return flags; }).read();
    EXPECT_EQ(values.flags, flags);
}

TEST(DesktopSettings, FallsBackWithoutAPortal) {
    // No portal on the bus, and no bus at all.
    EXPECT_EQ(DesktopSettings().read(), DesktopSettings::Values{});
    // No connection was ever opened under this name, so the object is a disconnected one.
    const auto values = DesktopSettings(QDBusConnection(QStringLiteral("none"))).read();
    EXPECT_FALSE(values.flags.increaseContrast);
    EXPECT_FALSE(values.flags.reduceMotion);
    EXPECT_EQ(values.doubleClick, Action::zoom);
}

TEST(DesktopSettings, ReadsOnlyTextsAsTitleBarActions) {
    EXPECT_EQ(DesktopSettings::titleBarAction(QString("minimize")), Action::minimize);
    // QVariant could convert a byte array to a string, so the stored type has to decide, not
    // convertibility.
    EXPECT_EQ(DesktopSettings::titleBarAction(QByteArray("minimize")), Action::zoom);
    EXPECT_EQ(DesktopSettings::titleBarAction(QVariant()), Action::zoom);
    // The portal's older Read method wraps its value in a second variant, which has to be unpacked
    // first.
    EXPECT_EQ(DesktopSettings::titleBarAction(QVariant::fromValue(QDBusVariant(QString("none")))),
              Action::none);
}

}  // namespace
}  // namespace dorediz::platform
