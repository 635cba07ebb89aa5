// Figures for the staged deck build against the scripted model server in oracle mode, run as
// a process of its own so that this process's peak memory is the app's: the reading stage of
// a 150-slide deck whose page pictures are about half a megabyte each (thirteen requests,
// five in flight with twelve pictures each, every answer 100 ms late); and a whole staged build
// of a 30-slide deck with no model latency, each card's render check in headless Chromium.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <QCoreApplication>

#include <fstream>
#include <random>

#include "DoredizAgent/Canvas/CueRenderer.h"
#include "DoredizAgent/DeckPipeline/DeckPipeline.h"
#include "DoredizAgent/Decks/DeckImport.h"
#include "DoredizAgent/Overlay/OverlayComposer.h"
#include "DoredizAgent/Presentation/DeckBrief.h"
#include "DoredizAgent/Presentation/DeckText.h"
#include "DoredizAgent/Presentation/PNGWriter.h"
#include "DoredizAgent/Transport/BackendTransport.h"
#include "DoredizAgent/tests/LibreOfficeDecks.h"
#include "DoredizAgent/tests/OracleServerProcess.h"
#include "platform/runtime/tests/EventLoop.h"

namespace {

using namespace dorediz;
using namespace dorediz::agent;

// Shared by the benchmarks in this file, so the names used inside it must not clash. It lasts
// until the process exits.
testing::TempFolder& scratch() {
    static testing::TempFolder folder;
    return folder;
}

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "DeckPipelineBench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Gives a memory field of this process in MB, or 0 if it isn't listed. It serves both VmRSS, the
// current size, and VmHWM, the peak since the last reset.
double statusMB(const char* key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::string(key).size())) / 1024;
    }
    return 0;
}

// A page picture of 1280 x 720 whose top quarter is noise (about 0.6 MB as PNG).
std::string pagePicture(std::int64_t page) {
    // Seeding with the page number makes a picture the same on each run but different from its
    // neighbours.
    std::mt19937 random(static_cast<unsigned>(page));
    std::vector<std::uint8_t> rgb(1280 * 720 * 3, static_cast<std::uint8_t>(page));
    // The buffer has 1280 * 720 * 3 = 2764800 bytes, so the noise fills the first 691200, which
    // are the top 180 rows. Noise hardly compresses and keeps the PNG large, while the flat rest
    // shrinks to little.
    for (std::size_t i = 0; i < rgb.size() / 4; ++i) rgb[i] = static_cast<std::uint8_t>(random());
    return *PNGWriter::rgb(rgb, 1280, 720);
}

// A workspace holding the deck "talk" imported from a LibreOffice deck of `slides` slides.
Workspace importedDeck(const std::string& folder, int slides) {
    // The slide count is part of the file name, so the 30-slide and 150-slide decks don't
    // overwrite each other.
    const auto file = testing::writeSampleDeck(scratch().path(),
                                               "deck" + std::to_string(slides) + ".pptx", slides,
                                               slides > 30 ? 10 : 5);
    Workspace ws(scratch().path() / folder);
    ws.prepare();
    ws.writeFile("talk.pptx", testing::readFile(file));
    const auto url = *ws.fileURL("talk.pptx");
    const auto source = DeckImport::source(DeckText::read(url), "talk.pptx");
    DeckImport::Pictures pictures;
    // Pages count from 1, and each one gets a picture, so none has to be drawn from the deck.
    for (std::int64_t page = 1; page <= slides; ++page)
        pictures[page] = {pagePicture(page), 1280, 720, "png", false};
    DeckImport::writeSkeleton(source, "talk", "Talk", pictures, ws);
    return ws;
}

// Created once and shared by all rounds of the reading benchmark. The staged build makes its own
// workspace per round instead.
const Workspace& workspace() {
    static const Workspace w = importedDeck("workspace", 150);
    return w;
}

// Lets ordinary code wait for a coroutine: a small wrapper awaits the task and stores its value,
// while this thread keeps the event loop turning until the value is there. The optional means that
// T needs no default constructor.
template <typename T>
T await(platform::Task<T> task) {
    std::optional<T> out;
    // The closure, the task and out all live in this frame and are used by reference, so the frame
    // has to stay until the coroutine is done. That is why the closure is named and not called in
    // place.
    auto body = [&]() -> platform::Task<void> { out.emplace(co_await std::move(task)); };
    auto running = body();
    platform::testing::spinUntil([&] { return out.has_value(); }, std::chrono::minutes(5));
    return std::move(*out);
}

