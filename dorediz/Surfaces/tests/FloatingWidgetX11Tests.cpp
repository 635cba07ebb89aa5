// The application model driving the real widget panel on a private Xvfb display.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

#include <filesystem>

#include "DoredizCore/Control/ActivityDocument.h"
#include "dorediz/Model/AppModel.h"
#include "dorediz/Model/Services.h"
#include "dorediz/Surfaces/FloatingWidgetPanel.h"
#include "dorediz/Surfaces/X11HotKeys.h"
#include "dorediz/Surfaces/tests/FixedSizeView.h"
#include "dorediz/Surfaces/tests/X11TestClient.h"
#include "platform/runtime/SecretStore.h"
#include "platform/system/Clock.h"
#include "platform/system/Defaults.h"
#include "platform/system/tests/Eventually.h"

namespace dorediz::surfaces {
namespace {

// Drives an AppModel wired to a real panel, a manual clock and a scratch folder, then reads the
// outcome from the model, the panel and the X server. Calls go from the model to the panel; focus
// changes and key presses come back as X events, so those checks pump events until they hold. Time
// moves only when a test advances the clock. The focus is read as xdotool's decimal window id,
// trimmed to compare equal to std::to_string of a winId.
std::string focusedWindow() {
    QProcess process;
    process.start("xdotool", {"getwindowfocus"});
    process.waitForFinished(10000);
    return process.readAllStandardOutput().trimmed().toStdString();
}

// No event loop runs during a test, so each try first handles pending Qt events, for up to 20 ms,
// and then asks the condition; without that, X events would never reach the widgets.
template <typename Condition>
bool pumpUntil(Condition condition) {
    return platform::testing::eventually([&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return condition();
    });
}

// A session with no behaviour of its own: every override is empty or answers with nothing. Tests
// steer the model through the inherited openDeckID alone.
struct OneDeck final : model::AgentSession {
    std::optional<int> slideOnCamera() const override { return std::nullopt; }
    void setLayout(int, model::DeckLayout) override {}
    bool isStarted() const override { return false; }
    void setCueSyncWanted(bool) override {}
    void startCueSync() override {}
    void stopCueSync() override {}
    void reloadTransport() override {}
    std::vector<model::AgentCue> cues() const override { return {}; }
    void livePrepare() override {}
    void liveConsider(const std::shared_ptr<agent::TranscriptStore>&, platform::Clock::WallTime) override {}
};

// The model gets raw pointers to the clock, defaults, secrets and panel, so all of them must
// outlive it.
class WidgetPanelX11 : public ::testing::Test {
  protected:
    void SetUp() override {
        // TearDown still runs after a skip, so it has to cope with a null model and panel and an
        // empty root.
        if (QGuiApplication::platformName() != "xcb" || QStandardPaths::findExecutable("xdotool").isEmpty()) {
            GTEST_SKIP() << "needs an X display and xdotool";
        }
        // The process id keeps parallel runs apart, but tests within one process share the folder,
        // so it is emptied first; otherwise one test's defaults or activity file would leak into
        // the next.
        root = std::filesystem::temp_directory_path() / ("dorediz-widget-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "control");
        defaults = std::make_unique<platform::Defaults>("com.revudizer.dorediz", root / "defaults");
        // The visible area equals the whole screen here, with no bar or dock, so the panel's
        // default place is measured from the bottom edge at 800.
        panel = std::make_unique<FloatingWidgetPanel>(*defaults, testing::FixedSizeView::make, [] {
            return std::vector<FloatingPanelController::DeviceScreen>{{{0, 0, 1280, 800}, {0, 0, 1280, 800}}};
        });
        model::AppModel::Environment env;
        env.clock = &clock;
        env.defaults = defaults.get();
        env.controlFolder = root / "control";
        env.accountEnvironment.secrets = &secrets;
        env.accountEnvironment.defaults = defaults.get();
        env.accountEnvironment.clock = &clock;
        env.signInOrigin = "http://127.0.0.1:9/";
        env.log = [](const std::string&) {};
        env.widgetPanel = panel.get();
        // The machine's capture nodes are no part of this run.
        env.activityParts.cameraAuthorization = [] {
            return core::CameraAccessResponder::Authorization::authorized;
        };
        auto session = std::make_unique<OneDeck>();
        // Kept before ownership moves into the model; the pointer is valid only until the model is
        // reset.
        session_ = session.get();
        env.services.agent = std::move(session);
        env.services.hotKeys = std::make_unique<X11HotKeys>();
        model = std::make_unique<model::AppModel>(std::move(env));
    }
    void TearDown() override {
        // The model goes first because it points at the panel, and the panel before the defaults
        // it was built on.
        model.reset();
        panel.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    std::filesystem::path root;
    platform::ManualClock clock;
    std::unique_ptr<platform::Defaults> defaults;
    platform::InMemorySecretStore secrets;
    std::unique_ptr<FloatingWidgetPanel> panel;
    OneDeck* session_ = nullptr;
    std::unique_ptr<model::AppModel> model;
};

TEST_F(WidgetPanelX11, AWidgetShownForACallPulsesThenHidesWithThePanel) {
    model->showWidget(/*folded=*/true, /*automatic=*/true, model::WidgetOpenSource::automatic);
    ASSERT_TRUE(pumpUntil([&] { return panel->hasPanel() && panel->controller().panel()->isVisible() &&
                                       panel->contentSize() == model::PanelExtent{220, 56}; }));
    // The content's top right 12 in from the right edge and 114 above the bottom.
    const QRect frame = panel->controller().panel()->geometry();
    // The frame is the 220 × 56 content plus 24 on every side, 268 × 104. The content's right edge
    // is at 1268 and the frame's at 1292, so x is 1024; the content's top is at 686, so y is 662.
    EXPECT_EQ(frame, QRect(1280 - 12 + 24 - 268, 800 - 114 - 24, 268, 104));
    EXPECT_TRUE(model->pillPulseAt());
    // Advancing by exactly the pulse's length already ends it: the end is exclusive.
    clock.advance(model::AppModel::pillPulseLength);
    EXPECT_FALSE(model->pillPulseAt());

    model->hideWidget();
    EXPECT_FALSE(panel->hasPanel());
    EXPECT_FALSE(model->widgetShowing());
}

TEST_F(WidgetPanelX11, ThePanelsWindowHasANameOfItsOwnApartFromTheMainWindows) {
    model->showWidget(/*folded=*/true, /*automatic=*/true, model::WidgetOpenSource::automatic);
    ASSERT_TRUE(pumpUntil([&] { return panel->hasPanel() && panel->controller().panel()->isVisible(); }));
    // Desktop tools and the milestones find the main window as "dorediz"; the panel is not it.
    QProcess search;
    // With --all a window must match both the process and the anchored name, not just one of them.
    search.start("xdotool", {"search", "--all", "--onlyvisible", "--pid", QString::number(::getpid()), "--name",
                             "^Dorediz widget$"});
    ASSERT_TRUE(search.waitForFinished(10000));
    // Two matches would print two lines, which do not parse as one number and give 0, so this also
    // proves that the match is unique.
    EXPECT_EQ(QString::fromLatin1(search.readAllStandardOutput()).trimmed().toULongLong(),
              panel->controller().panel()->winId());
}

TEST_F(WidgetPanelX11, WithADeckTheShortcutHandsTheKeyboardToThePanelAndBack) {
    QWidget call;
    call.setGeometry(100, 100, 400, 300);
    call.show();
    call.activateWindow();
    // The call window must hold the focus before the shortcut, or there would be nothing to hand
    // it back to.
    ASSERT_TRUE(pumpUntil([&] { return call.isActiveWindow(); }));
    const std::string callWindow = std::to_string(call.winId());

    // The open deck decides what the second shortcut does: with one, the panel stays and only
    // gives up the keyboard; with none, the widget hides.
    session_->openDeckID.set(std::string("talk"));
    model->toggleWidgetFromShortcut();
    ASSERT_TRUE(pumpUntil([&] { return model->widgetHasKeyboard(); }));
    EXPECT_EQ(focusedWindow(), std::to_string(panel->controller().panel()->winId()));

    model->toggleWidgetFromShortcut();
    ASSERT_TRUE(pumpUntil([&] { return !model->widgetHasKeyboard() && call.isActiveWindow(); }));
    EXPECT_EQ(focusedWindow(), callWindow);
    EXPECT_TRUE(model->widgetShowing());
}

TEST_F(WidgetPanelX11, TheLoopShowsThePanelWhileACallApplicationStreamsAndHidesItAfter) {
    core::ActivityDocument call;
    // A live call as the model reads it from disk: one client, times taken from the manual clock,
    // and this test's own process id, which is sure to be running.
    call.clients = {{1, "us.zoom.Zoom"}};
    call.active = true;
    call.clientCount = 1;
    call.streamStatus = "live";
    call.updatedAt = call.heartbeatAt = clock.now();
    call.presence = core::ExtensionPresence{"1", ::getpid(), clock.now()};
    const std::filesystem::path activity = root / "control" / "activity.json";
    // write gives an error, so false means success.
    ASSERT_FALSE(call.write(activity));
    model->refreshActivity();
    ASSERT_TRUE(pumpUntil([&] { return panel->hasPanel() && panel->controller().panel()->isVisible(); }));
    EXPECT_TRUE(model->widgetFolded());
    EXPECT_EQ(panel->contentSize(), (model::PanelExtent{220, 56}));

    // Removing the file ends the call; the next refresh hides the panel at once, with no events to
    // pump.
    std::filesystem::remove(activity);
    clock.advance(std::chrono::seconds(1));
    model->refreshActivity();
    EXPECT_FALSE(panel->hasPanel());
    EXPECT_FALSE(model->widgetShowing());
}

TEST_F(WidgetPanelX11, CtrlAltOOnTheKeyboardTogglesTheWidget) {
    // The grab must exist before the key is sent. execute waits for xdotool to finish, but the
    // press reaches the model only while events are pumped.
    model->registerHotKeys();
    QProcess::execute("xdotool", {"key", "ctrl+alt+o"});
    ASSERT_TRUE(pumpUntil([&] { return model->widgetShowing() && panel->hasPanel(); }));
    QProcess::execute("xdotool", {"key", "ctrl+alt+o"});
    EXPECT_TRUE(pumpUntil([&] { return !model->widgetShowing(); }));
}

TEST_F(WidgetPanelX11, TheClickerIsNotHeldWhilePageUpIsHeldElsewhere) {
    model->setWindowVisible(true);
    session_->openDeckID.set(std::string("talk"));
    model->openDeckChanged(std::string("talk"));
    // Three answers: true when the keys are held, false when they are wanted but not obtained, and
    // nullopt when no deck asks for them.
    EXPECT_EQ(model->clickerKeysHeld(), true);
    session_->openDeckID.set(std::nullopt);
    model->openDeckChanged(std::nullopt);
    EXPECT_EQ(model->clickerKeysHeld(), std::nullopt);

    RivalClient rival;
    // X refuses a second client the same key and modifiers on one window, so this grab has to come
    // after the deck is closed and before it is opened again. Losing Page Up alone is enough to
    // make the answer false.
    ASSERT_EQ(rival.grab(keycodeOf(Qt::Key_PageUp), 0), 0);
    session_->openDeckID.set(std::string("talk"));
    model->openDeckChanged(std::string("talk"));
    EXPECT_EQ(model->clickerKeysHeld(), false);
}

}  // namespace
}  // namespace dorediz::surfaces
