// The menus' cost on the main thread when the model publishes: the command table built and
// the menu bar refilled, and the tray's rows built and its menu refilled, each for a change
// that keeps the menus' shape (a switch) and one that changes it (the account). Offscreen, over
// a model on virtual time in a scratch folder.
#include <benchmark/benchmark.h>

#include "dorediz/Shell/AppMenus.h"
#include "dorediz/Shell/MainWindow.h"
#include "dorediz/Views/bench/BenchModel.h"

namespace {

using namespace dorediz;

struct World {
    views::bench::BenchModel base;
    model::AppModel* model = base.model.get();
    std::unique_ptr<shell::MainWindow> window;
    std::unique_ptr<shell::AppMenus> menus;

    explicit World(bool tray) {
        window = std::make_unique<shell::MainWindow>();
        shell::AppMenus::Sources sources;
        sources.model = model;
        sources.tray = tray;
        menus = std::make_unique<shell::AppMenus>(*window, std::move(sources));
    }
};

model::AccountState signedIn(bool in) {
    model::AccountState state;
    state.kind = in ? model::AccountState::Kind::signedIn : model::AccountState::Kind::signedOut;
    if (in) {
        state.user = account::DoredizUser{"uid-1", std::string("ada@example.com"), std::nullopt, std::nullopt,
                                          account::AuthProvider::google};
    }
    return state;
}

void BM_MenuBarOnASwitchChange(benchmark::State& state) {
    World world(/*tray=*/false);
    bool on = false;
    // The settings document as published, without the model's saving of it.
    core::ControlConfig config = world.model->config();
    for (auto _ : state) {
        config.cameraLayout = (on = !on) ? core::CameraLayout::strip : core::CameraLayout::full;
        world.model->config.set(config);
    }
}
BENCHMARK(BM_MenuBarOnASwitchChange)->Unit(benchmark::kMicrosecond);

void BM_MenuBarOnAnAccountChange(benchmark::State& state) {
    World world(/*tray=*/false);
    bool in = false;
    for (auto _ : state) {
        world.model->account.set(signedIn(in = !in));
    }
}
BENCHMARK(BM_MenuBarOnAnAccountChange)->Unit(benchmark::kMicrosecond);

void BM_TrayMenuOnAWidgetChange(benchmark::State& state) {
    World world(/*tray=*/true);
    bool on = false;
    for (auto _ : state) {
        world.model->widgetShowing.set(on = !on);
    }
}
BENCHMARK(BM_TrayMenuOnAWidgetChange)->Unit(benchmark::kMicrosecond);

void BM_TrayMenuOnAnUnreadChange(benchmark::State& state) {
    World world(/*tray=*/true);
    int unread = 0;
    for (auto _ : state) {
        world.model->feedback().unread.set(unread = 1 - unread);
    }
}
BENCHMARK(BM_TrayMenuOnAnUnreadChange)->Unit(benchmark::kMicrosecond);

}  // namespace
