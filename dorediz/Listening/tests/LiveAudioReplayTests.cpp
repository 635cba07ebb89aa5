// The replay source on files made at test time, paced on a manual clock.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <future>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "dorediz/Listening/LiveAudioCaptureError.h"
#include "dorediz/Listening/LiveAudioReplay.h"
#include "dorediz/Listening/tests/ListeningFiles.h"
#include "dorediz/Listening/tests/LiveAudioReplayTesting.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/runtime/tests/TaskOutcome.h"
#include "platform/system/ManualClock.h"

namespace dorediz::listening {
namespace {

using namespace std::chrono_literals;
using testing::ffmpeg;
using testing::ScratchFolder;
using testing::speak;

// Sum of squared samples over [from, to). `to` is cut to the length, so callers pass 1u << 30 to
// mean the end, and a `from` past the end gives 0. For example, {3, 4} gives 9 + 16 = 25.
double energy(const std::vector<std::int16_t>& samples, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < std::min(to, samples.size()); ++i) {
        // The cast makes the product and the sum double, as an int total would overflow after a
        // few loud samples.
        sum += static_cast<double>(samples[i]) * samples[i];
    }
    return sum;
}

// One replay with everything it reports collected.
class ReplayRun {
  public:
    // The replay keeps using `clock`, so the clock must be declared, and thus built, before it.
    ReplayRun(const std::filesystem::path& file, double speed, std::filesystem::path session)
        : session_(std::move(session)), replay(file, speed, clock) {
        // The sample collections are guarded by the mutex because buffers can arrive off the
        // test's thread. The other callbacks take no lock and rely on arriving while the test
        // spins its event loop.
        replay.onBuffer = [this](const AudioBufferPtr& buffer, AudioChannel channel) {
            std::lock_guard lock(mutex_);
            auto& samples = channel == AudioChannel::mic ? mic_ : system_;
            const auto s = buffer->int16Samples();
            samples.insert(samples.end(), s.begin(), s.end());
            (channel == AudioChannel::mic ? micBuffers_ : systemBuffers_).push_back(s.size());
        };
        replay.onStats = [this](const LiveAudioCaptureStats& s) { stats.push_back(s); };
        replay.onNote = [this](const std::string& note) { notes.push_back(note); };
        replay.onFinished = [this] { finished = true; };
        // Health events and steps share one counter, because a replay is expected to report
        // neither and the tests only check for zero.
        replay.onHealth = [this](const LiveAudioCaptureEvent&) { healthOrSteps += 1; };
        replay.onStep = [this](const std::string&) { healthOrSteps += 1; };
    }

    std::string start() {
        // Waits for the start to complete. An empty string means success, so tests can compare the
        // error text directly.
        auto outcome = platform::testing::finish(replay.start(session_));
        return outcome->error ? outcome->errorText() : std::string();
    }
    // Moves the clock on until the replay has played the whole file.
    void playToEnd() {
        EXPECT_TRUE(platform::testing::spinUntil(
            [&] {
                // Each poll moves the manual clock a full second, so at speed 1 up to four
                // quarter-second chunks fall due per poll and the file plays much faster than real
                // time.
                clock.advance(1s);
                return finished;
            },
            std::chrono::seconds(60)));
        // Lets callbacks that were posted around the finish arrive before a test reads the
        // collections.
        platform::testing::settle();
    }
    // Returns a copy made under the lock, so the caller can go on using it while buffers still
    // arrive.
    std::vector<std::int16_t> channel(AudioChannel c) {
        std::lock_guard lock(mutex_);
        return c == AudioChannel::mic ? mic_ : system_;
    }
    std::vector<std::size_t> bufferLengths(AudioChannel c) {
        std::lock_guard lock(mutex_);
        return c == AudioChannel::mic ? micBuffers_ : systemBuffers_;
    }

    platform::ManualClock clock;
    std::vector<LiveAudioCaptureStats> stats;
    std::vector<std::string> notes;
    bool finished = false;
    int healthOrSteps = 0;

  private:
    std::filesystem::path session_;
    std::mutex mutex_;
    std::vector<std::int16_t> mic_;
    std::vector<std::int16_t> system_;
    std::vector<std::size_t> micBuffers_;
    std::vector<std::size_t> systemBuffers_;

