// The Drive import's readers of outside text: the "slides" callback (its "files" item split
// into ids, up to the 8 KiB an address may carry) and the composer's draft searched for a
// link to offer. Both should grow linearly with their input; the figures per byte show it.

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <string>

#include "dorediz/Drive/GoogleDriveImport.h"
#include "platform/system/ManualClock.h"

namespace {

using namespace dorediz;
using Import = model::GoogleDriveImport;

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "DriveCallbackBench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

struct NoBrowser final : account::UrlOpener {
    bool open(const QUrl&) override { return true; }
};

// Keeps the ids instead of fetching.
struct Counting final : Import {
    using Import::Import;
    std::size_t ids = 0;
    void fetchAttachments(const std::string&, const std::vector<std::string>& fileIDs) override {
        ids += fileIDs.size();
    }
};

Import::Environment environment(platform::Clock& clock, account::UrlOpener& browser) {
    Import::Environment env;
    env.signInOrigin = QUrl("https://127.0.0.1:9");
    env.opener = &browser;
    env.clock = &clock;
    env.log = [](const std::string&) {};
    return env;
}

// A callback whose "files" item is `bytes` long: 25-character ids and commas, every third
// piece empty.
void callback(benchmark::State& state) {
    application();
    platform::ManualClock clock;
    NoBrowser browser;
    Counting import(environment(clock, browser));
    std::string files;
    for (int i = 0; files.size() < static_cast<std::size_t>(state.range(0)); ++i) {
        files += i % 3 == 2 ? std::string(",") : std::string(25, static_cast<char>('a' + i % 26)) + ",";
    }
    for (auto _ : state) {
        import.start(Import::Purpose::attach, std::nullopt);
        import.handleCallback({{"state", import.pending()->state}, {"code", "c"}, {"files", files}});
        import.phase.set(Import::Phase::idle());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    benchmark::DoNotOptimize(import.ids);
}
BENCHMARK(callback)->Arg(256)->Arg(2048)->Arg(8192)->Unit(benchmark::kMicrosecond);

// A draft of `bytes` of prose with a settled link near its start and a fresh one at its end.
void offerInDraft(benchmark::State& state) {
    application();
    platform::ManualClock clock;
    NoBrowser browser;
    Import import(environment(clock, browser));
    const std::string settled = "aaaaaaaaaaaaaaaaaaaaaaaa";
    import.dismissOffer({agent::GoogleFileLink::Kind::docs, settled});
    std::string draft = "see https://docs.google.com/document/d/" + settled + "/edit ";
    while (draft.size() < static_cast<std::size_t>(state.range(0))) {
        draft += "the quarter went well and the numbers are in the deck. ";
    }
    draft += "https://docs.google.com/presentation/d/bbbbbbbbbbbbbbbbbbbbbbbb/edit";
    for (auto _ : state) {
        benchmark::DoNotOptimize(import.offer(std::string_view(draft)));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(draft.size()));
}
BENCHMARK(offerInDraft)->Arg(1 << 10)->Arg(1 << 14)->Arg(1 << 17)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
