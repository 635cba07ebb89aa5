// The main thread's cost of one press while drawing: willPress() arms the page (begin and
// color on the input ring) and counts the stroke. Goal: at most 0.05 ms a press. The ring is a
// real one in /dev/shm, as the app's is in the runtime folder.

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "dorediz/Drawing/DrawingModel.h"
#include "dorediz/Drawing/OverlayInputBridge.h"
#include "platform/system/Clock.h"
#include "platform/system/Defaults.h"

namespace {

using namespace dorediz;

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "DrawingBench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

void WillPress(benchmark::State& state) {
    application();
    std::string pattern = "/dev/shm/dorediz-drawing-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::filesystem::path folder = pattern;
    {
        platform::Defaults defaults("com.revudizer.dorediz", folder / "defaults");
        model::OverlayInputBridge bridge(folder / "overlay.input");
        model::DrawingModel drawing(
            {.defaults = &defaults, .clock = &platform::Clock::system(), .bridge = &bridge, .report = {}});
        drawing.enter();
        for (auto _ : state) {
            drawing.willPress();
        }
        state.counters["strokes"] = drawing.strokeCount();
        drawing.leave();
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(WillPress)->Unit(benchmark::kMicrosecond);

}  // namespace
