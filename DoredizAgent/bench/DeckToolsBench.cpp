// Figures for the deck tools on a full deck (150 slides, four cards a slide, every card
// stored) and for the transcript tool over a long call: read_deck, write_deck rewriting the
// deck as read, and read_transcript of 20,000 lines cut to the newest 400.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "DoredizAgent/Tools/ChatToolExecutor.h"

namespace {

namespace fs = std::filesystem;
using namespace dorediz::agent;

// Times single tool calls against a deck workspace built on disk in the temporary folder. Each run
// of a benchmark function builds its own Fixture, whose constructor stores the cards, saves the
// deck and fills the transcript lines before timing starts. The executor from tools() then serves
// the timed loop, opening the same folder and reading the same lines. The Fixture must outlive
// that executor, because the transcript service keeps a pointer into it and the destructor deletes
// the folder.
class Fixture {
  public:
    Fixture() {
        // mkdtemp overwrites the six X's in place, so the pattern has to be a mutable string and
        // afterwards holds the name of the folder created.
        std::string pattern = (fs::temp_directory_path() / "dorediz-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::abort();
        }
        root_ = pattern;
        const Workspace w(root_);
        w.prepare();
        const auto now = w.now();
        JSONValue::Array slides;
        for (int s = 0; s < 150; ++s) {
            JSONValue::Array refs;
            for (int k = 0; k < 4; ++k) {
                // Ids run from c0 to c599 without repeats: slide 2, card 3 gives 2 * 4 + 3, so
                // c11.
                const std::string id = fmt::format("c{}", s * 4 + k);
                w.writeCue(CueRecord(id, "Card " + id, "", 64 * k, 40 * k, false, std::nullopt,
                                     std::nullopt, now, now),
                           "<h1 style=\"font-size:40px\">Card</h1>", std::nullopt);
                w.recordSize(id, 400, 200);
                refs.push_back(id);
            }
            slides.push_back(JSONValue::Object{{"cues", std::move(refs)}, {"notes", "Say it"}});
        }
        writeArguments_ = JSONValue::Object{{"id", "talk"}, {"name", "Talk"}, {"slides", slides}};
        ChatToolExecutor(w, ToolServices::none())
            .execute(FunctionCall("bench", "write_deck", writeArguments_));
        // Line n starts at 2n seconds and lasts 1.5, leaving half a second between lines; the last
        // starts at 39,998 s, about 11 hours in.
        for (int n = 0; n < 20000; ++n) {
            lines_.emplace_back(fmt::format("l{}", n), 2.0 * n, 2.0 * n + 1.5, Speaker::them,
                                "A line of the call, about as long as people speak.");
        }
    }
    ~Fixture() {
        // The error_code overload reports failure without throwing; an exception leaving a
        // destructor would end the process.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    ChatToolExecutor tools() const {
        // The service ignores both time bounds and returns a copy of all the lines, so that copy
        // is part of each timed read_transcript.
        ToolServices services(
            [lines = &lines_](std::optional<double>, std::optional<double>) {
                return std::optional<std::vector<TranscriptLine>>(*lines);
            },
            nullptr);
        return ChatToolExecutor(Workspace(root_), std::move(services));
    }
    const JSONValue& writeArguments() const { return writeArguments_; }

  private:
    fs::path root_;
    JSONValue writeArguments_;
    std::vector<TranscriptLine> lines_;
};

void readDeck(benchmark::State& state) {
    const Fixture fixture;
    const ChatToolExecutor tools = fixture.tools();
    const FunctionCall call("bench", "read_deck", JSONValue::Object{{"id", "talk"}});
    for (auto _ : state) {
        benchmark::DoNotOptimize(tools.execute(call));
    }
}
BENCHMARK(readDeck)->Unit(benchmark::kMillisecond);

void writeDeck(benchmark::State& state) {
    const Fixture fixture;
    const ChatToolExecutor tools = fixture.tools();
    // The arguments are the ones the constructor already sent, so repeated writes don't make the
    // deck grow.
    const FunctionCall call("bench", "write_deck", fixture.writeArguments());
    for (auto _ : state) {
        benchmark::DoNotOptimize(tools.execute(call));
    }
}
BENCHMARK(writeDeck)->Unit(benchmark::kMillisecond);

void readTranscript(benchmark::State& state) {
    const Fixture fixture;
    const ChatToolExecutor tools = fixture.tools();
    const FunctionCall call("bench", "read_transcript", JSONValue::Object{});
    for (auto _ : state) {
        benchmark::DoNotOptimize(tools.execute(call));
    }
}
BENCHMARK(readTranscript)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
