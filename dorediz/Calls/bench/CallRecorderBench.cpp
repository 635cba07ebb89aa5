// The call recorder's costs: one tick over a 5,000-entry conversation on the main thread (goal
// under 2 ms), one cue picture of a 1080p overlay frame off the main thread (goal under 80 ms),
// one feed frame at 480 pixels (goal under 5 ms plus encoding) and one 20 ms audio append (goal
// under 0.5 ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "DoredizAgent/Calls/CallRecord.h"
#include "DoredizCore/Channels/OverlayFrameWriter.h"
#include "DoredizCore/Channels/OverlayMonitor.h"
#include "dorediz/Calls/Recording/CallAudioTracks.h"
#include "dorediz/Calls/Recording/CallFeedRecorder.h"
#include "dorediz/Calls/Recording/CallRecorder.h"
#include "dorediz/Calls/Recording/CuePictures.h"
#include "platform/system/Defaults.h"
#include "platform/system/ManualClock.h"
#include "platform/system/tests/TestFolder.h"

namespace {

namespace calls = dorediz::calls;
namespace model = dorediz::model;
using namespace std::chrono_literals;

// A listening session with nothing to offer, neither transcript nor clock mark, so the time of a
// tick goes to the conversation and the recorder.
struct Idle final : model::ListeningSession {
    std::shared_ptr<dorediz::agent::TranscriptStore> transcript() const override { return nullptr; }
    bool speakersSeparated() const override { return false; }
    bool speakersLabeled() const override { return false; }
    std::optional<model::ClockMark> clockMark() const override { return std::nullopt; }
    bool localTranscriberAvailable() const override { return false; }
    void preloadLocalAssets() override {}
};

void BM_TickWithA5000EntryConversation(benchmark::State& state) {
    dorediz::platform::testing::TestFolder folder;
    dorediz::platform::Defaults defaults("com.revudizer.dorediz.bench", folder / "defaults");
    dorediz::platform::ManualClock clock;
    // Both settings are in place before the recorder is built, and the account stored is the one
    // announced to it below.
    defaults.set(calls::CallRecorder::internalKey, true);
    defaults.set(calls::CallRecorder::accountKey, "u1");
    calls::CallRecorder::Environment environment;
    // The recorder only borrows the defaults and the clock. Both are declared before it, so they
    // are destroyed after it.
    environment.defaults = &defaults;
    environment.clock = &clock;
    environment.root = folder / "calls";
    environment.page = folder / "page";
    environment.overlayChannel = folder / "run" / "overlay.frame";
    environment.showFolder = [](const std::filesystem::path&) {};
    calls::CallRecorder recorder(std::move(environment));
    recorder.accountChanged("u1");
    model::Properties entries = model::Properties::array();
    for (int i = 0; i < 5000; ++i) {
        // The number is padded to four digits, as in ENTRY-0007, so all 5,000 ids differ but have
        // the same length.
        entries.push_back({{"id", fmt::format("ENTRY-{:04}-7D1E-4C55-9A3B-6E0F2A1B3C4D", i)},
                           {"at", "2026-01-01T00:00:00Z"},
                           {"kind", "agent"},
                           {"text", "A reply of ordinary length about the deck and the agenda."}});
    }
    // The call starts with the same entries that each tick then gets, and the clock stands still.
    // What is timed is a tick that finds nothing new in a long conversation.
    recorder.callStarted(model::Properties{{"app", "zoom"}}, entries);
    const model::CallRecorder::Camera camera{true, "full", "none", true, "1920x1080"};
    Idle listening;
    for (auto _ : state) {
        recorder.tick(camera, listening, entries);
    }
    recorder.finish(model::Properties::object());
}
BENCHMARK(BM_TickWithA5000EntryConversation)->Unit(benchmark::kMicrosecond);

void BM_CuePictureOfA1080pOverlayFrame(benchmark::State& state) {
    dorediz::platform::testing::TestFolder folder;
    dorediz::platform::ManualClock clock;
    const auto channel = folder / "overlay.frame";
    dorediz::core::OverlayFrameWriter writer(channel, 1920, 1080, 1000, clock);
    // An overlay as it looks on camera: transparent but for two cards with shaded, lettered
    // content.
    std::vector<std::uint8_t> pixels(1920 * 1080 * 4, 0);
    // Each card is 420 by 300 pixels. The second reaches column 1720 and row 940, inside the 1920
    // by 1080 frame; a card moved past the edge would write into the wrong row or beyond the
    // buffer.
    for (const auto& [left, top] : {std::pair{120, 90}, std::pair{1300, 640}}) {
        for (int y = top; y < top + 300; ++y) {
            for (int x = left; x < left + 420; ++x) {
                // Four bytes a pixel, row after row: the first card's corner, column 120 and row
                // 90, is at (90 * 1920 + 120) * 4 = 691,680.
                std::uint8_t* p = pixels.data() + (std::size_t(y) * 1920 + x) * 4;
                // Lines of broken marks, 18 rows high in every 40, stand in for text, so that the
                // encoder does not get flat areas that shrink to almost nothing.
                const bool letter = ((x / 3) ^ (y / 5)) % 7 == 0 && (y - top) % 40 < 18;
                // The background goes from 40 at the top to 114 in the last row, 40 + 299 / 4, so
                // the marks at 240 stand out everywhere and no value overflows a byte.
                const auto shade = static_cast<std::uint8_t>(letter ? 240 : 40 + (y - top) / 4);
                p[0] = shade;
                p[1] = static_cast<std::uint8_t>(shade / 2);
                p[2] = static_cast<std::uint8_t>(shade / 3);
                p[3] = 230;
            }
        }
    }
    writer.publish(pixels.data(), 1920 * 4);
    std::error_code error;
    std::shared_ptr<dorediz::agent::CallRecord> record =
        dorediz::agent::CallRecord::make(folder / "calls", {}, clock.now(), 0, error);
    calls::CuePictures pictures(channel, clock);
    for (auto _ : state) {
        pictures.take("state", record);
        // The picture is made off the main thread, so flush() belongs in the timing; take() alone
        // would show little more than the cost of asking.
        pictures.flush();
    }
    record->flush();
    const std::string_view bgra(reinterpret_cast<const char*>(pixels.data()), pixels.size());
    // Encoded once after the loop, so it adds nothing to the time. For comparison, the raw frame
    // is 8,100 KB.
    state.counters["png_KB"] = double(dorediz::agent::CallRecord::png(bgra, 1920, 1080, 1920 * 4)->size()) / 1024;
}
BENCHMARK(BM_CuePictureOfA1080pOverlayFrame)->Unit(benchmark::kMillisecond);

void BM_FeedFrameAt480(benchmark::State& state) {
    dorediz::platform::testing::TestFolder folder;
    dorediz::platform::ManualClock clock;
    const auto channel = folder / "overlay.frame";
    const auto video = folder / "video";
    std::filesystem::create_directories(video);
    calls::CallFeedRecorder feed(video, channel, clock);
    // The writer comes after the recorder because it publishes at the path that belongs to the
    // recorder's own monitor.
    dorediz::core::OverlayFrameWriter writer(dorediz::core::OverlayMonitor::channelURL(feed.monitor()), 480, 270,
                                             1000, clock);
    std::vector<std::uint8_t> pixels(480 * 270 * 4, 90);
    writer.publish(pixels.data(), 480 * 4);
    feed.start();
    int frame = 0;
    for (auto _ : state) {
        // The cast wraps at 256, so the grey runs from 0 to 255 and starts over, and no frame
        // equals the one before it.
        std::fill(pixels.begin(), pixels.end(), static_cast<std::uint8_t>(frame++));
        writer.publish(pixels.data(), 480 * 4);
        // Time moves only here. Steps of 67 ms make about 15 frames a second; without them every
        // frame would carry the same time.
        clock.advance(67ms);
        feed.flush();
    }
    feed.stop();
    feed.flush();
}
BENCHMARK(BM_FeedFrameAt480)->Unit(benchmark::kMillisecond);

void BM_AudioAppendOf20ms(benchmark::State& state) {
    dorediz::platform::testing::TestFolder folder;
    dorediz::platform::ManualClock clock;
    calls::CallAudioTracks tracks(folder.path(), clock);
    // 960 samples in 20 ms are 48,000 a second.
    dorediz::listening::AudioBuffer buffer(dorediz::listening::trackFormat, 960);
    buffer.setFrameLength(960);
    for (std::size_t i = 0; i < 960; ++i) {
        // A repeating ramp from 0 to 0.48, so the track gets a signal and not silence, and stays
        // well below full scale.
        buffer.floatSamples()[i] = static_cast<float>((i % 97) / 200.0);
    }
    double at = 0;
    for (auto _ : state) {
        tracks.append(buffer, dorediz::listening::AudioChannel::mic, at);
        // Each piece starts where the last one ended. A fixed time would lay all of them over one
        // another.
        at += 0.02;
    }
    tracks.finish(3);
}
BENCHMARK(BM_AudioAppendOf20ms)->Unit(benchmark::kMicrosecond);

}  // namespace
