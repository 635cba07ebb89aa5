// Live frame surfaces and hot keys: handing a 1080p frame to three surfaces (main-thread time
// and bytes copied), repainting one 1080p frame into a 336 × 189 surface, and the time from a
// key press made with xdotool to the hot key's action (xdotool's own start-up included, and
// measured alone beside it). The first two run offscreen, the last
// one on an X display (scripts/with-services with "xvfb").
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>

#include <cstdlib>
#include <memory>
#include <vector>

#include "dorediz/Surfaces/FrameDisplay.h"
#include "dorediz/Surfaces/FrameSurfaceView.h"
#include "dorediz/Surfaces/bench/BenchApplication.h"
#include "dorediz/Surfaces/X11HotKeys.h"

namespace {

namespace core = dorediz::core;
namespace surfaces = dorediz::surfaces;

using dorediz::surfaces::bench::app;

core::PixelBufferRef frame1080(std::uint32_t argb) {
    core::PixelBufferRef buffer = core::PixelBuffer::create(1920, 1080);
    buffer->fill(argb);
    return buffer;
}

void BM_ShowTo3Surfaces(benchmark::State& state) {
    app();
    surfaces::FrameDisplay display;
    std::vector<std::unique_ptr<surfaces::FrameSurfaceView>> views;
    for (int i = 0; i < 3; ++i) {
        views.push_back(std::make_unique<surfaces::FrameSurfaceView>());
        views.back()->resize(336, 189);
        views.back()->setDisplay(&display);
    }
    // Two frames in turn, as a producer's pool hands them out.
    const core::PixelBufferRef buffers[] = {frame1080(0xff204080), frame1080(0xff804020)};
    std::size_t copied = 0;
    std::size_t shows = 0;
    for (auto _ : state) {
        const core::PixelBufferRef& buffer = buffers[shows % 2];
        display.show(surfaces::FrameDisplay::wrap(buffer));
        ++shows;
        state.PauseTiming();
        for (const auto& surface : views) {
            if (surface->frame().constBits() != buffer->data()) {
                copied += buffer->byteCount();
            }
        }
        state.ResumeTiming();
    }
    state.counters["bytes copied"] = static_cast<double>(copied);
    state.counters["surfaces"] = static_cast<double>(display.surfaces().size());
}
BENCHMARK(BM_ShowTo3Surfaces)->Unit(benchmark::kMicrosecond);

void BM_Repaint1080pInto336x189(benchmark::State& state) {
    app();
    surfaces::FrameDisplay display;
    surfaces::FrameSurfaceView surface;
    surface.resize(336, 189);
    surface.setCornerRadius(static_cast<qreal>(state.range(0)));
    surface.setDisplay(&display);
    display.show(surfaces::FrameDisplay::wrap(frame1080(0xff3070b0)));
    QImage target(336, 189, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        target.fill(Qt::transparent);
        surface.render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
    state.counters["corner radius"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_Repaint1080pInto336x189)->Arg(0)->Arg(12)->Unit(benchmark::kMillisecond);

void BM_XdotoolKeyToAction(benchmark::State& state) {
    app();
    if (QGuiApplication::platformName() != "xcb") {
        state.SkipWithError("needs an X display: scripts/with-services with DOREDIZ_SERVICES=xvfb");
        return;
    }
    QElapsedTimer clock;
    qint64 firedAt = -1;
    surfaces::X11HotKey key(Qt::Key_O, Qt::ControlModifier | Qt::AltModifier, 1, [&] { firedAt = clock.nsecsElapsed(); });
    if (!key.registered()) {
        state.SkipWithError("Ctrl+Alt+O is held by another client");
        return;
    }
    for (auto _ : state) {
        firedAt = -1;
        clock.start();
        QProcess press;
        // No pause between the key events (xdotool waits 12 ms by default).
        press.start("xdotool", {"key", "--delay", "0", "ctrl+alt+o"});
        while (firedAt < 0 && clock.elapsed() < 2000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        press.waitForFinished(2000);
        state.SetIterationTime(firedAt < 0 ? 2.0 : double(firedAt) / 1e9);
    }
}
BENCHMARK(BM_XdotoolKeyToAction)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

// What of the above is xdotool's own: starting, connecting to the display and ending, with no
// key sent.
void BM_XdotoolAlone(benchmark::State& state) {
    app();
    if (QGuiApplication::platformName() != "xcb") {
        state.SkipWithError("needs an X display: scripts/with-services with DOREDIZ_SERVICES=xvfb");
        return;
    }
    for (auto _ : state) {
        QProcess run;
        run.start("xdotool", {"getmouselocation"});
        run.waitForFinished(2000);
    }
}
BENCHMARK(BM_XdotoolAlone)->UseRealTime()->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace
