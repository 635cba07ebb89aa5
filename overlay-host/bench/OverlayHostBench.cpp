// The renderer's channel endpoints: publishing a 1080p frame whole and, once both buffers
// are current, with one small damage rectangle; draining a full lag of input events.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "DoredizCore/Channels/OverlayInputWriter.h"
#include "overlay-host/Channels/OverlayFrameWriter.h"
#include "overlay-host/Channels/OverlayInputReader.h"

namespace {

using namespace dorediz;

// mkdtemp writes the chosen letters over the X's in place, so the pattern itself becomes the path.
// /dev/shm is held in memory, which keeps disk speed out of the timings.
std::filesystem::path benchFolder() {
    std::string pattern = "/dev/shm/dorediz-overlay-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        std::abort();
    }
    return pattern;
}

void PublishFrame(benchmark::State& state) {
    const bool damaged = state.range(0) != 0;
    const auto folder = benchFolder();
    overlay::OverlayFrameWriter writer;
    if (!writer.Open((folder / "overlay.frame").string(), 1920, 1080, 1000)) {
        state.SkipWithError("cannot open the channel");
        return;
    }
    std::vector<std::uint8_t> pixels(1920 * 1080 * 4, 0x40);
    // Two whole frames before timing starts, one for each buffer, so the first timed publish with
    // damage has no older buffer to catch up on.
    writer.Publish(pixels.data(), 1920 * 4, {});
    writer.Publish(pixels.data(), 1920 * 4, {});
    int step = 0;
    for (auto _ : state) {
        // The rectangle moves on each step yet stays inside the frame: its right edge is at most
        // 1799 + 96 = 1895 and its bottom at most 999 + 64 = 1063. An empty rectangle stands for
        // the whole frame.
        const overlay::OverlayFrameRect damage =
            damaged ? overlay::OverlayFrameRect{(step * 37) % 1800, (step * 23) % 1000, 96, 64}
                    : overlay::OverlayFrameRect{};
        writer.Publish(pixels.data(), 1920 * 4, damage);
        ++step;
    }
    state.SetLabel(damaged ? "96x64 damage" : "whole frame");
    std::filesystem::remove_all(folder);
}
BENCHMARK(PublishFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void DrainInput(benchmark::State& state) {
    const auto folder = benchFolder();
    const auto ring = folder / "overlay.input";
    core::OverlayInputWriter writer(ring);
    overlay::OverlayInputReader reader;
    reader.Open(ring.string());
    reader.Drain([](const overlay::OverlayInputSlot&) {});  // joins the generation
    std::size_t delivered = 0;
    for (auto _ : state) {
        state.PauseTiming();
        core::OverlayInputEvent event;
        // One timestamp serves the whole batch. It is taken afresh in each iteration, so the
        // events are recent when they are drained.
        event.timestampMs = core::channel::wallMilliseconds(std::chrono::system_clock::now());
        for (int i = 0; i < 255; ++i) {
            writer.publish(event);
        }
        // Filling the ring is left out of the timing; the drain alone is measured.
        state.ResumeTiming();
        reader.Drain([&](const overlay::OverlayInputSlot&) { ++delivered; });
    }
    benchmark::DoNotOptimize(delivered);
    // Counts the events that reached the callback, not those published, so the rate reflects real
    // deliveries.
    state.SetItemsProcessed(static_cast<std::int64_t>(delivered));
    std::filesystem::remove_all(folder);
}
BENCHMARK(DrainInput)->Unit(benchmark::kMicrosecond);

}  // namespace
