// The replay loop's CPU per minute of audio (goal at most 1 s) on a 48 kHz stereo file, and the
// real-time figure of a 10 s file played at speed 1 on the system clock.
#include <QCoreApplication>

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "dorediz/Listening/LiveAudioReplay.h"
#include "dorediz/Listening/tests/ListeningFiles.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/runtime/tests/TaskOutcome.h"
#include "platform/system/ManualClock.h"

namespace dorediz::listening {
namespace {

using namespace std::chrono_literals;

// CPU seconds used so far by the calling thread alone, so it has to be called on the thread being
// measured.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Speech looped to `seconds` as a 48 kHz stereo WAV.
std::filesystem::path makeFile(const testing::ScratchFolder& folder, int seconds) {
    const auto wav = folder / "speech.wav";
    testing::speak("we replay a recorded call to test the listening run", "en-us", wav);
    const auto file = folder / ("call-" + std::to_string(seconds) + ".wav");
    // -stream_loop -1 repeats the short phrase endlessly and stands before -i because it is an
    // input option; -t then cuts the output to the wanted length. The right channel is the left at
    // half volume.
    testing::ffmpeg("-stream_loop -1 -i '" + wav.string() + "' -t " + std::to_string(seconds) +
                    " -af 'pan=stereo|c0=c0|c1=0.5*c0' -ar 48000 '" + file.string() + "'");
    return file;
}

// When the start fails, the zeros stay and finished is false, which main reports as "did not
// finish".
struct Played {
    double queueCpu = 0;
    double wall = 0;
    bool finished = false;
};

Played play(const std::filesystem::path& file, const std::filesystem::path& session, double speed,
            platform::Clock& clock, platform::ManualClock* manual) {
    testing::touch(session);
    Played played;
    std::atomic<double> cpu{0};
    LiveAudioReplay replay(file, speed, clock);
    // Each buffer overwrites the figure, so the last one leaves the total of the thread that runs
    // the callback. It is atomic because that thread need not be the one that reads it below.
    replay.onBuffer = [&](const AudioBufferPtr&, AudioChannel) { cpu = threadSeconds(); };
    replay.onFinished = [&] { played.finished = true; };
    const auto began = std::chrono::steady_clock::now();
    auto outcome = platform::testing::finish(replay.start(session));
    if (outcome->error) {
        std::printf("replay did not start: %s\n", outcome->errorText().c_str());
        return played;
    }
    platform::testing::spinUntil(
        [&] {
            // With a manual clock, each poll moves time on by 10 s, so waits on that clock pass
            // without real waiting. With the system clock manual is null and time passes by
            // itself.
            if (manual != nullptr) {
                manual->advance(10s);
            }
            return played.finished;
        },
        std::chrono::seconds(120));
    // The wall time runs from before start() until the finish is noticed, so setup counts as well.
    played.wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    played.queueCpu = cpu;
    return played;
}

}  // namespace
}  // namespace dorediz::listening

int main(int argc, char** argv) {
    using namespace dorediz::listening;
    namespace files = dorediz::listening::testing;
    QCoreApplication app(argc, argv);
    if (!files::haveSpeechTools()) {
        std::printf("skipped: espeak-ng or ffmpeg is missing\n");
        return 0;
    }
    files::ScratchFolder folder("replay-bench");
    {
        dorediz::platform::ManualClock clock;
        // The file is exactly 60 s long, so the CPU seconds are already the figure per minute.
        const auto file = makeFile(folder, 60);
        const auto played = play(file, folder / "audio.pcm", 1, clock, &clock);
        std::printf("replay loop CPU per minute of 48 kHz stereo audio: %.3f s (goal <= 1 s)%s\n",
                    played.queueCpu, played.finished ? "" : " (did not finish)");
    }
    {
        const auto file = makeFile(folder, 10);
        const auto played = play(file, folder / "audio10.pcm", 1,
                                 dorediz::platform::Clock::system(), nullptr);
        // Dividing by the file's 10 s gives the ratio to real time: 10.2 s of wall time prints as
        // 1.0200.
        std::printf("10 s file at speed 1: %.3f s of wall time, %.4f of real time%s\n",
                    played.wall, played.wall / 10, played.finished ? "" : " (did not finish)");
    }
    return 0;
}
