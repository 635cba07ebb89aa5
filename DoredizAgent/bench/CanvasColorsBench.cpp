// Figures for the colour notes of the cue tools: a realistic card with a dozen rules, and the
// hostile shapes near the 40,000-byte cue limit (no braces, unclosed blocks, a block full of
// unclosed rgb( calls). Patterns are compiled before the timed loop.
#include <benchmark/benchmark.h>

#include <string>

#include "DoredizAgent/Presentation/CanvasRender.h"
#include "DoredizAgent/Workspace/Workspace.h"

namespace {

using dorediz::agent::CanvasRender;
using dorediz::agent::Workspace;

constexpr std::size_t nearLimit = Workspace::maxHTMLBytes - 40;

std::string realistic() {
    std::string css = "<style>";
    for (int i = 0; i < 12; ++i) {
        css += "#cue-plan .r" + std::to_string(i) +
               " { padding: 8px; background: rgba(0, 0, 0, 0.3); color: var(--ink); }\n";
    }
    return css + "#cue-plan .hi { background: #fff8e0; }</style><ol><li>One</li></ol>";
}

std::string repeated(std::string head, std::string_view unit, std::string_view tail) {
    while (head.size() + unit.size() + tail.size() < nearLimit) {
        head += unit;
    }
    return head + std::string(tail);
}

void notes(benchmark::State& state, const std::string& html) {
    CanvasRender::paintedSurfaceNote(html, "#fff");  // compiles the patterns
    for (auto _ : state) {
        benchmark::DoNotOptimize(CanvasRender::paintedSurfaceNote(html, "#ffffff"));
        benchmark::DoNotOptimize(CanvasRender::lightSurfaceShadowNote(html, "0 1px #000"));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}

void BM_NotesRealisticCard(benchmark::State& state) {
    notes(state, realistic());
}
void BM_NotesNoBraces(benchmark::State& state) {
    notes(state, "<style>" + std::string(nearLimit, 'a') + "</style>");
}
void BM_NotesUnclosedBlocks(benchmark::State& state) {
    notes(state, repeated("<style>", "a{", "</style>"));
}
void BM_NotesUnclosedColourCalls(benchmark::State& state) {
    notes(state, repeated("<style>.a{", "background:rgb(", "}</style>"));
}

BENCHMARK(BM_NotesRealisticCard);
BENCHMARK(BM_NotesNoBraces);
BENCHMARK(BM_NotesUnclosedBlocks);
BENCHMARK(BM_NotesUnclosedColourCalls);
void BM_NotesUnclosedTextColours(benchmark::State& state) {
    notes(state, repeated("<style>.a{", "color:rgba(", "}</style>"));
}
BENCHMARK(BM_NotesUnclosedTextColours);

}  // namespace