  public:
    LiveAudioReplay replay;  // last: its queue stops before the collections go
};

class LiveAudioReplayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testing::haveSpeechTools()) {
            GTEST_SKIP() << "espeak-ng or ffmpeg is missing";
        }
        // The session file has to exist and be empty beforehand: some tests check that its size
        // stays 0 when nothing is replayed.
        testing::touch(session_);
    }
    // Two voices, the second starting after two seconds, as a 48 kHz stereo file.
    std::filesystem::path stereoFile() {
        const auto first = folder_ / "first.wav";
        const auto second = folder_ / "second.wav";
        speak("this is the first voice speaking on the left", "en-us", first);
        speak("and here the second voice answers", "en-gb", second);
        const auto stereo = folder_ / "stereo.wav";
        // Both voices are padded to six seconds and joined as left and right. The second is
        // delayed by 2000 ms first, which leaves the right channel silent for its first two
        // seconds.
        ffmpeg("-i '" + first.string() + "' -i '" + second.string() +
               "' -filter_complex "
               "'[0]apad=whole_dur=6[a];[1]adelay=2000:all=1,apad=whole_dur=6[b];"
               "[a][b]join=inputs=2:channel_layout=stereo,aresample=48000' -t 6 -c:a pcm_s16le '" +
               stereo.string() + "'");
        return stereo;
    }
    // Keeps the rate the speech tool produces, which the mono test expects to be 22050 Hz.
    std::filesystem::path monoFile() {
        const auto mono = folder_ / "mono.wav";
        speak("a single voice on one channel", "en-us", mono);
        return mono;
    }

    ScratchFolder folder_{"replay"};
    // Built from folder_, so it has to be declared after it.
    std::filesystem::path session_ = folder_ / "audio.pcm";
};

TEST_F(LiveAudioReplayTest, StereoFileWritesTheMeanAndSendsTheFirstVoiceToMicAndTheSecondToSystem) {
    const auto stereo = stereoFile();
    ReplayRun run(stereo, 1, session_);
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(run.start(), "");
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("LiveAudioReplay: " + stereo.string() + " at 48000 Hz, 2 ch, speed 1.0"),
              std::string::npos)
        << log;
    run.playToEnd();
    EXPECT_EQ(run.notes, std::vector<std::string>{"Replay finished."});
    EXPECT_EQ(run.healthOrSteps, 0);

    // The session file equals FFmpeg's 16 kHz mean of the two channels.
    const auto reference = folder_ / "reference.pcm";
    // Weights of 0.5 and 0.5 give the plain mean, without a gain that would show up as an envelope
    // error.
    ffmpeg("-i '" + stereo.string() + "' -af 'pan=mono|c0=0.5*c0+0.5*c1' -ar 16000 -f s16le '" +
           reference.string() + "'");
    const auto written = testing::readPcm(session_);
    const auto expected = testing::readPcm(reference);
    // 64 samples are 4 ms at 16 kHz, which leaves room for the two converters to end at slightly
    // different points.
    ASSERT_NEAR(static_cast<double>(written.size()), static_cast<double>(expected.size()), 64);
    // The converter is minimum-phase and FFmpeg's linear-phase, so the waveforms differ in phase
    // and delay: compare their 20 ms loudness envelopes at the best delay under 25 ms.
    auto envelope = [&](const std::vector<std::int16_t>& x, std::size_t delay) {
        std::vector<double> out;
        // 320 samples are 20 ms. The extra 400 reserve room for the largest delay, and adding
        // `delay` to the bound keeps the window count the same for each delay: 96000 samples give
        // 298 windows at delay 0 and at delay 400.
        for (std::size_t at = delay; at + 320 + 400 <= expected.size() + delay; at += 320) {
            out.push_back(std::sqrt(energy(x, at, at + 320) / 320));
        }
        return out;
    };
    const auto wanted = envelope(expected, 0);
    double best = std::numeric_limits<double>::max();
    // Tries delays from 0 to 400 samples, that is 0 to 25 ms, in steps of 0.125 ms.
    for (std::size_t delay = 0; delay <= 400; delay += 2) {
        const auto got = envelope(written, delay);
        double error = 0;
        double signal = 0;
        for (std::size_t k = 0; k < wanted.size() && k < got.size(); ++k) {
            error += (got[k] - wanted[k]) * (got[k] - wanted[k]);
            signal += wanted[k] * wanted[k];
        }
        // The error is relative to the reference's loudness. The floor of 1.0 avoids a division by
        // zero if the reference is silent.
        best = std::min(best, std::sqrt(error / std::max(signal, 1.0)));
    }
    EXPECT_LT(best, 0.03) << "relative error of the mix's envelope";

    // Before two seconds only the first voice speaks: it is on mic, system is silent.
    const auto mic = run.channel(AudioChannel::mic);
    const auto system = run.channel(AudioChannel::system);
    EXPECT_EQ(mic.size(), system.size());
    // 28000 samples are 1.75 s, safely before the second voice at 2 s. The added 1 makes the check
    // fail if both channels are silent.
    EXPECT_GT(energy(mic, 0, 28000), 1000 * energy(system, 0, 28000) + 1);
    // 36000 samples are 2.25 s, by which time the second voice may be speaking.
    EXPECT_GT(energy(system, 36000, system.size()), 0);

    ASSERT_FALSE(run.stats.empty());
    const auto& last = run.stats.back();
    EXPECT_TRUE(last.separated);
    EXPECT_EQ(last.sampleRate, 48000);
    EXPECT_EQ(last.label, "replay · stereo.wav");
    // Each callback stands for a quarter second, so 24 of them mean about 6 s. The last chunk may
    // be partial, hence a tolerance of one chunk and a little more.
    EXPECT_NEAR(last.secondsWritten, static_cast<double>(last.callbacks) * 0.25, 0.26);
    ASSERT_EQ(last.levels.size(), 1u);
    EXPECT_EQ(last.lastBufferAt, std::nullopt);
    EXPECT_EQ(last.dropped, 0);
    EXPECT_EQ(last.paddedSeconds, 0);
}

