// Figures for the unfolded call widget: the main-thread cost of one overlay frame reaching the
// stage thumbnail (the frame handed over from the poller, shown and the stage painted at 2x),
// at 30 frames a second of a 1920 × 1080 canvas; and, folded, how many frames the widget
// polls while the overlay keeps publishing. A frame's cost is given twice: the main thread's
// CPU clock (what the goal is about; other processes' load barely moves it) and the wall clock.
// Goals: at most 2 ms a frame; 0 frames polled while folded.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QElapsedTimer>
#include <QPainter>

#include <filesystem>
#include <memory>
#include <optional>

#include "DoredizCore/Channels/OverlayFrameWriter.h"
#include "dorediz/Model/AppModel.h"
#include "dorediz/OverlayView/CanvasPoller.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Surfaces/FloatingPanelController.h"
#include "dorediz/Views/Theme.h"
#include "dorediz/Widget/WidgetStage.h"
#include "dorediz/Widget/WidgetView.h"
#include "dorediz/Views/bench/BenchModel.h"
#include "dorediz/Views/bench/ThreadClock.h"
#include "dorediz/Widget/tests/WidgetSession.h"

namespace {

using namespace dorediz;

constexpr int canvasWidth = 1920;
constexpr int canvasHeight = 1080;

class Panel {
  public:
    Panel() {
        agent_->start();
        controller_ = std::make_unique<surfaces::FloatingPanelController>("widget.topRight", base_.defaults);
        writer_.emplace(base_.root() / "overlay.frame", canvasWidth, canvasHeight, 1000, base_.clock);
        pixels_.assign(std::size_t(canvasWidth) * canvasHeight, 0x80336699u);

        widget::WidgetView::Environment e;
        e.canvas.url = base_.root() / "overlay.frame";
        e.canvas.clock = &base_.clock;
        e.interaction.frameURL = base_.root() / "overlay.frame";
        e.interaction.writer = [] { return nullptr; };
        base_.model->widgetShowing.set(true);
        base_.model->widgetFolded.set(true);
        view_ = std::make_unique<widget::WidgetView>(*base_.model, *controller_, std::move(e));
        view_->show();
        pump();
        shot_ = QImage(QSize(widget::WidgetView::stageWidth, widget::WidgetView::stageHeight) * 2,
                       QImage::Format_ARGB32_Premultiplied);
        shot_.setDevicePixelRatio(2);
    }
    ~Panel() {
        view_.reset();
        controller_.reset();
    }
    void pump() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
    }
    void setFolded(bool folded) {
        base_.model->widgetFolded.set(folded);
        pump();
    }
    // A new overlay frame published and the poller's next tick run (off the main thread).
    void publishAndPoll() {
        pixels_[0] += 1;
        writer_->publish(reinterpret_cast<const std::uint8_t*>(pixels_.data()), std::size_t(writer_->bytesPerRow()));
        view_->canvas().poller().waitIdle();
        base_.clock.advance(overlayview::CanvasPoller::interval);
        view_->canvas().poller().waitIdle();
    }
    // The main thread's part: the frame applied, then the stage painted.
    void showOnMainThread() {
        QCoreApplication::processEvents();
        QPainter painter(&shot_);
        view_->stage()->render(&painter);
    }
    widget::WidgetView& view() { return *view_; }

  private:
    session::AgentSession* agent_ = nullptr;
    views::bench::BenchModel base_{[this](model::AppModel::Environment& env, const std::filesystem::path& root) {
        agent_ = widget::testing::addSession(env, root);
    }};
    std::unique_ptr<surfaces::FloatingPanelController> controller_;
    std::optional<core::OverlayFrameWriter> writer_;
    std::vector<std::uint32_t> pixels_;
    std::unique_ptr<widget::WidgetView> view_;
    QImage shot_;
};

Panel& panel() {
    static Panel* instance = new Panel();
    return *instance;
}

void BM_ThumbnailFrameOnMainThread(benchmark::State& state) {
    Panel& p = panel();
    p.setFolded(false);
    std::int64_t shown = 0;
    double cpu = 0, wall = 0;
    QElapsedTimer clock;
    for (auto _ : state) {
        state.PauseTiming();
        p.publishAndPoll();
        state.ResumeTiming();
        const double cpuBefore = views::threadCPUSeconds();
        clock.start();
        p.showOnMainThread();
        wall += double(clock.nsecsElapsed()) / 1e9;
        cpu += views::threadCPUSeconds() - cpuBefore;
        if (!p.view().canvas().display().current().isNull()) {
            ++shown;
        }
    }
    const double frames = double(state.iterations());
    state.counters["main_cpu_ms_frame"] = frames > 0 ? cpu * 1000 / frames : 0;
    state.counters["wall_ms_frame"] = frames > 0 ? wall * 1000 / frames : 0;
    state.counters["frames_shown"] = double(shown);
    state.SetLabel("goal: at most 2 ms of main-thread CPU a frame");
    state.counters["polling"] = p.view().canvas().polling() ? 1 : 0;
}
BENCHMARK(BM_ThumbnailFrameOnMainThread)->Unit(benchmark::kMillisecond)->Iterations(300);

void BM_FoldedFramesPolled(benchmark::State& state) {
    Panel& p = panel();
    p.setFolded(true);
    std::int64_t polled = 0;
    for (auto _ : state) {
        // One second of overlay frames at 30 a second.
        for (int i = 0; i < 30; ++i) {
            p.publishAndPoll();
            p.showOnMainThread();
            if (!p.view().canvas().display().current().isNull() || p.view().canvas().frameSize()) {
                ++polled;
            }
        }
    }
    state.counters["frames_polled"] = double(polled);
    state.counters["polling"] = p.view().canvas().polling() ? 1 : 0;
    state.SetLabel("goal: 0 frames polled");
}
BENCHMARK(BM_FoldedFramesPolled)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
