// The one-call deck build of a 150-slide LibreOffice deck: the checks, 150 card cues written and
// each rendered once through headless Chromium for the overflow check, with the peak memory of
// this process and of the largest child (the browser).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <QCoreApplication>

#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "DoredizAgent/Canvas/CueRenderer.h"
#include "DoredizAgent/DeckBuild/DeckBuild.h"
#include "DoredizAgent/Decks/DeckImport.h"
#include "DoredizAgent/Overlay/OverlayComposer.h"
#include "DoredizAgent/Presentation/DeckText.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "DoredizAgent/tests/LibreOfficeDecks.h"
#include "platform/runtime/tests/EventLoop.h"

namespace {

using namespace dorediz::agent;
// Shared by the deck, its pictures and the spec, which have to agree on the number of slides.
constexpr int slideCount = 150;

testing::TempFolder& scratch() {
    static testing::TempFolder folder;
    return folder;
}

// Written once per process, on the first call. A failed LibreOffice run is remembered as an empty
// path, which the benchmark checks for before it starts.
std::filesystem::path deck150() {
    static const std::filesystem::path path = [] {
        const auto out = scratch().path() / "deck150.pptx";
        nlohmann::json slides = nlohmann::json::array();
        // spec() repeats these titles and points in its cards, so a change of wording here belongs
        // there too.
        for (int n = 1; n <= slideCount; ++n)
            slides.push_back({{"title", "Topic " + std::to_string(n)},
                              {"body", {"Point " + std::to_string(n) + " grew"}}});
        const nlohmann::json description = {{"decks", {{{"path", out.string()}, {"slides", slides}}}}};
        if (const auto error = testing::writeDecksWithLibreOffice(description, scratch().path());
            !error.empty())
            return std::filesystem::path();
        return out;
    }();
    return path;
}

// Reads one field of this process's status in MB, or 0 if no line starts with key. The key
// includes the colon: for "VmHWM:   204800 kB" stod skips the blanks, stops at the unit and yields
// 204800, which becomes 200.
double statusMB(const char* key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::string(key).size())) / 1024;
    }
    return 0;
}

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "DeckBuildBench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Builds the argument of the deck build as JSON text. Slide n becomes one statement card taken
// from page n, with notes of 46 words: "Draft." and 45 times "word".
std::string spec() {
    std::string notes = "Draft.";
    for (int i = 0; i < 45; ++i) notes += " word";
    std::string out = R"({"id": "bench", "slides": [)";
    for (int n = 1; n <= slideCount; ++n) {
        if (n > 1) out += ",";
        const std::string k = std::to_string(n);
        out += R"({"from": [)" + k + R"(], "title": "Topic )" + k + R"(", "notes": ")" + notes +
               R"(", "card": {"type": "statement", "title": "Topic )" + k +
               R"(", "line": "Point )" + k + R"( grew"}})";
    }
    return out + "]}";
}

void BM_BuildDeck150Slides(benchmark::State& state) {
    application();
    if (deck150().empty()) {
        state.SkipWithError("LibreOffice could not write the deck");
        return;
    }
    // Writing 5 here makes the kernel reset the peak resident size (VmHWM) to the current one, so
    // the memory used to prepare the deck doesn't show in peak_MB. The temporary stream is flushed
    // and closed at the end of the statement.
    std::ofstream("/proc/self/clear_refs") << "5";
    int round = 0;
    const JSONValue args = JSONValue::parse(spec());
    for (auto _ : state) {
        state.PauseTiming();
        // Each round gets a folder of its own, so a build never meets the cues of an earlier one.
        const Workspace ws(scratch().path() / ("ws-" + std::to_string(round++)));
        ws.prepare();
        ws.writeFile("deck150.pptx", testing::readFile(deck150()));
        const DeckImport::Source source =
            DeckImport::source(DeckText::read(*ws.fileURL("deck150.pptx")), "deck150.pptx");
        DeckImport::Pictures pictures;
        for (std::int64_t page = 1; page <= slideCount; ++page)
            pictures[page] = {"PNG", 1920, 1080, "png", false};
        // The id "bench" has to match the one that spec() names.
        DeckImport::writeSkeleton(source, "bench", "Bench", pictures, ws);
        const std::filesystem::path agent =
            std::filesystem::path(DOREDIZ_TEST_SOURCE_DIR) / "resources" / "agent";
        auto renderer = std::make_unique<CueRenderer>(OverlayComposer::baseCSSFrom(agent),
                                                      OverlayComposer::presetsFrom(agent));
        ToolServices services = ToolServices::none();
        // The callback holds a plain pointer, so the renderer has to outlive the build. It is
        // reset further down, after the result has been checked.
        CueRenderer* r = renderer.get();
        services.renderOnly = [r, ws](std::vector<std::string> ids, std::set<std::string> pictures) {
            return r->render(ws, pictures, ids);
        };
        const DeckBuild build{ws, services};
        state.ResumeTiming();
        std::optional<ToolResult> result;
        // The coroutine refers to its closure and to locals of this loop by reference. The closure
        // therefore has a name and stays in scope while the event loop spins, instead of being a
        // temporary.
        auto body = [&]() -> dorediz::platform::Task<void> {
            auto pending = build.run(args);
            result = co_await std::move(pending);
        };
        // Holds the running coroutine. Its end is seen through result, which the loop below polls
        // for up to 300 s.
        auto task = body();
        dorediz::platform::testing::spinUntil([&] { return result.has_value(); },
                                              std::chrono::seconds(300));
        state.PauseTiming();
        // An empty result means the wait ran out; otherwise the tool's own error text is reported.
        if (!result || result->isError)
            state.SkipWithError(result ? result->output.c_str() : "no result");
        renderer.reset();
        state.ResumeTiming();
    }
    rusage children{};
    // RUSAGE_CHILDREN covers children that have ended and been waited for, so it is read after the
    // renderer is gone. ru_maxrss is the size of the largest single child, not a sum, and Linux
    // gives it in kilobytes.
    getrusage(RUSAGE_CHILDREN, &children);
    state.counters["peak_MB"] = statusMB("VmHWM:");
    state.counters["child_peak_MB"] = static_cast<double>(children.ru_maxrss) / 1024;
}
BENCHMARK(BM_BuildDeck150Slides)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
