// Figures for the cue content checks: a full check of a card near the 40,000-byte limit (styles,
// inline styles, SVG and a script, at most 150 words), the floor-scale search over it, and the
// word count's worst case of many tags. Patterns are compiled before the timed loop.
#include <benchmark/benchmark.h>

#include <string>

#include "DoredizAgent/Workspace/Workspace.h"

namespace {

using dorediz::agent::Workspace;

// A card like the agent writes, padded with SVG paths (no text) up to about `bytes`.
std::string card(std::size_t bytes) {
    std::string html =
        "<style>#cue-agenda{font:600 34px/1.2 Inter,sans-serif}#cue-agenda h1{font-size:48px;"
        "font-weight:800}#cue-agenda li{font-size:30px;font-weight:600}</style>"
        "<h1>Q3 review</h1><ol>";
    for (int i = 0; i < 12; ++i) {
        html += "<li style=\"font-size: 32px\">Point number " + std::to_string(i) +
                " with a few words</li>";
    }
    html += "</ol><script>const d = {items: []}; document.title = 'agenda';</script><svg>";
    while (html.size() + 80 < bytes) {
        html += "<path d=\"M10 10 L20 20 L30 10 Z\" fill=\"#fff\"/>";
    }
    html += "<text font-size=\"28\" font-weight=\"700\">x</text></svg>";
    return html;
}

void ValidateFullCard(benchmark::State& state) {
    const std::string html = card(static_cast<std::size_t>(state.range(0)));
    Workspace::validateHTML(html, "agenda", 1);  // compiles the patterns
    for (auto _ : state) {
        Workspace::validateHTML(html, "agenda", 1);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(html.size()));
}
BENCHMARK(ValidateFullCard)->Arg(4000)->Arg(39000)->Unit(benchmark::kMillisecond);

void FloorScale(benchmark::State& state) {
    const std::string html = card(39000);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Workspace::floorScale(html));
    }
}
BENCHMARK(FloorScale)->Unit(benchmark::kMillisecond);

void ManyTags(benchmark::State& state) {
    std::string html;
    while (html.size() < 39000) {
        html += "<b>w</b>";
    }
    for (auto _ : state) {
        try {
            Workspace::validateHTML(html, 1);
        } catch (const std::exception&) {
        }
    }
}
BENCHMARK(ManyTags)->Unit(benchmark::kMillisecond);

}  // namespace
