// handle() on synthetic input callbacks: the mix, the channels, the file, the backlog and the
// padding, with real converters and a real session file.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "dorediz/Listening/LiveAudioCapture.h"
#include "dorediz/Listening/tests/LiveAudioCaptureTesting.h"
#include "platform/runtime/tests/EventLoop.h"

namespace dorediz::listening {
namespace {

using Testing = LiveAudioCaptureTesting;
using Buffer = LiveAudioCapture::InputBuffer;

// An empty session file for each instance, deleted with it. The process id keeps test processes
// that run side by side apart, and the counter does so for instances within one process.
class TempFile {
  public:
    TempFile() {
        path_ = std::filesystem::temp_directory_path() /
                ("dorediz-capture-" + std::to_string(::getpid()) + "-" +
                 std::to_string(counter_++) + ".pcm");
        std::ofstream(path_).put('\0');
        // Cut to zero length, so size() counts only what a capture writes later.
        std::filesystem::resize_file(path_, 0);
    }
    ~TempFile() { std::filesystem::remove(path_); }
    const std::filesystem::path& path() const { return path_; }
    std::uintmax_t size() const { return std::filesystem::file_size(path_); }

  private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
};

// What onBuffer delivered, in order.
struct Deliveries {
    // Guards items, so a delivery on another thread can't collide with take().
    std::mutex mutex;
    std::vector<std::pair<AudioBufferPtr, AudioChannel>> items;

    void attach(LiveAudioCapture& capture) {
        capture.onBuffer = [this](const AudioBufferPtr& buffer, AudioChannel channel) {
            std::lock_guard lock(mutex);
            items.emplace_back(buffer, channel);
        };
    }
    std::vector<std::pair<AudioBufferPtr, AudioChannel>> take() {
        std::lock_guard lock(mutex);
        // Empties the list as it reads it, so a second take() returns only what has come since the
        // first.
        return std::exchange(items, {});
    }
};

// A capture with the converters of a 48 kHz graph, a session file and a record of deliveries.
struct Prepared {
    // Tests unpack the members by position as [file, capture, delivered], so their order can't
    // change freely. Being first also means the file is deleted last, after the capture is gone.
    TempFile file;
    LiveAudioCapture capture;
    Deliveries delivered;

