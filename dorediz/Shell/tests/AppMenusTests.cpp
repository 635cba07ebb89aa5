// The main window's menu bar as built from the command table, offscreen, over a real model on
// virtual time with the real agent session: its menus, toggles that follow changes made through
// the model, and Ctrl+Z routed past a text field that has nothing to undo.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>

#include "DoredizAgent/Chat/ChangeLog.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "dorediz/Model/tests/ModelTesting.h"
#include "dorediz/Onboarding/Views/RootView.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Session/tests/AgentSessionTesting.h"
#include "dorediz/Shell/AppMenus.h"
#include "dorediz/Shell/MainWindow.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::shell {
namespace {

using model::testing::drainEvents;

// Builds the menus over the fixture's model. A test first makes the model with make() or
// makeWithSession(), then calls build(), then finds items by their visible titles.
class AppMenusTest : public model::testing::ModelFixture {
  protected:
    // The menus were built on a reference to the window and a pointer to the model, so they go
    // first, then the window, and the model's fixture last. Left to the members' own destruction,
    // both would outlive the base class's TearDown.
    void TearDown() override {
        menus.reset();
        window.reset();
        ModelFixture::TearDown();
    }

    // A separate object over the folder that makeWithSession() hands to the session, so cues
    // written through it are there when the session starts.
    agent::Workspace workspace() const { return agent::Workspace(root / "workspace", clock); }

    void writeCue(const std::string& id, bool visible) {
        const agent::CueRecord record(id, "Card " + id, "", 64, 144, visible, std::nullopt, std::nullopt, {}, {});
        workspace().writeCue(record, "<div class=\"card\"><h1>" + id + "</h1></div>", std::nullopt);
    }

    // The model with the real session over this test's folders.
    model::AppModel& makeWithSession() {
        session::AgentSession::Environment env;
        env.clock = &clock;
        env.defaults = defaults.get();
        env.agentResources = session::testing::writeAgentResources(root);
        // Both addresses are on the loopback interface, so no test request leaves the machine.
        env.agentTurnURL = QUrl("http://127.0.0.1:9/v1/agent/turn");
        env.signInOrigin = QUrl("http://127.0.0.1:9");
        env.log = [](const std::string&) {};
        auto owned = std::make_unique<session::AgentSession>(
            root / "page", root / "workspace",
            [](platform::CancelToken) -> platform::Task<std::string> { co_return std::string("tok-1"); }, std::move(env));
        // Taken before ownership moves into the model's services. From then on the pointer is only
        // borrowed and is valid as long as the model keeps the session.
        session = owned.get();
        // The local variable hides the fixture's method of the same name even in its own
        // initialiser, hence the explicit this.
        model::AppModel::Environment environment = this->environment();
        environment.services.agent = std::move(owned);
        return make(std::move(environment));
    }

    AppMenus& build(model::AppModel& m) {
        window = std::make_unique<MainWindow>();
        AppMenus::Sources sources;
        sources.model = &m;
        // Must agree with the false given to MenuState::of in the table test, or the expected and
        // the built menus would come from different states.
        sources.tray = false;
        // Counts the requests instead of ending the test process.
        sources.quit = [this] { ++quits; };
        menus = std::make_unique<AppMenus>(*window, std::move(sources));
        return *menus;
    }

    QMenu* menu(const QString& title) {
        for (QAction* action : window->menuBar()->actions()) {
            if (action->text() == title) {
                return action->menu();
            }
        }
        return nullptr;
    }
    // Returns null when either the menu or the item is missing, which tests also use to prove that
    // an item is absent. Check the result before using it where a missing item should fail the
    // test rather than crash it.
    QAction* action(const QString& menuTitle, const QString& title) {
        QMenu* m = menu(menuTitle);
        if (!m) {
            return nullptr;
        }
        for (QAction* a : m->actions()) {
            if (a->text() == title) {
                return a;
            }
        }
        return nullptr;
    }

