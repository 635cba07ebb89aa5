#include "dorediz/Listening/LiveTranscriber.h"

#include <err.h>
#include <pocketsphinx.h>

#include <algorithm>
#include <functional>
#include <cmath>
#include <vector>

#include "dorediz/Listening/AudioLog.h"
#include "dorediz/Listening/MonoConversion.h"
#include "platform/runtime/BlockingPool.h"
#include "platform/runtime/MainThread.h"
#include "platform/system/Clock.h"
#include "platform/system/ExitJoinedThreads.h"

namespace dorediz::listening {

struct LiveTranscriber::Decoder {
    cmd_ln_t* config = nullptr;
    ps_decoder_t* ps = nullptr;
    ~Decoder() {
        if (ps != nullptr) {
            ps_free(ps);
        }
        if (config != nullptr) {
            cmd_ln_free_r(config);
        }
    }
};

namespace {

constexpr const char* packageFolder = "/usr/share/pocketsphinx/model/en-us";
// Samples handed to the decoder at a time: fine enough for its speech detector's edges.
constexpr std::size_t decodeStep = 640;

std::mutex folderLock;
std::filesystem::path& folderSetting() {
    static std::filesystem::path folder = packageFolder;
    return folder;
}

bool isWord(const char* word) {
    const std::string_view text = word;
    return !text.empty() && text != "<s>" && text != "</s>" && text != "<sil>" &&
           text.front() != '[' && text.front() != '+';
}

}  // namespace

std::shared_ptr<LiveTranscriber::Preload>& LiveTranscriber::assetPreload() {
    static std::shared_ptr<Preload> preload;
    return preload;
}

std::filesystem::path LiveTranscriber::modelFolder() {
    std::lock_guard lock(folderLock);
    return folderSetting();
}

void LiveTranscriber::setModelFolder(std::filesystem::path folder) {
    std::lock_guard lock(folderLock);
    folderSetting() = std::move(folder);
}

bool LiveTranscriber::available() {
    const auto folder = modelFolder();
    std::error_code ignored;
    return std::filesystem::is_regular_file(folder / "en-us" / "mdef", ignored) &&
           std::filesystem::is_regular_file(folder / "en-us.lm.bin", ignored) &&
           std::filesystem::is_regular_file(folder / "cmudict-en-us.dict", ignored);
}

std::unique_ptr<LiveTranscriber::Decoder> LiveTranscriber::newDecoder() {
    if (!available()) {
        throw LiveTranscriberError::unavailable();
    }
    // PocketSphinx's log is one process-wide stream; "-logfn" would reopen it per decoder and
    // close the stream other decoders still write to. Silenced once instead.
    static std::once_flag quiet;
    std::call_once(quiet, [] { err_set_logfp(nullptr); });
    const auto folder = modelFolder();
    const std::string hmm = (folder / "en-us").string();
    const std::string lm = (folder / "en-us.lm.bin").string();
    const std::string dict = (folder / "cmudict-en-us.dict").string();
    auto decoder = std::make_unique<Decoder>();
    // A narrower beam than the default (30,000 HMMs and 20 word exits a frame) keeps live
    // decoding well under a third of a core with the same words heard.
    decoder->config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(),
                                  "-dict", dict.c_str(), "-maxhmmpf", "10000", "-maxwpf", "10",
                                  nullptr);
    if (decoder->config == nullptr) {
        throw std::runtime_error("PocketSphinx refused its configuration.");
    }
    decoder->ps = ps_init(decoder->config);
    if (decoder->ps == nullptr) {
        throw std::runtime_error("PocketSphinx could not load the model in " + folder.string() +
                                 ".");
    }
    return decoder;
}

void LiveTranscriber::preloadAssets() {
    auto& preload = assetPreload();
    if (preload) {
        return;
    }
    // The preload's owner waits for it at exit. It is made after every static the thread reads
    // (the folder setting), so exit waits for the thread before any of them is destroyed.
    static_cast<void>(modelFolder());
    static platform::ExitJoinedThreads& owner = platform::ExitJoinedThreads::forTheProcess();
    preload = std::make_shared<Preload>();
    owner.start([preload = preload] {
        std::unique_ptr<Decoder> decoder;
        try {
            decoder = newDecoder();
        } catch (const std::exception& e) {
            audioLog(std::string("LiveTranscriber: speech asset preload failed: ") + e.what());
        }
        std::lock_guard lock(preload->mutex);
        preload->made = decoder.get();
        preload->decoder = std::move(decoder);
        preload->finished = true;
        preload->done.notify_all();
    });
}