    explicit Prepared(bool withTap) : capture(withTap) {
        delivered.attach(capture);
        Testing::prepare(capture, 48000, withTap, file.path());
    }
};

// Borrows the samples, so the vector has to live until handle() returns; a temporary within the
// same call does. The size is in bytes over all channels: 480 stereo frames are 960 floats, or
// 3840 bytes.
Buffer bufferOf(const std::vector<float>& samples, std::uint32_t channels) {
    return {channels, static_cast<std::uint32_t>(samples.size() * sizeof(float)), samples.data()};
}

double rms(std::span<const std::int16_t> samples) {
    double sum = 0;
    for (std::int16_t s : samples) {
        sum += static_cast<double>(s) * s;
    }
    // No samples count as silence, which also avoids dividing by zero.
    return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// A 300 Hz tone with the same value in every interleaved channel. offset is the frame number of
// the first sample, so blocks made with block * 480 join without a jump. At 48 kHz one cycle is
// 160 frames, and a block of 480 holds three.
std::vector<float> sine(std::size_t frames, std::uint32_t channels, double amplitude, int offset) {
    std::vector<float> out(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(offset + static_cast<int>(i)) / 48000;
        for (std::uint32_t c = 0; c < channels; ++c) {
            out[i * channels + c] = static_cast<float>(amplitude * std::sin(2 * M_PI * 300 * t));
        }
    }
    return out;
}

TEST(LiveAudioCaptureBuffers, AnEmptyStreamBesideAFullOneIsSilenceLoggedOncePerGraph) {
    TempFile file;
    LiveAudioCapture capture(true);
    Testing::prepare(capture, 48000, true, file.path());
    const std::vector<float> mic(512, 0.25f);
    // The second stream has no bytes and a null pointer, which must not be read.
    const Testing::Buffers callback{bufferOf(mic, 1), {1, 0, nullptr}};
    const std::string line =
        "LiveAudioCapture: a stream delivered an empty buffer ([512, 0]); treating it as silence";

    ::testing::internal::CaptureStderr();
    Testing::handle(capture, callback);
    Testing::handle(capture, callback);
    std::string logged = ::testing::internal::GetCapturedStderr();
    // The first and last places agree when the line appears once, but also when it is absent, so
    // the next check is needed too.
    EXPECT_EQ(logged.find(line), logged.rfind(line)) << logged;
    EXPECT_NE(logged.find(line), std::string::npos) << logged;

    const LiveAudioCaptureStats stats = Testing::stats(capture);
    EXPECT_EQ(stats.callbacks, 2);
    // The empty stream keeps its place with a level of 0, so the levels still line up with the
    // buffers.
    ASSERT_EQ(stats.levels.size(), 2u);
    EXPECT_NEAR(stats.levels[0], 0.25f, 1e-6);
    EXPECT_EQ(stats.levels[1], 0.0f);

    // A new graph may log it again.
    Testing::prepare(capture, 48000, true, file.path());
    ::testing::internal::CaptureStderr();
    Testing::handle(capture, callback);
    logged = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find(line), std::string::npos) << logged;
}

TEST(LiveAudioCaptureBuffers, ACallbackWithOnlyEmptyBuffersChangesNothing) {
    TempFile file;
    LiveAudioCapture capture(true);
    Testing::prepare(capture, 48000, true, file.path());
    // Unlike an empty stream beside a full one, a callback with no audio at all isn't counted and
    // writes no silence. A callback without buffers is treated alike.
    Testing::handle(capture, {{1, 0, nullptr}, {2, 0, nullptr}});
    Testing::handle(capture, {});
    // Waits for queued writes, or the file could look empty only because a write hasn't run yet.
    Testing::drainWrites(capture);
    const LiveAudioCaptureStats stats = Testing::stats(capture);
    EXPECT_EQ(stats.callbacks, 0);
    EXPECT_FALSE(stats.lastBufferAt);
    EXPECT_EQ(stats.secondsWritten, 0);
    EXPECT_EQ(file.size(), 0u);
}

TEST(LiveAudioCaptureBuffers, AMonoMicrophoneAndAStereoTapMixAsTheSumOfTheirMonoSignals) {
    Prepared prepared(true);
    auto& [file, capture, delivered] = prepared;

    const std::vector<float> silentMic(480, 0.0f);
    for (int block = 0; block < 20; ++block) {
        // The microphone stays silent until the last block. That lets the energy check below ask
        // for exactly zero on its channel, so any leak from the tap would show.
        const std::vector<float> mic = block == 19 ? sine(480, 1, 0.1, block * 480) : silentMic;
        std::vector<float> tap = sine(480, 2, 0.3, block * 480);
        for (std::size_t i = 0; i < 480; ++i) {
            tap[2 * i + 1] *= 0.5f;  // the right channel at half the left's level
        }
        Testing::handle(capture, {bufferOf(mic, 1), bufferOf(tap, 2)});
        if (block == 19) {
            // Holds the mix of the latest callback, so it is read before another one comes.
            const std::vector<float> mix = Testing::mix(capture, 480);
            for (std::size_t i = 0; i < 480; i += 37) {
                SCOPED_TRACE(i);
                // The stereo tap is averaged to mono and then added to the microphone. At the
                // peaks that is 0.1 + (0.3 + 0.15) / 2 = 0.325.
                EXPECT_NEAR(mix[i], mic[i] + (tap[2 * i] + tap[2 * i + 1]) / 2, 1e-6);
            }
        }
    }
    Testing::drainWrites(capture);
    const auto items = delivered.take();
    // Twenty callbacks, each delivering a microphone buffer and then a system one.
    ASSERT_EQ(items.size(), 40u);
    double micEnergy = 0;
    double systemEnergy = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& [buffer, channel] = items[i];
        EXPECT_EQ(channel, i % 2 == 0 ? AudioChannel::mic : AudioChannel::system);
        // 480 frames at 48 kHz become 160 at 16 kHz, with 32 spare. The converter may give
        // slightly more or fewer in a single call, hence the tolerance on the length.
        EXPECT_EQ(buffer->frameCapacity(), 160u + 32u);
        EXPECT_NEAR(static_cast<double>(buffer->frameLength()), 160, 2);
        EXPECT_EQ(buffer->format(), pcmFormat);
        // Items 10 to 37 are blocks 5 to 18, which gives 14 buffers per channel, the divisor used
        // below.
        if (i >= 10 && i < 38) {  // past the filter's lead-in, before the microphone speaks
            (channel == AudioChannel::mic ? micEnergy : systemEnergy) +=
                rms(buffer->int16Samples());
        }
    }
    EXPECT_EQ(micEnergy, 0);
    // The tap's mono peak is 0.225, and the rms of a sine is its peak over the root of two, about
    // 5213 in 16-bit units. Asking for 70 percent, about 3649, leaves room for loss in the
    // conversion.
    EXPECT_GT(systemEnergy / 14, 0.7 * 0.225 * 32767 / std::sqrt(2.0));
}

TEST(LiveAudioCaptureBuffers, AMixAboveFullScaleIsClampedButTheChannelsAreNot) {
    Prepared prepared(true);
    auto& [file, capture, delivered] = prepared;
    const std::vector<float> mic(480, 0.8f);
    const std::vector<float> tap(480, 0.7f);
    for (int block = 0; block < 20; ++block) {
        Testing::handle(capture, {bufferOf(mic, 1), bufferOf(tap, 1)});
    }
    // The mix itself still holds 0.8 + 0.7 = 1.5; the limit shows in the 16-bit file, where the
    // sample stops near 32767 instead of wrapping round.
    EXPECT_NEAR(Testing::mix(capture, 1)[0], 1.5f, 1e-6);
    Testing::drainWrites(capture);

    std::ifstream in(file.path(), std::ios::binary);
    std::vector<std::int16_t> written(file.size() / 2);
    in.read(reinterpret_cast<char*>(written.data()), static_cast<std::streamsize>(file.size()));
    // Makes sure the index 50 from the end is valid. That place also lies well past the
    // converter's lead-in.
    ASSERT_GT(written.size(), 100u);
    EXPECT_NEAR(written[written.size() - 50], 32767, 400);

    const auto items = delivered.take();
    ASSERT_EQ(items.size(), 40u);
    const auto& lastMic = items[38];
    const auto& lastSystem = items[39];
    ASSERT_EQ(lastMic.second, AudioChannel::mic);
    ASSERT_EQ(lastSystem.second, AudioChannel::system);
    // Each channel is converted from its own signal, not from the mix, so it keeps its level:
    // about 26214 here and 22937 for the system side. Sample 80 is the middle of the buffer.
    EXPECT_NEAR(lastMic.first->int16Samples()[80], 0.8 * 32767, 400);
    EXPECT_NEAR(lastSystem.first->int16Samples()[80], 0.7 * 32767, 400);
}

TEST(LiveAudioCaptureBuffers, ASilentTapKeepsTheSidesUnseparatedYetStillDeliversItsSilence) {
    Prepared prepared(true);
    auto& [file, capture, delivered] = prepared;
    const std::vector<float> tap(480, 0.0f);
    for (int block = 0; block < 30; ++block) {
        const std::vector<float> mic = sine(480, 1, 0.5, block * 480);
        Testing::handle(capture, {bufferOf(mic, 1), bufferOf(tap, 1)});
    }
    Testing::drainWrites(capture);
    const LiveAudioCaptureStats stats = Testing::stats(capture);
    // A tap in the graph isn't enough for separation; it has to have carried sound. Until then the
    // label names both sources together.
    EXPECT_FALSE(Testing::tapHeard(capture));
    EXPECT_FALSE(stats.separated);
    EXPECT_EQ(stats.label, "mic + system");
    int system = 0;
    for (const auto& [buffer, channel] : delivered.take()) {
        if (channel == AudioChannel::system) {
            ++system;
            EXPECT_EQ(rms(buffer->int16Samples()), 0);
        }
    }
    // One silent system buffer for each callback, so that channel keeps pace with the microphone.
    EXPECT_EQ(system, 30);
}

TEST(LiveAudioCaptureBuffers, ATapThatCarriesSoundSeparatesTheSidesOnce) {
    TempFile file;
    LiveAudioCapture capture(true);
    Testing::prepare(capture, 48000, true, file.path());
    const std::vector<float> mic(480, 0.0f);
    ::testing::internal::CaptureStderr();
    for (int block = 0; block < 3; ++block) {
        // Every one of the three blocks carries sound, but only the change from unheard to heard
        // may be logged.
        Testing::handle(capture, {bufferOf(mic, 1), bufferOf(sine(480, 1, 0.2, block * 480), 1)});
    }
    const std::string logged = ::testing::internal::GetCapturedStderr();
    const std::string line =
        "LiveAudioCapture: the system tap carries sound; you and them are separated";
    EXPECT_NE(logged.find(line), std::string::npos) << logged;
    EXPECT_EQ(logged.find(line), logged.rfind(line));
    EXPECT_TRUE(Testing::tapHeard(capture));
    EXPECT_TRUE(Testing::stats(capture).separated);
}

TEST(LiveAudioCaptureBuffers, AMicOnlyCaptureDeliversOnlyMicExceptWhilePadding) {
    Prepared prepared(false);
    auto& [file, capture, delivered] = prepared;
    const std::vector<float> mic = sine(480, 1, 0.5, 0);
    // Two buffers without a tap in the graph are both microphone streams.
    Testing::handle(capture, {bufferOf(mic, 1)});
    Testing::handle(capture, {bufferOf(mic, 1), bufferOf(mic, 1)});
    Testing::drainWrites(capture);
    auto items = delivered.take();
    // One buffer for each callback: the two streams of the second are combined, not delivered one
    // by one.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].second, AudioChannel::mic);
    EXPECT_EQ(items[1].second, AudioChannel::mic);

    // 16000 frames are one second at 16 kHz, which makes a single chunk of silence.
    Testing::padGap(capture, 16000);
    Testing::drainWrites(capture);
    items = delivered.take();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].second, AudioChannel::mic);
    EXPECT_EQ(items[1].second, AudioChannel::system);
    // Both channels get the same buffer object, so a receiver that altered it would change the
    // other channel's audio too.
    EXPECT_EQ(items[0].first, items[1].first);
}

