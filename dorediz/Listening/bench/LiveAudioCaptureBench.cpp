// The capture queue's cost per 10 ms input callback (a mono microphone and a stereo tap at
// 48 kHz; goal at most 0.2 ms, under 2 % of one core), and the time from PipeWire's callback to
// onBuffer on a private PipeWire daemon (goal p99 at most 30 ms); the watchdog's tick while
// healthy (goal at most 20 µs) and the time from a microphone's removal to audio from the next
// one (goal at most 1.5 s, the first rebuild waiting 1 s).
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "dorediz/Listening/LiveAudioCapture.h"
#include "dorediz/Listening/tests/AudioRig.h"
#include "dorediz/Listening/tests/LiveAudioCaptureTesting.h"
#include "platform/runtime/tests/TaskOutcome.h"

namespace dorediz::listening {
namespace {

std::filesystem::path scratch() {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("dorediz-capture-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    return folder;
}

void HandleOneTenMillisecondCallback(benchmark::State& state) {
    const auto file = scratch() / "audio.pcm";
    std::ofstream(file).close();
    LiveAudioCapture capture(true);
    capture.onBuffer = [](const AudioBufferPtr& buffer, AudioChannel) {
        benchmark::DoNotOptimize(buffer->frameLength());
    };
    LiveAudioCaptureTesting::prepare(capture, 48000, true, file);
    std::vector<float> mic(480);
    std::vector<float> tap(960);
    for (std::size_t i = 0; i < 480; ++i) {
        mic[i] = static_cast<float>(0.2 * std::sin(i * 0.05));
        tap[2 * i] = static_cast<float>(0.3 * std::sin(i * 0.03));
        tap[2 * i + 1] = static_cast<float>(0.3 * std::cos(i * 0.03));
    }
    const LiveAudioCaptureTesting::Buffers callback{{1, 480 * 4, mic.data()},
                                                    {2, 960 * 4, tap.data()}};
    int handled = 0;
    for (auto _ : state) {
        const auto ns = LiveAudioCaptureTesting::timeHandles(capture, callback, 1);
        state.SetIterationTime(static_cast<double>(ns) / 1e9);
        // Every second of audio, let the writer catch up, well inside the write backlog.
        if (++handled % 100 == 0) {
            LiveAudioCaptureTesting::drainWrites(capture);
        }
    }
    const auto stats = LiveAudioCaptureTesting::stats(capture);
    state.counters["dropped"] = stats.dropped;
    capture.stop();
    std::filesystem::remove_all(file.parent_path());
}
BENCHMARK(HandleOneTenMillisecondCallback)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The private daemon with `mics` (the first the default) and a default sink; false, after
// saying why under `figure`, when it cannot run.
bool startRig(testing::AudioRig& rig, const std::vector<std::string>& mics, const char* figure) {
    if (!testing::AudioRig::available()) {
        std::printf("%s: skipped (no PipeWire or WirePlumber)\n", figure);
        return false;
    }
    if (!rig.start()) {
        std::printf("%s: skipped (the private daemon did not start)\n", figure);
        return false;
    }
    for (const auto& mic : mics) {
        rig.addMicrophone(mic);
    }
    rig.addSink("bench-sink");
    rig.makeDefault(LiveAudioCapture::defaultInput, mics.front());
    rig.makeDefault(LiveAudioCapture::defaultOutput, "bench-sink");
    return true;
}

// Milliseconds from the microphone stream's latest PipeWire callback to each mic onBuffer.
void measureLatency() {
    const auto folder = scratch();
    testing::AudioRig rig(folder / "rig");
    if (!startRig(rig, {"bench-mic"}, "callback to onBuffer")) {
        return;
    }
    const auto file = folder / "audio.pcm";
    std::ofstream(file).close();

    LiveAudioCapture capture(true);
    std::mutex mutex;  // guards the two below
    std::vector<double> latencies;
    const platform::audio::CaptureStream* stream = nullptr;
    capture.onBuffer = [&](const AudioBufferPtr&, AudioChannel channel) {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex);
        if (channel == AudioChannel::mic && stream != nullptr) {
            latencies.push_back(
                std::chrono::duration<double, std::milli>(now - stream->lastProcessAt()).count());
        }
    };
    auto started = platform::testing::finish(capture.start(file));
    if (started->error) {
        std::printf("callback to onBuffer: the capture did not start: %s\n",
                    started->errorText().c_str());
        return;
    }
    {
        std::lock_guard lock(mutex);
        stream = LiveAudioCaptureTesting::micStream(capture);
    }
    platform::testing::spinUntil(
        [&] {
            std::lock_guard lock(mutex);
            return latencies.size() >= 1000;
        },
        std::chrono::seconds(30));
    {
        std::lock_guard lock(mutex);
        stream = nullptr;  // the graph goes away in stop()
    }
    capture.stop();
    std::vector<double> sorted;
    {
        std::lock_guard lock(mutex);
        sorted = latencies;
    }
    if (sorted.empty()) {
        std::printf("callback to onBuffer: no buffer arrived\n");
        return;
    }
    std::sort(sorted.begin(), sorted.end());
    auto at = [&](double q) {
        return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * sorted.size()))];
    };
    std::printf(
        "callback to onBuffer over %zu buffers: p50 %.2f ms, p99 %.2f ms, max %.2f ms "
        "(goal p99 <= 30 ms)\n",
        sorted.size(), at(0.5), at(0.99), sorted.back());
    std::filesystem::remove_all(folder);
}

