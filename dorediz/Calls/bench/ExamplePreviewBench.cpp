// The example stage's costs: the seven example cards of one look drawn by headless Chromium,
// with a fresh browser (goal under 3 s) and with one already running (goal under 1 s); and a
// repaint of the stage at 1080p with a card over a camera frame, on the main thread (goal
// under 8 ms).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QImage>
#include <QPainter>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DoredizAgent/Canvas/CueRenderer.h"
#include "dorediz/Calls/Views/CallExamplePreview.h"
#include "dorediz/Calls/Views/ExampleCues.h"
#include "dorediz/Calls/bench/BenchApp.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Surfaces/FrameDisplay.h"
#include "dorediz/Upkeep/PreviewEngine.h"
#include "dorediz/Views/bench/BenchApplication.h"

namespace {

using dorediz::calls::ExampleCues;
using dorediz::session::AgentSession;

// drawCards() builds the page anew for each drawing, so this work is part of the time measured.
std::string page() {
    return ExampleCues::page("glass", "", ExampleCues::cues(), AgentSession::agentDirectory());
}

// One script for each cue, in the order of the cues, which is why a full drawing has as many
// pictures as there are cues.
std::vector<std::string> scripts() {
    std::vector<std::string> out;
    for (const auto& cue : ExampleCues::cues()) {
        out.push_back(dorediz::calls::ExampleCuesView::pictureScript(cue.id));
    }
    return out;
}

// Runs the event loop until `done` holds or two minutes have passed. It does not say which of the
// two happened, so callers have to check their result themselves. It does not sleep between
// rounds, so the end of a drawing is noticed at once.
template <typename Done>
void spin(Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done() && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// One drawing of the cards; false when Chromium gave none.
bool drawCards(dorediz::agent::CueRenderer& renderer) {
    // The outer optional says whether the drawing has finished, the inner one whether it gave
    // pictures. With a single one, a failed drawing would look unfinished and hold spin() for the
    // full two minutes.
    std::optional<std::optional<std::vector<dorediz::agent::CueRenderer::PagePicture>>> result;
    // The coroutine reaches its captures through the lambda object, so the lambda needs a name
    // that lives as long as the task. Called as a temporary, it would leave them dangling after
    // the first suspension.
    auto run = [&]() -> dorediz::platform::Task<void> {
        auto pictures = renderer.pagePictures(page(), scripts(), dorediz::agent::CanvasRender::canvasWidth);
        result = co_await std::move(pictures);
    };
    auto task = run();
    spin([&] { return result.has_value(); });
    return result && *result && (*result)->size() == ExampleCues::cues().size();
}

dorediz::agent::CueRendererOptions chromium() {
    dorediz::agent::CueRendererOptions options;
    options.executable = "/usr/bin/chromium";
    return options;
}

void BM_SevenExampleCardsColdBrowser(benchmark::State& state) {
    dorediz::views::benchApplication();
    for (auto _ : state) {
        // Made inside the loop, so starting the browser and putting the renderer away are both
        // timed.
        dorediz::agent::CueRenderer renderer("", {}, chromium());
        if (!drawCards(renderer)) {
            state.SkipWithError("Chromium drew no cards");
            return;
        }
    }
}
// Chromium works in processes of its own, whose effort does not show in this thread's CPU time, so
// the wall clock is used.
BENCHMARK(BM_SevenExampleCardsColdBrowser)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SevenExampleCardsWarmBrowser(benchmark::State& state) {
    dorediz::views::benchApplication();
    dorediz::agent::CueRenderer renderer("", {}, chromium());
    // The first drawing is untimed and gets the browser running. The same renderer then serves all
    // the timed ones.
    if (!drawCards(renderer)) {
        state.SkipWithError("Chromium drew no cards");
        return;
    }
    for (auto _ : state) {
        if (!drawCards(renderer)) {
            state.SkipWithError("Chromium drew no cards");
            return;
        }
    }
}
BENCHMARK(BM_SevenExampleCardsWarmBrowser)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StageRepaintAt1080pWithACardOverTheFrame(benchmark::State& state) {
    dorediz::views::benchApplication();
    dorediz::calls::bench::BenchApp app;
    dorediz::upkeep::PreviewEngine::Environment env;
    env.clock = &app.clock();
    env.defaults = &app.defaults();
    env.log = [](dorediz::platform::LogLevel, std::string_view) {};
    dorediz::upkeep::PreviewEngine preview(std::move(env));
    QImage frame(1920, 1080, QImage::Format_RGB32);
    frame.fill(QColor(60, 80, 110));
    frame.setColorSpace(dorediz::surfaces::FrameDisplay::sRGB());
    preview.frameSize.set(dorediz::upkeep::PreviewEngine::FrameSize{1920, 1080});
    preview.display().show(frame);
    dorediz::calls::CallExamplePreview::Options options;
    options.renderer = chromium();
    // The app's clock moves only when told to. The renderer works with a real browser, so it gets
    // the system clock.
    options.renderer.clock = &dorediz::platform::Clock::system();
    dorediz::calls::CallExamplePreview stage(app.model(), &preview, app.session(), true, options);
    const int pad = dorediz::calls::CallExamplePreview::padding;
    // The padding lies on both sides, so twice its width is added to leave 1920 by 1080 for the
    // frame.
    stage.resize(1920 + 2 * pad, 1080 + 2 * pad);
    stage.show();
    spin([&] { return stage.cues()->draws() > 0; });
    // A draw can be counted without a picture, and the wait can run out. In both cases the repaint
    // would have no card over the frame, and its time would be too good.
    if (!stage.cues()->shownPicture()) {
        state.SkipWithError("Chromium drew no cards");
        return;
    }
    QImage target(stage.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&target);
        // render() paints the whole stage into the image at once, so the timing does not depend on
        // when the window system asks for a repaint.
        stage.render(&painter);
        painter.end();
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_StageRepaintAt1080pWithACardOverTheFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