TEST(LiveAudioCaptureBuffers, TheWriteBacklogTakesABufferUpToItsLimitAndDropsPastIt) {
    struct Case {
        std::int64_t held;
        bool accepted;
    };
    // The limit is 32000 frames, two seconds at 16 kHz, and counts the new buffer: 31840 + 160
    // just fits, 31841 + 160 is one too many.
    for (const Case& c : {Case{31840, true}, Case{31841, false}}) {
        SCOPED_TRACE(c.held);
        Prepared prepared(true);
        auto& [file, capture, delivered] = prepared;
        Testing::setBacklog(capture, c.held);
        auto buffer = std::make_shared<AudioBuffer>(pcmFormat, 160);
        buffer->setFrameLength(160);
        Testing::enqueue(capture, buffer, {{buffer, AudioChannel::mic}});
        Testing::drainWrites(capture);
        const LiveAudioCaptureStats stats = Testing::stats(capture);
        EXPECT_EQ(stats.dropped, c.accepted ? 0 : 1);
        // 160 samples of two bytes each. A refused buffer is counted as dropped and reaches
        // neither the file nor onBuffer, so the two stay in step.
        EXPECT_EQ(file.size(), c.accepted ? 320u : 0u);
        EXPECT_EQ(delivered.take().size(), c.accepted ? 1u : 0u);
        // Written audio leaves the backlog again.
        EXPECT_EQ(Testing::backlog(capture), c.held);
    }
}

