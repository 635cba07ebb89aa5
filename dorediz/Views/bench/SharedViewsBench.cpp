// The shared views' running costs: a window holding a pending and a thinking agent dot and a
// soft pulse, left idle for 10 s (the process's CPU time as a share of one core), and a
// menu-bar image lookup after the first. Runs offscreen with the app's fonts.
#include "dorediz/Views/Common/AgentDot.h"
#include "dorediz/Views/Common/MarkGlyph.h"
#include "dorediz/Views/Common/StarterPill.h"
#include "dorediz/Views/bench/BenchApplication.h"

#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QHBoxLayout>
#include <QTimer>

#include <time.h>

namespace {

using dorediz::views::AgentDot;
using dorediz::views::MarkGlyph;
using dorediz::views::StarterPill;

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void BM_AnimatedWindowIdleFor10Seconds(benchmark::State& state) {
    dorediz::views::benchApplication();
    QWidget window;
    auto* row = new QHBoxLayout(&window);
    row->setContentsMargins(20, 20, 20, 20);
    row->addWidget(new AgentDot(AgentDot::Mode::pending));
    row->addWidget(new AgentDot(AgentDot::Mode::thinking));
    row->addWidget(new StarterPill("Show my agenda", /*ringed=*/true, {}));
    window.show();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        const double before = cpuSeconds();
        QEventLoop loop;
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        const double used = cpuSeconds() - before;
        state.SetIterationTime(10);
        state.counters["cpu_share_percent"] = used / 10 * 100;
    }
}
BENCHMARK(BM_AnimatedWindowIdleFor10Seconds)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_MenuBarImageLookupAfterTheFirst(benchmark::State& state) {
    dorediz::views::benchApplication();
    benchmark::DoNotOptimize(&MarkGlyph::menuBarImage(true, false));
    bool lit = false;
    for (auto _ : state) {
        benchmark::DoNotOptimize(&MarkGlyph::menuBarImage(lit, false));
        lit = !lit;
    }
    state.counters["renders"] = MarkGlyph::menuBarRenders();
}
BENCHMARK(BM_MenuBarImageLookupAfterTheFirst)->Unit(benchmark::kNanosecond);

}  // namespace
