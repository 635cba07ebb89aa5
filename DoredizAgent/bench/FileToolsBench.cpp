// Figures for the file tools through the executor: import_deck of a 30-slide LibreOffice deck
// (one conversion, 30 page draws, the skeleton) and read_file of one PDF page, with the peak
// memory of this process and of the largest child (LibreOffice or the PDF helper).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <QCoreApplication>

#include <fstream>

#include <nlohmann/json.hpp>

#include "DoredizAgent/Services/PresentationServices.h"
#include "DoredizAgent/Tools/ChatToolExecutor.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "DoredizAgent/tests/LibreOfficeDecks.h"
#include "DoredizAgent/tests/PDFBuilder.h"
#include "platform/runtime/tests/EventLoop.h"

namespace {

using namespace dorediz::agent;

// Runs the file tools from start to finish by blocking on their coroutines while the main thread's
// event loop turns. One temporary folder, created on first use and kept until exit, holds the
// sample deck and a numbered workspace for each round. Each benchmark prepares a workspace, lends
// the executor its renderers, passes calls through runTool and records the memory peaks once its
// loop is over.
testing::TempFolder& scratch() {
    static testing::TempFolder folder;
    return folder;
}

// The deck is written on the first call and reused after that. The import benchmark first asks for
// it while timing is paused, so making it isn't measured.
const std::filesystem::path& deck30() {
    static const std::filesystem::path path =
        testing::writeSampleDeck(scratch().path(), "deck30.pptx", 30, 5);
    return path;
}

double statusMB(const char* key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        // Takes a line that begins with the key and lets stod skip the blanks and stop at the
        // unit: "VmHWM:  204800 kB" gives 204800 / 1024 = 200. With no such line the result is 0.
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::string(key).size())) / 1024;
    }
    return 0;
}

void memory(benchmark::State& state) {
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    state.counters["peak_MB"] = statusMB("VmHWM:");
    // Linux gives ru_maxrss in kilobytes. For children it is the largest single one that has ended
    // and been waited for, not their sum.
    state.counters["child_peak_MB"] = static_cast<double>(children.ru_maxrss) / 1024;
}

// A different round number gives a separate root, so an import doesn't meet a deck left by an
// earlier round. The PDF benchmark uses 1000 to stay apart from the import rounds, which count
// from 0.
Workspace freshWorkspace(int round) {
    const auto root = scratch().path() / ("ws-" + std::to_string(round));
    const Workspace ws(root);
    ws.prepare();
    return ws;
}

// The main thread's event loop, which the executor resumes on.
QCoreApplication& application() {
    // Qt keeps referring to argc and argv for as long as the application object lives, so these
    // are static too.
    static int argc = 1;
    static char name[] = "FileToolsBench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

ToolResult runTool(const ChatToolExecutor& tools, const FunctionCall& call) {
    application();
    std::optional<ToolResult> result;
    // The coroutine reaches the call, the executor and the result by reference, so the lambda and
    // these locals must stay in place until the wait below ends.
    auto body = [&]() -> dorediz::platform::Task<void> {
        auto pending = tools.run(call);
        result = co_await std::move(pending);
    };
    auto task = body();
    dorediz::platform::testing::spinUntil([&] { return result.has_value(); },
                                          std::chrono::seconds(120));
    // If the wait ends with no result, the caller gets an error result, which the benchmarks
    // report through SkipWithError.
    return result.value_or(ToolResult::error("no result"));
}

void BM_ImportDeck30Slides(benchmark::State& state) {
    // Writing 5 here makes Linux reset the resident high-water mark to the present size, so VmHWM
    // leaves out peaks from before this benchmark.
    std::ofstream("/proc/self/clear_refs") << "5";
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const Workspace ws = freshWorkspace(round++);
        ws.addFile(deck30());
        ChatToolExecutor tools(ws, ToolServices::none());
        lendPresentationRenderers(tools.services);
        const FunctionCall call(
            "bench", "import_deck",
            JSONValue::parse(R"({"file": "deck30.pptx", "id": "bench", "name": "Bench"})"));
        state.ResumeTiming();
        const ToolResult result = runTool(tools, call);
        if (result.isError) state.SkipWithError(result.output.c_str());
        state.counters["slides"] = static_cast<double>(ws.deck("bench") ? ws.deck("bench")->slides.size() : 0);
    }
    memory(state);
}
BENCHMARK(BM_ImportDeck30Slides)->Unit(benchmark::kSecond)->Iterations(1);

void BM_ReadFileOnePDFPage(benchmark::State& state) {
    const Workspace ws = freshWorkspace(1000);
    std::vector<testing::PDFBuilder::Page> pages;
    // Pages count from 1, so the page 7 asked for below carries the text "Page 7". 612 by 792
    // points is US Letter.
    for (int i = 1; i <= 20; ++i) pages.push_back({612, 792, 0, "Page " + std::to_string(i)});
    ws.writeFile("report.pdf", testing::PDFBuilder::pdf(pages));
    ChatToolExecutor tools(ws, ToolServices::none());
    lendPresentationRenderers(tools.services);
    const FunctionCall call("bench", "read_file",
                            JSONValue::parse(R"({"name": "report.pdf", "page": 7})"));
    for (auto _ : state) {
        const ToolResult result = runTool(tools, call);
        if (result.isError) state.SkipWithError(result.output.c_str());
    }
    memory(state);
}
BENCHMARK(BM_ReadFileOnePDFPage)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