TEST_F(LiveAudioReplayTest, MonoFileSendsTheMixAsMicAndSilenceOfEqualLengthAsSystem) {
    ReplayRun run(monoFile(), 1, session_);
    ASSERT_EQ(run.start(), "");
    run.playToEnd();
    // Compares the length of each buffer and not just the totals, so the two channels must stay in
    // step chunk by chunk.
    EXPECT_EQ(run.bufferLengths(AudioChannel::mic), run.bufferLengths(AudioChannel::system));
    EXPECT_GT(energy(run.channel(AudioChannel::mic), 0, 1u << 30), 0);
    EXPECT_EQ(energy(run.channel(AudioChannel::system), 0, 1u << 30), 0);
    // With a single channel the mix is the microphone signal, so the session file must match it
    // sample for sample.
    EXPECT_EQ(run.channel(AudioChannel::mic), testing::readPcm(session_));
    ASSERT_FALSE(run.stats.empty());
    EXPECT_FALSE(run.stats.back().separated);
    // The statistics carry the rate of the source file, not the 16 kHz of the written audio.
    EXPECT_EQ(run.stats.back().sampleRate, 22050);
}

TEST(LiveAudioReplaySpeed, StoresASpeedBetweenATenthAndAHundredAndShowsItInTheLabel) {
    struct Case {
        double given;
        double stored;
        const char* label;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Speeds outside 0.1 to 100 are pulled to the nearer bound. NaN needs its own care, as its
    // comparisons are all false and a plain clamp would let it through; here it must become 0.1.
    // The label leaves out a speed of 1 and shows others with one decimal.
    const Case cases[] = {
        {1, 1, "replay · call.m4a"},
        {2, 2, "replay · call.m4a · 2.0×"},
        {0.5, 0.5, "replay · call.m4a · 0.5×"},
        {0, 0.1, "replay · call.m4a · 0.1×"},
        {-3, 0.1, "replay · call.m4a · 0.1×"},
        {std::nan(""), 0.1, "replay · call.m4a · 0.1×"},
        {inf, 100, "replay · call.m4a · 100.0×"},
        {-inf, 0.1, "replay · call.m4a · 0.1×"},
        {1e9, 100, "replay · call.m4a · 100.0×"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        // Nothing is started, so the path only serves to supply the name in the label.
        LiveAudioReplay replay("/calls/call.m4a", c.given);
        EXPECT_EQ(replay.speed(), c.stored);
        EXPECT_EQ(LiveAudioReplay::label(replay.fileURL(), replay.speed()), c.label);
    }
}

TEST_F(LiveAudioReplayTest, StopBeforeTheFirstChunkReadsNothingAndSaysNothing) {
    ReplayRun run(monoFile(), 1, session_);
    std::promise<void> release;
    // Blocks the replay's queue until the promise is set, so stop() is sure to come before the
    // first chunk. The future is shared because std::function needs a copyable callable, and a
    // plain future can only be moved.
    LiveAudioReplayTesting::onQueue(run.replay, [gate = release.get_future().share()] {
        gate.wait();
    });
    ASSERT_EQ(run.start(), "");
    run.replay.stop();
    // Released only after stop(). The other order would let the loop play a chunk first.
    release.set_value();
    run.clock.advance(10s);
    // The predicate is never true, so this spins for the full 200 ms and gives any unwanted
    // callback time to arrive.
    platform::testing::spinUntil([] { return false; }, 200ms);
    EXPECT_TRUE(run.notes.empty());
    EXPECT_TRUE(run.stats.empty());
    EXPECT_FALSE(run.finished);
    EXPECT_TRUE(run.channel(AudioChannel::mic).empty());
    EXPECT_EQ(std::filesystem::file_size(session_), 0u);
}

TEST_F(LiveAudioReplayTest, SendsStatisticsAfterEverySecondChunk) {
    ReplayRun run(monoFile(), 1, session_);
    ASSERT_EQ(run.start(), "");
    run.playToEnd();
    ASSERT_GE(run.stats.size(), 3u);
    for (std::size_t i = 0; i < run.stats.size(); ++i) {
        // The reports must read 2, 4, 6 and so on. A file with an odd number of chunks must
        // therefore not send an extra report for the last one.
        EXPECT_EQ(run.stats[i].callbacks, static_cast<int>(2 * (i + 1)));
    }
}

TEST_F(LiveAudioReplayTest, SessionFileThatCannotBeWrittenGivesTheWriteNote) {
    // /dev/full opens normally but fails each write with "no space left", so the start succeeds
    // and the error only appears at the first chunk.
    ReplayRun run(monoFile(), 1, "/dev/full");
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(run.start(), "");
    platform::testing::spinUntil([&] { return !run.notes.empty(); });
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(run.notes,
              std::vector<std::string>{"Replay stopped — couldn't write the session audio."});
    EXPECT_NE(log.find("LiveAudioReplay: write failed: No space left on device"),
              std::string::npos)
        << log;
    // The failed chunk must not reach the listeners, which means the write has to come before the
    // buffers are sent.
    EXPECT_TRUE(run.channel(AudioChannel::mic).empty());
    EXPECT_FALSE(run.finished);
}

TEST_F(LiveAudioReplayTest, SessionFileThatDoesNotExistFailsTheStart) {
    // The parent folder is missing too, so the file could not even be created.
    ReplayRun run(monoFile(), 1, folder_ / "missing" / "audio.pcm");
    EXPECT_NE(run.start(), "");
}

// Waits for the loop to have scheduled its next chunk; the wait it asked for.
platform::Clock::Duration nextWait(ReplayRun& run) {
    EXPECT_TRUE(platform::testing::spinUntil([&] { return run.clock.pendingTimers() > 0; }));
    // Measured from the clock's present time, so it is the wait still left and not the time since
    // the start.
    return run.clock.nextDeadline() - run.clock.uptime();
}

TEST_F(LiveAudioReplayTest, PacesEachChunkAgainstTheStartOnTheInjectedClock) {
    struct Case {
        double speed;
        platform::Clock::Duration firstWait;
    };
    // The wait is 250 ms divided by the speed: 250 / 4 = 62.5 ms, and 250 / 0.1 = 2500 ms.
    const Case cases[] = {{1, 250ms}, {4, 62500us}, {0.1, 2500ms}};
    // At 16 kHz a quarter second is a whole number of frames.
    const auto mono = folder_ / "mono16.wav";
    // At the original 22050 Hz a quarter second would be 5512.5 frames, and the exact comparisons
    // below would not hold.
    ffmpeg("-i '" + monoFile().string() + "' -ar 16000 '" + mono.string() + "'");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speed);
        ReplayRun run(mono, c.speed, session_);
        ASSERT_EQ(run.start(), "");
        EXPECT_EQ(nextWait(run), c.firstWait);
        run.clock.advance(c.firstWait);
        // The second chunk is due at twice the first wait from the start.
        EXPECT_EQ(nextWait(run), c.firstWait);
        // Stopped before the clock moves, so the loop finds the replay stopped when its pending
        // timer fires.
        run.replay.stop();
        run.clock.advance(c.firstWait);
    }
}

