#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "dorediz/Listening/AudioBuffer.h"
#include "dorediz/Listening/LiveTranscriberError.h"
#include "dorediz/Listening/LiveTranscribing.h"
#include "platform/audio/SampleRateConverter.h"
#include "platform/runtime/Task.h"

namespace dorediz::listening {

// Transcribes one channel on this computer with PocketSphinx's US English model. Partial
// results come whenever the hypothesis changes, a final one at each end of speech the decoder's
// voice-activity detector reports; times are seconds from the first frame fed. One transcriber
// serves one channel of one run and is not restarted.
//
// Threads: the decoder runs on a thread of its own, fed through an unbounded queue, so feed()
// never blocks and audio is never dropped for backpressure. onResult and onError run on the
// main thread, in order.
class LiveTranscriber final : public LiveTranscribing {
  public:
    // The recogniser's configuration and its loaded models (acoustic model, dictionary,
    // language model) ready to decode.
    struct Decoder;

    // The folder holding "en-us" (the acoustic model), "en-us.lm.bin" and
    // "cmudict-en-us.dict"; the package's folder unless set.
    static std::filesystem::path modelFolder();
    static void setModelFolder(std::filesystem::path folder);
    // The model's files are all there.
    static bool available();

    // Loads the models once per process on a utility thread, for the first make(). Returns at
    // once; main thread.
    static void preloadAssets();
    // A ready transcriber. Throws LiveTranscriberError::unavailable when the model is missing,
    // noAudioFormat when the decoder takes no 16 kHz input, or the decoder's own error.
    static platform::Task<std::unique_ptr<LiveTranscriber>> make();

    ~LiveTranscriber() override;
    LiveTranscriber(const LiveTranscriber&) = delete;
    LiveTranscriber& operator=(const LiveTranscriber&) = delete;

    platform::Task<void> start() override;
    // Any mono format; what cannot be converted to 16 kHz is dropped.
    void feed(const AudioBufferPtr& buffer) override;
    platform::Task<void> finish() override;

    const AudioFormat& format() const { return format_; }

  private:
    friend struct LiveTranscriberTesting;

    // The writing end of the decoder's input.
    struct Input {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<AudioBufferPtr> buffers;
        bool closed = false;
        std::string fault;  // ends decoding as a decoder error would
    };

    // The one preload of the process; set on the main thread.
    struct Preload {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::unique_ptr<Decoder> decoder;
        const Decoder* made = nullptr;  // what it loaded, whoever holds it now
    };
    static std::shared_ptr<Preload>& assetPreload();

    LiveTranscriber(std::unique_ptr<Decoder> transcriber, AudioFormat format);
    static std::unique_ptr<Decoder> newDecoder();
    void collect(std::shared_ptr<Input> input);

    std::unique_ptr<Decoder> transcriber_;
    AudioFormat format_;
    std::shared_ptr<Input> continuation_;
    std::thread collector_;
    std::unique_ptr<platform::audio::SampleRateConverter> converter_;
    std::optional<AudioFormat> converterSource_;
    int convertersMade_ = 0;
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace dorediz::listening