TEST(LiveAudioCaptureBuffers, PaddingAGapQueuesSilenceInSecondLongChunksOnBothChannels) {
    Prepared prepared(false);
    auto& [file, capture, delivered] = prepared;
    Testing::setBacklog(capture, 32000);  // a full backlog does not refuse silence
    // 40000 frames are 2.5 s, split into 16000, 16000 and 8000; each chunk goes to both channels,
    // which makes six items.
    Testing::padGap(capture, 40000);
    Testing::drainWrites(capture);
    const auto items = delivered.take();
    ASSERT_EQ(items.size(), 6u);
    const std::size_t chunks[] = {16000, 16000, 8000};
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[i].first->frameLength(), chunks[i / 2]);
        EXPECT_EQ(items[i].second, i % 2 == 0 ? AudioChannel::mic : AudioChannel::system);
        EXPECT_EQ(rms(items[i].first->int16Samples()), 0);
    }
    const LiveAudioCaptureStats stats = Testing::stats(capture);
    // Each chunk counts once towards the time although it is delivered twice: 40000 / 16000 = 2.5,
    // and 40000 samples of two bytes fill 80000 bytes.
    EXPECT_DOUBLE_EQ(stats.secondsWritten, 2.5);
    EXPECT_DOUBLE_EQ(stats.paddedSeconds, 2.5);
    EXPECT_EQ(file.size(), 80000u);
    EXPECT_EQ(Testing::backlog(capture), 32000);
}