    std::unique_ptr<MainWindow> window;
    std::unique_ptr<AppMenus> menus;
    // Borrowed from the model; stays null in tests that use plain make().
    session::AgentSession* session = nullptr;
    int quits = 0;
};

// Separators become "-", so one list comparison covers the items, their order and the places of
// the dividers.
QStringList texts(const QList<QAction*>& actions) {
    QStringList out;
    for (QAction* a : actions) {
        out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    }
    return out;
}

TEST_F(AppMenusTest, TheMenuBarHoldsTheMenusOfTheCommandTable) {
    model::AppModel& m = make();
    build(m);
    EXPECT_EQ(texts(window->menuBar()->actions()), QStringList({"dorediz", "Edit", "View", "Account", "Camera"}));

    // The expected rows come from the same table the menus are built from, so a new command needs
    // no change here. What is checked is the translation: order, dividers, and hidden items left
    // out.
    const std::vector<MenuItem> table = menuCommands(MenuState::of(m, false));
    for (MenuName name : {MenuName::app, MenuName::edit, MenuName::view, MenuName::account, MenuName::camera}) {
        SCOPED_TRACE(menuTitle(name).toStdString());
        QStringList expected;
        for (const MenuItem& item : table) {
            if (item.menu == name && !item.hidden) {
                expected << (item.kind == MenuItem::Kind::divider ? QStringLiteral("-") : item.title);
            }
        }
        QMenu* shown = menu(menuTitle(name));
        ASSERT_TRUE(shown);
        EXPECT_EQ(texts(shown->actions()), expected);
    }
    EXPECT_EQ(action("Edit", "Undo")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Z));
    EXPECT_EQ(action("Edit", "Redo")->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    EXPECT_EQ(action("dorediz", "Settings…")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    EXPECT_EQ(action("View", "Show Cues to Participants")->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K));
    EXPECT_EQ(action("View", "Start or Stop Listening")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_L));
    // The restore has not ended: the sign-in items are there, disabled.
    EXPECT_FALSE(action("Account", "Sign In with Google…")->isEnabled());

    window->resize(MainWindow::minimumWidth, MainWindow::minimumHeight);
    const QImage bar = views::Screenshot::render(*window, 2, views::Theme::window());
    EXPECT_FALSE(views::Screenshot::save(bar, DOREDIZ_TEST_BINARY_DIR, "main-window-menu-bar").isEmpty());
    QMenu* view = menu("View");
    // The menu is never popped up, so it has to be given its natural size before it is drawn.
    view->adjustSize();
    const QImage open = views::Screenshot::render(*view, 2, views::Theme::window());
    EXPECT_FALSE(views::Screenshot::save(open, DOREDIZ_TEST_BINARY_DIR, "main-window-view-menu").isEmpty());
}