TEST_F(LiveAudioReplayTest, SlowChunkIsFollowedByAShorterWait) {
    const auto mono = folder_ / "mono16.wav";
    ffmpeg("-i '" + monoFile().string() + "' -ar 16000 '" + mono.string() + "'");
    ReplayRun run(mono, 1, session_);
    int chunks = 0;
    // Keeps the collecting callback, which the replacement below still calls.
    auto deliver = run.replay.onBuffer;
    // The first chunk takes 100 ms of the clock's time (the test moves the clock only here
    // until the wait is read).
    run.replay.onBuffer = [&](const AudioBufferPtr& b, AudioChannel c) {
        // Only microphone buffers are counted, as each chunk also sends a system buffer. The clock
        // moves once, in the first chunk.
        if (c == AudioChannel::mic && ++chunks == 1) {
            run.clock.advance(100ms);
        }
        deliver(b, c);
    };
    ASSERT_EQ(run.start(), "");
    // The second chunk stays due 250 ms after the start. The first one used 100 ms of that,
    // leaving 150 ms. A wait counted from the end of the chunk would give 250 ms and let delays
    // add up.
    EXPECT_EQ(nextWait(run), 150ms);
    run.clock.advance(150ms);
    // Back on time: the next chunk is a full quarter second later.
    EXPECT_EQ(nextWait(run), 250ms);
    run.replay.stop();
    run.clock.advance(1s);
}

