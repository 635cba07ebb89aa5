// The on-device transcriber with PocketSphinx's real US English model on espeak-ng speech.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include "dorediz/Listening/LiveTranscriber.h"
#include "dorediz/Listening/tests/ListeningFiles.h"
#include "dorediz/Listening/tests/LiveTranscriberTesting.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/runtime/tests/TaskOutcome.h"
#include "platform/system/ChildProcess.h"

namespace dorediz::listening {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps freed blocks aside (its quarantine, 256 MB by default) before it
// hands them out again, so the resident size grows by up to that much without a leak.
constexpr std::size_t quarantineKilobytes = 256 * 1024;
#else
constexpr std::size_t quarantineKilobytes = 0;
#endif

using testing::ScratchFolder;

std::unique_ptr<LiveTranscriber> makeTranscriber() {
    auto outcome = platform::testing::finish(LiveTranscriber::make());
    if (outcome->error) {
        ADD_FAILURE() << outcome->errorText();
        return nullptr;
    }
    return std::move(*outcome->value);
}

// `samples` in buffers of `frames`.
void feedAll(LiveTranscriber& t, const std::vector<std::int16_t>& samples, std::size_t frames) {
    for (std::size_t at = 0; at < samples.size(); at += frames) {
        const std::size_t n = std::min(frames, samples.size() - at);
        auto buffer = std::make_shared<AudioBuffer>(pcmFormat, n);
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(at), n,
                    static_cast<std::int16_t*>(buffer->storage()));
        buffer->setFrameLength(n);
        t.feed(buffer);
    }
}

AudioBufferPtr floatBuffer(double rate, std::uint32_t channels, std::size_t frames) {
    auto buffer = std::make_shared<AudioBuffer>(
        AudioFormat{AudioFormat::Sample::float32, rate, channels}, frames);
    auto* samples = static_cast<float*>(buffer->storage());
    for (std::size_t i = 0; i < frames; ++i) {
        samples[i] = 0.1f * static_cast<float>(std::sin(2 * M_PI * 440 * static_cast<double>(i) /
                                                          std::max(rate, 1.0)));
    }
    buffer->setFrameLength(frames);
    return buffer;
}

class LiveTranscriberTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!LiveTranscriber::available()) {
            GTEST_SKIP() << "PocketSphinx's US English model is not installed";
        }
    }
    // espeak-ng's speech of `text` at 16 kHz with a second of silence on each side; its
    // spoken span in seconds.
    std::vector<std::int16_t> speech(const std::string& text, double& from, double& to) {
        const auto wav = folder_ / "speech.wav";
        const auto pcm = folder_ / "speech.pcm";
        testing::speak(text, testing::recognisableVoice, wav, testing::recognisableOptions);
        testing::ffmpeg("-i '" + wav.string() + "' -ar 16000 -f s16le '" + pcm.string() + "'");
        auto spoken = testing::readPcm(pcm);
        std::vector<std::int16_t> padded(16000, 0);
        padded.insert(padded.end(), spoken.begin(), spoken.end());
        padded.insert(padded.end(), 16000, 0);
        from = 1.0;
        to = 1.0 + static_cast<double>(spoken.size()) / 16000;
        return padded;
    }

    ScratchFolder folder_{"transcriber"};
};

TEST_F(LiveTranscriberTest, SpeechGivesPartialResultsBeforeAFinalHoldingMostOfTheWords) {
    if (!testing::haveSpeechTools()) {
        GTEST_SKIP() << "espeak-ng or ffmpeg is missing";
    }
    double from = 0;
    double to = 0;
    const auto samples = speech("please move on to the budget review now", from, to);
    auto t = makeTranscriber();
    ASSERT_TRUE(t);
    std::vector<LiveTranscriberResult> results;
    std::vector<std::string> errors;
    t->onResult = [&](const LiveTranscriberResult& r) { results.push_back(r); };
    t->onError = [&](const std::string& e) { errors.push_back(e); };
    ASSERT_FALSE(platform::testing::finish(t->start())->error);
    feedAll(*t, samples, 1600);
    ASSERT_FALSE(platform::testing::finish(t->finish())->error);

    EXPECT_TRUE(errors.empty());
    const auto final = std::find_if(results.begin(), results.end(),
                                    [](const auto& r) { return r.isFinal; });
    ASSERT_NE(final, results.end());
    EXPECT_NE(final, results.begin()) << "no partial result before the final";
    const std::set<std::string> said = {"please", "move", "on", "to", "the", "budget", "review",
                                        "now"};
    int heard = 0;
    const auto spoken = testing::splitWords(final->text);
    for (const auto& w : std::set<std::string>(spoken.begin(), spoken.end())) {
        heard += said.count(w) ? 1 : 0;
    }
    EXPECT_GE(heard, 4) << final->text;
    EXPECT_GE(final->start, from - 0.5);
    EXPECT_LE(final->end, to + 0.5);
    EXPECT_LT(final->start, final->end);
    for (const auto& r : results) {
        EXPECT_EQ(r.speaker, std::nullopt);
    }
}