TEST(LiveAudioCaptureBuffers, StatsReachTheOwnerOnEveryTenthCallbackAndTheFileMatchesThem) {
    TempFile file;
    LiveAudioCapture capture(true);
    std::vector<int> pushed;
    capture.onStats = [&](const LiveAudioCaptureStats& stats) {
        pushed.push_back(stats.callbacks);
    };
    Testing::prepare(capture, 48000, true, file.path());
    const std::vector<float> mic = sine(480, 1, 0.3, 0);
    for (int block = 1; block <= 25; ++block) {
        Testing::handle(capture, {bufferOf(mic, 1), bufferOf(mic, 1)});
        // Runs the event loop after each callback, so pushed statistics arrive before the next one
        // and the check at block 9 means something.
        platform::testing::settle();
        if (block == 9) {
            EXPECT_TRUE(pushed.empty());
        }
    }
    EXPECT_EQ(pushed, (std::vector<int>{10, 20}));
    Testing::drainWrites(capture);
    // One second is 16000 samples of two bytes, or 32000 bytes. Rounding takes out the error of
    // the floating-point product.
    EXPECT_EQ(file.size(), static_cast<std::uintmax_t>(
                               std::llround(Testing::stats(capture).secondsWritten * 32000)));
}

// Keeps what a recorded call's tracks would be given.
class TrackRecord : public CallAudioTrackSink {
  public:
    struct Entry {
        std::size_t frames;
        AudioFormat format;
        AudioChannel channel;
        double at;
    };
    // Keeps the length, format and position but not the samples. The lock allows calls from a
    // thread other than the test's.
    void append(const AudioBuffer& buffer, AudioChannel channel, double at) override {
        std::lock_guard lock(mutex_);
        entries_.push_back({buffer.frameLength(), buffer.format(), channel, at});
    }
    // Notes the timeout and returns at once, with nothing to wait for.
    void finish(double timeout) override {
        std::lock_guard lock(mutex_);
        finishes_.push_back(timeout);
    }
    std::vector<Entry> entries() {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    std::vector<double> finishes() {
        std::lock_guard lock(mutex_);
        return finishes_;
    }

  private:
    std::mutex mutex_;
    std::vector<Entry> entries_;
    std::vector<double> finishes_;
};

TEST(LiveAudioCaptureBuffers, ARecordedCallsTracksGet48kHzBuffersAtTheirPlaceInTheFile) {
    TempFile file;
    auto tracks = std::make_shared<TrackRecord>();
    LiveAudioCapture capture(true, tracks);
    Testing::prepare(capture, 48000, true, file.path());
    const std::vector<float> mic = sine(480, 1, 0.3, 0);
    for (int block = 0; block < 3; ++block) {
        Testing::handle(capture, {bufferOf(mic, 1), bufferOf(mic, 1)});
    }
    Testing::padGap(capture, 8000);  // the tracks fill gaps themselves
    Testing::handle(capture, {bufferOf(mic, 1), bufferOf(mic, 1)});
    Testing::drainWrites(capture);
    const auto entries = tracks->entries();
    // Four callbacks of two channels; the padded half second adds no entry.
    ASSERT_EQ(entries.size(), 8u);
    double at = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].channel, i % 2 == 0 ? AudioChannel::mic : AudioChannel::system);
        EXPECT_EQ(entries[i].format, trackFormat);
        // The tracks get their own conversion at 48 kHz, so a block stays near 480 frames instead
        // of the 160 written to the file.
        EXPECT_NEAR(static_cast<double>(entries[i].frames), 480, 2);
        // The two buffers of one callback may share a position, so only the microphone entry that
        // opens each new pair has to lie beyond the one before it.
        if (i % 2 == 0 && i > 0) {
            EXPECT_GT(entries[i].at, at);
        }
        at = entries[i].at;
    }
    EXPECT_DOUBLE_EQ(entries[0].at, 0);
    // After three callbacks and half a second of silence.
    EXPECT_NEAR(entries[6].at, 3 * 0.01 + 0.5, 0.001);
    // Stopping twice is allowed, and each stop passes its timeout of 3 on to the tracks, so a sink
    // has to accept a repeated finish.
    capture.stop();
    capture.stop();
    EXPECT_EQ(tracks->finishes(), (std::vector<double>{3, 3}));
}

