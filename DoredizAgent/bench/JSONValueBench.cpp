// Reading and printing a conversation's worth of model items (about 1 MB), the size a long
// chat turn sends back as input, compact and pretty.
#include <benchmark/benchmark.h>

#include <string>

#include "DoredizAgent/Text/JSONValue.h"

namespace {

using dorediz::agent::JSONValue;

// Builds an array of chat items in rounds of three (a message, a function call and its output) and
// gives it to the benchmarks that print, parse, compare and hash it. The same target size yields
// the same value every time, so their figures describe the same data. Construction stays outside
// the timed loops.
JSONValue conversation(std::size_t targetBytes) {
    using O = JSONValue::Object;
    using A = JSONValue::Array;
    A items;
    std::size_t bytes = 0;
    for (int i = 0; bytes < targetBytes; ++i) {
        // Accented letters, an emoji and quotes put multi-byte characters and escapes through both
        // the printer and the parser.
        const std::string text = "Card " + std::to_string(i) +
                                 ": the agenda for Thursday's call with "
                                 "https://example.com/pricing — é, ü, 😀 \"quoted\"";
        items.push_back(O{{"type", "message"},
                          {"role", i % 2 ? "assistant" : "user"},
                          {"content", A{O{{"type", "output_text"}, {"text", text}}}}});
        // The arguments are JSON held inside a string, so printing has to escape their quotes
        // again.
        items.push_back(
            O{{"type", "function_call"},
              {"call_id", "call_" + std::to_string(i)},
              {"name", "write_cue"},
              {"arguments", "{\"id\":\"agenda\",\"x\":64,\"y\":120.5,\"visible\":true}"}});
        items.push_back(O{{"type", "function_call_output"},
                          {"call_id", "call_" + std::to_string(i)},
                          {"output", "ok"},
                          {"usage", O{{"input_tokens", 1234 + i}, {"ratio", 0.25 * i}}}});
        // A fixed estimate for one round, not a measured size. For a target of 1,048,576 the loop
        // stops after 2,497 rounds, giving 7,491 items.
        bytes += 420;
    }
    return JSONValue(std::move(items));
}

void BM_Print(benchmark::State& state) {
    const JSONValue value = conversation(1 << 20);
    const bool pretty = state.range(0) != 0;
    std::size_t size = 0;
    for (auto _ : state) {
        const std::string text = value.text(pretty);
        size = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    // The rate counts bytes of output, and indented text is longer than compact text for the same
    // value, so compare the two forms by time.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_Print)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Parse(benchmark::State& state) {
    // Argument 0 parses compact text and 1 indented text, both printed from the same value before
    // timing begins.
    const std::string text = conversation(1 << 20).text(state.range(0) != 0);
    for (auto _ : state) {
        JSONValue value = JSONValue::parse(text);
        benchmark::DoNotOptimize(&value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_Parse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_EqualAndHash(benchmark::State& state) {
    const JSONValue a = conversation(1 << 20);
    // Parsing a's own text gives an equal value built separately, so the comparison has to walk
    // the whole tree and can't stop early at a difference.
    const JSONValue b = JSONValue::parse(a.text());
    for (auto _ : state) {
        benchmark::DoNotOptimize(a == b);
        benchmark::DoNotOptimize(a.hash());
    }
}
BENCHMARK(BM_EqualAndHash)->Unit(benchmark::kMillisecond);

}  // namespace
