// Figures for the slide-original store: the digest of a 100 MB deck read afresh (a new
// store each time, the file in the page cache) and answered from the memo (goal: under
// 50 µs), and fitting a 1920 × 1080 slide picture to 1280.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QImage>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <random>

#include "DoredizAgent/Presentation/SlideOriginals.h"
#include "platform/system/tests/TestFolder.h"

namespace {

namespace fs = std::filesystem;
using dorediz::agent::SlideOriginals;

// Writes 100 chunks of 1 MiB into a folder of its own. The generator has a fixed seed, so the deck
// holds the same bytes in every run, and pseudo-random data leaves no repeats to profit from.
class Deck {
  public:
    Deck() {
        std::ofstream out(file(), std::ios::binary);
        std::mt19937_64 random(7);
        std::string chunk(1 << 20, '\0');
        for (int mb = 0; mb < 100; ++mb) {
            // One 64-bit draw fills 8 bytes, so a chunk takes 131,072 draws. memcpy copies the
            // value without asking anything of the buffer's alignment.
            for (std::size_t i = 0; i + 8 <= chunk.size(); i += 8) {
                const auto v = random();
                std::memcpy(chunk.data() + i, &v, 8);
            }
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
    }
    fs::path file() const { return folder_.path() / "large deck.pptx"; }
    const fs::path& folder() const { return folder_.path(); }

  private:
    dorediz::platform::testing::TestFolder folder_;
};

// Built on first use and then shared, so the digest cases read one file and it is written once per
// process.
Deck& deck() {
    static Deck shared;
    return shared;
}

void BM_DigestOf100MBDeckRead(benchmark::State& state) {
    for (auto _ : state) {
        SlideOriginals store(deck().folder() / "store");
        if (!store.hashOf(deck().file())) {
            state.SkipWithError("no digest");
            return;
        }
    }
    // Matches the 100 chunks of 1 MiB that Deck writes; change both together or the throughput
    // will be wrong.
    state.SetBytesProcessed(state.iterations() * 100 * (1 << 20));
}
BENCHMARK(BM_DigestOf100MBDeckRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_DigestOf100MBDeckFromTheMemo(benchmark::State& state) {
    SlideOriginals store(deck().folder() / "store");
    int reads = 0;
    // The hook goes in before the first lookup, so that the read which fills the memo is counted
    // as well.
    store.setReadHook([&](const fs::path&) { ++reads; });
    if (!store.hashOf(deck().file())) {
        state.SkipWithError("no digest");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.hashOf(deck().file()));
    }
    state.counters["file reads"] = reads;  // 1: only the first lookup read the bytes
}
BENCHMARK(BM_DigestOf100MBDeckFromTheMemo)->Unit(benchmark::kMicrosecond);

// The picture is drawn and encoded as PNG before the loop, so only the fitting is timed. The
// colours vary with x and y, which gives the encoder more than one flat area.
void BM_FitA1920x1080SlidePicture(benchmark::State& state) {
    QImage image(1920, 1080, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            image.setPixel(x, y, qRgb(x & 0xFF, y & 0xFF, (x ^ y) & 0xFF));
        }
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    const std::string bytes = png.toStdString();
    for (auto _ : state) {
        if (!SlideOriginals::fitted(bytes)) {
            state.SkipWithError("not fitted");
            return;
        }
    }
}
BENCHMARK(BM_FitA1920x1080SlidePicture)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