TEST_F(LiveTranscriberTest, TimesOfLaterUtterancesCountFromTheFirstFrameFed) {
    if (!testing::haveSpeechTools()) {
        GTEST_SKIP() << "espeak-ng or ffmpeg is missing";
    }
    // The same sentence twice, the second 8 s after the first began: both finals sit where
    // they were spoken, not further on as the stream grows.
    double from = 0;
    double to = 0;
    const auto once = speech("please move on to the budget review now", from, to);
    std::vector<std::int16_t> samples(once);
    samples.resize(8 * 16000, 0);
    samples.insert(samples.end(), once.begin(), once.end());
    auto t = makeTranscriber();
    ASSERT_TRUE(t);
    std::vector<LiveTranscriberResult> finals;
    t->onResult = [&](const LiveTranscriberResult& r) {
        if (r.isFinal) {
            finals.push_back(r);
        }
    };
    ASSERT_FALSE(platform::testing::finish(t->start())->error);
    feedAll(*t, samples, 1600);
    ASSERT_FALSE(platform::testing::finish(t->finish())->error);
    platform::testing::settle();
    ASSERT_GE(finals.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const LiveTranscriberResult& r = i == 0 ? finals.front() : finals.back();
        const double offset = i == 0 ? 0 : 8;
        EXPECT_GE(r.start, offset + from - 0.5);
        EXPECT_LE(r.start, offset + from + 0.5);
        EXPECT_LE(r.end, offset + to + 0.5);
    }
}

TEST_F(LiveTranscriberTest, MakesOneConverterPerFedFormatAndDropsWhatCannotBeConverted) {
    auto t = makeTranscriber();
    ASSERT_TRUE(t);
    // Before start everything is dropped, unconverted.
    t->feed(floatBuffer(48000, 1, 4800));
    EXPECT_EQ(LiveTranscriberTesting::convertersMade(*t), 0);

    ASSERT_FALSE(platform::testing::finish(t->start())->error);
    struct Step {
        AudioBufferPtr buffer;
        int convertersAfter;
    };
    const Step steps[] = {
        {floatBuffer(48000, 1, 4800), 1},
        {floatBuffer(48000, 1, 4800), 1},
        {floatBuffer(48000, 1, 4800), 1},
        {floatBuffer(22050, 1, 2205), 2},
        {floatBuffer(22050, 1, 2205), 2},
        {floatBuffer(0, 1, 100), 2},        // 0 Hz: dropped
        {floatBuffer(48000, 8, 4800), 2},   // eight channels: dropped
        {floatBuffer(48000, 1, 0), 2},      // empty: dropped
        {std::make_shared<AudioBuffer>(pcmFormat, 1600), 2},  // already 16 kHz: passed through
        {floatBuffer(48000, 1, 4800), 3},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        t->feed(steps[i].buffer);
        EXPECT_EQ(LiveTranscriberTesting::convertersMade(*t), steps[i].convertersAfter);
    }
    ASSERT_FALSE(platform::testing::finish(t->finish())->error);
    // After finish everything is dropped again.
    t->feed(floatBuffer(44100, 1, 4410));
    EXPECT_EQ(LiveTranscriberTesting::convertersMade(*t), 3);
}

TEST_F(LiveTranscriberTest, PreloadRunsOnceAndMakeWaitsForItsDecoder) {
    ASSERT_FALSE(LiveTranscriberTesting::preloadStarted());
    LiveTranscriber::preloadAssets();
    const void* first = LiveTranscriberTesting::preloadIdentity();
    LiveTranscriber::preloadAssets();
    EXPECT_EQ(LiveTranscriberTesting::preloadIdentity(), first);
    auto t = makeTranscriber();
    ASSERT_TRUE(t);
    ASSERT_NE(LiveTranscriberTesting::preloaded(), nullptr);
    EXPECT_EQ(LiveTranscriberTesting::decoder(*t), LiveTranscriberTesting::preloaded());
    // The next one loads its own.
    auto second = makeTranscriber();
    ASSERT_TRUE(second);
    EXPECT_NE(LiveTranscriberTesting::decoder(*second), LiveTranscriberTesting::decoder(*t));
}

