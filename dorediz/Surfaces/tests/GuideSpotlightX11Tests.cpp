// The guide spotlight on a private Xvfb display with openbox: its size read back from the server
// (xwininfo), its states (xprop), clicks passing through to a tools/x11-window underneath
// (xdotool), and pictures of it with and without a compositing manager.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <vector>

#include "dorediz/Model/ListedWindow.h"
#include "dorediz/Surfaces/GuideSpotlight.h"
#include "dorediz/Surfaces/SpotlightRing.h"
#include "dorediz/Surfaces/WidgetPanel.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Views/Theme.h"
#include "dorediz/Surfaces/X11Connection.h"
#include "platform/desktop/tests/x11/TestWindow.h"

namespace dorediz::surfaces {
namespace {

using model::GuideRing;
using model::ListedWindow;
using platform::testing::eventually;
using platform::testing::runTool;
using platform::testing::TestWindow;

// Qt has to keep handling events while the server, the window manager or a helper process does its
// part; otherwise the panel could not finish mapping or repaint during the wait.
template <typename Condition>
bool pumpUntil(Condition condition) {
    return eventually([&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return condition();
    });
}

// Ten rounds of at most 20 ms each, for places with no condition to wait for, such as checking
// that something did not happen.
void pump() {
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

struct ServerGeometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// Asks the server and not Qt, whose own record can differ from what the window manager has done. A
// key missing from the output gives -1, so a caller that polls simply tries again. std::stoi skips
// the blanks after the colon and stops at the end of the number.
ServerGeometry serverGeometry(QWidget& window) {
    const std::string info =
        runTool("xwininfo", {"-id", QString::number(window.winId())});
    const auto value = [&](const char* key) {
        const auto at = info.find(key);
        return at == std::string::npos ? -1 : std::stoi(info.substr(at + std::strlen(key)));
    };
    return {value("Absolute upper-left X:"), value("Absolute upper-left Y:"), value("Width:"),
            value("Height:")};
}

// A window with no input shape is reported as one rectangle of its full size, so zero rectangles
// means the region was emptied on purpose. A failed request gives a null reply and counts as not
// empty. The caller owns xcb replies and frees them with free(), which accepts null.
bool emptyInputRegion(xcb_connection_t* c, xcb_window_t window) {
    xcb_shape_get_rectangles_reply_t* reply = xcb_shape_get_rectangles_reply(
        c, xcb_shape_get_rectangles(c, window, XCB_SHAPE_SK_INPUT), nullptr);
    const bool empty = reply && reply->rectangles_len == 0;
    std::free(reply);
    return empty;
}

// The panel is in the manager's frame and neither of the two takes a click.
bool framedAndPassingClicks(QWidget& panel) {
    auto* native = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = native->connection();
    const auto window = xcb_window_t(panel.winId());
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
    // A managing window manager reparents the panel into its frame; until then its parent is the
    // root window.
    const bool framed = tree && tree->parent != tree->root;
    // Copied out before the reply is freed. If the query failed, framed is false and the && below
    // stops before asking about a window that does not exist.
    const xcb_window_t frame = tree ? tree->parent : xcb_window_t(XCB_WINDOW_NONE);
    std::free(tree);
    return framed && emptyInputRegion(c, window) && emptyInputRegion(c, frame);
}

// Targets are handed over y-up, as the guide converts them.
QRectF yUp(double x, double y, double w, double h) {
    // Callers write plain top-left screen coordinates, the same ones the checks against xwininfo
    // use.
    return ListedWindow::appKit(QRectF(x, y, w, h));
}

class GuideSpotlightX11 : public ::testing::Test {
  protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb" ||
            QStandardPaths::findExecutable("xdotool").isEmpty() ||
            QStandardPaths::findExecutable("xwininfo").isEmpty()) {
            GTEST_SKIP() << "needs an X display, xdotool and xwininfo";
        }
        // This setting is shared by the whole process, so a test that turned it on and stopped
        // early would otherwise change how later rings behave.
        views::Accessibility::shared().setReduceMotion(false);
        // Parks the pointer at the left edge, below the places where the tests put their windows.
        runTool("xdotool", {"mousemove", "5", "795"});
    }
    void TearDown() override {
        // GoogleTest also runs TearDown after SetUp has skipped, so hide() may be called with
        // nothing shown.
        spotlight.hide();
        pump();
    }

