// The window shell's cost on the main thread: a page switch from the rail's button to the
// window painted again, and the shell's first paint at the window's smallest size, 1180 × 640.
// Offscreen, over a model on virtual time.
#include <benchmark/benchmark.h>

#include <QTest>

#include "dorediz/Shell/AppShell.h"
#include "dorediz/Views/bench/BenchModel.h"

namespace {

using namespace dorediz;
using model::AppPage;

void paintNow(QWidget& widget) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    widget.repaint();
}

// Between two pages each time; goal 16 ms.
void BM_PageSwitchFromTheRail(benchmark::State& state) {
    views::bench::BenchModel world;
    const AppPage pages[] = {static_cast<AppPage>(state.range(0)), AppPage::home};
    shell::AppShell view(*world.model);
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.resize(1180, 640);
    view.show();
    paintNow(view);
    int next = 0;
    for (auto _ : state) {
        QTest::mouseClick(view.rail().item(pages[next]), Qt::LeftButton);
        paintNow(view);
        next = 1 - next;
        state.PauseTiming();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PageSwitchFromTheRail)
    ->Arg(static_cast<int>(AppPage::studio))
    ->Arg(static_cast<int>(AppPage::connect))
    ->Arg(static_cast<int>(AppPage::settings))
    ->Unit(benchmark::kMillisecond);

// Made, laid out and painted once; goal 50 ms.
void BM_ShellFirstPaint(benchmark::State& state) {
    views::bench::BenchModel world;
    for (auto _ : state) {
        auto view = std::make_unique<shell::AppShell>(*world.model);
        view->setAttribute(Qt::WA_DontShowOnScreen);
        view->resize(1180, 640);
        view->show();
        paintNow(*view);
        state.PauseTiming();
        view.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ShellFirstPaint)->Unit(benchmark::kMillisecond);

}  // namespace