TEST_F(LiveTranscriberTest, MakesAfterAPreloadLeaveItsStateWithTheProcess) {
    // Each make() waits on the preload's state: it must hold it while it does and let it go
    // once, or a later make() waits on freed memory.
    LiveTranscriber::preloadAssets();
    // (The loading thread lets go of its own hold just after it hands the decoder over.)
    const auto heldByTheProcessAlone = [] {
        return platform::testing::spinUntil([] { return LiveTranscriberTesting::preloadHolders() == 1; });
    };
    auto t = makeTranscriber();
    ASSERT_TRUE(t);
    EXPECT_TRUE(heldByTheProcessAlone()) << LiveTranscriberTesting::preloadHolders();
    auto second = makeTranscriber();
    ASSERT_TRUE(second);
    EXPECT_TRUE(heldByTheProcessAlone()) << LiveTranscriberTesting::preloadHolders();
}

TEST_F(LiveTranscriberTest, AProcessThatEndsDuringThePreloadEndsCleanly) {
    // Copies side by side, as a busy machine runs them: each returns from main while its
    // preload still reads the model folder or loads the model.
    constexpr int rounds = 4;
    constexpr int copies = 8;
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    for (int round = 0; round < rounds; ++round) {
        std::vector<platform::ChildProcess::Result> results(copies);
        std::vector<std::thread> runs;
        for (int i = 0; i < copies; ++i) {
            runs.emplace_back([&, i] {
                results[i] = platform::ChildProcess::run({self, "--preload-and-return"});
            });
        }
        for (std::thread& run : runs) {
            run.join();
        }
        for (const auto& result : results) {
            ASSERT_TRUE(result.exitedCleanly())
                << "round " << round << ": exit " << result.exitCode << ", signal "
                << result.signal << (result.timedOut ? ", timed out" : "") << result.failure;
        }
    }
}

TEST_F(LiveTranscriberTest, FinishReturnsAfterTheResultsFailed) {
    auto t = makeTranscriber();
    ASSERT_TRUE(t);
    std::vector<std::string> errors;
    int results = 0;
    t->onResult = [&](const LiveTranscriberResult&) { results += 1; };
    t->onError = [&](const std::string& e) { errors.push_back(e); };
    ASSERT_FALSE(platform::testing::finish(t->start())->error);
    LiveTranscriberTesting::failDecoding(*t, "the decoder broke");
    feedAll(*t, std::vector<std::int16_t>(16000, 0), 1600);
    EXPECT_FALSE(platform::testing::finish(t->finish())->error);
    platform::testing::settle();
    EXPECT_EQ(errors, std::vector<std::string>{"the decoder broke"});
    EXPECT_EQ(results, 0);
}

TEST_F(LiveTranscriberTest, ModelFolderWithoutTheModelIsUnavailable) {
    const auto saved = LiveTranscriber::modelFolder();
    LiveTranscriber::setModelFolder(folder_.path());
    EXPECT_FALSE(LiveTranscriber::available());
    auto outcome = platform::testing::finish(LiveTranscriber::make());
    LiveTranscriber::setModelFolder(saved);
    ASSERT_TRUE(outcome->error);
    const auto error = outcome->errorAs<LiveTranscriberError>();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), LiveTranscriberError::Kind::unavailable);
    EXPECT_EQ(outcome->errorText(),
              "dorediz's on-device transcription needs PocketSphinx's US English model (the "
              "package pocketsphinx-en-us).");
}

std::size_t residentKilobytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stoul(line.substr(6));
        }
    }
    return 0;
}

TEST_F(LiveTranscriberTest, HalfAnHourOfSilenceGivesNoResultsAndNoGrowthOfMemory) {
    auto t = makeTranscriber();
    ASSERT_TRUE(t);
    int results = 0;
    t->onResult = [&](const LiveTranscriberResult&) { results += 1; };
    ASSERT_FALSE(platform::testing::finish(t->start())->error);
    const std::vector<std::int16_t> minute(16000 * 60, 0);
    std::size_t afterFiveMinutes = 0;
    for (int m = 0; m < 30; ++m) {
        feedAll(*t, minute, 16000);
        if (m == 4) {
            // Let the decoder catch up before measuring.
            ASSERT_TRUE(platform::testing::spinUntil(
                [&] { return LiveTranscriberTesting::pending(*t) == 0; },
                std::chrono::seconds(60)));
            afterFiveMinutes = residentKilobytes();
        }
        ASSERT_TRUE(platform::testing::spinUntil(
            [&] { return LiveTranscriberTesting::pending(*t) < 60; }, std::chrono::seconds(60)));
    }
    ASSERT_FALSE(platform::testing::finish(t->finish())->error);
    platform::testing::settle();
    EXPECT_EQ(results, 0);
    EXPECT_LT(residentKilobytes(), afterFiveMinutes + quarantineKilobytes + 8 * 1024);
}

}  // namespace
}  // namespace dorediz::listening
