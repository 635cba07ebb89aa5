// Figures for the overlay page composition that runs after every workspace change: a warm
// composition that finds nothing changed (it must read no file body again: versions come from
// the cache), one after a single cue changed, and a cold one into an empty page folder. The
// workspace has 50 cues on camera, each showing pictures, and 200 user files.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "DoredizAgent/Overlay/OverlayComposer.h"

namespace {

namespace fs = std::filesystem;
using dorediz::agent::CueRecord;
using dorediz::agent::OverlayComposer;
using dorediz::agent::Workspace;

class Fixture {
  public:
    Fixture() {
        std::string pattern = (fs::temp_directory_path() / "dorediz-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::abort();
        }
        root_ = pattern;
        const Workspace w(workspace());
        w.prepare();
        for (int f = 0; f < 200; ++f) {
            const std::string name = "picture-" + std::to_string(f) + ".png";
            w.writeFile(name, std::string(20000 + f, static_cast<char>('a' + f % 26)));
            // Older than the version cache's 2 s window, so warm runs hit the cache.
            const fs::path path = w.filesURL() / name;
            struct timeval old[2] = {{1700000000, 0}, {1700000000, 0}};
            ::utimes(path.c_str(), old);
        }
        const auto now = w.now();
        for (int i = 0; i < 50; ++i) {
            CueRecord record("c" + std::to_string(i), "Card", "", 30 * i, 20 * i, true,
                             std::nullopt, std::nullopt, now, now);
            std::string html = "<h1 style=\"font-size:40px\">Card " + std::to_string(i) + "</h1>";
            for (int k = 0; k < 4; ++k) {
                html += "<img src=\"files/picture-" + std::to_string((i * 4 + k) % 200) + ".png\">";
            }
            w.writeCue(record, html, std::nullopt);
        }
    }
    ~Fixture() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    Workspace workspace() const { return Workspace(root_ / "workspace"); }
    OverlayComposer composer(const std::string& page = "page") const {
        return OverlayComposer(workspace(), root_ / page, "body{}",
                               [](std::string_view) { return std::string("/* look */"); });
    }
    const fs::path& root() const { return root_; }

  private:
    fs::path root_;
};

void ComposeNothingChanged(benchmark::State& state) {
    const Fixture fixture;
    const OverlayComposer c = fixture.composer();
    c.compose(std::nullopt, std::nullopt, false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(c.compose(std::nullopt, std::nullopt, false));
    }
}
BENCHMARK(ComposeNothingChanged)->Unit(benchmark::kMillisecond);

void ComposeOneCueChanged(benchmark::State& state) {
    const Fixture fixture;
    const OverlayComposer c = fixture.composer();
    const Workspace w = fixture.workspace();
    c.compose(std::nullopt, std::nullopt, false);
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        w.writeCueHTML("c7", "<h1 style=\"font-size:40px\">Card " + std::to_string(++n) +
                                 "</h1><img src=\"files/picture-1.png\">");
        state.ResumeTiming();
        benchmark::DoNotOptimize(c.compose(std::nullopt, std::nullopt, false));
    }
}
BENCHMARK(ComposeOneCueChanged)->Unit(benchmark::kMillisecond);

void ComposeCold(benchmark::State& state) {
    const Fixture fixture;
    int n = 0;
    for (auto _ : state) {
        const OverlayComposer c = fixture.composer("page-" + std::to_string(++n));
        benchmark::DoNotOptimize(c.compose(std::nullopt, std::nullopt, false));
        state.PauseTiming();
        std::error_code ignored;
        fs::remove_all(c.directory(), ignored);
        state.ResumeTiming();
    }
}
BENCHMARK(ComposeCold)->Unit(benchmark::kMillisecond);

}  // namespace
