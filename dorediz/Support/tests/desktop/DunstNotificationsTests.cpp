// The reply notification through Debian's dunst on an Xvfb display: posted, clicked with
// dunstctl, and closed once read.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "dorediz/Support/VudaNotifications.h"
#include "dorediz/Telemetry/TelemetryEvent.h"
#include "platform/runtime/tests/EventLoop.h"

namespace dorediz::support::testing {
namespace {

using platform::testing::spinUntil;

// dunstctl's answer, or none when it failed.
std::optional<QString> dunstctl(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("dunstctl"), arguments);
    if (!process.waitForFinished(10000) || process.exitCode() != 0) {
        return std::nullopt;
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

class DunstNotificationsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || QStandardPaths::findExecutable(QStringLiteral("dunst")).isEmpty()) {
            GTEST_SKIP() << "needs dunst and an X display";
        }
        root = std::filesystem::temp_directory_path() / ("dunst-notifications-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root);
        // A fixed configuration of our own: nothing from the machine's, no timeout, so a shown
        // notification stays until it is clicked or closed.
        std::ofstream(root / "dunstrc") << "[global]\n    follow = none\n[urgency_normal]\n    timeout = 0\n";
        dunst.start(QStringLiteral("dunst"), {QStringLiteral("-config"), QString::fromStdString((root / "dunstrc").string())});
        ASSERT_TRUE(dunst.waitForStarted(10000));
        ASSERT_TRUE(spinUntil([] {
            return QDBusConnection::sessionBus()
                .interface()
                ->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications"))
                .value();
        }));
        defaults = std::make_unique<platform::Defaults>("com.revudizer.dorediz", root / "defaults");
        defaults->set(VudaNotifications::allowedKey, true);
        VudaNotifications::Environment environment;
        environment.defaults = defaults.get();
        notifications = std::make_unique<VudaNotifications>(std::move(environment));
        notifications->report = [this](const ::dorediz::Telemetry::Event& event) { events.push_back(event.name()); };
        notifications->onOpen = [this] { events.push_back("onOpen"); };
        ASSERT_TRUE(spinUntil([&] { return notifications->permission() == VudaNotifications::Permission::allowed; }));
    }
    void TearDown() override {
        notifications.reset();
        if (dunst.state() != QProcess::NotRunning) {
            dunst.terminate();
            dunst.waitForFinished(5000);
        }
        std::filesystem::remove_all(root);
    }
    // dunstctl blocks this thread, so the count is read between turns of the event loop.
    bool displayed(int count) {
        return spinUntil([&] { return dunstctl({QStringLiteral("count"), QStringLiteral("displayed")}) ==
                                      QString::number(count); });
    }

    std::filesystem::path root;
    QProcess dunst;
    std::unique_ptr<platform::Defaults> defaults;
    std::unique_ptr<VudaNotifications> notifications;
    std::vector<std::string> events;
};

TEST_F(DunstNotificationsTest, TheAnswerShowsAClickOpensThePanelAndReadingClosesTheNext) {
    notifications->notify("Try the new build", "2026-12-28T10:00:00.000Z");
    ASSERT_TRUE(displayed(1));
    ASSERT_TRUE(spinUntil([&] { return !notifications->shown().empty(); }));
    EXPECT_EQ(events, std::vector<std::string>{"feedback_reply_notified"});

    ASSERT_TRUE(dunstctl({QStringLiteral("action"), QStringLiteral("0")}));
    ASSERT_TRUE(spinUntil([&] { return events.size() == 3; }));
    EXPECT_EQ(events, (std::vector<std::string>{"feedback_reply_notified", "feedback_reply_opened", "onOpen"}));

    notifications->notify("One more thing", "2026-12-28T10:05:00.000Z");
    ASSERT_TRUE(spinUntil([&] { return !notifications->shown().empty(); }));
    ASSERT_TRUE(displayed(1));
    notifications->removeDelivered("vuda-reply");
    EXPECT_TRUE(displayed(0));
    EXPECT_TRUE(spinUntil([&] { return notifications->shown().empty(); }));
}

}  // namespace
}  // namespace dorediz::support::testing
