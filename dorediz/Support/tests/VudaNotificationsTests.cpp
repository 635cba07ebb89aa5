// The reply notifications against a recording notification server on the private session bus.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dorediz/Support/VudaNotifications.h"
#include "dorediz/Telemetry/TelemetryEvent.h"
#include "platform/runtime/tests/EventLoop.h"
#include "tools/notification-standin/NotificationStandin.h"

namespace dorediz::support::testing {
namespace {

using Permission = VudaNotifications::Permission;
using platform::testing::spinUntil;

class VudaNotificationsTest : public ::testing::Test {
  protected:
    VudaNotificationsTest() {
        root = std::filesystem::temp_directory_path() /
               ("vuda-notifications-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root);
        defaults = std::make_unique<platform::Defaults>("com.revudizer.dorediz", root / "defaults");
    }
    ~VudaNotificationsTest() override {
        notifications.reset();
        platform::testing::settle();
        std::filesystem::remove_all(root);
    }

    VudaNotifications& make() {
        VudaNotifications::Environment environment;
        environment.defaults = defaults.get();
        notifications = std::make_unique<VudaNotifications>(std::move(environment));
        notifications->report = [this](const ::dorediz::Telemetry::Event& event) {
            events.push_back(event.name());
        };
        notifications->onOpen = [this] { events.push_back("onOpen"); };
        EXPECT_TRUE(spinUntil([&] { return notifications->permission() != Permission::unknown; }));
        return *notifications;
    }
    // Allowed by the person, with a server answering.
    VudaNotifications& allowed() {
        defaults->set(VudaNotifications::allowedKey, true);
        VudaNotifications& made = make();
        EXPECT_EQ(made.permission(), Permission::allowed);
        return made;
    }
    // Every call answered: a bus round trip after the last asynchronous call.
    void roundTrip() {
        VudaNotifications& n = *notifications;
        auto task = n.refresh();
        ASSERT_TRUE(spinUntil([&] { return task.isReady(); }));
        platform::testing::settle();
    }

    std::filesystem::path root;
    std::unique_ptr<platform::Defaults> defaults;
    std::unique_ptr<VudaNotifications> notifications;
    std::vector<std::string> events;
};

TEST(VudaNotificationBody, IsTheTextUnder140CharactersAndItsFirst140WithAnEllipsisOtherwise) {
    const std::string e = "e\u0301";  // one character, two code points
    struct Case {
        const char* name;
        std::string text;
        std::string body;
    };
    const std::vector<Case> cases{
        {"empty", "", ""},
        {"139 characters", std::string(139, 'a'), std::string(139, 'a')},
        {"140 characters", std::string(140, 'a'), std::string(140, 'a') + "\u2026"},
        {"141 characters", std::string(141, 'a'), std::string(140, 'a') + "\u2026"},
        {"139 clusters of two code points", [&] { std::string s; for (int i = 0; i < 139; ++i) s += e; return s; }(),
         [&] { std::string s; for (int i = 0; i < 139; ++i) s += e; return s; }()},
        {"a cluster never cut", std::string(139, 'a') + e + "b", std::string(139, 'a') + e + "\u2026"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VudaNotifications::body(c.text), c.body);
    }
}

TEST_F(VudaNotificationsTest, PermissionIsThePersonsAnswerWhenAServerAnswersAndRefusedWithoutOne) {
    struct Case {
        const char* name;
        bool server;
        std::optional<bool> stored;
        Permission permission;
    };
    const std::vector<Case> cases{
        {"never asked", true, std::nullopt, Permission::notAsked},
        {"allowed", true, true, Permission::allowed},
        {"refused", true, false, Permission::refused},
        {"no server, allowed before", false, true, Permission::refused},
        {"no server, never asked", false, std::nullopt, Permission::refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<tools::NotificationStandin> server;
        if (c.server) {
            server = std::make_unique<tools::NotificationStandin>();
            ASSERT_TRUE(server->owned());
        }
        if (c.stored) {
            defaults->set(VudaNotifications::allowedKey, *c.stored);
        } else {
            defaults->remove(VudaNotifications::allowedKey);
        }
        EXPECT_EQ(make().permission(), c.permission);
        notifications.reset();
    }
}

TEST_F(VudaNotificationsTest, AskingStoresTheAnswerAndReportsItWhenAServerAnswers) {
    {
        tools::NotificationStandin server;
        VudaNotifications& n = make();
        ASSERT_EQ(n.permission(), Permission::notAsked);
        auto task = n.ask();
        ASSERT_TRUE(spinUntil([&] { return task.isReady(); }));
        EXPECT_EQ(n.permission(), Permission::allowed);
        EXPECT_EQ(defaults->getBool(VudaNotifications::allowedKey), true);
        EXPECT_EQ(events, std::vector<std::string>{"feedback_notifications_answered"});
    }
    // Without a server the answer is no, nothing is stored and the permission reads refused.
    defaults->remove(VudaNotifications::allowedKey);
    events.clear();
    VudaNotifications& n = make();
    std::optional<bool> granted;
    n.report = [&](const ::dorediz::Telemetry::Event& event) {
        if (const auto* answer = std::get_if<::dorediz::Telemetry::FeedbackNotificationsAnswered>(&event.cases())) {
            granted = answer->granted;
        }
    };
    auto task = n.ask();
    ASSERT_TRUE(spinUntil([&] { return task.isReady(); }));
    EXPECT_EQ(n.permission(), Permission::refused);
    EXPECT_FALSE(defaults->contains(VudaNotifications::allowedKey));
    EXPECT_EQ(granted, false);
}

TEST_F(VudaNotificationsTest, AReplyIsPostedOnceAndANewOneReplacesIt) {
    tools::NotificationStandin server;
    VudaNotifications& n = allowed();
    n.notify("Try the new build", "2026-12-28T10:00:00.000Z");
    ASSERT_TRUE(spinUntil([&] { return server.posted().size() == 1 && !n.shown().empty(); }));
    n.notify("Try the new build", "2026-12-28T10:00:00.000Z");
    roundTrip();
    ASSERT_EQ(server.posted().size(), 1u);
    const tools::NotificationStandin::Posted first = server.posted().front();
    EXPECT_EQ(first.summary, QStringLiteral("Vuda answered"));
    EXPECT_EQ(first.body, QStringLiteral("Try the new build"));
    EXPECT_EQ(first.replacesId, 0u);
    EXPECT_TRUE(first.actions.contains(QStringLiteral("default")));
    EXPECT_EQ(first.hints.value(QStringLiteral("sound-name")).toString(), QStringLiteral("message-new-instant"));
    EXPECT_EQ(first.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("com.revudizer.dorediz"));
    EXPECT_EQ(defaults->getString(VudaNotifications::notifiedKey), "2026-12-28T10:00:00.000Z");
    EXPECT_EQ(events, std::vector<std::string>{"feedback_reply_notified"});

    n.notify("One more thing", "2026-12-28T10:05:00.000Z");
    ASSERT_TRUE(spinUntil([&] { return server.posted().size() == 2; }));
    roundTrip();
    EXPECT_EQ(server.posted().back().replacesId, first.id);
    EXPECT_EQ(server.posted().back().id, first.id);
    EXPECT_EQ(server.shown(), std::vector<uint>{first.id});
    EXPECT_EQ(events, (std::vector<std::string>{"feedback_reply_notified", "feedback_reply_notified"}));
}

TEST_F(VudaNotificationsTest, TheBodyIsEscapedOnlyForAServerThatReadsMarkup) {
    struct Case {
        const char* name;
        bool markup;
        QString body;
    };
    const std::vector<Case> cases{
        {"markup", true, QStringLiteral("Use &lt;b&gt; &amp; &quot;quotes&quot; &lt; 3")},
        {"plain text", false, QStringLiteral("Use <b> & \"quotes\" < 3")},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tools::NotificationStandin server;
        if (!c.markup) {
            server.setCapabilities({QStringLiteral("actions"), QStringLiteral("body")});
        }
        VudaNotifications& made = allowed();
        made.notify("Use <b> & \"quotes\" < 3", "2026-12-28T10:00:0" + std::to_string(n++) + ".000Z");
        ASSERT_TRUE(spinUntil([&] { return server.posted().size() == 1; }));
        EXPECT_EQ(server.posted().front().body, c.body);
        notifications.reset();
    }
}

TEST_F(VudaNotificationsTest, NotAskedOrRefusedPostsNothingAndStoresNothing) {
    for (const std::optional<bool> stored : {std::optional<bool>(), std::optional<bool>(false)}) {
        SCOPED_TRACE(stored ? "refused" : "not asked");
        tools::NotificationStandin server;
        if (stored) {
            defaults->set(VudaNotifications::allowedKey, *stored);
        }
        VudaNotifications& n = make();
        n.notify("Try the new build", "2026-12-28T10:00:00.000Z");
        roundTrip();
        EXPECT_TRUE(server.posted().empty());
        EXPECT_FALSE(defaults->contains(VudaNotifications::notifiedKey));
        EXPECT_TRUE(events.empty());
        notifications.reset();
    }
}

TEST_F(VudaNotificationsTest, AClickReportsTheOpeningBeforeOpeningAndOnlyForItsOwnNotification) {
    tools::NotificationStandin server;
    VudaNotifications& n = allowed();
    n.notify("Try the new build", "2026-12-28T10:00:00.000Z");
    ASSERT_TRUE(spinUntil([&] { return !n.shown().empty(); }));
    events.clear();
    // Another app's notification, and another action of ours, open nothing.
    const uint stranger = server.Notify("other", 0, {}, "Hi", "", {}, {}, -1);
    server.click(stranger);
    server.click(n.shown().front(), QStringLiteral("later"));
    roundTrip();
    EXPECT_TRUE(events.empty());

    n.notify("Again", "2026-12-28T11:00:00.000Z");
    ASSERT_TRUE(spinUntil([&] { return !n.shown().empty(); }));
    events.clear();
    server.click(n.shown().front());
    ASSERT_TRUE(spinUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events, (std::vector<std::string>{"feedback_reply_opened", "onOpen"}));
}

TEST_F(VudaNotificationsTest, RemovingDeliveredClosesTheShownNotification) {
    tools::NotificationStandin server;
    VudaNotifications& n = allowed();
    n.notify("Try the new build", "2026-12-28T10:00:00.000Z");
    ASSERT_TRUE(spinUntil([&] { return !n.shown().empty(); }));
    const uint id = n.shown().front();
    n.removeDelivered("vuda-reply");
    ASSERT_TRUE(spinUntil([&] { return n.shown().empty(); }));
    EXPECT_EQ(server.closeRequests(), std::vector<uint>{id});
    EXPECT_TRUE(server.shown().empty());
    // Nothing left to close: no call.
    n.removeDelivered("vuda-reply");
    roundTrip();
    EXPECT_EQ(server.closeRequests().size(), 1u);
}

}  // namespace
}  // namespace dorediz::support::testing
