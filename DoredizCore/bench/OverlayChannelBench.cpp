// Cost of moving one 1080p overlay frame through the frame channel: publishing, and reading
// a copy, each for a whole frame and for a frame with one small damage rectangle.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "DoredizCore/Channels/OverlayFrameReader.h"
#include "DoredizCore/Channels/OverlayFrameWriter.h"

namespace {

using namespace dorediz::core;

constexpr std::int64_t width = 1920;
constexpr std::int64_t height = 1080;
// 1920 × 4 = 7680 bytes per row, so a whole frame is 7680 × 1080 = 8,294,400 bytes.
constexpr std::size_t stride = width * 4;

// The channel on tmpfs, where it lives in production.
class BenchChannel {
  public:
    BenchChannel() {
        std::string pattern = "/dev/shm/dorediz-channel-bench-XXXXXX";
        // Without a unique folder in shared memory, the benchmark falls back to a fixed name under
        // the temporary directory, which may already exist.
        if (!::mkdtemp(pattern.data())) {
            pattern = (std::filesystem::temp_directory_path() / "dorediz-channel-bench").string();
            std::filesystem::create_directories(pattern);
        }
        folder_ = pattern;
    }
    ~BenchChannel() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    std::filesystem::path path() const { return folder_ / "overlay.frame"; }

  private:
    std::filesystem::path folder_;
};

std::vector<std::uint8_t> pagePixels() {
    std::vector<std::uint8_t> pixels(stride * height);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        // The cast keeps the low eight bits, so index 37 gives 259, stored as 3. As 7 is odd, the
        // bytes run through all 256 values before repeating.
        pixels[i] = static_cast<std::uint8_t>(i * 7);
    }
    return pixels;
}

// A 64 × 64 rectangle that moves a little every frame, like a cursor or a ticking clock.
OverlayPixelRect smallDamage(std::int64_t frame) {
    // The modulo keeps the rectangle inside the frame: x stays below 1856 and y below 1016,
    // leaving room for 64 more pixels. Frame 232 wraps x to 0 while y is 928.
    return {(frame * 8) % (width - 64), (frame * 4) % (height - 64), 64, 64};
}

void BM_PublishWholeFrame(benchmark::State& state) {
    BenchChannel channel;
    OverlayFrameWriter writer(channel.path(), width, height, 1000);
    const auto pixels = pagePixels();
    for (auto _ : state) {
        writer.publish(pixels.data(), stride);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stride * height));
}
BENCHMARK(BM_PublishWholeFrame)->Unit(benchmark::kMicrosecond);

void BM_PublishSmallDamage(benchmark::State& state) {
    BenchChannel channel;
    OverlayFrameWriter writer(channel.path(), width, height, 1000);
    const auto pixels = pagePixels();
    // Whole frames go out before timing starts, so the loop measures only publishes that carry a
    // damage rectangle.
    writer.publish(pixels.data(), stride);
    writer.publish(pixels.data(), stride);
    std::int64_t frame = 0;
    for (auto _ : state) {
        writer.publish(pixels.data(), stride, smallDamage(++frame));
    }
}
BENCHMARK(BM_PublishSmallDamage)->Unit(benchmark::kMicrosecond);

// A reader's copy of each new frame: `latest` copies the whole frame.
void BM_ReadWholeFrame(benchmark::State& state) {
    BenchChannel channel;
    OverlayFrameWriter writer(channel.path(), width, height, 1000);
    OverlayFrameReader reader(channel.path());
    const auto pixels = pagePixels();
    for (auto _ : state) {
        // Publishing is untimed here, so the figure covers the reader's side alone.
        state.PauseTiming();
        writer.publish(pixels.data(), stride);
        state.ResumeTiming();
        auto frame = reader.latest(std::chrono::system_clock::now());
        benchmark::DoNotOptimize(frame);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stride * height));
}
BENCHMARK(BM_ReadWholeFrame)->Unit(benchmark::kMicrosecond);

// A reader that keeps a mirror and patches it by the damage rectangle.
void BM_ReadSmallDamage(benchmark::State& state) {
    BenchChannel channel;
    OverlayFrameWriter writer(channel.path(), width, height, 1000);
    OverlayFrameReader reader(channel.path());
    const auto pixels = pagePixels();
    std::vector<std::uint8_t> mirror(stride * height);
    std::uint32_t mirrorSeq = 0;
    // Brings the mirror up to the frame in `front` and returns that frame's sequence number for
    // the caller to store. Damage is usable only if its baseSeq is the frame the mirror already
    // holds; against another base, pixels changed in between would stay outdated. A 64 × 64 patch
    // copies 64 rows of 256 bytes, 16,384 in all.
    auto patch = [&](const OverlayFrameGeometry& geometry, const std::uint8_t* front) {
        if (geometry.damage && geometry.damage->baseSeq == mirrorSeq) {
            const auto& rect = geometry.damage->rect;
            for (std::int64_t y = rect.y; y < rect.y + rect.height; ++y) {
                // Source rows are stepped by the geometry's bytesPerRow, mirror rows by the local
                // stride; x is scaled by 4 bytes per pixel.
                std::memcpy(mirror.data() + y * stride + rect.x * 4,
                            front + y * geometry.bytesPerRow + rect.x * 4,
                            static_cast<std::size_t>(rect.width * 4));
            }
        } else {
            std::memcpy(mirror.data(), front, mirror.size());
        }
        return geometry.seq;
    };
    std::int64_t frame = 0;
    writer.publish(pixels.data(), stride);
    // This first read happens outside the timed loop and gives the mirror its contents and its
    // sequence number, which the damage check compares against.
    mirrorSeq = reader.withLatestPixels(std::chrono::system_clock::now(), patch).value();
    for (auto _ : state) {
        state.PauseTiming();
        writer.publish(pixels.data(), stride, smallDamage(++frame));
        state.ResumeTiming();
        auto read = reader.withLatestPixels(std::chrono::system_clock::now(), patch);
        // The number moves on only after a successful read, since it must describe what the mirror
        // really holds. After a missed frame the bases differ and the next read copies everything.
        if (read.isRead()) {
            mirrorSeq = read.value();
        }
    }
}
BENCHMARK(BM_ReadSmallDamage)->Unit(benchmark::kMicrosecond);

}  // namespace