TEST_F(LiveAudioReplayTest, FilesThatCannotBeReplayedFailTheStartWithoutWriting) {
    const auto video = folder_ / "video.avi";
    ffmpeg("-f lavfi -i testsrc=duration=1:size=64x48:rate=5 -c:v mjpeg '" + video.string() + "'");
    const auto speech = monoFile();
    const auto movie = folder_ / "speech.mp4";
    ffmpeg("-i '" + speech.string() + "' -c:a aac '" + movie.string() + "'");
    const auto truncated = folder_ / "truncated.mp4";
    std::filesystem::copy_file(movie, truncated);
    // FFmpeg by default writes an MP4's index at the end, so cutting the file in half removes what
    // is needed to open it.
    std::filesystem::resize_file(truncated, std::filesystem::file_size(movie) / 2);
    const auto text = folder_ / "notes.wav";
    {
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before the replay opens it.
        std::ofstream(text) << "not audio at all\n";
    }
    const auto highRate = folder_ / "high.wav";
    // This file is valid audio. It fails later than the others, when a converter from 768 kHz is
    // asked for.
    ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=768000:duration=0.1 '" +
           highRate.string() + "'");
    struct Case {
        std::filesystem::path file;
        const char* error;  // a part of the error's text
    };
    const Case cases[] = {
        {video, "no audio stream"},
        {truncated, "truncated.mp4"},
        {text, "notes.wav"},
        {folder_ / "absent.wav", "absent.wav"},
        {highRate, "converter failed (-1)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        ReplayRun run(c.file, 1, session_);
        const std::string error = run.start();
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        // All cases share one session file, so any case that wrote to it would also fail the ones
        // after it.
        EXPECT_EQ(std::filesystem::file_size(session_), 0u);
    }
}

TEST_F(LiveAudioReplayTest, TwelveChannelFileReplaysTheMeanAndItsFirstTwoChannels) {
    const auto twelve = folder_ / "twelve.wav";
    // Twelve copies of a tone, the second one silenced.
    ffmpeg("-f lavfi -i sine=frequency=300:sample_rate=16000:duration=1 -filter_complex "
           "'[0]asplit=12[a0][a1][a2][a3][a4][a5][a6][a7][a8][a9][a10][a11];[a1]volume=0[z];"
           "[a0][z][a2][a3][a4][a5][a6][a7][a8][a9][a10][a11]join=inputs=12:"
           "channel_layout=FL+FR+FC+LFE+BL+BR+FLC+FRC+BC+SL+SR+TC:map=0.0-FL|1.0-FR|2.0-FC|"
           "3.0-LFE|4.0-BL|5.0-BR|6.0-FLC|7.0-FRC|8.0-BC|9.0-SL|10.0-SR|11.0-TC' '" +
           twelve.string() + "'");
    ReplayRun run(twelve, 1, session_);
    ASSERT_EQ(run.start(), "");
    run.playToEnd();
    EXPECT_GT(energy(run.channel(AudioChannel::mic), 0, 1u << 30), 0);
    EXPECT_EQ(energy(run.channel(AudioChannel::system), 0, 1u << 30), 0);
    ASSERT_FALSE(run.stats.empty());
    EXPECT_TRUE(run.stats.back().separated);
    // The mean of eleven sounding channels and one silent one.
    const auto mic = run.channel(AudioChannel::mic);
    const auto written = testing::readPcm(session_);
    ASSERT_EQ(written.size(), mic.size());
    // The copies are identical, so they add in phase and the mean has 11/12 of the tone's
    // amplitude. Energy goes with the square: about 0.840. Averaging only the first two channels
    // would give 0.25.
    EXPECT_NEAR(energy(written, 0, written.size()) / energy(mic, 0, mic.size()),
                (11.0 / 12) * (11.0 / 12), 0.02);
}

}  // namespace
}  // namespace dorediz::listening