TEST(LiveAudioCaptureBuffers, AFailedWriteStopsDeliveryTellsTheOwnerAndRefusesLaterAudio) {
    Prepared prepared(true);
    auto& [file, capture, delivered] = prepared;
    std::vector<LiveAudioCaptureEvent> events;
    std::vector<std::string> notes;
    capture.onHealth = [&](const LiveAudioCaptureEvent& event) { events.push_back(event); };
    capture.onNote = [&](const std::string& text) { notes.push_back(text); };
    // /dev/full refuses every write with ENOSPC.
    Testing::prepare(capture, 48000, true, "/dev/full");
    const std::vector<float> mic = sine(480, 1, 0.3, 0);
    // Several buffers are queued against the failing file, yet the owner may be told only once.
    for (int block = 0; block < 5; ++block) {
        Testing::handle(capture, {bufferOf(mic, 1), bufferOf(mic, 1)});
    }
    Testing::drainWrites(capture);
    Testing::drainWrites(capture);
    // Gives callbacks that arrive through the event loop their turn before the lists are read.
    platform::testing::settle();
    // Audio that couldn't be written is not delivered either, so listeners don't get ahead of the
    // file.
    EXPECT_TRUE(delivered.take().empty());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], LiveAudioCaptureEvent::failed(
                             core::LiveCaptureHealth::StallReason::diskWriteFailed, 0));
    ASSERT_EQ(notes.size(), 1u);
    // The note names the error of the write that failed, so its errno value has to be kept until
    // the text is built.
    EXPECT_EQ(notes[0], "Couldn't write the session audio (" + std::string(std::strerror(ENOSPC)) +
                            ") — stopping the capture.");
    EXPECT_EQ(Testing::describeGraph(capture), "no aggregate");
}

}  // namespace
}  // namespace dorediz::listening
