/*
 * Plays an audio file through the listening pipeline as if it were being captured live. start()
 * opens the input and output and builds the converters, so those errors reach its caller, then
 * hands the whole state to queue_. There runChunk() reads a quarter second, appends the converted
 * mix to the session file, passes out mic and system buffers and schedules itself again until
 * end() releases the state. Notes, stats and the finish signal go to the main thread through
 * toMain(), while onBuffer is called on the queue.
 */
#include "dorediz/Listening/LiveAudioReplay.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <system_error>

#include "dorediz/Listening/AudioLog.h"
#include "dorediz/Listening/LiveAudioCaptureError.h"
#include "dorediz/Listening/MonoConversion.h"
#include "platform/runtime/MainThread.h"

namespace dorediz::listening {

namespace {

double clampedSpeed(double speed) {
    // Comparisons with NaN are false, so std::clamp would pass it through and the pacing would
    // divide by it.
    if (std::isnan(speed)) {
        return LiveAudioReplay::minimumSpeed;
    }
    return std::clamp(speed, LiveAudioReplay::minimumSpeed, LiveAudioReplay::maximumSpeed);
}

// A double as people write it in code: "1.0", "2.5", "0.1".
std::string decimal(double value) {
    std::string text = fmt::format("{}", value);
    // An exponent counts as a decimal form too, so only plain whole numbers such as "2" get the
    // ".0".
    if (text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return text;
}

}  // namespace

LiveAudioReplay::LiveAudioReplay(std::filesystem::path fileURL, double speed,
                                 platform::Clock& clock)
    : fileURL_(std::move(fileURL)),
      speed_(clampedSpeed(speed)),
      clock_(clock),
      queue_("com.revudizer.dorediz.live-replay", platform::QueuePriority::utility, clock) {}

LiveAudioReplay::~LiveAudioReplay() {
    // The flag is set first so that a chunk in progress schedules no lasting work. alive_ goes
    // after the queue is shut down, and work still waiting on the main thread then finds it
    // expired.
    stop();
    queue_.shutdown(platform::SerialQueue::Shutdown::drop);
    alive_.reset();
}

std::string LiveAudioReplay::label(const std::filesystem::path& file, double speed) {
    std::string text = "replay · " + file.filename().string();
    // Normal speed isn't mentioned; 2.5 adds " · 2.5×".
    if (speed != 1) {
        text += fmt::format(" · {:.1f}×", speed);
    }
    return text;
}

platform::Task<void> LiveAudioReplay::start(std::filesystem::path appendingTo) {
    auto loop = std::make_unique<Loop>();
    loop->file = std::make_unique<platform::media::AudioFileReader>(fileURL_);
    const double rate = loop->file->sampleRate();
    const std::uint32_t channels = loop->file->channels();

    loop->mixConverter = monoConverter(rate, pcmFormat);
    loop->firstConverter = monoConverter(rate, pcmFormat);
    loop->secondConverter = monoConverter(rate, pcmFormat);
    // A quarter second of input: 12000 frames at 48 kHz. A rate below 4 Hz would round down to 0
    // and is refused below.
    loop->chunk = static_cast<std::size_t>(rate * 0.25);
    if (!loop->mixConverter || !loop->firstConverter || !loop->secondConverter ||
        loop->chunk == 0) {
        throw LiveAudioCaptureError::coreAudio("converter", -1);
    }

    // Appends: the session file already exists and may hold audio of this run.
    platform::FileDescriptor output(::open(appendingTo.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (!output.valid()) {
        throw std::system_error(errno, std::generic_category(), appendingTo.string());
    }
    loop->output = std::move(output);

    loop->stats.separated = channels >= 2;
    loop->stats.sampleRate = rate;
    loop->stats.label = label(fileURL_, speed_);
    audioLog(fmt::format("LiveAudioReplay: {} at {} Hz, {} ch, speed {}", fileURL_.string(),
                         static_cast<long long>(rate), channels, decimal(speed_)));

    queue_.async([this, loop = std::shared_ptr<Loop>(std::move(loop))] {
        loop_ = std::make_unique<Loop>(std::move(*loop));
        loop_->startedAt = clock_.uptime();
        // stop() may have come before this block ran; then no chunk is read.
        if (isStopped()) {
            end(false);
            return;
        }
        runChunk();
    });
    co_return;
}

void LiveAudioReplay::stop() {
    // Only the flag changes here. A chunk already running finishes, and the queue sees the flag
    // before it starts the next one.
    std::lock_guard guard(lock_);
    stopped_ = true;
}

bool LiveAudioReplay::isStopped() {
    std::lock_guard guard(lock_);
    return stopped_;
}

void LiveAudioReplay::runChunk() {
    Loop& loop = *loop_;
    const std::uint32_t channels = loop.file->channels();
    const double rate = loop.file->sampleRate();

    const auto read = loop.file->read(loop.chunk, loop.frames);
    if (!read) {
        end(false);
        return;
    }
    const std::size_t frames = *read;
    // Zero frames mean the end of the file, the one case that reports a finish; read errors and
    // stops end without onFinished.
    if (frames == 0) {
        end(true);
        return;
    }

    // The mix: the mean of the channels.
    loop.mono.assign(frames, 0.0f);
    double sumOfSquares = 0;
    const float scale = 1.0f / static_cast<float>(channels);
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0;
        for (std::uint32_t c = 0; c < channels; ++c) {
            sum += loop.frames[f * channels + c];
        }
        // Stereo samples of 0.2 and 0.6 give 0.4.
        const float mixed = sum * scale;
        loop.mono[f] = mixed;
        sumOfSquares += static_cast<double>(mixed) * mixed;
    }
    const AudioBufferPtr mixed = convertMono(loop.mono, rate, pcmFormat, *loop.mixConverter);
    if (!mixed) {
        end(false);
        return;
    }
    // The file comes first: if the write fails, this chunk is not handed to onBuffer.
    if (const int error = writeSamples(loop.output.get(), mixed->int16Samples()); error != 0) {
        audioLog("LiveAudioReplay: write failed: " + std::string(std::strerror(error)));
        toMain([](LiveAudioReplay& self) {
            if (self.onNote) {
                self.onNote("Replay stopped — couldn't write the session audio.");
            }
        });
        end(false);
        return;
    }

    // The first channel plays the microphone and the second the system audio; further channels are
    // heard only in the mix. loop.mono can be reused because the mix has already been converted.
    if (channels >= 2) {
        for (std::uint32_t c = 0; c < 2; ++c) {
            for (std::size_t f = 0; f < frames; ++f) {
                loop.mono[f] = loop.frames[f * channels + c];
            }
            auto& converter = c == 0 ? *loop.firstConverter : *loop.secondConverter;
            if (auto buffer = convertMono(loop.mono, rate, pcmFormat, converter); buffer && onBuffer) {
                onBuffer(buffer, c == 0 ? AudioChannel::mic : AudioChannel::system);
            }
        }
    } else if (onBuffer) {
        // A mono file counts as microphone only. The silence has the same length, so both channels
        // advance together.
        auto silence = std::make_shared<AudioBuffer>(pcmFormat, mixed->frameLength());
        silence->setFrameLength(mixed->frameLength());
        onBuffer(mixed, AudioChannel::mic);
        onBuffer(silence, AudioChannel::system);
    }

    loop.stats.secondsWritten += static_cast<double>(mixed->frameLength()) / pcmFormat.sampleRate;
    loop.stats.callbacks += 1;
    // One level for the whole mix, measured before conversion.
    loop.stats.levels = {static_cast<float>(std::sqrt(sumOfSquares / static_cast<double>(frames)))};
    // Every second chunk, which is about half a second of source audio.
    if (loop.stats.callbacks % 2 == 0) {
        toMain([stats = loop.stats](LiveAudioReplay& self) {
            if (self.onStats) {
                self.onStats(stats);
            }
        });
    }

    // Pacing against the start, so a slow chunk is followed by a shorter wait.
    loop.framesRead += frames;
    // At 48 kHz, 96000 frames are 2 s of audio; at speed 2 the next chunk is due 1 s after
    // startedAt.
    const double played = static_cast<double>(loop.framesRead) / rate;
    const auto due = loop.startedAt + std::chrono::duration_cast<platform::Clock::Duration>(
                                          std::chrono::duration<double>(played / speed_));
    const auto wait = due - clock_.uptime();
    auto next = [this] {
        if (isStopped()) {
            end(false);
            return;
        }
        runChunk();
    };
    if (wait > platform::Clock::Duration::zero()) {
        wait_ = queue_.after(wait, std::move(next));
    } else {
        // When late, the next chunk is still queued and not called directly, so the stack doesn't
        // grow with each chunk.
        queue_.async(std::move(next));
    }
}

void LiveAudioReplay::end(bool finished) {
    // This destroys the state that runChunk() refers to as loop, so its callers return right after
    // end().
    loop_->output.reset();
    loop_.reset();
    if (finished) {
        audioLog("LiveAudioReplay: finished");
        toMain([](LiveAudioReplay& self) {
            if (self.onNote) {
                self.onNote("Replay finished.");
            }
            if (self.onFinished) {
                self.onFinished();
            }
        });
    }
}

void LiveAudioReplay::toMain(std::function<void(LiveAudioReplay&)> work) {
    // The weak pointer is tested on the main thread just before use, since the replay may be gone
    // by the time the work runs.
    platform::MainThread::post(
        [this, alive = std::weak_ptr<const bool>(alive_), work = std::move(work)] {
            if (!alive.expired()) {
                work(*this);
            }
        });
}

}  // namespace dorediz::listening
