// Figures for the cue canvas renderer in real headless Chromium: a warm render of 10 on-camera
// cues with pictures of 3 (the agent's render check after a step; the 250 ms settle included)
// and a cold one (a new renderer: the browser starts, a target opens, then the same render).
// Goals: warm ≤ 500 ms, cold ≤ 2 s.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "DoredizAgent/Canvas/CueRenderer.h"
#include "DoredizAgent/Overlay/OverlayComposer.h"
#include "platform/runtime/Task.h"
#include "platform/system/Iso8601.h"

namespace {

namespace fs = std::filesystem;
using dorediz::agent::CanvasRender;
using dorediz::agent::CueRecord;
using dorediz::agent::CueRenderer;
using dorediz::agent::OverlayComposer;
using dorediz::agent::Workspace;

const fs::path sourceDir = DOREDIZ_SOURCE_DIR;

class Fixture {
  public:
    Fixture() {
        std::string pattern = (fs::temp_directory_path() / "dorediz-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::abort();
        }
        root_ = pattern;
        const Workspace w(root_);
        w.prepare();
        const auto created = *dorediz::platform::parseInternetDateTime("2026-03-01T09:30:00Z");
        for (int i = 0; i < 10; ++i) {
            const std::string id = "cue-" + std::to_string(i);
            CueRecord record(id, id, "bench", 40 + (i % 5) * 370, 60 + (i / 5) * 500, true,
                             std::nullopt, std::nullopt, created, created);
            w.writeCue(record,
                       "<div class=\"card enter\"><div class=\"label\">Agenda " + std::to_string(i) +
                           "</div><ul class=\"list\"><li class=\"item\"><i class=\"ring\"></i>Intro"
                           "</li><li class=\"item active\"><i class=\"ring\"></i>Pricing</li><li "
                           "class=\"item\"><i class=\"ring\"></i>Next steps</li></ul></div>",
                       std::nullopt);
        }
    }
    ~Fixture() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    Workspace workspace() const { return Workspace(root_); }

    static std::unique_ptr<CueRenderer> renderer() {
        const fs::path agent = sourceDir / "resources" / "agent";
        dorediz::agent::CueRendererOptions options;
        if (const char* chosen = std::getenv("DOREDIZ_CHROMIUM"); chosen && *chosen) {
            options.executable = chosen;
        }
        return std::make_unique<CueRenderer>(OverlayComposer::baseCSSFrom(agent),
                                             OverlayComposer::presetsFrom(agent), options);
    }

  private:
    fs::path root_;
};

dorediz::platform::Task<void> renderInto(CueRenderer& renderer, Workspace w,
                                         std::optional<CanvasRender>& out, bool& done) {
    std::set<std::string> pictures{"cue-0", "cue-4", "cue-7"};
    out = co_await renderer.render(w, std::move(pictures), std::nullopt);
    done = true;
}

// One render, run on the event loop to its end.
bool renderOnce(CueRenderer& renderer, const Workspace& w) {
    std::optional<CanvasRender> out;
    bool done = false;
    auto task = renderInto(renderer, w, out, done);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && std::chrono::steady_clock::now() < end) {
        // Sleeps until work is posted: the figures' CPU time is the renderer's, not a spin.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return done && out && out->measurements.size() == 10 && out->pictures.size() == 3;
}

void BM_WarmRenderTenCuesThreePictures(benchmark::State& state) {
    Fixture fixture;
    auto renderer = Fixture::renderer();
    if (!renderOnce(*renderer, fixture.workspace())) {
        state.SkipWithError("the first render failed");
        return;
    }
    for (auto _ : state) {
        if (!renderOnce(*renderer, fixture.workspace())) {
            state.SkipWithError("a render failed");
            return;
        }
    }
}
BENCHMARK(BM_WarmRenderTenCuesThreePictures)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_ColdRenderTenCuesThreePictures(benchmark::State& state) {
    Fixture fixture;
    for (auto _ : state) {
        auto renderer = Fixture::renderer();
        if (!renderOnce(*renderer, fixture.workspace())) {
            state.SkipWithError("a render failed");
            return;
        }
        state.PauseTiming();
        renderer.reset();  // closing the browser is not part of a start
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ColdRenderTenCuesThreePictures)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
