// The real reminder card in its floating panel on a private Xvfb display: where the server
// puts it (xdotool), its window states (xprop), and a picture for review.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>

#include <string>

#include "dorediz/Calls/Views/CallReminderCard.h"
#include "dorediz/Calls/Views/CallReminderFloatingPanel.h"
#include "dorediz/Calls/tests/CallReminderTesting.h"
#include "dorediz/Surfaces/WidgetPanel.h"
#include "dorediz/Surfaces/tests/ServerGeometry.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::calls::testing {
namespace {

using surfaces::testing::Geometry;
using surfaces::testing::run;

Geometry serverGeometry(WId window) {
    return surfaces::testing::serverGeometry(std::to_string(window));
}

class ReminderPanelX11 : public ReminderTest {
  protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb") {
            GTEST_SKIP() << "needs an X display (scripts/with-services with \"xvfb\")";
        }
        if (QStandardPaths::findExecutable("xdotool").isEmpty() || QStandardPaths::findExecutable("xprop").isEmpty()) {
            GTEST_SKIP() << "needs xdotool and xprop";
        }
        ReminderTest::SetUp();
    }

    // A reminder whose panel is the real floating one.
    CallReminder& makeReal() {
        reminder.reset();
        CallReminder::Environment environment;
        environment.defaults = defaults.get();
        environment.clock = &clock;
        auto real = std::make_unique<CallReminderFloatingPanel>(*defaults);
        floating = real.get();
        environment.panel = std::move(real);
        environment.opener = &opener;
        reminder = std::make_unique<CallReminder>(std::move(environment));
        reminder->calls = [this] { return calls; };
        return *reminder;
    }

    template <typename Condition>
    static bool pumpUntil(Condition condition) {
        return platform::testing::spinUntil([&] { return condition(); });
    }

    CallReminderFloatingPanel* floating = nullptr;
};

TEST_F(ReminderPanelX11, TheCardFloatsTwelveInsideTheScreensTopRightAboveEveryWindowOnEveryWorkspace) {
    calls = {callAt("a", at(10, 0), "https://zoom.us/j/1"), callAt("b", at(10, 1))};
    calls[0].title = "Weekly sync with the design team";
    calls[1].title = "Quarterly review";
    clock.setNow(at(10, 0, 10));
    CallReminder& r = makeReal();
    r.check();
    surfaces::WidgetPanel* panel = floating->controller().panel();
    ASSERT_NE(panel, nullptr);
    auto* card = panel->findChild<CallReminderCard*>();
    ASSERT_NE(card, nullptr);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const int margin = 24;
    // The content's top-right corner 12 in from the area's; the panel's margin around it.
    auto placed = [&] {
        const Geometry g = serverGeometry(panel->winId());
        return g.width == CallReminderCard::cardWidth + 2 * margin && g.height == card->sizeHint().height() + 2 * margin &&
               g.x + g.width - margin == available.right() + 1 - 12 && g.y + margin == available.top() + 12;
    };
    EXPECT_TRUE(pumpUntil(placed)) << serverGeometry(panel->winId()) << " in " << available.width() << "x"
                                   << available.height();

    const std::string states = run("xprop", {"-id", QString::number(panel->winId()), "_NET_WM_STATE"});
    for (const char* state : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY"}) {
        EXPECT_NE(states.find(state), std::string::npos) << states;
    }
    const std::string desktop = run("xprop", {"-id", QString::number(panel->winId()), "_NET_WM_DESKTOP"});
    EXPECT_NE(desktop.find("4294967295"), std::string::npos) << desktop;

    // The server shows the card's bar colour once the panel has painted.
    const Geometry g = serverGeometry(panel->winId());
    QImage picture;
    EXPECT_TRUE(pumpUntil([&] {
        picture = QGuiApplication::primaryScreen()->grabWindow(0, g.x, g.y, g.width, g.height).toImage();
        return !picture.isNull() && picture.pixelColor(margin + 200, margin + 4).rgb() == views::Theme::bar().rgb();
    }));
    ASSERT_FALSE(picture.isNull());
    EXPECT_FALSE(views::Screenshot::save(picture, DOREDIZ_TEST_BINARY_DIR, "reminder-card").isEmpty());

    // One row closed: the panel fits the smaller card and keeps its corner; the last one
    // closes the panel.
    const int twoRows = g.height;
    r.close(calls[0]);
    EXPECT_TRUE(pumpUntil([&] { return placed() && serverGeometry(panel->winId()).height < twoRows; }))
        << serverGeometry(panel->winId());
    r.close(calls[1]);
    EXPECT_EQ(floating->controller().panel(), nullptr);
    EXPECT_FALSE(floating->visible());
}

}  // namespace
}  // namespace dorediz::calls::testing
