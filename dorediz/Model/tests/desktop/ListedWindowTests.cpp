// The window maps fed by the real window list: windows of tools/x11-window under openbox.
#include <gtest/gtest.h>

#include <QStandardPaths>

#include <unistd.h>

#include <algorithm>

#include "dorediz/Model/ListedWindow.h"
#include "dorediz/Model/ZoomMap.h"
#include "platform/desktop/tests/x11/TestWindow.h"

namespace dorediz::model {
namespace {

using platform::testing::eventually;
using platform::testing::runTool;
using platform::testing::TestWindow;

// A window manager that follows the EWMH convention sets this property on the root window. With no
// DISPLAY the tool isn't run at all.
bool hasWindowManager() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") &&
           runTool("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") !=
               std::string::npos;
}

bool listed(std::uint32_t id) {
    const auto windows = ListedWindow::onScreen();
    return std::any_of(windows.begin(), windows.end(),
                       [&](const ListedWindow& w) { return w.number == std::int64_t(id); });
}

TEST(ListedWindowOnScreen, AWindowOfAnotherProcessOverTheTargetDropsIt) {
    if (!hasWindowManager()) {
        GTEST_SKIP() << "needs an X display with a window manager";
    }
    // Zoom's settings window: floating, 800 wide with its frame (openbox adds a border).
    TestWindow settings({"--size", "798x660", "--at", "100,50", "--state", "above"});
    ASSERT_TRUE(eventually([&] { return listed(settings.id()); }));
    const std::int32_t own = std::int32_t(::getpid());
    // Takes the window list anew at each call, so polling it follows the windows as they move,
    // open or get covered.
    const auto scene = [&] {
        return ZoomMap::scene(ListedWindow::onScreen(), settings.pid(), own, true, false, false);
    };
    ASSERT_TRUE(eventually([&] { return scene().target.has_value(); }));
    const GuideScene clear = scene();
    EXPECT_EQ(clear.step, 2);
    ASSERT_TRUE(clear.anchor);
    // The target is placed relative to the anchor, so the check holds wherever the window manager
    // puts the window.
    EXPECT_EQ(clear.target, QRectF(clear.anchor->x() + 349, clear.anchor->y() + 458, 237, 34));

    // A browser's window above everything, over the camera chooser.
    const QString at = QStringLiteral("%1,%2")
                           .arg(int(clear.target->x()) + 20)
                           .arg(int(clear.target->y()) - 10);
    // Measured from the target's corner, the browser reaches from 20 to 220 of its 237 across and
    // from -10 to 90 down, past its whole height of 34: a partial cover is enough to drop the
    // target.
    TestWindow browser({"--size", "200x100", "--at", at, "--state", "above"});
    ASSERT_TRUE(eventually([&] { return listed(browser.id()); }));
    // Both windows ask for the "above" state, so activation is used to bring the browser to the
    // front.
    runTool("xdotool", {"windowactivate", "--sync", browser.hexID()});
    // Only the target and its ring go; the step and the anchor stay, as the settings window is
    // still there.
    EXPECT_TRUE(eventually([&] {
        const GuideScene covered = scene();
        return covered.step == 2 && !covered.target && !covered.ring && covered.anchor;
    }));
}

}  // namespace
}  // namespace dorediz::model
