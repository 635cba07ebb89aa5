#pragma once

#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QScrollBar>
#include <QWheelEvent>

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "dorediz/Views/bench/ThreadClock.h"

namespace dorediz::views {

// Counts the paint events a widget receives.
class PaintCounter final : public QObject {
  public:
    explicit PaintCounter(QWidget* watched) : watched_(watched) { watched_->installEventFilter(this); }
    ~PaintCounter() override { watched_->removeEventFilter(this); }
    int paints = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return false;
    }

  private:
    QWidget* watched_;
};

// Frames painted while `area` is scrolled by wheel steps for `seconds` of wall time, each step
// followed by the event loop's own repaint through the window's backing store (the area must
// be shown). A step turns at either end. With `still`, the viewport is asked to repaint in
// place instead, the same frames without moving: the scrolling's peer.
struct ScrollRun {
    int frames = 0;
    int steps = 0;
    double pixelsPerStep = 0;  // how far a step moved the content, on average
    double wallSeconds = 0;
    double cpuSeconds = 0;  // the main thread's
    double framesPerWallSecond() const { return wallSeconds > 0 ? frames / wallSeconds : 0; }
    double framesPerCPUSecond() const { return cpuSeconds > 0 ? frames / cpuSeconds : 0; }
    double cpuMillisecondsPerFrame() const { return frames > 0 ? cpuSeconds * 1000 / frames : 0; }
};

inline ScrollRun wheelScroll(QAbstractScrollArea& area, Qt::Orientation orientation, double seconds, bool still = false) {
    QWidget* viewport = area.viewport();
    QScrollBar* bar = orientation == Qt::Vertical ? area.verticalScrollBar() : area.horizontalScrollBar();
    PaintCounter painted(viewport);
    QApplication::processEvents();
    painted.paints = 0;
    int step = -120;
    ScrollRun run;
    QElapsedTimer wall;
    wall.start();
    const double cpuStart = threadCPUSeconds();
    long long moved = 0;
    while (double(wall.nsecsElapsed()) / 1e9 < seconds) {
        if (still) {
            viewport->update();
        } else {
            const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
            const QPoint delta = orientation == Qt::Vertical ? QPoint(0, step) : QPoint(step, 0);
            QWheelEvent wheel(at, viewport->mapToGlobal(at), {}, delta, Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            const int before = bar->value();
            QApplication::sendEvent(viewport, &wheel);
            moved += std::abs(bar->value() - before);
            if (bar->value() == bar->maximum() || bar->value() == bar->minimum()) {
                step = -step;
            }
        }
        ++run.steps;
        QApplication::processEvents();
    }
    run.cpuSeconds = threadCPUSeconds() - cpuStart;
    run.wallSeconds = double(wall.nsecsElapsed()) / 1e9;
    run.frames = painted.paints;
    run.pixelsPerStep = run.steps ? double(moved) / run.steps : 0;
    return run;
}

// Scrolling and repainting in place, each for `seconds`, with the figures both benches print.
inline void benchScrollRate(benchmark::State& state, QAbstractScrollArea& area, Qt::Orientation orientation,
                            double seconds = 2) {
    ScrollRun still, scrolled;
    for (auto _ : state) {
        still = wheelScroll(area, orientation, seconds, true);
        scrolled = wheelScroll(area, orientation, seconds);
    }
    state.counters["fps"] = scrolled.framesPerWallSecond();
    state.counters["fps_by_cpu"] = scrolled.framesPerCPUSecond();
    state.counters["cpu_ms_frame"] = scrolled.cpuMillisecondsPerFrame();
    state.counters["still_cpu_ms_frame"] = still.cpuMillisecondsPerFrame();
    state.counters["vs_still"] = still.cpuMillisecondsPerFrame() > 0
                                     ? scrolled.cpuMillisecondsPerFrame() / still.cpuMillisecondsPerFrame()
                                     : 0;
    state.counters["painted_of_steps"] = scrolled.steps ? double(scrolled.frames) / scrolled.steps : 0;
    state.counters["px_per_step"] = scrolled.pixelsPerStep;
    state.SetLabel("goal: at least 60 fps");
}

}  // namespace dorediz::views
