// Figures for deck import: a 150-slide LibreOffice deck (one conversion, 150 page draws, the
// skeleton) and a 150-page PDF imported into a fresh workspace, with the peak memory of this
// process and of the largest child (LibreOffice or the PDF helper).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "DoredizAgent/Decks/DeckImport.h"
#include "DoredizAgent/Presentation/PDFPageRenderer.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "DoredizAgent/tests/LibreOfficeDecks.h"
#include "DoredizAgent/tests/PDFBuilder.h"

namespace {

using namespace dorediz::agent;

testing::TempFolder& scratch() {
    static testing::TempFolder folder;
    return folder;
}

// Written on the first call and reused afterwards.
const std::filesystem::path& deck150() {
    static const std::filesystem::path path =
        testing::writeSampleDeck(scratch().path(), "deck150.pptx", 150, 10);
    return path;
}

// Each page has its own line of text, from "Page 1 of the report" to "Page 150 of the report".
const std::filesystem::path& pdf150() {
    static const std::filesystem::path path = [] {
        std::vector<testing::PDFBuilder::Page> pages;
        for (int i = 1; i <= 150; ++i) {
            pages.push_back({612, 792, 0, "Page " + std::to_string(i) + " of the report"});
        }
        const auto out = scratch().path() / "report150.pdf";
        testing::writeFile(out, testing::PDFBuilder::pdf(pages));
        return out;
    }();
    return path;
}

// Finds the line that starts with key and turns its kilobytes into MB, so 512000 kB gives 500.
// Without such a line the answer is 0.
double statusMB(const char* key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::string(key).size())) / 1024;
    }
    return 0;
}

// Shared body of both benchmarks. The caller's argument creates the file before this runs, so that
// work falls outside the timing and ahead of the reset of the peak memory below.
void import(benchmark::State& state, const std::filesystem::path& file) {
    std::ofstream("/proc/self/clear_refs") << "5";
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto root = scratch().path() / ("ws-" + std::to_string(round++));
        // The folders are laid out by hand before the workspace is opened on them.
        for (const char* sub : {"cues", "files", "decks", "history"}) {
            std::filesystem::create_directories(root / sub);
        }
        const Workspace ws(root);
        // The name that addFile returns is used from here on to find the stored file, choose its
        // reader and label the source. Adding it isn't timed.
        const std::string name = ws.addFile(file);
        const auto path = *ws.fileURL(name);
        state.ResumeTiming();
        // Files whose unit is a "page" go through the PDF reader, the others through DeckText.
        // Both give the same Source type, so drawing and the skeleton don't depend on the format.
        const DeckImport::Source source =
            DeckImport::kindWord(name) == "page"
                ? DeckImport::source(*PDFPageRenderer::texts(path), name)
                : DeckImport::source(DeckText::read(path), name);
        const auto pictures = DeckImport::draw(source, path, 6);
        const auto skeleton = DeckImport::writeSkeleton(source, "bench", "Bench", pictures, ws);
        // Shows whether pages were left out: 150 means that each page got a picture.
        state.counters["drawn"] = static_cast<double>(pictures.size());
        benchmark::DoNotOptimize(skeleton);
    }
    rusage children{};
    // Read after the loop because children count once they have ended and been waited for. The
    // figure is the largest one, in kilobytes on Linux.
    getrusage(RUSAGE_CHILDREN, &children);
    state.counters["peak_MB"] = statusMB("VmHWM:");
    state.counters["child_peak_MB"] = static_cast<double>(children.ru_maxrss) / 1024;
}

void BM_Import150SlideDeck(benchmark::State& state) { import(state, deck150()); }
BENCHMARK(BM_Import150SlideDeck)->Unit(benchmark::kSecond)->Iterations(1);

void BM_Import150PagePdf(benchmark::State& state) { import(state, pdf150()); }
BENCHMARK(BM_Import150PagePdf)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
