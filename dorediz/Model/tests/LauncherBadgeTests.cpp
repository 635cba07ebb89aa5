// Runs inside scripts/with-services: a private session bus, shared with the other tests of the
// suite, so only this process's own updates are listened to.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QVariantMap>

#include "dorediz/Model/LauncherBadge.h"
#include "dorediz/Model/tests/BadgeListener.h"

namespace dorediz::model::testing {
namespace {

TEST(LauncherBadge, SendsTheCountAndItsVisibilityOnTheSessionBus) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        GTEST_SKIP() << "no session bus";
    }
    BadgeListener listener;
    ASSERT_TRUE(bus.connect(bus.baseService(), QString(), QString::fromLatin1(LauncherBadge::interface),
                            QStringLiteral("Update"), &listener,
                            SLOT(update(QString, QVariantMap))));
    LauncherBadge badge("com.revudizer.dorediz.desktop");
    badge.setCount(3);
    badge.setCount(std::nullopt);
    QElapsedTimer waited;
    waited.start();
    // A bounded wait on the bus daemon's delivery, not a logic delay.
    while (listener.updates.size() < 2 && waited.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    ASSERT_EQ(listener.updates.size(), 2u);
    // Under load the two signals have been seen handed over in either order; each must be whole.
    for (const auto& [app, properties] : listener.updates) {
        EXPECT_EQ(app, "application://com.revudizer.dorediz.desktop");
        const long long count = properties.value("count").toLongLong();
        EXPECT_TRUE(count == 3 || count == 0) << count;
        EXPECT_EQ(properties.value("count-visible").toBool(), count == 3);
    }
    EXPECT_NE(listener.updates[0].second.value("count").toLongLong(),
              listener.updates[1].second.value("count").toLongLong());
}

}  // namespace
}  // namespace dorediz::model::testing