// Changes go both ways: the model's setters must move the check marks, and triggering an item must
// change the model.
TEST_F(AppMenusTest, TogglesAndItemsFollowChangesMadeThroughTheModel) {
    model::AppModel& m = make();
    build(m);
    // These four are looked up once and read again after the changes, so the test also requires
    // that the same action objects are updated in place.
    QAction* cues = action("View", "Show Cues to Participants");
    QAction* strip = action("View", "Camera Strip");
    QAction* preview = action("View", "Preview");
    QAction* listen = action("View", "Listen During Calls");
    ASSERT_TRUE(cues && strip && preview && listen);
    EXPECT_TRUE(cues->isChecked());
    EXPECT_FALSE(strip->isChecked());

    // Each of the four settings is moved away from its starting value, so a check mark that fails
    // to follow shows up below.
    m.setOverlayEnabled(false);
    m.setCameraLayout(core::CameraLayout::strip);
    m.setPreviewEnabled(false);
    m.setListenDuringCalls(false);
    EXPECT_FALSE(cues->isChecked());
    EXPECT_TRUE(strip->isChecked());
    EXPECT_FALSE(preview->isChecked());
    EXPECT_FALSE(listen->isChecked());

    // Switching an item changes the model.
    cues->trigger();
    EXPECT_TRUE(m.config().overlayEnabled);
    // The strip item is checked at this point, so triggering it switches it off, which means going
    // back to the full layout.
    strip->trigger();
    EXPECT_EQ(m.config().cameraLayout, core::CameraLayout::full);

    // The account's branch: signed out, the sign-in items are enabled.
    m.account.set(model::AccountState{model::AccountState::Kind::signedOut, std::nullopt});
    // Account items are looked up anew after each change of account, since the set of items
    // differs: once signed in, the address and Sign Out are there and the sign-in item is gone.
    ASSERT_TRUE(action("Account", "Sign In with Google…"));
    EXPECT_TRUE(action("Account", "Sign In with Google…")->isEnabled());
    model::AccountState in{model::AccountState::Kind::signedIn,
                           account::DoredizUser{"uid-1", std::string("ada@example.com"), std::nullopt, std::nullopt,
                                                account::AuthProvider::google}};
    m.account.set(in);
    EXPECT_TRUE(action("Account", "ada@example.com"));
    EXPECT_TRUE(action("Account", "Sign Out"));
    EXPECT_FALSE(action("Account", "Sign In with Google…"));
    QAction* diagnostics = action("View", "Send Diagnostics");
    EXPECT_TRUE(diagnostics->isEnabled());
    // Only the sending state disables the item; after a failure it is enabled again, so the user
    // can retry.
    m.diagnosticsState.set({model::DiagnosticsState::Kind::sending, ""});
    EXPECT_FALSE(diagnostics->isEnabled());
    m.diagnosticsState.set({model::DiagnosticsState::Kind::failed, "status 500"});
    EXPECT_TRUE(diagnostics->isEnabled());
}

// Under the app's dark look a disabled item reads dimmer than the same item enabled: one
// grey drawing of its text, no light copy etched beside it.
TEST_F(AppMenusTest, ADisabledItemReadsDimmerThanTheSameItemEnabled) {
    // The dark scheme changes the whole application, so the look is saved here and put back before
    // the comparisons. The style is kept by name because setStyle deletes the style object it
    // replaces.
    const QPalette palette = QApplication::palette();
    const QString style = QApplication::style()->name();
    onboarding::RootView::useDarkScheme();
    model::AppModel& m = make();
    build(m);
    QMenu* account = menu("Account");
    ASSERT_TRUE(account);
    // How much brighter than the menu's own fill the item's row is, summed, and its brightest.
    const auto ink = [&](const QString& name) {
        // Looked up on every call, because the account change between the two calls may replace
        // the action.
        QAction* item = action("Account", "Sign In with Google…");
        // An ASSERT cannot be used in a lambda that returns a value, so a missing item is reported
        // here and handled by the empty row below.
        EXPECT_TRUE(item);
        account->adjustSize();
        // Drawn at scale 1, so the item's geometry can be used directly as pixel coordinates in
        // the picture.
        const QImage image = views::Screenshot::render(*account, 1, views::Theme::window());
        EXPECT_FALSE(views::Screenshot::save(image, DOREDIZ_TEST_BINARY_DIR, name).isEmpty());
        const QRect row = item ? account->actionGeometry(item) & image.rect() : QRect();
        // Sampled two pixels in from the right edge at mid-height, away from the text, as the
        // row's background.
        const int fill = image.pixelColor(row.right() - 2, row.center().y()).lightness();
        std::pair<long, int> lit{0, 0};
        for (int y = row.top(); y <= row.bottom(); ++y) {
            for (int x = row.left(); x <= row.right(); ++x) {
                const int lightness = image.pixelColor(x, y).lightness();
                // Pixels darker than the fill add nothing instead of cancelling bright ones. With
                // a fill of 30, pixels of 30, 50, 90 and 20 add 0, 20, 60 and 0, giving a sum of
                // 80 and a brightest value of 90.
                lit.first += std::max(0, lightness - fill);
                lit.second = std::max(lit.second, lightness);
            }
        }
        return lit;
    };
    // The restore has not ended: the sign-in items are disabled; signed out, enabled.
    const auto disabled = ink("main-window-account-menu-disabled");
    m.account.set(model::AccountState{model::AccountState::Kind::signedOut, std::nullopt});
    const auto enabled = ink("main-window-account-menu-enabled");
    QApplication::setStyle(style);
    QApplication::setPalette(palette);
    // A floor that shows the enabled text was really drawn, so the comparisons below measure text
    // and not noise.
    EXPECT_GT(enabled.first, 2000);
    EXPECT_LT(disabled.first, enabled.first);
    EXPECT_LT(disabled.second, enabled.second);
    // The brightest disabled pixel may exceed the muted grey by at most 4 levels, a small
    // allowance for drawing; a light etched copy of the text would go well past it.
    EXPECT_LE(disabled.second, views::Theme::shade(views::Theme::Shade::mutedGrey, false).lightness() + 4);
}