    GuideSpotlight spotlight;
};

TEST_F(GuideSpotlightX11, GrowsTheTargetByTheRingsPad) {
    spotlight.show(yUp(300, 200, 100, 40), GuideRing::step(0));
    ASSERT_NE(spotlight.panel(), nullptr);
    // While openbox takes the panel on, the panel sits in a frame not yet placed or mapped:
    // it has its size before its place, and nothing is on screen yet.
    ServerGeometry g;
    // The result is left unused so that the checks below report the last geometry read when the
    // wait runs out.
    pumpUntil([&] {
        g = serverGeometry(*spotlight.panel());
        return g.width == 152 && g.x == 274 && g.y == 174;
    });
    // The panel reaches 26 beyond the target on each side: 300 - 26 = 274, 200 - 26 = 174, 100 +
    // 52 = 152 and 40 + 52 = 92.
    EXPECT_EQ(g.x, 274);
    EXPECT_EQ(g.y, 174);
    EXPECT_EQ(g.width, 152);
    EXPECT_EQ(g.height, 92);
    ASSERT_NE(spotlight.ringView(), nullptr);
    // In panel coordinates the target starts at 26, so a ring starting at 18 runs 8 outside it:
    // 100 + 16 = 116 by 40 + 16 = 56.
    EXPECT_EQ(spotlight.ringView()->ringRect(), QRectF(18, 18, 116, 56));

    std::string states;
    // The manager writes this property in its own time. The text that first contains the above
    // state is kept and searched for the others.
    pumpUntil([&] {
        states = runTool("xprop",
                         {"-id", QString::number(spotlight.panel()->winId()), "_NET_WM_STATE"});
        return states.find("_NET_WM_STATE_ABOVE") != std::string::npos;
    });
    for (const char* state :
         {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
        EXPECT_NE(states.find(state), std::string::npos) << state << " in " << states;
    }
    // On every workspace (openbox keeps that as the desktop number rather than a state).
    EXPECT_NE(runTool("xprop", {"-id", QString::number(spotlight.panel()->winId()),
                                "_NET_WM_DESKTOP"})
                  .find("4294967295"),
              std::string::npos);
}

TEST_F(GuideSpotlightX11, NumbersTheBadgeFromOne) {
    struct Case {
        GuideRing ring;
        std::optional<QString> badge;
    };
    // Steps count from zero and badges from one, so step(2) reads 3. A mirror ring has no badge,
    // which the loop also uses to tell whether the ring should pulse.
    const Case cases[] = {
        {GuideRing::step(0), QStringLiteral("1")},
        {GuideRing::step(2), QStringLiteral("3")},
        {GuideRing::mirror(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.badge.value_or("none").toStdString());
        // The target stays the same and nothing is hidden in between, so the change of ring alone
        // has to replace the view.
        spotlight.show(yUp(100, 100, 100, 40), c.ring);
        ASSERT_NE(spotlight.ringView(), nullptr);
        EXPECT_EQ(spotlight.ringView()->badgeText(), c.badge);
        // Only a step's ring breathes.
        EXPECT_EQ(spotlight.ringView()->pulsing(), c.badge.has_value());
    }
}

TEST_F(GuideSpotlightX11, ShowingTheSameAgainKeepsTheRunningView) {
    const QRectF target = yUp(100, 100, 100, 40);
    spotlight.show(target, GuideRing::step(1));
    SpotlightRing* first = spotlight.ringView();
    for (int i = 0; i < 3; ++i) {
        spotlight.show(target, GuideRing::step(1));
    }
    // The count backs up the pointer check below, since a rebuilt view could land at the same
    // address.
    EXPECT_EQ(spotlight.builds(), 1);
    EXPECT_EQ(spotlight.ringView(), first);
    spotlight.show(target, GuideRing::step(2));
    EXPECT_EQ(spotlight.builds(), 2);
    // The ring is unchanged here, so a target moved by 10 is reason enough to build again.
    spotlight.show(target.translated(10, 0), GuideRing::step(2));
    EXPECT_EQ(spotlight.builds(), 3);
    ASSERT_TRUE(spotlight.shown());
    EXPECT_EQ(spotlight.shown()->first, target.translated(10, 0));

    // A missing target or a missing ring takes the spotlight down.
    spotlight.show(std::nullopt, GuideRing::step(2));
    EXPECT_EQ(spotlight.panel(), nullptr);
    EXPECT_FALSE(spotlight.shown());
    spotlight.show(target, std::nullopt);
    EXPECT_EQ(spotlight.panel(), nullptr);
}

TEST_F(GuideSpotlightX11, StaysStillWithReduceMotion) {
    views::Accessibility::shared().setReduceMotion(true);
    spotlight.show(yUp(100, 100, 100, 40), GuideRing::step(0));
    // Gives an animation the chance to start before the check that none runs.
    pump();
    EXPECT_FALSE(spotlight.ringView()->pulsing());
    views::Accessibility::shared().setReduceMotion(false);
}

TEST_F(GuideSpotlightX11, ClicksInsideTheRingReachTheWindowUnderneath) {
    TestWindow app({"--size", "400x200", "--at", "200,150"});
    ASSERT_TRUE(app.id());
    // Brings the application to the front, so no other window takes the clicks meant for it.
    runTool("xdotool", {"windowactivate", "--sync", app.hexID()});
    const std::string where = runTool("xwininfo", {"-id", app.hexID()});
    const auto value = [&](const char* key) {
        return std::stoi(where.substr(where.find(key) + std::strlen(key)));
    };
    // Where the manager puts the window can differ from the place asked for, so the target is
    // worked out from the position the server reports.
    const int x = value("Absolute upper-left X:");
    const int y = value("Absolute upper-left Y:");
    spotlight.show(yUp(x + 100, y + 60, 100, 40), GuideRing::step(0));
    ASSERT_TRUE(pumpUntil([&] { return serverGeometry(*spotlight.panel()).width == 152; }));
    // However late openbox frames the panel, the frame passes clicks on as well.
    ASSERT_TRUE(pumpUntil([&] { return framedAndPassingClicks(*spotlight.panel()); }));
    // The middle of the target, and right on the ring's stroke.
    const std::pair<int, int> points[] = {{x + 150, y + 60 - 8}, {x + 150, y + 80}};
    // Clicks without the spotlight reach the window, as they must with it.
    int expected = app.clicks();
    // The panel begins at x + 74, y + 34, so this point is outside it. The click proves that the
    // pointer tool and the counting work before the ring is tested.
    runTool("xdotool", {"mousemove", "--sync", QString::number(x + 5), QString::number(y + 5),
                        "click", "1"});
    ++expected;
    ASSERT_TRUE(eventually([&] { return app.clicks() == expected; })) << "without the spotlight: " << app.output().toStdString();
    for (const auto& [px, py] : points) {
        runTool("xdotool", {"mousemove", "--sync", QString::number(px), QString::number(py),
                            "click", "1"});
        ++expected;
        EXPECT_TRUE(eventually([&] { return app.clicks() == expected; }))
            << "click at " << px << "," << py;
    }
}

// Where the ring and a window stand in the desktop's list, front to back (-1 when unlisted).
int listedAt(std::uint32_t window) {
    // The list is read afresh on each call, so polling this follows the stacking as it changes.
    const std::vector<ListedWindow> windows = ListedWindow::onScreen();
    for (std::size_t i = 0; i < windows.size(); ++i) {
        if (windows[i].number == std::int64_t(window)) {
            return int(i);
        }
    }
    return -1;
}

TEST_F(GuideSpotlightX11, ComesBackInFrontOfAFloatingWindowActivatedOverIt) {
    const auto ownPID = std::int32_t(::getpid());
    spotlight.show(yUp(300, 200, 100, 40), GuideRing::step(1));
    ASSERT_NE(spotlight.panel(), nullptr);
    const auto ring = std::uint32_t(spotlight.panel()->winId());
    ASSERT_TRUE(pumpUntil([&] { return listedAt(ring) >= 0; }));
    // A lower index is nearer the front. Both windows must be listed, otherwise a window not yet
    // mapped would pass for a stacking order.
    const auto behind = [&](const TestWindow& other) {
        const int at = listedAt(ring), front = listedAt(other.id());
        return at >= 0 && front >= 0 && front < at;
    };

    // Floating windows, the ring's layer: activated, the manager puts each over the ring.
    struct Case {
        const char* name;
        QStringList arguments;
        bool raises;
    };
    // The panel covers 274 to 426 by 174 to 266. A window at 600, 400 stays clear of it, while one
    // at 250, 150 sized 400 × 300 encloses it.
    const Case cases[] = {
        {"beside the ring", {"--size", "200x150", "--at", "600,400", "--state", "above"}, false},
        {"over the ring", {"--size", "400x300", "--at", "250,150", "--state", "above"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestWindow other(c.arguments);
        ASSERT_TRUE(other.id());
        runTool("xdotool", {"windowactivate", "--sync", other.hexID()});
        // The ring must really have been overtaken first, or the check after keepInFront() would
        // pass without it doing anything.
        ASSERT_TRUE(pumpUntil([&] { return behind(other); })) << "the manager left the ring in front";
        spotlight.keepInFront(ListedWindow::onScreen(), ownPID);
        if (c.raises) {
            EXPECT_TRUE(pumpUntil([&] { return !behind(other); }));
        } else {
            // There is no change to wait for, so some events are handled first to let an unwanted
            // restack show itself.
            pump();
            EXPECT_TRUE(behind(other)) << "a window clear of the ring does not restack it";
        }
    }
}

void savePicture(const QImage& picture, const QString& name) {
    const QString path = views::Screenshot::save(picture, QStringLiteral(DOREDIZ_TEST_BINARY_DIR),
                                                 name);
    EXPECT_FALSE(path.isEmpty());
}

TEST_F(GuideSpotlightX11, DrawsShapedWithoutACompositorAndWithAlphaUnderOne) {
    TestWindow app({"--size", "400x200", "--at", "200,150"});
    ASSERT_TRUE(app.id());
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRectF target(300, 250, 100, 40);
    const auto picture = [&] {
        pump();
        // Grabs the screen itself, so what lies under the panel is in the picture too. The panel's
        // corner is at 300 - 26 by 250 - 26, and the margin of 10 puts panel point (0, 0) at pixel
        // (10, 10).
        return screen->grabWindow(0, 274 - 10, 224 - 10, 152 + 20, 92 + 20).toImage();
    };

    // The first half relies on no compositing manager running on this display.
    ASSERT_FALSE(x11Compositing());
    spotlight.show(ListedWindow::appKit(target), GuideRing::step(0));
    ASSERT_TRUE(pumpUntil([&] { return serverGeometry(*spotlight.panel()).width == 152; }));
    // The panel's first paint reaches the screen some time after its geometry does.
    QImage shaped;
    EXPECT_TRUE(pumpUntil([&] {
        shaped = picture();
        return shaped.pixelColor(10 + 8 + 10, 10 + 8 + 4).rgb() == views::Theme::brand().rgb();
    })) << "the badge is brand coloured";
    savePicture(shaped, QStringLiteral("spotlight-shaped"));
    // Inside the ring the application shows through the shape.
    const QColor inside = shaped.pixelColor(10 + 76, 10 + 46);
    EXPECT_EQ(inside.rgb() & 0xffffff, 0x3c3c8cu);
    // Needed before the second half: showing the same target and ring while the spotlight is up
    // would keep the running view, built without a compositor.
    spotlight.hide();

    if (QStandardPaths::findExecutable("xcompmgr").isEmpty()) {
        GTEST_SKIP() << "needs xcompmgr for the composited picture";
    }
    QProcess compositor;
    compositor.start(QStringLiteral("xcompmgr"), {});
    ASSERT_TRUE(compositor.waitForStarted(5000));
    // The process having started is not enough; the panel must be built after the compositor has
    // announced itself on the display.
    ASSERT_TRUE(eventually([] { return x11Compositing(); }));
    spotlight.show(ListedWindow::appKit(target), GuideRing::step(0));
    ASSERT_TRUE(pumpUntil([&] { return serverGeometry(*spotlight.panel()).width == 152; }));
    EXPECT_TRUE(spotlight.panel()->mask().isEmpty()) << "no shape with a compositor";
    // The compositor paints the screen on its own time.
    QImage composited;
    EXPECT_TRUE(pumpUntil([&] {
        composited = picture();
        return composited.pixelColor(10 + 8 + 10, 10 + 8 + 4).rgb() == views::Theme::brand().rgb();
    }));
    savePicture(composited, QStringLiteral("spotlight-composited"));
    // Unshaped, the whole panel still lets clicks through, on the ring and inside it.
    int expected = app.clicks();
    // The first point is on the ring's upper edge, 250 - 8 = 242; the second is the target's
    // centre.
    for (const auto& [px, py] : {std::pair{350, 242}, std::pair{350, 270}}) {
        runTool("xdotool", {"mousemove", "--sync", QString::number(px), QString::number(py),
                            "click", "1"});
        ++expected;
        EXPECT_TRUE(eventually([&] { return app.clicks() == expected; }))
            << "click at " << px << "," << py;
    }
    spotlight.hide();
    // Ended and waited for, so later tests find the display without compositing again. If an
    // assertion returns earlier, the QProcess destructor kills it.
    compositor.terminate();
    compositor.waitForFinished(5000);
}

}  // namespace
}  // namespace dorediz::surfaces
