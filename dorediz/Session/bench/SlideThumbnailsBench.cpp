// Figures for the slide thumbnail cache with the real cue renderer in headless Chromium: a
// drain of 50 slide pictures (320 wide, three cards each) on a warm renderer, per thumbnail.
// Goal: at most 150 ms a thumbnail. The argument is the renderer's settle after each load in
// ms: 250 is the renderer's own, 0 shows what the rest of a render costs.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "DoredizAgent/Overlay/OverlayComposer.h"
#include "dorediz/Session/SlideThumbnails.h"
#include "platform/system/Iso8601.h"
#include "platform/system/tests/TestFolder.h"

namespace {

namespace fs = std::filesystem;
using dorediz::agent::CueRecord;
using dorediz::agent::OverlayComposer;
using dorediz::agent::Workspace;
using dorediz::session::SlideThumbnails;

const fs::path sourceDir = DOREDIZ_SOURCE_DIR;
constexpr int slides = 50;

class Fixture {
  public:
    Fixture() {
        const Workspace w(root_);
        w.prepare();
        const auto created = *dorediz::platform::parseInternetDateTime("2026-03-01T09:30:00Z");
        for (int i = 0; i < slides * 3; ++i) {
            const std::string id = "card-" + std::to_string(i);
            w.writeCue(CueRecord(id, id, "bench", 80 + (i % 3) * 600, 120 + (i % 2) * 400, false,
                                 std::nullopt, std::nullopt, created, created),
                       "<div class=\"card\"><div class=\"label\">Point " + std::to_string(i) +
                           "</div><ul class=\"list\"><li class=\"item\">Intro</li><li class=\"item "
                           "active\">Pricing</li></ul></div>",
                       std::nullopt);
        }
    }
    Workspace workspace() const { return Workspace(root_); }

  private:
    dorediz::platform::testing::TestFolder folder_;
    fs::path root_ = folder_.path() / "workspace";
};

void waitForDrain(const SlideThumbnails& cache) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (cache.running() && std::chrono::steady_clock::now() < end) {
        // Sleeps until work is posted: the CPU figure is the work's, not a spin.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

void BM_DrainFiftySlideThumbnailsWarm(benchmark::State& state) {
    Fixture fixture;
    const fs::path agent = sourceDir / "resources" / "agent";
    dorediz::agent::CueRendererOptions options;
    options.settle = std::chrono::milliseconds(state.range(0));
    if (const char* chosen = std::getenv("DOREDIZ_CHROMIUM"); chosen && *chosen) {
        options.executable = chosen;
    }
    SlideThumbnails cache(fixture.workspace(), OverlayComposer::baseCSSFrom(agent),
                          OverlayComposer::presetsFrom(agent), SlideThumbnails::cueRenderer(options));
    const auto cues = fixture.workspace().cues();
    const auto ask = [&](int slide, const std::string& round) {
        std::vector<std::string> ids;
        for (int k = 0; k < 3; ++k) {
            ids.push_back("card-" + std::to_string(slide * 3 + k));
        }
        cache.image("bench:" + std::to_string(slide), SlideThumbnails::key(ids, cues, round, 320), ids, 320);
    };
    // Warm: the browser started and a target open.
    ask(0, "warm-up");
    waitForDrain(cache);
    int round = 0;
    for (auto _ : state) {
        const std::string look = "round-" + std::to_string(round++);
        for (int slide = 0; slide < slides; ++slide) {
            ask(slide, look);
        }
        waitForDrain(cache);
    }
    std::size_t stored = 0;
    for (const auto& [key, picture] : cache.images()) {
        stored += key.find("|round-") != std::string::npos && picture.width() == 320 ? 1 : 0;
    }
    if (stored != static_cast<std::size_t>(slides) * static_cast<std::size_t>(round)) {
        state.SkipWithError("some thumbnails were not drawn");
    }
    // Seconds per thumbnail.
    state.counters["per thumbnail"] = benchmark::Counter(
        slides, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DrainFiftySlideThumbnailsWarm)
    ->Arg(250)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace
