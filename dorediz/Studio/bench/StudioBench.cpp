// Figures for the Studio screen at 1280 × 760 offscreen over a started session: one frame of
// the drawing collapse (the columns at one point of their 0.2 s slide, laid out and painted),
// and the main thread's share of a 30 fps live canvas on the stage (a new 1080p frame handed to
// the canvas display and its surface repainted).
// Goals: at most 16 ms a collapse frame, at most 3 ms a shown frame.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QLayout>
#include <QPainter>
#include <QVariantAnimation>

#include <memory>

#include "DoredizAgent/Workspace/Workspace.h"
#include "dorediz/OverlayView/OverlayCanvasModel.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Views/bench/BenchModel.h"
#include "dorediz/Studio/ContentView.h"
#include "dorediz/Surfaces/FrameDisplay.h"
#include "dorediz/Surfaces/FrameSurfaceView.h"
#include "dorediz/Views/Theme.h"
#include "platform/system/ManualClock.h"
#include "dorediz/Widget/tests/WidgetSession.h"

namespace {

using namespace dorediz;

struct Studio {
    platform::ManualClock clock;  // before the model, whose session runs on it
    session::AgentSession* agent = nullptr;
    views::bench::BenchModel bench{[this](model::AppModel::Environment& env, const std::filesystem::path& root) {
        const agent::Workspace w(root / "workspace", clock);
        w.prepare();
        auto made = widget::testing::makeSession(root, clock);
        agent = made.get();
        env.services.agent = std::move(made);
    }};
    std::unique_ptr<studio::ContentView> view;
    QImage frame{1280, 760, QImage::Format_ARGB32_Premultiplied};

    Studio() {
        agent->start();
        view = std::make_unique<studio::ContentView>(*bench.model);
        view->resize(1280, 760);
        view->show();
        QApplication::processEvents();
    }
    void paint() {
        frame.fill(views::Theme::window());
        QPainter painter(&frame);
        view->render(&painter);
    }
};

Studio& studioView() {
    static Studio* instance = new Studio();
    return *instance;
}

void BM_DrawingCollapseFrame(benchmark::State& state) {
    Studio& s = studioView();
    s.bench.model->drawing().enter();
    QApplication::processEvents();
    QVariantAnimation& slide = s.view->columnAnimation();
    slide.pause();
    int n = 0;
    for (auto _ : state) {
        slide.setCurrentTime((n * 16) % 201);
        n = (n + 1) % 13;
        s.view->layout()->activate();
        s.paint();
        benchmark::DoNotOptimize(s.frame.bits());
    }
    slide.stop();
    s.bench.model->drawing().leave();
    QApplication::processEvents();
}
BENCHMARK(BM_DrawingCollapseFrame)->Unit(benchmark::kMillisecond);

void BM_LiveCanvasShownFrame(benchmark::State& state) {
    Studio& s = studioView();
    core::ActivityState live;
    live.active = true;
    s.bench.model->activity.set(live);
    s.view->canvas().frameSize.set(QSizeF(1920, 1080));
    QApplication::processEvents();
    QImage frames[2] = {QImage(1920, 1080, QImage::Format_ARGB32_Premultiplied),
                        QImage(1920, 1080, QImage::Format_ARGB32_Premultiplied)};
    frames[0].fill(QColor(30, 200, 60, 255));
    frames[1].fill(QColor(200, 30, 60, 255));
    surfaces::FrameSurfaceView* surface = s.view->surface();
    int n = 0;
    for (auto _ : state) {
        s.view->canvas().display().show(frames[n]);
        n ^= 1;
        surface->repaint();
        benchmark::DoNotOptimize(surface->frame().constBits());
    }
    s.bench.model->activity.set(core::ActivityState::inactive());
    QApplication::processEvents();
}
BENCHMARK(BM_LiveCanvasShownFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
