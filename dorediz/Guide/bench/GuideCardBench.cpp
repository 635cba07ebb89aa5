// Figures for the guide's cards drawn offscreen at 2x: one repaint of the guide card (the
// walkthrough at Zoom's last step, and the confirmation), of the check card (the question
// with its test card picture, and the advice), and one rebuild of the guide card for a new
// step, as the guide's half-second reconcile asks. Goal: at most 10 ms a repaint.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <memory>

#include "dorediz/Guide/CallAppGuideCard.h"
#include "dorediz/Guide/CallCheckCard.h"
#include "dorediz/Views/Theme.h"
#include "dorediz/Views/bench/BenchApplication.h"

namespace {

using namespace dorediz;
using guide::CallAppGuideCard;
using guide::CallCheckCard;

CallAppGuideCard::Fields fields(bool live, int step) {
    CallAppGuideCard::Fields f;
    f.app = model::CallApp::zoom;
    guide::GuideScene scene;
    scene.step = step;
    f.scene = scene;
    f.reopen = guide::ReopenHint{"Zoom", std::nullopt};
    if (live) {
        f.live = "zoom.us";
    }
    f.leadsOn = true;
    f.holding = true;
    f.check = [] {};
    f.reduceMotion = true;
    return f;
}

void paint(benchmark::State& state, QWidget& card) {
    card.resize(card.sizeHint());
    QImage frame(card.size() * 2, QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(2);
    for (auto _ : state) {
        frame.fill(Qt::transparent);
        QPainter painter(&frame);
        card.render(&painter);
        benchmark::DoNotOptimize(frame.bits());
    }
}

void BM_GuideCardRepaint(benchmark::State& state) {
    views::benchApplication();
    CallAppGuideCard card(fields(state.range(0) == 1, 2));
    paint(state, card);
}
// 0 the walkthrough, 1 the confirmation.
BENCHMARK(BM_GuideCardRepaint)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

void BM_CheckCardRepaint(benchmark::State& state) {
    views::benchApplication();
    guide::CallCheckState check;
    check.app = model::CallApp::zoom;
    check.from = "tour";
    if (state.range(0) == 1) {
        check.answer = agent::CallCheck::Answer::whole;
    }
    CallCheckCard card(check, [](agent::CallCheck::Answer) {}, [] {}, [] {}, [](const guide::CheckLink&) {}, true);
    paint(state, card);
}
// 0 the question with the picture, 1 the advice.
BENCHMARK(BM_CheckCardRepaint)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

void BM_GuideCardNewStep(benchmark::State& state) {
    views::benchApplication();
    CallAppGuideCard card(fields(false, 0));
    int step = 0;
    for (auto _ : state) {
        step = (step + 1) % 3;
        card.setFields(fields(false, step));
        benchmark::DoNotOptimize(card.sizeHint());
    }
}
BENCHMARK(BM_GuideCardNewStep)->Unit(benchmark::kMicrosecond);

}  // namespace
