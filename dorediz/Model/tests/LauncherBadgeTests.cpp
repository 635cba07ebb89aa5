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
    EXPECT_EQ(listener.updates[0].first, "application://com.revudizer.dorediz.desktop");
    EXPECT_EQ(listener.updates[0].second.value("count").toLongLong(), 3);
    EXPECT_TRUE(listener.updates[0].second.value("count-visible").toBool());
    EXPECT_EQ(listener.updates[1].second.value("count").toLongLong(), 0);
    EXPECT_FALSE(listener.updates[1].second.value("count-visible").toBool());
}

}  // namespace
}  // namespace dorediz::model::testing
