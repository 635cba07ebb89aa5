// Building the settings page on each pane, offscreen with the app's fonts at 1180 × 640: the
// page made, laid out and painted once, on the main thread (goal: 30 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <memory>

#include "dorediz/Model/AppModel.h"
#include "dorediz/Settings/SettingsView.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Model/tests/OfflineEnvironment.h"
#include "platform/runtime/SecretStore.h"
#include "platform/system/ManualClock.h"
#include "platform/system/tests/TestFolder.h"

namespace {

using dorediz::model::AccountState;
using dorediz::model::AppModel;
using dorediz::model::SettingsPane;

// QApplication keeps a reference to argc and uses argv for its whole life, so both are static. The
// variables are set before the constructor, which is where Qt chooses its platform plugin. The
// static initialiser runs once, so all the runs share one application.
QApplication& app() {
    static int argc = 1;
    static char name[] = "SettingsPageBench";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("GSETTINGS_BACKEND", "memory");
        auto* a = new QApplication(argc, argv);
        dorediz::views::Fonts::registerAppFonts();
        return a;
    }();
    return *instance;
}

// The model is declared last and so destroyed first, while the clock, secrets, defaults and folder
// it was given still exist.
class Fixture {
  public:
    Fixture() {
        app();
        defaults_ = std::make_unique<dorediz::platform::Defaults>(std::string(AppModel::bundleID),
                                                                   folder_.path() / "defaults");
        defaults_->set("telemetry.internal", true);
        AppModel::Environment env =
            dorediz::model::testing::offlineEnvironment(clock_, *defaults_, secrets_, folder_.path());
        model_ = std::make_unique<AppModel>(std::move(env));
        dorediz::account::DoredizUser user;
        user.uid = "uid";
        user.email = "ada@example.com";
        // The signed-in state is set directly on the model, so no sign-in has to run.
        model_->account.set(AccountState{AccountState::Kind::signedIn, user});
    }
    AppModel& model() { return *model_; }

  private:
    dorediz::platform::testing::TestFolder folder_;
    dorediz::platform::ManualClock clock_;
    dorediz::platform::InMemorySecretStore secrets_;
    std::unique_ptr<dorediz::platform::Defaults> defaults_;
    std::unique_ptr<AppModel> model_;
};

void BM_SettingsPageBuild(benchmark::State& state) {
    Fixture fixture;
    // Benchmark arguments are plain integers, so the pane travels as its enum value and is cast
    // back here.
    const auto pane = static_cast<SettingsPane>(state.range(0));
    // Chosen before any view exists, so each page is built straight on this pane and no switch
    // between panes is timed.
    fixture.model().setSettingsPane(pane);
    QImage frame(QSize(1180, 640) * 2, QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(2);
    for (auto _ : state) {
        auto view = std::make_unique<dorediz::settings::SettingsView>(fixture.model());
        view->resize(1180, 640);
        view->show();
        // Delivers the posted show and layout events, so the render below paints a page that is
        // already laid out.
        QApplication::processEvents();
        QPainter painter(&frame);
        view->render(&painter);
        painter.end();
        state.PauseTiming();
        view.reset();
        // Carries out pending deleteLater calls while the timer is paused, so one page's teardown
        // is not charged to the next.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}
// Each Arg registers a separate run, so every pane gets its own figure.
BENCHMARK(BM_SettingsPageBuild)
    ->Arg(static_cast<int>(SettingsPane::account))
    ->Arg(static_cast<int>(SettingsPane::look))
    ->Arg(static_cast<int>(SettingsPane::calls))
    ->Arg(static_cast<int>(SettingsPane::camera))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
