// How long a listening start takes with the replay source: with the cloud transcriber, its
// credential from the sign-in stand-in and the speech stand-in on loopback (goal: total at most
// 1.5 s), and with the on-device transcriber, its model preloaded (goal: at most 3 s); then the
// idle session's share of one core between runs (goal under 0.5 %). The listening log goes to
// standard error: run with 2>/dev/null.
#include <QCoreApplication>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "dorediz/Listening/ListeningCredential.h"
#include "dorediz/Listening/ListeningSession.h"
#include "dorediz/Listening/LiveTranscriber.h"
#include "dorediz/Listening/tests/ListeningFiles.h"
#include "platform/runtime/tests/EventLoop.h"
#include "tools/signin-standin/ListeningCredentialStandin.h"
#include "tools/signin-standin/SigninStandin.h"
#include "tools/speech-standin/SpeechStandin.h"

namespace {

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    using dorediz::listening::ListeningParts;
    using dorediz::listening::ListeningSession;
    using dorediz::listening::LiveTranscriber;
    using dorediz::listening::TranscriptionEngine;
    namespace files = dorediz::listening::testing;
    namespace pt = dorediz::platform::testing;
    // The call is two tones; only FFmpeg and the model are needed.
    if (!files::shell("command -v ffmpeg") || !LiveTranscriber::available()) {
        std::printf("skipped: ffmpeg or PocketSphinx's model is missing\n");
        return 0;
    }
    files::ScratchFolder folder("start-bench");
    const auto wav = folder / "call.wav";
    files::ffmpeg("-f lavfi -i 'sine=frequency=300:duration=20' -f lavfi -i "
                  "'sine=frequency=500:duration=20' -filter_complex amerge -ar 48000 '" +
                  wav.string() + "'");
    LiveTranscriber::preloadAssets();

    // The cloud's two services on loopback, each with its own test authority.
    // They go before the idle measure, whose process they would otherwise share.
    auto speech = std::make_unique<dorediz::tools::SpeechStandin>();
    auto signin = std::make_unique<dorediz::tools::SigninStandin>();
    dorediz::tools::ListeningCredentialStandin credentials(speech->url());
    signin->route(credentials.route());
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    for (const std::string& pem : {speech->caPEM(), signin->caPEM()}) {
        tls.addCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(pem)));
    }
    QSslConfiguration::setDefaultConfiguration(tls);
    const std::string idToken = signin->issueIDToken("uid-bench");
    const QUrl credentialURL(QString::fromStdString(signin->origin() + "/api/listeningCredential"));

    ListeningParts parts;
    parts.sessionsFolder = folder / "sessions";
    ListeningSession session(dorediz::platform::Clock::system(), parts);
    session.cloudCredential = [&]() {
        return dorediz::listening::ListeningCredential::resolve(
            credentialURL, [&]() -> dorediz::platform::Task<std::string> { co_return idToken; });
    };
    std::vector<ListeningSession::StartTimes> times;
    session.onStarted = [&](const ListeningSession::StartTimes& t) { times.push_back(t); };

    // Six starts of each engine; the first waits for the connections or the preload and is
    // reported apart.
    for (const TranscriptionEngine engine : {TranscriptionEngine::cloud, TranscriptionEngine::local}) {
        session.engine = engine;
        times.clear();
        constexpr int runs = 6;
        for (int i = 0; i < runs; ++i) {
            session.start(wav, false);
            if (!pt::spinUntil([&] { return session.status().kind != ListeningSession::Status::Kind::starting; },
                               std::chrono::seconds(60)) ||
                !session.status().isListening()) {
                std::printf("run %d did not start: %s\n", i, session.status().message.c_str());
                return 1;
            }
            session.stop();
            pt::spinUntil([] { return false; }, std::chrono::milliseconds(300));
        }
        std::vector<int> totals;
        std::vector<int> transcribers;
        for (std::size_t i = 1; i < times.size(); ++i) {
            totals.push_back(times[i].totalMs);
            transcribers.push_back(times[i].transcriberMs);
        }
        std::sort(totals.begin(), totals.end());
        std::sort(transcribers.begin(), transcribers.end());
        const bool cloud = engine == TranscriptionEngine::cloud;
        std::printf("%s, %zu runs: median total %d ms (goal <= %d), worst %d ms, median transcribers %d ms; "
                    "first run %d ms\n",
                    cloud ? "cloud start (replay, stand-ins on loopback)" : "local start (replay, preloaded model)",
                    totals.size(), totals[totals.size() / 2], cloud ? 1500 : 3000, totals.back(),
                    transcribers[transcribers.size() / 2], times.front().totalMs);
    }
    signin.reset();
    speech.reset();

    // Between calls: nothing runs, so the session should cost next to nothing.
    pt::spinUntil([] { return false; }, std::chrono::seconds(1));
    const double cpu0 = cpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    {
        // A plain event loop, so the measure itself wakes nothing.
        QEventLoop idle;
        QTimer::singleShot(10000, &idle, &QEventLoop::quit);
        idle.exec();
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    std::printf("idle session between runs: %.3f %% of one core over %.0f s (goal < 0.5 %%)\n",
                100.0 * (cpuSeconds() - cpu0) / wall, wall);
    return 0;
}