void BM_ReadingStage150Slides(benchmark::State& state) {
    application();
    // Fetched before the memory reset below, because the first call writes the deck and encodes
    // 150 pictures.
    const Workspace& w = workspace();
    // A little latency keeps five requests in flight at once.
    testing::OracleServerProcess oracle(SCRIPTED_MODEL_SERVER, 100);
    // Connects to the scripted server, with a token callback that answers at once with a fixed
    // value.
    auto transport = std::make_shared<BackendTransport>(
        QUrl(QString::fromStdString(oracle.url() + "/v1/agent/turn")), false, false, std::nullopt,
        [](platform::CancelToken) -> platform::Task<std::string> { co_return "tok"; });
    // Needed just to look up the stored deck; nothing is built with it.
    const DeckBuild build{w, ToolServices::none()};
    auto found = await(build.source(std::string("talk")));
    // The lookup returns a variant. If it holds something other than a Source, std::get throws and
    // the benchmark stops here.
    const auto source = std::get<DeckBuild::Source>(found);
    // Splits the brief into its header and its slides, which the pipeline takes separately. The
    // optional text is passed as a pointer, null when the deck has none.
    const auto brief = DeckPipeline::sections(DeckBrief::markdown(
        source.extract, source.file, source.text ? &*source.text : nullptr));
    // Resets the kernel's peak to the current size. The resident size is read right after, so
    // peakRssMB minus rssBeforeMB is about what the reading stage adds.
    std::ofstream("/proc/self/clear_refs") << "5";
    const double before = statusMB("VmRSS:");
    std::size_t digests = 0;
    std::int64_t requests = 0;
    for (auto _ : state) {
        // A new pipeline per round, so nothing is carried over from the last one. read() is called
        // directly here, so the source, header and slides are set by hand first.
        DeckPipeline p(w, transport, ToolServices::none(), RequestMeta::Context{});
        p.source = source;
        p.header = brief.header;
        p.briefSlides = brief.slides;
        auto read = await(p.read());
        // A read without a result counts as 0 digests. Both counters keep the values of the last
        // round, not a sum over the three.
        digests = read ? read->size() : 0;
        requests = p.summary.requests;
    }
    state.counters["digests"] = static_cast<double>(digests);
    state.counters["requests"] = static_cast<double>(requests);
    state.counters["rssBeforeMB"] = before;
    state.counters["peakRssMB"] = statusMB("VmHWM:");
}
BENCHMARK(BM_ReadingStage150Slides)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StagedBuild30Slides(benchmark::State& state) {
    application();
    testing::OracleServerProcess oracle(SCRIPTED_MODEL_SERVER);
    auto transport = std::make_shared<BackendTransport>(
        QUrl(QString::fromStdString(oracle.url() + "/v1/agent/turn")), false, false, std::nullopt,
        [](platform::CancelToken) -> platform::Task<std::string> { co_return "tok"; });
    const std::filesystem::path agent =
        std::filesystem::path(DOREDIZ_TEST_SOURCE_DIR) / "resources" / "agent";
    std::ofstream("/proc/self/clear_refs") << "5";
    int round = 0;
    std::int64_t requests = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A build writes into its workspace, so each round imports the 30 slides afresh while the
        // clock is stopped.
        const Workspace ws = importedDeck("build-" + std::to_string(round++), 30);
        auto renderer = std::make_unique<CueRenderer>(OverlayComposer::baseCSSFrom(agent),
                                                      OverlayComposer::presetsFrom(agent));
        ToolServices services = ToolServices::none();
        // The callback borrows the renderer through this pointer, which stays valid until the
        // reset after the build.
        CueRenderer* r = renderer.get();
        services.renderOnly = [r, ws](std::vector<std::string> ids, std::set<std::string> pictures) {
            return r->render(ws, pictures, ids);
        };
        // Takes the request count from the build's summary. requests is declared outside the loop,
        // so the reference holds and the value is still there for the counters.
        services.deckBuilt = [&](const DeckBuildSummary& s) { requests = s.requests; };
        state.ResumeTiming();
        // The timed part is this one call, from the arguments to the finished deck. The id "talk"
        // has to be the one importedDeck stores.
        const ToolResult result = await(DeckPipeline::build(
            ws, transport, services, RequestMeta::Context{},
            JSONValue::parse(R"({"id": "talk", "minutes": 20, "audience": "the board"})"),
            nullptr, nullptr));
        state.PauseTiming();
        // Not being an error isn't enough: the output must also start with "Built", so that a
        // build which ends with some other answer isn't reported as a time.
        if (result.isError || !result.output.starts_with("Built"))
            state.SkipWithError(result.output.c_str());
        // Done while the clock is stopped and before the children's memory is read, since a child
        // counts there once it has ended and been waited for.
        renderer.reset();
        state.ResumeTiming();
    }
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    state.counters["requests"] = static_cast<double>(requests);
    state.counters["peakRssMB"] = statusMB("VmHWM:");
    state.counters["childPeakRssMB"] = static_cast<double>(children.ru_maxrss) / 1024;
}
BENCHMARK(BM_StagedBuild30Slides)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
