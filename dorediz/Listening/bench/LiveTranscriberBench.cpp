// The on-device transcriber's real-time factor on one channel (goal at most 0.3 of one core)
// beside its word error rate on espeak-ng speech of a known script.
#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "dorediz/Listening/LiveTranscriber.h"
#include "dorediz/Listening/tests/ListeningFiles.h"
#include "dorediz/Listening/tests/LiveTranscriberTesting.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/runtime/tests/TaskOutcome.h"

namespace dorediz::listening {
namespace {

const char* const script[] = {
    "please move on to the budget review now",
    "we should talk about the schedule for next week",
    "can you share the slides with the whole team",
    "the numbers for the third quarter look good",
    "let us meet again on monday morning",
};

// Word-level edit distance.
std::size_t distance(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // One row is enough: after pass i, row[j] is the distance between the first i words of a and
    // the first j words of b. For "move on" against "move in" the row goes from 0 1 2 to 1 0 1 and
    // then 2 1 1, so the result is 1.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Keeps the previous row's value at j - 1, which the loop is about to overwrite.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            // The three choices are a word of a left out, an extra word in b, and a match (cost 0)
            // or replacement (cost 1).
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace
}  // namespace dorediz::listening

int main(int argc, char** argv) {
    using namespace dorediz::listening;
    namespace files = dorediz::listening::testing;
    namespace pt = dorediz::platform::testing;
    QCoreApplication app(argc, argv);
    // Missing tools end the run with 0, so it counts as skipped and not as failed.
    if (!files::haveSpeechTools() || !LiveTranscriber::available()) {
        std::printf("skipped: espeak-ng, ffmpeg or PocketSphinx's model is missing\n");
        return 0;
    }
    files::ScratchFolder folder("transcriber-bench");
    std::vector<std::int16_t> audio;
    std::vector<std::string> reference;
    int n = 0;
    for (const char* line : script) {
        const auto wav = folder / ("line" + std::to_string(n) + ".wav");
        // The number goes up only here, so a line's wav and pcm share it.
        const auto pcm = folder / ("line" + std::to_string(n++) + ".pcm");
        files::speak(line, files::recognisableVoice, wav, files::recognisableOptions);
        files::ffmpeg("-i '" + wav.string() + "' -ar 16000 -f s16le '" + pcm.string() + "'");
        const auto samples = files::readPcm(pcm);
        audio.insert(audio.end(), samples.begin(), samples.end());
        audio.insert(audio.end(), 16000, 0);  // a second between lines
        // The script is split by the same function as the heard text, so their words compare like
        // for like.
        for (auto& w : files::splitWords(line)) {
            reference.push_back(w);
        }
    }
    // The seconds of silence are part of this length, so they also count in the real-time factor.
    const double seconds = static_cast<double>(audio.size()) / 16000;

    auto made = pt::finish(LiveTranscriber::make());
    if (made->error) {
        std::printf("make failed: %s\n", made->errorText().c_str());
        return 1;
    }
    auto transcriber = std::move(*made->value);
    std::string heard;
    transcriber->onResult = [&](const LiveTranscriberResult& r) {
        // Only final results are joined; interim ones would put the same words in more than once.
        // The added space keeps the last word of one result apart from the first of the next.
        if (r.isFinal) {
            heard += r.text + " ";
        }
    };
    pt::finish(transcriber->start());
    // Steps of 1600 samples are 100 ms at 16 kHz, and the last buffer takes what is left: 4000
    // samples go in as 1600, 1600 and 800. Nothing paces the loop to real time.
    for (std::size_t at = 0; at < audio.size(); at += 1600) {
        const std::size_t frames = std::min<std::size_t>(1600, audio.size() - at);
        auto buffer = std::make_shared<AudioBuffer>(pcmFormat, frames);
        std::copy_n(audio.begin() + static_cast<std::ptrdiff_t>(at), frames,
                    static_cast<std::int16_t*>(buffer->storage()));
        buffer->setFrameLength(frames);
        transcriber->feed(buffer);
    }
    // The decoder thread's own time, read once it has caught up and before it ends.
    pt::spinUntil([&] { return LiveTranscriberTesting::pending(*transcriber) == 0; },
                  std::chrono::seconds(120));
    const double cpu = LiveTranscriberTesting::decoderCpuSeconds(*transcriber);
    // Comes before the heard text is split, so that any final result delivered while finishing
    // still counts.
    pt::finish(transcriber->finish());
    const auto hypothesis = files::splitWords(heard);
    // Extra words count as errors too, so the rate can pass 100 %. Four edits against 41 script
    // words give 9.8 %.
    const double wer =
        static_cast<double>(distance(reference, hypothesis)) / static_cast<double>(reference.size());
    std::printf("on-device transcriber: %.1f s of audio, real-time factor %.3f of one core "
                "(goal <= 0.3), word error rate %.1f %% (%zu words)\n",
                seconds, cpu / seconds, wer * 100, reference.size());
    std::printf("heard: %s\n", heard.c_str());
    return 0;
}
