// Figures for the store's uncached reads: listing every cue, deciding what is on camera (every
// record, the slide state and its deck, on each call) and writing a deck, which reads every
// other deck and one record per card to refuse shared cards.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "DoredizAgent/Workspace/Workspace.h"

namespace {

namespace fs = std::filesystem;
using dorediz::agent::CueRecord;
using dorediz::agent::Deck;
using dorediz::agent::JSONValue;
using dorediz::agent::Workspace;

// A workspace with `cues` cards and `decks` decks of 150 slides, four cards a slide: the first
// deck shows the stored cards, the others cards of their own without records; slide 3 of the
// first deck on camera.
class Fixture {
  public:
    Fixture(int cues, int decks) {
        std::string pattern = (fs::temp_directory_path() / "dorediz-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::abort();
        }
        root_ = pattern;
        const Workspace w(root_);
        w.prepare();
        const auto now = w.now();
        for (int i = 0; i < cues; ++i) {
            CueRecord record("c" + std::to_string(i), "Card", "", 64 * (i % 20), 40 * (i % 20),
                             i % 3 == 0, std::nullopt, std::nullopt, now, now);
            w.writeCue(record, "<h1 style=\"font-size:40px\">Card</h1>", std::nullopt);
            w.recordSize(record.id, 400, 200);
        }
        for (int d = 0; d < decks; ++d) {
            w.writeDeck(deck(d, cues));
        }
        if (decks > 0) {
            w.showSlide(2, *w.deck("d0"));
        }
    }
    ~Fixture() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    Workspace workspace() const { return Workspace(root_); }

    static Deck deck(int d, int cues) {
        JSONValue::Array slides;
        for (int s = 0; s < 150; ++s) {
            JSONValue::Array refs;
            for (int k = 0; k < 4; ++k) {
                const int n = s * 4 + k;
                JSONValue::Object ref;
                ref["id"] = d == 0 ? "c" + std::to_string(n % std::max(cues, 4))
                                   : "x" + std::to_string(d) + "-" + std::to_string(n);
                refs.emplace_back(std::move(ref));
            }
            JSONValue::Object slide;
            slide["cues"] = std::move(refs);
            slide["notes"] = "Say the three numbers, then pause.";
            slides.emplace_back(std::move(slide));
        }
        JSONValue::Object content;
        content["name"] = "Deck " + std::to_string(d);
        content["slides"] = std::move(slides);
        const auto now = Workspace(fs::path()).now();
        return Deck::fromContent("d" + std::to_string(d), JSONValue(std::move(content)), now, now);
    }

  private:
    fs::path root_;
};

void ListCues(benchmark::State& state) {
    const Fixture fixture(static_cast<int>(state.range(0)), 0);
    const Workspace w = fixture.workspace();
    for (auto _ : state) {
        benchmark::DoNotOptimize(w.cues());
    }
}
BENCHMARK(ListCues)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

void OnCamera(benchmark::State& state) {
    const Fixture fixture(static_cast<int>(state.range(0)), 1);
    const Workspace w = fixture.workspace();
    for (auto _ : state) {
        benchmark::DoNotOptimize(w.onCamera());
    }
}
BENCHMARK(OnCamera)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

void WriteDeck(benchmark::State& state) {
    const Fixture fixture(100, static_cast<int>(state.range(0)));
    const Workspace w = fixture.workspace();
    const Deck deck = Fixture::deck(0, 100);
    for (auto _ : state) {
        w.writeDeck(deck);
    }
}
BENCHMARK(WriteDeck)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);

void SlideOverlaps(benchmark::State& state) {
    const Fixture fixture(100, 1);
    const Workspace w = fixture.workspace();
    const Deck deck = *w.deck("d0");
    for (auto _ : state) {
        benchmark::DoNotOptimize(w.slideOverlaps(deck));
    }
}
BENCHMARK(SlideOverlaps)->Unit(benchmark::kMillisecond);

}  // namespace
