// The rail's page keys through the X server: the shell in the main window on a private Xvfb
// display managed by openbox ("xvfb wm"), typed at with xdotool.
#include <gtest/gtest.h>

#include <QApplication>
#include <QVBoxLayout>

#include <memory>

#include "dorediz/Model/tests/ModelTesting.h"
#include "dorediz/Shell/AppShell.h"
#include "dorediz/Shell/MainWindow.h"
#include "dorediz/Shell/tests/X11Desktop.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Views/Theme.h"
#include "platform/system/tests/Eventually.h"

namespace dorediz::shell {
namespace {

using model::AppPage;

// Polls the condition and lets Qt handle events for up to about 20 ms before each look. Activation
// and key presses from the X server reach the window only as events on this thread, so a plain
// wait would never see them.
template <typename Condition>
bool pumpUntil(Condition condition) {
    return platform::testing::eventually([&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return condition();
    });
}

class RailKeysTest : public model::testing::ModelFixture {
  protected:
    void SetUp() override {
        if (!testing::onX11WithManager()) {
            GTEST_SKIP() << "needs an X display with a window manager (DOREDIZ_SERVICES=\"xvfb wm\")";
        }
        ModelFixture::SetUp();
    }
    void TearDown() override {
        // The shell inside the window refers to the model, so the window must go before the base
        // fixture takes the model down.
        window.reset();
        ModelFixture::TearDown();
    }
    std::unique_ptr<MainWindow> window;
};

TEST_F(RailKeysTest, CtrlOneTwoAndThreeSwitchPagesAndTheShownPageStaysAsItIs) {
    model::AppModel& m = make();
    window = std::make_unique<MainWindow>();
    auto* content = new QVBoxLayout(window->centralWidget());
    content->setContentsMargins(0, 0, 0, 0);
    // Created without a parent: adding it to the layout makes it a child of the central widget,
    // and the window then deletes it.
    auto* shell = new AppShell(m);
    content->addWidget(shell);
    window->open();
    ASSERT_TRUE(pumpUntil([&] { return window->isActiveWindow(); }));
    const QString id = QString::number(window->winId());
    testing::run("xdotool", {"windowactivate", "--sync", id});

    struct Step {
        const char* keys;
        AppPage page;
    };
    // Ctrl+1 comes last, after two other pages, so Home is reached only if the key really works.
    for (const Step step : {Step{"ctrl+2", AppPage::studio}, Step{"ctrl+3", AppPage::connect},
                            Step{"ctrl+1", AppPage::home}}) {
        SCOPED_TRACE(step.keys);
        testing::run("xdotool", {"key", "--window", id, "--clearmodifiers", step.keys});
        ASSERT_TRUE(pumpUntil([&] { return m.page() == step.page; }));
    }
    EXPECT_EQ(shell->page()->objectName(), "homePage");
    QWidget* home = shell->page();
    testing::run("xdotool", {"key", "--window", id, "--clearmodifiers", "ctrl+1"});
    // A key that changes nothing leaves no condition to wait for. Fifteen rounds of event handling
    // give the press time to arrive before the page pointers are compared.
    for (int i = 0; i < 15; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_EQ(shell->page(), home);
    const QImage picture = views::Screenshot::render(*window, 1, views::Theme::window());
    EXPECT_FALSE(views::Screenshot::save(picture, DOREDIZ_TEST_BINARY_DIR, "shell-window").isEmpty());
}

}  // namespace
}  // namespace dorediz::shell
