// Cost of compositing the overlay onto one 1080p camera frame: one 720 × 600 card, a
// full-screen overlay, an empty page, a card that moves every frame, and the fitted path of a
// 1080 canvas on a 720 frame. Goal: at most 1 ms with one card.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DoredizCore/Channels/OverlayFrameWriter.h"
#include "DoredizCore/Pipeline/OverlayCompositeStage.h"
#include "platform/system/ManualClock.h"

namespace {

using namespace dorediz::core;

constexpr std::int64_t canvasWidth = 1920;
constexpr std::int64_t canvasHeight = 1080;

// A translucent premultiplied rectangle on a transparent page.
std::vector<std::uint8_t> page(const OverlayPixelRect& card) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(canvasWidth * canvasHeight * 4), 0);
    for (std::int64_t y = card.y; y < card.y + card.height; ++y) {
        for (std::int64_t x = card.x; x < card.x + card.width; ++x) {
            std::uint8_t* p = &pixels[static_cast<std::size_t>((y * canvasWidth + x) * 4)];
            const auto alpha = static_cast<std::uint8_t>(160 + (x + y) % 96);
            p[0] = static_cast<std::uint8_t>(alpha / 2);
            p[1] = static_cast<std::uint8_t>(alpha / 3);
            p[2] = static_cast<std::uint8_t>(alpha / 4);
            p[3] = alpha;
        }
    }
    return pixels;
}

// The channel on tmpfs, where it lives; a manual clock keeps the heartbeat fresh however long
// the run takes.
class BenchStage {
  public:
    BenchStage() {
        std::string pattern = "/dev/shm/dorediz-composite-bench-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            pattern = (std::filesystem::temp_directory_path() / "dorediz-composite-bench").string();
            std::filesystem::create_directories(pattern);
        }
        folder_ = pattern;
        writer_ = std::make_unique<OverlayFrameWriter>(folder_ / "overlay.frame", canvasWidth,
                                                       canvasHeight, 1000, clock_);
        stage_ = std::make_unique<OverlayCompositeStage>(folder_ / "overlay.frame", clock_);
    }
    ~BenchStage() {
        stage_.reset();
        writer_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    void publish(const std::vector<std::uint8_t>& pixels,
                 std::optional<OverlayPixelRect> dirty = std::nullopt) {
        writer_->publish(pixels.data(), static_cast<std::size_t>(canvasWidth * 4), dirty);
    }
    OverlayCompositeStage& stage() { return *stage_; }

  private:
    dorediz::platform::ManualClock clock_;
    std::filesystem::path folder_;
    std::unique_ptr<OverlayFrameWriter> writer_;
    std::unique_ptr<OverlayCompositeStage> stage_;
};

PixelBufferRef cameraFrame(int width, int height) {
    PixelBufferRef frame = PixelBuffer::create(width, height);
    frame->fill(packBGRA(90, 120, 150));
    return frame;
}

void report(benchmark::State& state, OverlayCompositeStage& stage) {
    const auto work = stage.workCounters();
    state.counters["blended_px_per_frame"] = benchmark::Counter(
        static_cast<double>(work.blendedPixels), benchmark::Counter::kAvgIterations);
}

void compositeSteady(benchmark::State& state, const OverlayPixelRect& card, int width, int height) {
    BenchStage bench;
    bench.publish(page(card));
    const PixelBufferRef camera = cameraFrame(width, height);
    for (auto _ : state) {
        benchmark::DoNotOptimize(bench.stage().composite(camera, false, true));
    }
    report(state, bench.stage());
}

void BM_OneCard(benchmark::State& state) {
    compositeSteady(state, {600, 240, 720, 600}, 1920, 1080);
}
BENCHMARK(BM_OneCard)->Unit(benchmark::kMicrosecond);

void BM_FullScreenOverlay(benchmark::State& state) {
    compositeSteady(state, {0, 0, canvasWidth, canvasHeight}, 1920, 1080);
}
BENCHMARK(BM_FullScreenOverlay)->Unit(benchmark::kMicrosecond);

void BM_EmptyPage(benchmark::State& state) {
    compositeSteady(state, {0, 0, 0, 0}, 1920, 1080);
}
BENCHMARK(BM_EmptyPage)->Unit(benchmark::kMicrosecond);

// The card moves by 4 pixels every frame: each composite patches the mirror from damage.
void BM_MovingCard(benchmark::State& state) {
    BenchStage bench;
    const PixelBufferRef camera = cameraFrame(1920, 1080);
    std::vector<std::vector<std::uint8_t>> pages;
    for (int i = 0; i < 16; ++i) {
        pages.push_back(page({400 + i * 4, 240, 720, 600}));
    }
    bench.publish(pages[0]);
    bench.stage().composite(camera, false, true);
    std::size_t frame = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::size_t next = (frame + 1) % pages.size();
        const OverlayPixelRect before{400 + static_cast<std::int64_t>(frame) * 4, 240, 720, 600};
        const OverlayPixelRect after{400 + static_cast<std::int64_t>(next) * 4, 240, 720, 600};
        bench.publish(pages[next], before.unionWith(after));
        frame = next;
        state.ResumeTiming();
        benchmark::DoNotOptimize(bench.stage().composite(camera, false, true));
    }
    report(state, bench.stage());
}
BENCHMARK(BM_MovingCard)->Unit(benchmark::kMicrosecond);

// A 1080 canvas on a 720 frame: the fitted canvas is cached, each frame copies and blends.
void BM_OneCardFittedTo720(benchmark::State& state) {
    compositeSteady(state, {600, 240, 720, 600}, 1280, 720);
}
BENCHMARK(BM_OneCardFittedTo720)->Unit(benchmark::kMicrosecond);

}  // namespace
