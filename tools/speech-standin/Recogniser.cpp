/*
 * Turns raw audio bytes into JSON messages about speech, one decoder utterance per turn.
 * Construction loads the model and opens the first utterance; hear() then feeds the decoder in
 * short steps and compares its voice detection with inSpeech_ after each one, so that a change
 * becomes the start or end of a turn. Ending a turn closes the utterance and opens the next for
 * later audio. Left-over bytes, the sample count and the partial text carry over between calls, so
 * one object serves one stream, in order.
 */
#include "tools/speech-standin/Recogniser.h"

#include <err.h>
#include <pocketsphinx.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace dorediz::tools {

// Frees whichever handles were made. When the constructor throws, decoder_ is already built and is
// destroyed with its contents.
struct Recogniser::Decoder {
    cmd_ln_t* config = nullptr;
    ps_decoder_t* ps = nullptr;
    ~Decoder() {
        if (ps) {
            ps_free(ps);
        }
        if (config) {
            cmd_ln_free_r(config);
        }
    }
};

Recogniser::Recogniser(std::string modelFolder, std::string speaker)
    : decoder_(std::make_unique<Decoder>()), speaker_(std::move(speaker)) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { err_set_logfp(nullptr); });
    const std::string hmm = modelFolder + "/en-us";
    const std::string lm = modelFolder + "/en-us.lm.bin";
    const std::string dict = modelFolder + "/cmudict-en-us.dict";
    decoder_->config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                                   dict.c_str(), nullptr);
    decoder_->ps = decoder_->config ? ps_init(decoder_->config) : nullptr;
    if (!decoder_->ps || ps_start_utt(decoder_->ps) < 0) {
        throw std::runtime_error("speech-standin: no PocketSphinx model in " + modelFolder);
    }
}

// Defaulted here, where Decoder is complete, because unique_ptr needs the full type to delete it.
Recogniser::~Recogniser() = default;

std::vector<std::string> Recogniser::hear(const std::string& bytes) {
    using Json = nlohmann::json;
    std::vector<std::string> out;
    carry_ += bytes;
    const std::size_t frames = carry_.size() / 2;
    std::vector<std::int16_t> samples(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        // Little-endian: bytes 0x34 0x12 give 0x1234. Without the unsigned casts a low byte from
        // 0x80 up could sign-extend over the high one.
        samples[i] = static_cast<std::int16_t>(static_cast<unsigned char>(carry_[2 * i]) |
                                               (static_cast<unsigned char>(carry_[2 * i + 1]) << 8));
    }
    carry_.erase(0, frames * 2);
    constexpr std::size_t step = 1600;  // 100 ms
    ps_decoder_t* ps = decoder_->ps;
    for (std::size_t at = 0; at < frames; at += step) {
        const std::size_t n = std::min(step, frames - at);
        if (ps_process_raw(ps, samples.data() + at, n, FALSE, FALSE) < 0) {
            break;
        }
        frames_ += static_cast<std::int64_t>(n);
        // 16 samples make a millisecond, so a first full step of 1600 gives 100.
        const std::int64_t ms = frames_ / 16;
        const std::string id = "turn-" + std::to_string(turns_);
        const bool speech = ps_get_in_speech(ps) != 0;
        if (speech && !inSpeech_) {
            inSpeech_ = true;
            hypothesis_.clear();
            out.push_back(Json{{"type", "speechStart"}, {"turnId", id}, {"audioProcessedMs", std::max<std::int64_t>(0, ms - 300)}}.dump());
        }
        if (inSpeech_) {
            int32 score = 0;
            const char* hypothesis = ps_get_hyp(ps, &score);
            // The decoder repeats its hypothesis at each step; only a non-empty, changed one
            // becomes a message.
            if (hypothesis && *hypothesis && hypothesis_ != hypothesis) {
                hypothesis_ = hypothesis;
                out.push_back(Json{{"type", "transcript"}, {"transcript", hypothesis_}, {"final", false}, {"audioProcessedMs", ms}}.dump());
            }
        }
        if (!speech && inSpeech_) {
            inSpeech_ = false;
            ps_end_utt(ps);
            int32 score = 0;
            const char* hypothesis = ps_get_hyp(ps, &score);
            // The last partial text stands in when the decoder gives no final hypothesis.
            const std::string text = hypothesis ? hypothesis : hypothesis_;
            out.push_back(Json{{"type", "speaker"}, {"label", speaker_}, {"audioProcessedMs", ms}}.dump());
            out.push_back(Json{{"type", "speechEnd"}, {"turnId", id}, {"audioProcessedMs", ms}}.dump());
            out.push_back(Json{{"type", "speechComplete"}, {"turnId", id}, {"transcript", text}, {"audioProcessedMs", ms}}.dump());
            ++turns_;
            ps_start_utt(ps);
        }
    }
    return out;
}

}  // namespace dorediz::tools
