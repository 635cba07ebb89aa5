// One reconcile pass of the call-app guide with the card up, over a listed desktop of N
// windows (goal: ≤ 5 ms for 60 on the main thread, at two a second). The listed cases give
// the guide's own work (identity, scene, spotlight and placement); the desktop case adds the
// read of a real X window list of N tools/x11-window windows and the frontmost's /proc entry
// (with a display only).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QProcess>

#include <cstdlib>
#include <memory>

#include "dorediz/Guide/CallAppGuide.h"
#include "dorediz/Guide/DesktopGuideHost.h"
#include "dorediz/Model/DesktopRunningApps.h"
#include "platform/desktop/WindowList.h"
#include "dorediz/Surfaces/bench/BenchApplication.h"
#include "platform/system/Defaults.h"

namespace dorediz::guide {
namespace {

using model::CallApp;
using model::ListedWindow;

constexpr std::int32_t callAppPID = 5000;

class ListedHost final : public GuideHost {
  public:
    std::vector<ListedWindow> listed;
    model::RunningApp front;

    std::vector<ListedWindow> windows() override { return listed; }
    std::optional<std::int32_t> frontmost() override { return callAppPID; }
    std::optional<model::RunningApp> application(std::int32_t) override { return front; }
    std::int32_t ownPID() const override { return 1; }
    std::set<std::string> camerasHeld() override { return {}; }
    QRectF spotlightRect(const QRectF& rect) override { return ListedWindow::appKit(rect, 1080); }
    bool previewYielded() const override { return yielded_; }
    void setPreviewYielded(bool on) override { yielded_ = on; }
    void reconcilePreview(bool) override {}
    void openMainWindow() override {}
    std::optional<platform::Clock::WallTime> cameraSince() const override { return std::nullopt; }
    bool cameraReplaced() const override { return false; }
    std::unique_ptr<QWidget> makeView(surfaces::FloatingPanelController&, CallAppGuideState&, std::function<void()>,
                                      std::function<void()>) override {
        auto card = std::make_unique<QWidget>();
        card->setFixedSize(300, 200);
        return card;
    }

