// The cloud transcriber against the speech stand-in over TLS on loopback:
//  - FeedOneBuffer: the caller's time in feed() for one 20 ms buffer while the connection
//    streams (goal at most 20 us; feed never waits for the network);
//  - ServerMessageToResult: from the moment the service hands a transcript message to its
//    socket to onResult on the main thread (goal at most 5 ms).
// The listening log goes to standard error: run with 2>/dev/null to keep the figures readable.
#include <benchmark/benchmark.h>

#include <QSslCertificate>
#include <QSslConfiguration>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "dorediz/Listening/CloudTranscriber.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/runtime/tests/TaskOutcome.h"
#include "platform/system/ManualClock.h"
#include "tools/speech-standin/SpeechStandin.h"

namespace dorediz::listening {
namespace {

using SteadyClock = std::chrono::steady_clock;

struct Rig {
    tools::SpeechStandin speech;
    platform::ManualClock clock;
    std::filesystem::path workspace = std::filesystem::temp_directory_path() / "dorediz-cloud-bench";
    std::unique_ptr<CloudTranscriber> transcriber;

    Rig() {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.addCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(speech.caPEM())));
        QSslConfiguration::setDefaultConfiguration(config);
        std::filesystem::create_directories(workspace);
    }
    ~Rig() {
        transcriber.reset();
        std::error_code ignored;
        std::filesystem::remove_all(workspace, ignored);
    }
    bool start() {
        ListeningCredential credential{"bench", QUrl(QString::fromStdString(speech.url())), "muse-voice-transcribe-1.0"};
        transcriber = std::make_unique<CloudTranscriber>(credential, core::MuseMode::diarization, clock, workspace);
        const auto outcome = platform::testing::launch(
            platform::testing::detail::asValue(transcriber->start()));
        platform::testing::spinUntil([&] { return outcome->done; }, std::chrono::seconds(20));
        return outcome->value.has_value();
    }
};

AudioBufferPtr twentyMilliseconds() {
    auto buffer = std::make_shared<AudioBuffer>(pcmFormat, 320);
    buffer->setFrameLength(320);
    for (std::size_t i = 0; i < 320; ++i) {
        buffer->int16Samples()[i] = static_cast<std::int16_t>((i * 37) % 2000 - 1000);
    }
    return buffer;
}

void FeedOneBuffer(benchmark::State& state) {
    Rig rig;
    if (!rig.start()) {
        state.SkipWithError("no session");
        return;
    }
    const AudioBufferPtr buffer = twentyMilliseconds();
    std::size_t fed = 0;
    for (auto _ : state) {
        rig.transcriber->feed(buffer);
        if (++fed % 256 == 0) {
            state.PauseTiming();
            // Let the socket's thread catch up, as 20 ms of real time between buffers would.
            platform::testing::spinUntil(
                [&] { return rig.speech.connections()[0].audioBytes >= fed * 640; }, std::chrono::seconds(10));
            state.ResumeTiming();
        }
    }
    state.counters["buffers"] = static_cast<double>(fed);
}
BENCHMARK(FeedOneBuffer)->Iterations(50000)->Unit(benchmark::kMicrosecond);

void ServerMessageToResult(benchmark::State& state) {
    Rig rig;
    std::mutex mutex;
    std::map<std::string, SteadyClock::time_point> sentAt;
    std::size_t next = 0;
    rig.speech.setListener([&](std::size_t, const std::string&) -> std::vector<std::string> {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        if (next == 0) {
            out.push_back(nlohmann::json{{"type", "speechStart"}, {"turnId", "t"}, {"audioProcessedMs", 0}}.dump());
        }
        const std::string text = "word " + std::to_string(next++);
        out.push_back(
            nlohmann::json{{"type", "transcript"}, {"transcript", text}, {"final", false}, {"audioProcessedMs", 20}}.dump());
        sentAt[text] = SteadyClock::now();
        return out;
    });
    if (!rig.start()) {
        state.SkipWithError("no session");
        return;
    }
    std::optional<SteadyClock::duration> took;
    rig.transcriber->onResult = [&](const LiveTranscriberResult& result) {
        std::lock_guard lock(mutex);
        if (const auto it = sentAt.find(result.text); it != sentAt.end()) {
            took = SteadyClock::now() - it->second;
        }
    };
    const AudioBufferPtr buffer = twentyMilliseconds();
    for (auto _ : state) {
        took.reset();
        rig.transcriber->feed(buffer);
        if (!platform::testing::spinUntil([&] { return took.has_value(); }, std::chrono::seconds(10))) {
            state.SkipWithError("no result");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(*took).count());
    }
}
BENCHMARK(ServerMessageToResult)->Iterations(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace dorediz::listening
