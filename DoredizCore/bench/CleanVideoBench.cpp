// Clean-video recording at 1080p: the encoder's CPU cost per frame, the frame path's cost
// of handing a frame over, and how many frames a real-time 30 fps feed loses.

#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "DoredizCore/Control/CallRecordingRequest.h"
#include "DoredizCore/Recording/CleanVideoRecorder.h"
#include "DoredizCore/Recording/MovieSegment.h"

namespace {

using namespace dorediz;
namespace fs = std::filesystem;

constexpr int width = 1920;
constexpr int height = 1080;
constexpr int encoderThreads = 8;

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct ScratchFolder {
    ScratchFolder() {
        std::random_device random;
        path = fs::temp_directory_path() / ("clean-video-bench-" + std::to_string(random()));
        fs::create_directories(path);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

// Camera-like pictures, made once so that making them costs no time in the measurement: a
// gradient with a moving band and some grain, different in each of eight frames.
class MovingPictures {
  public:
    MovingPictures() {
        std::uint32_t noise = 1;
        for (int index = 0; index < 8; ++index) {
            auto buffer = core::PixelBuffer::create(width, height);
            for (int y = 0; y < height; ++y) {
                auto* row = buffer->pixelRow(y);
                for (int x = 0; x < width; ++x) {
                    const bool band = ((x + index * 8) / 64) % 4 == 0;
                    noise = noise * 1103515245u + 12345u;
                    const auto grain = static_cast<std::uint8_t>((noise >> 16) & 7);
                    row[x] = core::packBGRA(static_cast<std::uint8_t>(x / 8 + grain),
                                            static_cast<std::uint8_t>(y / 5 + grain),
                                            band ? 230 : static_cast<std::uint8_t>(60 + grain));
                }
            }
            frames_.push_back(std::move(buffer));
        }
    }
    const core::PixelBuffer& next() { return *frames_[next_++ % frames_.size()]; }

  private:
    std::vector<core::PixelBufferRef> frames_;
    std::size_t next_ = 0;
};

// Encoding as fast as it goes: CPU time of the whole process per encoded frame.
void BM_SegmentEncode1080p(benchmark::State& state) {
    ScratchFolder folder;
    MovingPictures pictures;
    core::MovieSegment segment(folder.path, "clean", width, height, 0.0,
                               {"ultrafast", encoderThreads});
    double uptime = 0;
    const double cpuStart = processCpuSeconds();
    for (auto _ : state) {
        if (!segment.append(pictures.next(), uptime)) {
            state.SkipWithError("the segment stopped taking frames");
            break;
        }
        uptime += 1.0 / 30;
    }
    segment.finish();
    const double cpu = processCpuSeconds() - cpuStart;
    const auto count = static_cast<double>(segment.info().frames);
    state.counters["cpu_ms_per_frame"] = count > 0 ? cpu * 1000 / count : 0;
    state.counters["frames"] = count;
}
BENCHMARK(BM_SegmentEncode1080p)->Iterations(240)->Unit(benchmark::kMillisecond)->UseRealTime();

// The frame path's share: noteFrame copies the frame and queues it, never waits for disk.
void BM_NoteFrame1080p(benchmark::State& state) {
    ScratchFolder folder;
    fs::create_directories(folder.path / "bench-call" / "video");
    (void)core::CallRecordingRequest::renew("bench-call", folder.path,
                                            platform::Clock::system().now());
    core::CleanVideoRecorder recorder(folder.path, &core::CleanVideoRecorder::freeBytes,
                                      [](std::string_view) {}, platform::Clock::system(),
                                      {"ultrafast", encoderThreads});
    MovingPictures picture;
    const auto& frame = picture.next();
    double uptime = 1000;
    recorder.noteFrame(frame, uptime);
    recorder.waitUntilIdle();
    for (auto _ : state) {
        uptime += 1.0 / 30;
        recorder.noteFrame(frame, uptime);
    }
    recorder.streamStopped();
    recorder.waitUntilIdle();
}
BENCHMARK(BM_NoteFrame1080p)->Iterations(300)->Unit(benchmark::kMicrosecond);

// A real-time camera: frames every 1/30 s for 10 s; reports what the sidecar counted (frames
// dropped after the last written one are not in it).
void BM_Recording1080pAt30fps(benchmark::State& state) {
    for (auto _ : state) {
        ScratchFolder folder;
        const auto video = folder.path / "bench-call" / "video";
        fs::create_directories(video);
        (void)core::CallRecordingRequest::renew("bench-call", folder.path,
                                                platform::Clock::system().now());
        MovingPictures picture;
        constexpr int seconds = 10;
        constexpr int total = 30 * seconds;
        double cpu = 0;
        {
            core::CleanVideoRecorder recorder(folder.path, &core::CleanVideoRecorder::freeBytes,
                                              [](std::string_view) {}, platform::Clock::system(),
                                              {"ultrafast", encoderThreads});
            recorder.noteFrame(picture.next(), 0);  // finds the lease
            recorder.waitUntilIdle();
            const double cpuStart = processCpuSeconds();
            const auto start = std::chrono::steady_clock::now();
            for (int i = 1; i <= total; ++i) {
                std::this_thread::sleep_until(start + std::chrono::microseconds(i * 33'333));
                recorder.noteFrame(picture.next(), i / 30.0);
            }
            recorder.streamStopped();
            recorder.waitUntilIdle();
            cpu = processCpuSeconds() - cpuStart;
        }
        std::ifstream in(video / "clean-1.json");
        std::stringstream text;
        text << in.rdbuf();
        const auto info = core::MovieSegment::Info::parse(text.str());
        if (!info) {
            state.SkipWithError("no sidecar");
            return;
        }
        state.counters["frames_offered"] = total;
        state.counters["frames_written"] = static_cast<double>(info->frames);
        state.counters["frames_dropped"] = static_cast<double>(info->dropped);
        state.counters["cpu_ms_per_frame"] =
            info->frames > 0 ? cpu * 1000 / static_cast<double>(info->frames) : 0;
    }
}
BENCHMARK(BM_Recording1080pAt30fps)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
