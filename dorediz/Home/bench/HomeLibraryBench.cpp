// The Home library with 500 cues and 50 decks of 12 slides (the library column's bench library), offscreen with the app's fonts and
// a thumbnail cache whose pictures arrive at once: the sections' derived state (goal 0.5 ms),
// building both grids and laying them out (goal 60 ms), and one frame while the wheel scrolls
// them (goal 16 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QScrollArea>

#include <memory>

#include "dorediz/Home/HomeLibrary.h"
#include "dorediz/Home/HomeLibraryState.h"
#include "dorediz/Home/TileGrid.h"
#include "dorediz/Home/tests/FlatRenderer.h"
#include "dorediz/Library/bench/BenchLibrary.h"
#include "dorediz/Session/bench/BenchSession.h"
#include "dorediz/Views/bench/BenchApplication.h"

namespace {

using dorediz::home::HomeLibrary;
using dorediz::home::HomeLibraryState;

// 500 cues and 50 decks, pictures from a cache that draws them at once.
struct Fixture {
    Fixture() : cache(dorediz::home::testing::FlatRenderer::cache(bench.session().workspace(), renderer)) {
        dorediz::views::benchApplication();
        dorediz::library::publishBenchLibrary(bench.session(), 500, 50);
    }
    dorediz::session::AgentSession& session() { return bench.session(); }

    dorediz::session::BenchSession bench;
    std::shared_ptr<dorediz::home::testing::FlatRenderer> renderer =
        std::make_shared<dorediz::home::testing::FlatRenderer>();
    std::unique_ptr<dorediz::session::SlideThumbnails> cache;
};

// The library in a scroll area the size of a Home window.
std::unique_ptr<QScrollArea> shown(Fixture& fixture) {
    auto area = std::make_unique<QScrollArea>();
    area->setWidgetResizable(true);
    area->setWidget(new HomeLibrary(fixture.session(), {}, nullptr, fixture.cache.get()));
    area->resize(900, 800);
    area->show();
    QApplication::processEvents();
    return area;
}

void BM_HomeLibraryState(benchmark::State& state) {
    Fixture fixture;
    auto& p = fixture.session().published;
    const auto deckCues = fixture.session().deckCues();
    for (auto _ : state) {
        const HomeLibraryState made = HomeLibraryState::make(
            {p.decks(), p.cues(), deckCues, p.onCamera(), false, dorediz::model::GoogleDriveImport::Phase::idle()});
        benchmark::DoNotOptimize(made.libraryCues.size());
    }
}
BENCHMARK(BM_HomeLibraryState)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_HomeLibraryBuild(benchmark::State& state) {
    Fixture fixture;
    for (auto _ : state) {
        std::unique_ptr<QScrollArea> area = shown(fixture);
        benchmark::DoNotOptimize(static_cast<HomeLibrary*>(area->widget())->cueGrid()->madeCount());
    }
}
BENCHMARK(BM_HomeLibraryBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HomeLibraryWheelFrame(benchmark::State& state) {
    Fixture fixture;
    std::unique_ptr<QScrollArea> area = shown(fixture);
    QWidget* viewport = area->viewport();
    QImage frame(viewport->size() * 2, QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(2);
    int direction = -120;
    for (auto _ : state) {
        dorediz::views::wheelFrame(*area, frame, direction);
        // The pictures of newly made tiles; the window's own repaint is not this frame's.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    }
}
BENCHMARK(BM_HomeLibraryWheelFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
