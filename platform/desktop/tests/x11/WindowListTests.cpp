// The EWMH window list on a private Xvfb display managed by openbox, read back against windows
// of tools/x11-window and what xprop and xdotool say.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStandardPaths>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>

#include "platform/desktop/WindowList.h"
#include "platform/desktop/tests/x11/TestWindow.h"

namespace dorediz::platform {
namespace {

using testing::eventually;
using testing::runTool;
using testing::TestWindow;

bool managerRuns() {
    return runTool("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") !=
           std::string::npos;
}

class WindowListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY") ||
            QStandardPaths::findExecutable("xdotool").isEmpty() || !managerRuns()) {
            GTEST_SKIP() << "needs an X display with a window manager, xdotool and xprop";
        }
        ASSERT_TRUE(list.connected());
    }

    std::optional<DesktopWindow> find(std::uint32_t id) {
        for (const DesktopWindow& w : list.onScreen()) {
            if (w.id == id) {
                return w;
            }
        }
        return std::nullopt;
    }
    // The position of `id` in the front-to-back list, -1 when absent.
    int place(std::uint32_t id) {
        const auto windows = list.onScreen();
        const auto at = std::find_if(windows.begin(), windows.end(),
                                     [&](const DesktopWindow& w) { return w.id == id; });
        return at == windows.end() ? -1 : int(at - windows.begin());
    }

    std::string listed() {
        std::ostringstream out;
        for (const DesktopWindow& w : list.onScreen()) {
            out << std::hex << w.id << std::dec << " pid " << w.pid.value_or(0) << " " << w.width
                << "x" << w.height << "+" << w.x << "+" << w.y << "; ";
        }
        return out.str();
    }

    WindowList list;
};

TEST_F(WindowListTest, GivesTheWindowsFrontToBackAfterARaise) {
    TestWindow back({"--size", "300x200", "--at", "50,50"});
    TestWindow front({"--size", "300x200", "--at", "100,100"});
    ASSERT_TRUE(back.id() && front.id());
    ASSERT_TRUE(eventually([&] { return place(front.id()) >= 0 && place(back.id()) >= 0; }))
        << listed();
    EXPECT_LT(place(front.id()), place(back.id()));
    runTool("xdotool", {"windowactivate", "--sync", back.hexID()});
    EXPECT_TRUE(eventually([&] { return place(back.id()) < place(front.id()); }));
}

TEST_F(WindowListTest, ReadsPidLevelAndFrameWithTheDecorations) {
    TestWindow plain({"--size", "320x240", "--at", "200,150"});
    ASSERT_TRUE(eventually([&] { return find(plain.id()).has_value(); }));
    // Wait for the manager to publish its decorations.
    ASSERT_TRUE(eventually([&] {
        return runTool("xprop", {"-id", plain.hexID(), "_NET_FRAME_EXTENTS"}).find('=') !=
               std::string::npos;
    }));
    const auto window = find(plain.id());
    ASSERT_TRUE(window);
    EXPECT_EQ(window->pid, plain.pid());
    EXPECT_EQ(window->level, WindowList::normalLevel);
    EXPECT_TRUE(window->normal);
    std::string extents = runTool("xprop", {"-id", plain.hexID(), "_NET_FRAME_EXTENTS"});
    std::replace(extents.begin(), extents.end(), ',', ' ');
    std::istringstream numbers(extents.substr(extents.find('=') + 1));
    int left = 0, right = 0, top = 0, bottom = 0;
    numbers >> left >> right >> top >> bottom;
    EXPECT_EQ(window->width, 320 + left + right);
    EXPECT_EQ(window->height, 240 + top + bottom);
    // The client area lies inside the frame, the decorations around it.
    const std::string geometry = runTool("xwininfo", {"-id", plain.hexID()});
    const auto value = [&](const char* key) {
        const auto at = geometry.find(key);
        return std::stoi(geometry.substr(at + std::string(key).size()));
    };
    EXPECT_EQ(window->x, value("Absolute upper-left X:") - left);
    EXPECT_EQ(window->y, value("Absolute upper-left Y:") - top);
}

