// The main window, its visibility reporter and the title-bar area on a private Xvfb display
// managed by openbox ("xvfb wm"): minimising, covering (VisibilityNotify, no compositing
// manager), closing and double clicks go through the X server and the window manager.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QLineEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QUndoStack>
#include <QWindow>

#include <memory>
#include <string>
#include <vector>

#include "dorediz/Shell/MainWindow.h"
#include "dorediz/Shell/ShellWindows.h"
#include "dorediz/Shell/TitleBarArea.h"
#include "dorediz/Shell/WindowVisibilityReporter.h"
#include "dorediz/Shell/tests/X11Desktop.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Views/Theme.h"
#include "platform/system/tests/Eventually.h"

namespace dorediz::shell {
namespace {

// The window under test lives on this same thread, so a plain wait would starve it. Each poll
// first handles events for up to 20 ms and only then evaluates the condition, which therefore sees
// the state those events left behind.
template <typename Condition>
bool pumpUntil(Condition condition) {
    return platform::testing::eventually([&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return condition();
    });
}

// Lets every event of the moment arrive, so a report that should not come has had its chance.
void settle() {
    // The rounds are counted rather than tied to a condition: when the point is that nothing
    // happens, there is no state to wait for.
    for (int i = 0; i < 15; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

QString output(const QString& program, const QStringList& arguments) {
    return testing::run(program, arguments);
}

// Each test gets its own window and reporter, and the reports gathered from construction on. Tests
// compare the whole list, so a repeated report fails them just as a missing one does.
class MainWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The skip has to stand in SetUp itself: it returns from here and keeps the test body from
        // running, so no test meets the null window.
        if (!testing::onX11WithManager()) {
            GTEST_SKIP() << "needs an X display with a window manager (DOREDIZ_SERVICES=\"xvfb wm\")";
        }
        window = std::make_unique<MainWindow>();
        reporter = new WindowVisibilityReporter(*window, [this](bool visible) { reports.push_back(visible); });
    }
    // Returns the outcome instead of asserting, so the caller's ASSERT_TRUE ends the test itself.
    // Once it succeeds, reports holds at least one entry and reports.back() may be read.
    bool opened() {
        window->open();
        return pumpUntil([&] { return reporter->lastReported() == true; });
    }

    // First: the reporter reports its last false as the window takes it down.
    std::vector<bool> reports;
    std::unique_ptr<MainWindow> window;
    // Not owned here: the window destroys it, so it must not be deleted or used after the window
    // is gone.
    WindowVisibilityReporter* reporter = nullptr;
};

TEST_F(MainWindowTest, TheWindowIsMainDorediz1180By640AtLeastAndCentred) {
    EXPECT_EQ(window->objectName(), "main");
    EXPECT_EQ(window->windowTitle(), "dorediz");
    ASSERT_TRUE(opened());
    EXPECT_EQ(window->palette().color(QPalette::Highlight), views::Theme::brand());
    // The native window id lets xprop and xdotool address this window from outside the process.
    const QString id = QString::number(window->winId());
    EXPECT_TRUE(output("xprop", {"-id", id, "WM_NAME"}).contains("\"dorediz\""));
    // The window manager is asked to shrink it and refuses below the content's minimum.
    QProcess::execute("xdotool", {"windowsize", id, "800", "500"});
    settle();
    // The 800 by 500 request is below the minimum both ways, so the content must stay at exactly
    // 1180 by 640.
    EXPECT_EQ(window->centralWidget()->size(), QSize(1180, 640));
    const QRect area = window->screen()->availableGeometry();
    // Only the horizontal centre is checked, with 8 pixels of tolerance.
    EXPECT_NEAR(window->frameGeometry().center().x(), area.center().x(), 8);

    const QImage picture = views::Screenshot::render(*window, 1, views::Theme::window());
    EXPECT_FALSE(views::Screenshot::save(picture, DOREDIZ_TEST_BINARY_DIR, "main-window").isEmpty());
}

TEST_F(MainWindowTest, MinimisingAndRestoringReportEachChangeOnce) {
    ASSERT_TRUE(opened());
    window->showMinimized();
    ASSERT_TRUE(pumpUntil([&] { return reports.back() == false; }));
    // Restored only once the window manager has taken it off the screen, as a person would.
    ASSERT_TRUE(pumpUntil([&] { return !window->windowHandle()->isExposed(); }));
    // A second false arriving late would land here, before the restore, and show up in the list
    // compared at the end.
    settle();
    window->showNormal();
    window->activateWindow();
    ASSERT_TRUE(pumpUntil([&] { return reports.back() == true; }));
    settle();
    // First evaluation (not shown), shown, minimised, restored: each change once.
    EXPECT_EQ(reports, (std::vector<bool>{false, true, false, true}));
}

TEST_F(MainWindowTest, AWindowCoveringItWhollyHidesItAndActivationAloneReportsNothing) {
    ASSERT_TRUE(opened());
    {
        // At 1280 by 800 the cover is larger than the 1180 by 640 content, and the "above" state
        // keeps it on top. The window itself is never minimised or hidden, so the false can only
        // come from being covered.
        testing::OtherWindow cover({"--size", "1280x800", "--at", "0,0", "--state", "above"});
        ASSERT_TRUE(cover.ready());
        EXPECT_TRUE(pumpUntil([&] { return reports.back() == false; }));
        cover.stop();
        EXPECT_TRUE(pumpUntil([&] { return reports.back() == true; }));
    }
    settle();
    // Taken after settling, so that reports still under way from the uncovering are not blamed on
    // the focus change.
    const std::vector<bool> before = reports;
    // Another window takes the focus and gives it back without covering this one.
    {
        // 60 by 60 cannot hide a window of this size wherever it lands, which leaves the focus as
        // the only thing that changes.
        testing::OtherWindow beside({"--size", "60x60", "--at", "1200,720"});
        ASSERT_TRUE(beside.ready());
        settle();
    }
    window->activateWindow();
    settle();
    EXPECT_EQ(reports, before);
    EXPECT_EQ(reports, (std::vector<bool>{false, true, false, true}));
}

TEST_F(MainWindowTest, ClosingReportsFalseOnceAndOnlyHidesTheWindow) {
    ASSERT_TRUE(opened());
    int willClose = 0;
    window->onWillClose = [&] {
        ++willClose;
        // The report comes first, while the window is still there.
        EXPECT_EQ(reports.back(), false);
        EXPECT_TRUE(window->isVisible());
    };
    window->close();
    settle();
    EXPECT_EQ(willClose, 1);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(reports, (std::vector<bool>{false, true, false}));
    // Opened again, it is the same window.
    ASSERT_TRUE(opened());
    EXPECT_EQ(reports, (std::vector<bool>{false, true, false, true}));
}

TEST_F(MainWindowTest, TheModelsWindowsFollowTheRealWindow) {
    ShellWindows windows(*window);
    EXPECT_TRUE(windows.windows().empty());
    EXPECT_FALSE(windows.isRegularApp());
    // The window is opened through the model here instead of opened(), so this also shows that
    // activating brings up a window not yet shown.
    windows.activateApp();
    ASSERT_TRUE(pumpUntil([&] { return reporter->lastReported() == true; }));
    ASSERT_EQ(windows.windows().size(), 1u);
    EXPECT_EQ(windows.windows()[0].identifier, "main");
    EXPECT_TRUE(windows.isRegularApp());

    const QString id = QString::number(window->winId());
    windows.setMainWindowFloating(true);
    // The state is polled because the window manager applies it in its own time, after the call
    // has returned.
    EXPECT_TRUE(pumpUntil([&] { return output("xprop", {"-id", id, "_NET_WM_STATE"}).contains("_NET_WM_STATE_ABOVE"); }));
    windows.setMainWindowFloating(false);
    EXPECT_TRUE(pumpUntil([&] { return !output("xprop", {"-id", id, "_NET_WM_STATE"}).contains("_NET_WM_STATE_ABOVE"); }));

    // Undo history: the group's stacks and the text fields' own.
    auto* field = new QLineEdit(window->centralWidget());
    field->setText("first");
    // setText clears a line edit's history, so the insert is what creates the undo step that the
    // next line requires.
    field->insert(" more");
    ASSERT_TRUE(field->isUndoAvailable());
    auto* stack = new QUndoStack(&window->undoGroup());
    stack->push(new QUndoCommand("edit"));
    window->undoGroup().addStack(stack);
    windows.clearUndo();
    EXPECT_FALSE(field->isUndoAvailable());
    // Only the history goes; the text typed so far stays.
    EXPECT_EQ(field->text(), "first more");
    EXPECT_EQ(stack->count(), 0);
}

TEST_F(MainWindowTest, ADoubleClickOnATitleBarAreaDoesWhatTheDesktopSays) {
    if (!QDBusConnection::sessionBus().isConnected()) {
        GTEST_SKIP() << "needs a session bus for the portal";
    }
    EXPECT_TRUE(TitleBarArea::mouseDownCanMoveWindow);
    // Created before the window opens, because a child added to a visible parent stays hidden
    // until it is shown itself.
    auto* header = new TitleBarArea(window->centralWidget());
    header->setGeometry(0, 0, 1180, 44);
    ASSERT_TRUE(opened());

    enum class Expect { minimised, unchanged, maximised };
    struct Case {
        const char* name;
        QStringList portal;
        Expect expect;
    };
    const std::vector<Case> cases = {
        {"minimize", {"--set", "org.gnome.desktop.wm.preferences", "action-double-click-titlebar", "s:minimize"},
         Expect::minimised},
        {"none", {"--set", "org.gnome.desktop.wm.preferences", "action-double-click-titlebar", "s:none"},
         Expect::unchanged},
        {"no value", {}, Expect::maximised},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::testing::ReadyProcess portal(QStringLiteral(DOREDIZ_DESKTOP_STANDIN), c.portal, "ready");
        ASSERT_TRUE(portal.ready());
        window->showNormal();
        window->activateWindow();
        // Undoes what the previous case did: after "minimize" the window must be reported visible
        // again before it can be clicked.
        ASSERT_TRUE(pumpUntil([&] { return reporter->lastReported() == true && !window->isMaximized(); }));
        settle();
        const QRect before = window->geometry();
        const QPoint at = header->mapToGlobal(QPoint(600, 20));
        QProcess::execute("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()), "click",
                                      "--repeat", "2", "--delay", "60", "1"});
        switch (c.expect) {
            case Expect::minimised: EXPECT_TRUE(pumpUntil([&] { return window->isMinimized(); })); break;
            case Expect::maximised: EXPECT_TRUE(pumpUntil([&] { return window->isMaximized(); })); break;
            case Expect::unchanged:
                // "Unchanged" already holds before the click is handled, so polling would pass at
                // once; the click gets time to take effect first.
                settle();
                EXPECT_FALSE(window->isMinimized());
                EXPECT_FALSE(window->isMaximized());
                EXPECT_EQ(window->geometry(), before);
                break;
        }
    }
    // And a zoomed window's double click puts it back.
    window->showMaximized();
    ASSERT_TRUE(pumpUntil([&] { return window->isMaximized(); }));
    // The action is passed in directly, so this step needs neither a portal nor a real click.
    TitleBarArea::doubleClicked(*window, TitleBarArea::Action::zoom);
    EXPECT_TRUE(pumpUntil([&] { return !window->isMaximized(); }));
}

TEST_F(MainWindowTest, AnAreaPutBehindAPagesBarFollowsItsSizeAndTakesPressesOnItsTitle) {
    auto* bar = new QWidget(window->centralWidget());
    bar->setGeometry(0, 0, 600, 44);
    auto* row = new QHBoxLayout(bar);
    auto* title = new QLabel("Connect");
    // childAt passes over widgets with this attribute, so a press on the label's text reaches the
    // area behind it.
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(title);
    row->addStretch(1);
    TitleBarArea* area = TitleBarArea::behind(*bar);
    ASSERT_TRUE(opened());
    settle();
    EXPECT_EQ(area->geometry(), bar->rect());
    bar->resize(1180, 44);
    // Checked without pumping events: the area has to follow within the resize itself.
    EXPECT_EQ(area->geometry(), QRect(0, 0, 1180, 44));
    EXPECT_EQ(bar->childAt(title->geometry().center()), area);
    // x = 900 lies beyond the bar's first width of 600 and over the empty stretch, so only an area
    // that has grown is found there.
    EXPECT_EQ(bar->childAt(QPoint(900, 20)), area);
}

}  // namespace
}  // namespace dorediz::shell