platform::Task<std::unique_ptr<LiveTranscriber>> LiveTranscriber::make() {
    std::shared_ptr<Preload> preload = assetPreload();
    // (The pool hands results back by copy, so the decoder travels in a shared holder.)
    using Holder = std::shared_ptr<std::unique_ptr<Decoder>>;
    // The job is made before the co_await: g++ 12 destroys a temporary argument of an awaited
    // call twice, which released the preload's state one time too many.
    std::function<Holder()> load = [preload]() -> Holder {
        std::unique_ptr<Decoder> loaded;
        if (preload) {
            std::unique_lock lock(preload->mutex);
            preload->done.wait(lock, [&] { return preload->finished; });
            loaded = std::move(preload->decoder);
        }
        return std::make_shared<std::unique_ptr<Decoder>>(loaded ? std::move(loaded)
                                                                  : newDecoder());
    };
    platform::Task<Holder> loading = platform::BlockingPool::shared().run(std::move(load));
    Holder decoder = co_await std::move(loading);
    if (cmd_ln_float32_r((*decoder)->config, "-samprate") != pcmFormat.sampleRate) {
        throw LiveTranscriberError::noAudioFormat();
    }
    co_return std::unique_ptr<LiveTranscriber>(
        new LiveTranscriber(std::move(*decoder), pcmFormat));
}

LiveTranscriber::LiveTranscriber(std::unique_ptr<Decoder> transcriber, AudioFormat format)
    : transcriber_(std::move(transcriber)), format_(format) {}

LiveTranscriber::~LiveTranscriber() {
    if (continuation_) {
        std::lock_guard lock(continuation_->mutex);
        continuation_->closed = true;
        continuation_->buffers.clear();
        continuation_->wake.notify_all();
    }
    alive_.reset();
    if (collector_.joinable()) {
        collector_.join();
    }
}

platform::Task<void> LiveTranscriber::start() {
    if (ps_start_utt(transcriber_->ps) < 0) {
        throw std::runtime_error("PocketSphinx could not start an utterance.");
    }
    continuation_ = std::make_shared<Input>();
    collector_ = std::thread([this, input = continuation_] { collect(input); });
    co_return;
}

void LiveTranscriber::feed(const AudioBufferPtr& buffer) {
    const auto input = continuation_;
    if (!input || !buffer || buffer->frameLength() == 0) {
        return;
    }
    AudioBufferPtr converted;
    if (buffer->format() == format_) {
        converted = buffer;
    } else {
        const AudioFormat& source = buffer->format();
        if (!converter_ || converterSource_ != source) {
            converter_ = monoConverter(source.channels == 1 ? source.sampleRate : 0, format_);
            converterSource_ = source;
            if (!converter_) {
                return;
            }
            convertersMade_ += 1;
        }
        std::vector<float> samples;
        if (source.sample == AudioFormat::Sample::float32) {
            const auto floats = buffer->floatSamples();
            samples.assign(floats.begin(), floats.end());
        } else {
            for (const std::int16_t v : buffer->int16Samples()) {
                samples.push_back(static_cast<float>(v) / 32768.0f);
            }
        }
        converted = convertMono(samples, source.sampleRate, format_, *converter_);
        if (!converted) {
            return;
        }
    }
    std::lock_guard lock(input->mutex);
    if (!input->closed) {
        input->buffers.push_back(std::move(converted));
        input->wake.notify_one();
    }
}

