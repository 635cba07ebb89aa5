// The canvas poller's copy of a new 1080p frame and its idle read of an unchanged one (both on
// the poller's own queue, as in a run), and the interaction view's hit test on a 1080p frame
// where nothing is painted (the whole square is scanned).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

#include "DoredizCore/Channels/OverlayFrameWriter.h"
#include "dorediz/OverlayView/CanvasPoller.h"
#include "dorediz/OverlayView/OverlayInteractionView.h"
#include "dorediz/Surfaces/bench/BenchApplication.h"
#include "platform/system/tests/TestFolder.h"

namespace {

using dorediz::overlayview::CanvasPoller;

struct Channel {
    dorediz::platform::testing::TestFolder folder;
    std::filesystem::path url = folder / "overlay.frame";
    dorediz::core::OverlayFrameWriter writer{url, 1920, 1080, 1000};
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(std::size_t(1920) * 1080 * 4, 0);
    void publish() { writer.publish(pixels.data(), 1920 * 4); }
};

void BM_PollerCopiesANew1080pFrame(benchmark::State& state) {
    Channel channel;
    CanvasPoller poller(channel.url);
    poller.queue().sync([&] {
        std::vector<QImage> held;  // the display keeps two frames, so the pool recycles
        for (auto _ : state) {
            state.PauseTiming();
            channel.publish();
            state.ResumeTiming();
            auto result = poller.poll();
            if (!result || result->kind != CanvasPoller::Result::Kind::frame) {
                state.SkipWithError("no frame");
                break;
            }
            held.push_back(std::move(result->frame));
            if (held.size() > 2) {
                held.erase(held.begin());
            }
        }
    });
}
BENCHMARK(BM_PollerCopiesANew1080pFrame)->Unit(benchmark::kMillisecond);

void BM_PollerIdleTickOverAnUnchangedFrame(benchmark::State& state) {
    Channel channel;
    channel.publish();
    CanvasPoller poller(channel.url);
    poller.queue().sync([&] {
        auto first = poller.poll();
        for (auto _ : state) {
            benchmark::DoNotOptimize(poller.poll());
        }
    });
}
BENCHMARK(BM_PollerIdleTickOverAnUnchangedFrame)->Unit(benchmark::kMicrosecond);

void BM_HitTestOnAnEmpty1080pFrame(benchmark::State& state) {
    dorediz::surfaces::bench::app();
    Channel channel;
    channel.publish();
    dorediz::overlayview::OverlayInteractionView::Environment environment;
    environment.frameURL = channel.url;
    environment.writer = [] { return static_cast<dorediz::core::OverlayInputWriter*>(nullptr); };
    // Shown small, so the reach is the largest (12 pixels).
    dorediz::overlayview::OverlayInteractionView view(false, nullptr, nullptr, std::move(environment));
    view.resize(192, 108);
    for (auto _ : state) {
        benchmark::DoNotOptimize(view.overlayHit(QPointF(96, 54)));
    }
}
BENCHMARK(BM_HitTestOnAnEmpty1080pFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