  private:
    bool yielded_ = false;
};

class FixedOnboarding final : public GuideOnboarding {
  public:
    CallApp app = CallApp::zoom;
    model::OnboardingStage stage() const override { return model::OnboardingStage::callApp; }
    std::optional<CallApp> callApp() const override { return app; }
    std::optional<CallApp> checking() const override { return std::nullopt; }
    bool callAppTicked() const override { return false; }
    bool callAppLeadsOn() const override { return true; }
    void finishCallApp() override {}
    void closeCallCheck() override {}
    std::vector<model::Subscription> observe(std::function<void()>) override { return {}; }
};

// `count` windows front to back: the call app's settings and main windows behind a stack of
// other applications' windows that miss the ringed control.
std::vector<ListedWindow> desktop(int count, CallApp app) {
    std::vector<ListedWindow> windows;
    for (int i = 0; i + 2 < count; ++i) {
        windows.push_back({100 + i, 6000 + i, 0, QRectF(1300 + (i % 10) * 20, 600 + (i % 7) * 20, 400, 300)});
    }
    if (app == CallApp::zoom) {
        windows.push_back({10, callAppPID, ListedWindow::floatingLevel, QRectF(400, 100, 800, 660)});
        windows.push_back({9, callAppPID, 0, QRectF(200, 80, 900, 700)});
    } else {
        windows.push_back({10, callAppPID, 0, QRectF(200, 80, 1000, 700)});
        windows.push_back({9, callAppPID, 0, QRectF(250, 90, 1000, 700)});
    }
    return windows;
}

void reconcile(benchmark::State& state, CallApp app, const char* identity) {
    surfaces::bench::app();
    const auto folder = std::filesystem::temp_directory_path() / ("dorediz-guide-bench-" + std::to_string(::getpid()));
    platform::Defaults defaults("com.revudizer.dorediz", folder);
    ListedHost host;
    host.listed = desktop(int(state.range(0)), app);
    host.front.bundleID = identity;
    host.front.pid = callAppPID;
    FixedOnboarding onboarding;
    onboarding.app = app;
    CallAppGuide::Parts parts;
    parts.defaults = &defaults;
    parts.screens = [] {
        return std::vector<surfaces::FloatingPanelController::DeviceScreen>{{{0, 0, 1920, 1080}, {0, 0, 1920, 1050}}};
    };
    {
        CallAppGuide guide(host, onboarding, std::move(parts));
        guide.reopen();
        QCoreApplication::processEvents();
        for (auto _ : state) {
            guide.reconcile();
        }
        state.SetLabel(guide.shown() ? "card up" : "card hidden");
    }
    // The dismissed panel goes on the next turn; the application outlives main.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

void zoomReconcile(benchmark::State& state) {
    reconcile(state, CallApp::zoom, "/opt/zoom/zoom");
}
void meetReconcile(benchmark::State& state) {
    reconcile(state, CallApp::meet, "/usr/lib/chromium/chromium");
}

// The real desktop with the app-model half left out.
class BenchDesktopHost final : public DesktopGuideHost {
  public:
    using DesktopGuideHost::DesktopGuideHost;
    std::set<std::string> camerasHeld() override { return {}; }
    bool previewYielded() const override { return yielded_; }
    void setPreviewYielded(bool on) override { yielded_ = on; }
    void reconcilePreview(bool) override {}
    void openMainWindow() override {}
    std::optional<platform::Clock::WallTime> cameraSince() const override { return std::nullopt; }
    bool cameraReplaced() const override { return false; }
    std::unique_ptr<QWidget> makeView(surfaces::FloatingPanelController&, CallAppGuideState&, std::function<void()>,
                                      std::function<void()>) override {
        auto card = std::make_unique<QWidget>();
        card->setFixedSize(300, 200);
        return card;
    }

  private:
    bool yielded_ = false;
};

void desktopReconcile(benchmark::State& state) {
    surfaces::bench::app();
    platform::WindowList list;
    if (!std::getenv("DISPLAY") || !list.connected()) {
        state.SkipWithError("needs an X display (scripts/with-services \"xvfb wm\")");
        return;
    }
    const auto folder = std::filesystem::temp_directory_path() / ("dorediz-guide-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(DOREDIZ_X11_WINDOW, folder / "zoom", std::filesystem::copy_options::overwrite_existing);
    std::vector<std::unique_ptr<QProcess>> windows;
    for (int i = 0; i < state.range(0); ++i) {
        auto window = std::make_unique<QProcess>();
        const QString at = QString("%1,%2").arg(20 + (i % 12) * 60).arg(20 + (i % 5) * 60);
        window->start(QString::fromStdString((folder / "zoom").string()),
                      {"--size", i == 0 ? "720x660" : "300x200", "--at", at});
        window->waitForStarted(5000);
        windows.push_back(std::move(window));
    }
    for (auto& window : windows) {
        window->waitForReadyRead(5000);
    }
    model::DesktopRunningApps apps(platform::RunningApplications::Options{"/proc", {folder}, &list});
    BenchDesktopHost host(list, &apps);
    FixedOnboarding onboarding;
    platform::Defaults defaults("com.revudizer.dorediz", folder / "defaults");
    CallAppGuide::Parts parts;
    parts.defaults = &defaults;
    {
        CallAppGuide guide(host, onboarding, std::move(parts));
        guide.reopen();
        QCoreApplication::processEvents();
        for (auto _ : state) {
            guide.reconcile();
        }
        state.SetLabel(std::to_string(host.windows().size()) + " windows listed, " +
                       (guide.shown() ? "card up" : "card hidden"));
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (auto& window : windows) {
        window->closeWriteChannel();
        window->waitForFinished(3000);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

BENCHMARK(zoomReconcile)->Arg(60)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(meetReconcile)->Arg(60)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(desktopReconcile)->Arg(60)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dorediz::guide