TEST_F(AppMenusTest, TheSettingsItemsSetThePaneThenShowTheSettingsPage) {
    model::AppModel& m = make();
    build(m);
    // Chosen beforehand to show that the general Settings item keeps the current pane, whereas the
    // Camera and Account items each select their own.
    m.setSettingsPane(model::SettingsPane::look);
    action("dorediz", "Settings…")->trigger();
    EXPECT_EQ(m.settingsPane(), model::SettingsPane::look);
    EXPECT_EQ(m.page(), model::AppPage::settings);
    // Leaves the settings page, so the next check proves that the camera item opens it again.
    m.show(model::AppPage::home);
    action("Camera", "Camera Settings…")->trigger();
    EXPECT_EQ(m.settingsPane(), model::SettingsPane::camera);
    EXPECT_EQ(m.page(), model::AppPage::settings);
    action("Account", "Account Settings…")->trigger();
    EXPECT_EQ(m.settingsPane(), model::SettingsPane::account);
    action("dorediz", "Quit dorediz")->trigger();
    EXPECT_EQ(quits, 1);
}

TEST_F(AppMenusTest, CtrlZInATextFieldWithNothingToUndoUndoesTheLastCueChange) {
    // Written before the session exists, so the cue is already in the workspace when start() runs.
    writeCue("agenda", true);
    model::AppModel& m = makeWithSession();
    session->start();
    // This is the one change the session can undo; the two assertions after it fix the starting
    // point, with an undo available and the cue off camera.
    session->setVisible("agenda", false);
    ASSERT_TRUE(session->canUndoLast());
    ASSERT_FALSE(session->onCamera().count("agenda"));

    build(m);
    auto* field = new QLineEdit(window->centralWidget());
    auto* layout = new QVBoxLayout(window->centralWidget());
    layout->addWidget(field);
    window->show();
    window->activateWindow();
    // Keyboard focus and shortcuts depend on an active window, so the keys wait for it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    field->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), field);

    // With something of its own to undo, the field undoes its typing first.
    QTest::keyClicks(field, "hi");
    // The two typed letters are undone in one step, leaving the field empty. The cue must still be
    // off camera, which shows that this key press did not also reach the session.
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(field->text(), "");
    EXPECT_FALSE(session->onCamera().count("agenda"));

    // The same key again, now with nothing left in the field's own history, so it has to act on
    // the session.
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(session->onCamera().count("agenda")) << "the session's last change was undone";
    EXPECT_FALSE(session->canUndoLast());
    // Lets events queued by the undo run while the window and session still exist, before TearDown
    // drops them.
    drainEvents();
}

}  // namespace
}  // namespace dorediz::shell