TEST_F(WindowListTest, KeepsAWindowThatNamesNoProcess) {
    TestWindow anonymous({"--size", "200x100", "--no-pid"});
    ASSERT_TRUE(eventually([&] { return find(anonymous.id()).has_value(); }));
    EXPECT_EQ(find(anonymous.id())->pid, std::nullopt);
}

TEST_F(WindowListTest, SortsWindowTypesAndStatesIntoLevels) {
    struct Case {
        const char* name;
        QStringList arguments;
        int level;
        bool normal;
    };
    const Case cases[] = {
        {"dock", {"--type", "dock"}, WindowList::dockLevel, false},
        {"utility", {"--type", "utility"}, WindowList::floatingLevel, false},
        {"dialog", {"--type", "dialog"}, WindowList::floatingLevel, false},
        {"above", {"--state", "above"}, WindowList::floatingLevel, true},
        {"modal dialog", {"--type", "dialog", "--state", "modal"}, WindowList::modalPanelLevel,
         false},
        {"normal", {}, WindowList::normalLevel, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestWindow window(QStringList{"--size", "200x100"} + c.arguments);
        ASSERT_TRUE(eventually([&] { return find(window.id()).has_value(); }));
        // A read made while the manager still takes the window on (it publishes the window's
        // states itself) has been seen to find the states short.
        EXPECT_TRUE(eventually([&] {
            const auto found = find(window.id());
            return found && found->level == c.level;
        })) << "level " << find(window.id()).value_or(DesktopWindow{}).level;
        EXPECT_EQ(find(window.id())->normal, c.normal);
    }
}

TEST_F(WindowListTest, LeavesOutTransparentAndHiddenWindows) {
    TestWindow visible({"--size", "200x100"});
    TestWindow clear({"--size", "200x100", "--opacity", "0"});
    TestWindow faint({"--size", "200x100", "--opacity", "1"});
    TestWindow hidden({"--size", "200x100", "--state", "hidden"});
    ASSERT_TRUE(eventually([&] { return find(visible.id()) && find(faint.id()); }));
    EXPECT_FALSE(find(clear.id()));
    EXPECT_FALSE(find(hidden.id()));
    // Minimised later: off the list too.
    runTool("xdotool", {"windowminimize", "--sync", visible.hexID()});
    EXPECT_TRUE(eventually([&] { return !find(visible.id()); }));
}

TEST_F(WindowListTest, FollowsAndChangesTheActiveWindow) {
    TestWindow first({"--size", "200x100", "--at", "10,10"});
    TestWindow second({"--size", "200x100", "--at", "300,10"});
    ASSERT_TRUE(eventually([&] { return find(first.id()) && find(second.id()); }));
    std::optional<std::int32_t> heard;
    list.onActiveChanged([&](std::optional<std::int32_t> pid) { heard = pid; });
    EXPECT_TRUE(list.activate(first.pid()));
    EXPECT_TRUE(eventually([&] {
        QCoreApplication::processEvents();
        // On a busy machine the manager may still be giving the newer window the focus it
        // gives every new window, after the ask: the ask is made again until it holds.
        if (list.frontmost() != first.pid()) {
            list.activate(first.pid());
        }
        return list.frontmost() == first.pid() && heard == first.pid();
    }));
    runTool("xdotool", {"windowactivate", "--sync", second.hexID()});
    EXPECT_TRUE(eventually([&] {
        QCoreApplication::processEvents();
        return heard == second.pid();
    }));
    EXPECT_EQ(list.frontmost(), second.pid());
    // A minimised window comes back when its process is activated.
    runTool("xdotool", {"windowminimize", "--sync", first.hexID()});
    ASSERT_TRUE(eventually([&] { return !find(first.id()); }));
    EXPECT_TRUE(list.activate(first.pid()));
    EXPECT_TRUE(eventually([&] { return find(first.id()) && list.frontmost() == first.pid(); }));
    // A process without a window cannot be activated.
    EXPECT_FALSE(list.activate(std::int32_t(::getpid())));
    list.onActiveChanged({});
}

// A read waits for its answer on the socket the changes come through, so it takes off it the
// changes that came before the answer: they are still heard, though the socket has no more.
TEST_F(WindowListTest, HearsTheChangesAReadTookOffTheSocket) {
    TestWindow first({"--size", "200x100", "--at", "10,10"});
    TestWindow second({"--size", "200x100", "--at", "300,10"});
    ASSERT_TRUE(eventually([&] { return find(first.id()) && find(second.id()); }));
    // The manager gives the newest window the focus, on a busy machine maybe late: once it has
    // it, nothing of the manager's own comes between the activations below.
    runTool("xdotool", {"windowactivate", "--sync", second.hexID()});
    ASSERT_TRUE(eventually([&] { return list.frontmost() == second.pid(); }));
    std::optional<std::int32_t> heard;
    int listChanges = 0;
    list.onActiveChanged([&](std::optional<std::int32_t> pid) { heard = pid; });
    list.onListChanged([&] { ++listChanges; });
    for (const TestWindow* window : {&first, &second}) {
        SCOPED_TRACE(window->hexID().toStdString());
        runTool("xdotool", {"windowactivate", "--sync", window->hexID()});
        // The manager has set the active window, so its change is on the socket ahead of the
        // answer to these reads, which handle no event. Openbox sets no active window between
        // any two, and a read has once found none after xdotool saw this one active.
        EXPECT_TRUE(eventually([&] { return list.frontmost() == window->pid(); }));
        EXPECT_TRUE(eventually([&] {
            QCoreApplication::processEvents();
            return heard == window->pid();
        })) << "heard " << heard.value_or(0);
    }
    {
        TestWindow third({"--size", "200x100", "--at", "600,10"});
        ASSERT_TRUE(third.id());
        ASSERT_TRUE(eventually([&] {
            return runTool("xprop", {"-root", "_NET_CLIENT_LIST"}).find(third.hexID().toStdString()) !=
                   std::string::npos;
        }));
        listChanges = 0;
        EXPECT_TRUE(find(third.id()).has_value());
        EXPECT_TRUE(eventually([&] {
            QCoreApplication::processEvents();
            return listChanges > 0;
        }));
    }
    list.onActiveChanged({});
    list.onListChanged({});
}

TEST_F(WindowListTest, ReadsAgainWhenTheWindowManagerDiesMidway) {
    TestWindow window({"--size", "200x100", "--at", "40,40"});
    ASSERT_TRUE(eventually([&] { return find(window.id()).has_value(); }));
    // A manager of our own takes over, then dies without cleaning up.
    QProcess replacement;
    replacement.start("openbox", {"--replace", "--sm-disable"});
    ASSERT_TRUE(replacement.waitForStarted(5000));
    ASSERT_TRUE(eventually([&] { return find(window.id()).has_value() && managerRuns(); }));
    ::kill(pid_t(replacement.processId()), SIGKILL);
    replacement.waitForFinished(5000);
    // The stale stacking list names windows that are gone: the root's children stand in.
    EXPECT_TRUE(eventually([&] {
        const auto w = find(window.id());
        return w && w->pid == window.pid();
    }));
}

TEST(WindowList, GivesNothingWithoutADisplay) {
    WindowList none(":999");
    EXPECT_FALSE(none.connected());
    EXPECT_TRUE(none.onScreen().empty());
    EXPECT_EQ(none.frontmost(), std::nullopt);
    EXPECT_FALSE(none.activate(1));
    EXPECT_EQ(none.screenHeight(), std::nullopt);
}

}  // namespace
}  // namespace dorediz::platform