// The watchdog's tick on a healthy capture, and a microphone removed mid-capture.
void measureRecovery() {
    {
        platform::ManualClock clock;
        LiveAudioCapture capture(true, nullptr, clock);
        LiveAudioCaptureTesting::resetHealth(capture, true);
        constexpr int ticks = 100000;
        const double us =
            static_cast<double>(LiveAudioCaptureTesting::timeWatchdogTicks(capture, ticks)) /
            ticks / 1000;
        std::printf("watchdog tick while healthy: %.3f us (goal <= 20 us, ratio %.4f)\n", us,
                    us / 20);
    }
    const auto folder = scratch() / "recovery";
    testing::AudioRig rig(folder / "rig");
    if (!startRig(rig, {"bench-mic", "bench-mic-2"}, "microphone removal to new audio")) {
        return;
    }
    const auto file = folder / "audio.pcm";
    std::ofstream(file).close();

    LiveAudioCapture capture(true);
    std::atomic<int> buffers{0};
    capture.onBuffer = [&](const AudioBufferPtr&, AudioChannel channel) {
        if (channel == AudioChannel::mic) {
            ++buffers;
        }
    };
    bool recovered = false;
    capture.onHealth = [&](const LiveAudioCaptureEvent& event) {
        recovered = recovered || event.kind == LiveAudioCaptureEvent::Kind::recovered;
    };
    if (platform::testing::finish(capture.start(file))->error) {
        std::printf("microphone removal to new audio: the capture did not start\n");
        return;
    }
    platform::testing::spinUntil([&] { return buffers > 10; }, std::chrono::seconds(10));
    const auto removed = std::chrono::steady_clock::now();
    rig.removeNode("bench-mic");
    // The recovery is told with the new graph's first buffer, which is delivered right after.
    platform::testing::spinUntil([&] { return recovered; }, std::chrono::seconds(10));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - removed).count();
    capture.stop();
    if (!recovered) {
        std::printf("microphone removal to new audio: no recovery within 10 s\n");
    } else {
        std::printf("microphone removal to new audio: %.3f s (goal <= 1.5 s, ratio %.3f)\n",
                    seconds, seconds / 1.5);
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace dorediz::listening

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    dorediz::listening::measureLatency();
    dorediz::listening::measureRecovery();
    return 0;
}