// The decoder thread: decodes the input in order and hands each result to the main thread.
void LiveTranscriber::collect(std::shared_ptr<Input> input) {
    ps_decoder_t* ps = transcriber_->ps;
    cmd_ln_t* config = transcriber_->config;
    const double frameRate = std::max(1, cmd_ln_int32_r(config, "-frate"));
    // Frames the speech detector holds back before it reports speech.
    const double lead = (cmd_ln_int32_r(config, "-vad_prespeech") +
                         cmd_ln_int32_r(config, "-vad_startspeech")) /
                        frameRate;
    const std::weak_ptr<const bool> alive = alive_;

    auto deliver = [this, alive](LiveTranscriberResult result) {
        platform::MainThread::post([this, alive, result = std::move(result)] {
            if (!alive.expired() && onResult) {
                onResult(result);
            }
        });
    };
    auto fail = [this, alive](std::string text) {
        platform::MainThread::post([this, alive, text = std::move(text)] {
            if (!alive.expired() && onError) {
                onError(text);
            }
        });
    };

    std::uint64_t fed = 0;       // samples decoded so far
    double utteranceStart = 0;   // seconds, where the current speech began
    // Word segments are numbered in frames since the first sample fed, across utterances (the
    // decoder does not restart the count with each one), so they are times on our timeline.
    double lastEnd = 0;          // seconds, end of the last final
    bool inSpeech = false;
    std::string lastHypothesis;

    // The utterance's text with its span on our timeline: from its word segments when there are
    // any, else from where speech began to now.
    auto result = [&](bool isFinal) -> std::optional<LiveTranscriberResult> {
        int32 score = 0;
        const char* hypothesis = ps_get_hyp(ps, &score);
        if (hypothesis == nullptr || *hypothesis == '\0') {
            return std::nullopt;
        }
        LiveTranscriberResult r;
        r.text = hypothesis;
        r.isFinal = isFinal;
        r.start = utteranceStart;
        r.end = static_cast<double>(fed) / format_.sampleRate;
        bool first = true;
        for (ps_seg_t* seg = ps_seg_iter(ps); seg != nullptr; seg = ps_seg_next(seg)) {
            if (!isWord(ps_seg_word(seg))) {
                continue;
            }
            int startFrame = 0;
            int endFrame = 0;
            ps_seg_frames(seg, &startFrame, &endFrame);
            if (first) {
                r.start = std::max(0.0, startFrame / frameRate);
                first = false;
            }
            r.end = std::max(r.start, (endFrame + 1) / frameRate);
        }
        r.arrivedAt = platform::Clock::system().now();
        return r;
    };
    auto endUtterance = [&]() -> bool {
        if (ps_end_utt(ps) < 0) {
            return false;
        }
        if (auto r = result(true)) {
            lastEnd = r->end;
            deliver(std::move(*r));
        }
        lastHypothesis.clear();
        inSpeech = false;
        return true;
    };

    for (;;) {
        AudioBufferPtr buffer;
        {
            std::unique_lock lock(input->mutex);
            input->wake.wait(lock, [&] {
                return !input->buffers.empty() || input->closed || !input->fault.empty();
            });
            if (!input->fault.empty()) {
                fail(input->fault);
                return;
            }
            if (input->buffers.empty()) {
                break;
            }
            buffer = std::move(input->buffers.front());
            input->buffers.pop_front();
        }
        const auto samples = buffer->int16Samples();
        for (std::size_t at = 0; at < samples.size(); at += decodeStep) {
            const std::size_t n = std::min(decodeStep, samples.size() - at);
            if (ps_process_raw(ps, samples.data() + at, n, FALSE, FALSE) < 0) {
                fail("PocketSphinx could not decode the audio.");
                return;
            }
            fed += n;
            const bool speech = ps_get_in_speech(ps) != 0;
            if (speech && !inSpeech) {
                inSpeech = true;
                const double now = static_cast<double>(fed) / format_.sampleRate;
                utteranceStart = std::max(lastEnd, now - lead - n / format_.sampleRate);
                utteranceStart = std::max(0.0, utteranceStart);
            }
            if (inSpeech) {
                int32 score = 0;
                const char* hypothesis = ps_get_hyp(ps, &score);
                if (hypothesis != nullptr && *hypothesis != '\0' && lastHypothesis != hypothesis) {
                    lastHypothesis = hypothesis;
                    if (auto r = result(false)) {
                        deliver(std::move(*r));
                    }
                }
            }
            if (!speech && inSpeech) {
                if (!endUtterance() || ps_start_utt(ps) < 0) {
                    fail("PocketSphinx could not end the utterance.");
                    return;
                }
            }
        }
    }
    // Input closed: the last utterance ends here.
    if (!endUtterance()) {
        fail("finalize: PocketSphinx could not end the utterance.");
    }
}

platform::Task<void> LiveTranscriber::finish() {
    if (continuation_) {
        std::lock_guard lock(continuation_->mutex);
        continuation_->closed = true;
        continuation_->wake.notify_all();
    }
    continuation_.reset();
    if (collector_.joinable()) {
        // Every result is posted before the join returns, so they reach the main thread first.
        co_await platform::BlockingPool::shared().run([this] { collector_.join(); });
    }
}

}  // namespace dorediz::listening
