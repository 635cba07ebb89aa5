// Cost of the control documents on their hot paths: the settings poller's current(), called
// for every composed frame (a cached answer, and a check that reads a replaced document), and
// the app's once-a-second activity read.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "DoredizCore/Control/ActivityReader.h"
#include "DoredizCore/Control/ControlConfigPoller.h"
#include "DoredizCore/Control/ControlConfigWriter.h"
#include "platform/system/ManualClock.h"

namespace {

using namespace dorediz::core;
using namespace std::chrono_literals;

// Owns a fresh temporary directory for one benchmark run and deletes it with everything inside
// when the run's scope ends.
class BenchFolder {
  public:
    BenchFolder() {
        // mkdtemp overwrites the trailing XXXXXX in place, so the template has to be a mutable
        // string; after success it holds the real directory name.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "dorediz-control-bench-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) ? pattern : "";
    }
    ~BenchFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

ControlConfig sampleConfig() {
    ControlConfig config;
    config.cameraID = "usb-0000:00:14.0-1-video-index0";
    config.background = BackgroundSetting(BackgroundMode::blur, std::nullopt, BlurStyle::lens, 0.6);
    return config;
}

void PollerCachedAnswer(benchmark::State& state) {
    BenchFolder folder;
    const auto url = folder.path() / "config.json";
    ControlConfigWriter(url).save(sampleConfig(), dorediz::platform::Clock::system().now());
    // The loop leaves this clock alone, so the 250 ms interval does not run out between calls. The
    // untimed call before the loop takes the first read of the document.
    dorediz::platform::ManualClock clock;
    ControlConfigPoller poller(url, 250ms, clock);
    poller.current();
    for (auto _ : state) {
        benchmark::DoNotOptimize(poller.current());
    }
}
BENCHMARK(PollerCachedAnswer);

void PollerCheckOfAReplacedDocument(benchmark::State& state) {
    BenchFolder folder;
    const auto url = folder.path() / "config.json";
    const ControlConfigWriter writer(url);
    dorediz::platform::ManualClock clock;
    ControlConfigPoller poller(url, 250ms, clock);
    ControlConfig config = sampleConfig();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Round 1 gives false, round 2 true, and so on, so each save differs from the one before
        // it.
        config.overlayEnabled = ++round % 2 == 0;
        writer.save(config, clock.now());
        // A whole poll interval passes while timing is paused, which makes the next current() due
        // for a check.
        clock.advance(250ms);
        state.ResumeTiming();
        benchmark::DoNotOptimize(poller.current());
    }
}
BENCHMARK(PollerCheckOfAReplacedDocument);

void ActivityRead(benchmark::State& state) {
    BenchFolder folder;
    const auto url = folder.path() / "activity.json";
    const auto now = dorediz::platform::Clock::system().now();
    ActivityDocument document;
    document.active = true;
    document.clientCount = 2;
    // The heartbeat and the read share one instant, so the document stays fresh however long the
    // loop runs.
    document.updatedAt = document.heartbeatAt = now;
    document.clients = {{4711, "us.zoom.Zoom"}, {812, "org.mozilla.firefox"}};
    document.streamStatus = "live";
    document.format = ActivityDocument::StreamFormat{1280, 720};
    document.background = BackgroundReport{};
    document.write(url);
    const ActivityReader reader(url);
    for (auto _ : state) {
        benchmark::DoNotOptimize(reader.read(now));
    }
}
BENCHMARK(ActivityRead);

}  // namespace
