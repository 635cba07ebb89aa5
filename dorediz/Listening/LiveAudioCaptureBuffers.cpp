// What the capture does with each input callback: mix, levels, tap evidence, conversion to
// 16 kHz, the file and the per-channel buffers.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "dorediz/Listening/AudioLog.h"
#include "dorediz/Listening/LiveAudioCapture.h"
#include "platform/runtime/MainThread.h"

namespace dorediz::listening {

namespace {

// Two streams of 480 and 0 frames read "[480, 0]", and an empty list reads "[]".
std::string frameList(const std::vector<std::size_t>& frames) {
    std::string text = "[";
    for (std::size_t i = 0; i < frames.size(); ++i) {
        text += (i == 0 ? "" : ", ") + std::to_string(frames[i]);
    }
    return text + "]";
}

// 0 or the errno of the first failed write; short writes go on where they stopped.
int writeAll(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    // An empty block returns 0 without calling write at all.
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0) {
            // An interrupted call wrote nothing, so the same offset is tried again.
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        // No progress on a non-empty request would keep this loop running for good, so it is
        // reported as an I/O error.
        if (wrote == 0) {
            return EIO;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return 0;
}

}  // namespace

void LiveAudioCapture::handle(std::span<const InputBuffer> buffers) {
    if (stopped_) {
        return;
    }
    // 1. Frames per buffer and N, the shortest non-empty one.
    std::vector<std::size_t> frames;
    frames.reserve(buffers.size());
    std::size_t n = 0;
    bool someEmpty = false;
    for (const InputBuffer& buffer : buffers) {
        // A channel count of 0 is read as 1 to keep the divisor above zero. For example, 3840
        // bytes of stereo float make 3840 / (2 * 4) = 480 frames.
        const std::size_t count =
            buffer.byteSize / (std::max<std::uint32_t>(buffer.channels, 1) * sizeof(float));
        frames.push_back(count);
        if (count == 0) {
            someEmpty = true;
        } else {
            // Here n == 0 means "none seen yet", so counts of 512, 0 and 480 give 480. The loops
            // below stop at n, which keeps reads inside the shortest filled buffer; the extra
            // frames of longer ones are left out.
            n = n == 0 ? count : std::min(n, count);
        }
    }
    // A callback with no frames at all ends before health_.bufferArrived, so it neither counts as
    // returning audio nor shows up in the stats.
    if (n == 0) {
        return;
    }
    // The flag keeps a stream that stays empty from filling the log, since this runs on every
    // callback.
    if (someEmpty && !emptyBufferNoted_) {
        emptyBufferNoted_ = true;
        audioLog("LiveAudioCapture: a stream delivered an empty buffer (" + frameList(frames) +
                 "); treating it as silence");
    }

    // 2. Scratch.
    for (std::vector<float>* scratch : {&mix_, &micMono_, &tapMono_}) {
        // The scratch only grows, so it can be longer than n and later calls pass n along instead
        // of size().
        if (scratch->size() < n) {
            scratch->assign(n, 0.0f);
        }
        // Mixing adds into these vectors, so samples left from the previous callback would be
        // heard again without this reset.
        std::fill_n(scratch->begin(), n, 0.0f);
    }

    // 3. Mixing and levels; in a separated callback the last buffer is the tap's.
    const bool separated = tapID_ != 0 && buffers.size() > 1;
    // One slot per buffer, filled or not: a silent or skipped stream keeps level 0 and the others
    // keep their positions.
    std::vector<float> levels(buffers.size(), 0.0f);
    for (std::size_t b = 0; b < buffers.size(); ++b) {
        const InputBuffer& buffer = buffers[b];
        if (frames[b] == 0 || buffer.data == nullptr) {
            continue;
        }
        const std::uint32_t channels = std::max<std::uint32_t>(buffer.channels, 1);
        // Without separation every buffer lands in micMono_, including several at once, and
        // tapMono_ stays silent.
        std::vector<float>& side = separated && b + 1 == buffers.size() ? tapMono_ : micMono_;
        double sum = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const float* frame = buffer.data + i * channels;
            float v = 0;
            for (std::uint32_t c = 0; c < channels; ++c) {
                v += frame[c];
            }
            v /= static_cast<float>(channels);
            // Streams are summed, not averaged, so 0.8 and 0.6 make 1.4 here. convert() later
            // limits that to 1.0.
            mix_[i] += v;
            side[i] += v;
            sum += static_cast<double>(v) * v;
        }
        levels[b] = static_cast<float>(std::sqrt(sum / static_cast<double>(n)));
    }

    // 4. Tap evidence, once per capture.
    if (separated && !tapHeard_) {
        tapEvidence_.observe(std::span<const float>(tapMono_.data(), n));
        if (tapEvidence_.heard()) {
            tapHeard_ = true;
            stats_.separated = true;
            audioLog("LiveAudioCapture: the system tap carries sound; you and them are separated");
        }
    }

    // 5. Conversion.
    if (!converter_ || !inputFormat_) {
        return;
    }
    const AudioBufferPtr mixed =
        convert(mix_.data(), n, *inputFormat_, pcmFormat, converter_.get());
    // If the mix yields no output, the callback ends before health, file and stats are touched.
    if (!mixed) {
        return;
    }
    ChannelBuffers channels;
    // A side that fails to convert is left out of the list, while the mix still goes to the file.
    if (micConverter_) {
        if (auto mic = convert(micMono_.data(), n, *inputFormat_, pcmFormat, micConverter_.get())) {
            channels.emplace_back(std::move(mic), AudioChannel::mic);
        }
    }
    if (separated && tapConverter_) {
        if (auto tap = convert(tapMono_.data(), n, *inputFormat_, pcmFormat, tapConverter_.get())) {
            channels.emplace_back(std::move(tap), AudioChannel::system);
        }
    }
    ChannelBuffers tracks;
    if (micTrackConverter_) {
        if (auto mic =
                convert(micMono_.data(), n, *inputFormat_, trackFormat, micTrackConverter_.get())) {
            tracks.emplace_back(std::move(mic), AudioChannel::mic);
        }
        // The tap's track depends on the microphone's track converter too, but not on whether the
        // microphone's own conversion gave a buffer.
        if (separated && tapTrackConverter_) {
            if (auto tap = convert(tapMono_.data(), n, *inputFormat_, trackFormat,
                                   tapTrackConverter_.get())) {
                tracks.emplace_back(std::move(tap), AudioChannel::system);
            }
        }
    }

    // 6. Health: the silence of an outage goes into the file ahead of this callback's audio.
    if (auto recovery = health_.bufferArrived(nowSeconds())) {
        recover(*recovery);
    }

    // 7. The file and the channels.
    enqueue(mixed, /*countsAgainstBacklog=*/true, std::move(channels), std::move(tracks));

    // 8. Stats.
    stats_.callbacks += 1;
    stats_.levels = std::move(levels);
    stats_.lastBufferAt = clock_.now();
    if (++statsCallbackCounter_ >= statsEvery) {
        statsCallbackCounter_ = 0;
        pushStats();
    }
}

AudioBufferPtr LiveAudioCapture::convert(const float* samples, std::size_t frames,
                                         const AudioFormat& from, const AudioFormat& to,
                                         platform::audio::SampleRateConverter* converter) {
    if (converter == nullptr || frames == 0) {
        return nullptr;
    }
    // The clamp works on a copy because the caller's scratch is const here and micMono_ may be
    // converted a second time for the track.
    std::vector<float> input(samples, samples + frames);
    for (float& v : input) {
        v = std::clamp(v, -1.0f, 1.0f);
    }
    // The cast cuts off the fraction and spareFrames makes room for it: 1024 frames from 48 kHz to
    // 16 kHz give 341.33, so 341 plus the spare.
    const auto capacity = static_cast<std::size_t>(static_cast<std::uint32_t>(
                              to.sampleRate / from.sampleRate * static_cast<double>(frames))) +
                          spareFrames;
    auto output = std::make_shared<AudioBuffer>(to, capacity);
    const auto made = converter->process(input.data(), frames, output->storage(), capacity);
    // A failed conversion and one that made no frames look the same to the caller: nullptr.
    if (!made || *made == 0) {
        return nullptr;
    }
    output->setFrameLength(*made);
    return output;
}

void LiveAudioCapture::enqueue(const AudioBufferPtr& buffer, bool countsAgainstBacklog,
                               ChannelBuffers channels, ChannelBuffers tracks) {
    if (!fileHandle_.valid()) {
        return;
    }
    const auto samples = buffer->int16Samples();
    if (samples.empty()) {
        return;
    }
    // "audio.pcm" is little-endian; so is every machine this runs on.
    std::vector<std::uint8_t> bytes(samples.size() * sizeof(std::int16_t));
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    const auto length = static_cast<std::int64_t>(buffer->frameLength());
    {
        // backlogFrames_ and writeFailed_ are shared with the blocks on writeQueue_, hence the
        // lock.
        std::lock_guard lock(backlogLock_);
        if (writeFailed_) {
            return;
        }
        if (countsAgainstBacklog) {
            const std::int64_t total = backlogFrames_ + length;
            // Reaching the limit exactly is still accepted. A refused callback loses its channels
            // and tracks as well, and secondsWritten stays put, so later positions still follow
            // the queued audio.
            if (total > backlogLimit) {
                stats_.dropped += 1;
                return;
            }
            backlogFrames_ = total;
        }
    }
    // The start position is taken before the addition: 160 frames at 16 kHz begin at the old value
    // and move it on by 0.01 s.
    const double at = stats_.secondsWritten;
    stats_.secondsWritten += static_cast<double>(length) / pcmFormat.sampleRate;

    // The count must equal what was added to backlogFrames_ above, because the queued block
    // subtracts exactly this number.
    queueWrite(std::move(bytes), std::move(channels), std::move(tracks), at,
               countsAgainstBacklog ? length : 0);
}

void LiveAudioCapture::queueWrite(std::vector<std::uint8_t> bytes, ChannelBuffers channels,
                                  ChannelBuffers tracks, double at, std::int64_t counted) {
    // The descriptor is captured as a plain number, so fileHandle_ has to stay open until the
    // queued blocks have run. Tracks and listeners get a block only after its bytes were written
    // in full; onBuffer therefore runs on the write queue.
    writeQueue_.async([this, fd = fileHandle_.get(), bytes = std::move(bytes), sink = tracks_,
                       channels = std::move(channels), tracks = std::move(tracks), at, counted] {
        if (const int error = writeAll(fd, bytes); error != 0) {
            writeDidFail(error);
        } else {
            if (sink) {
                for (const auto& [track, channel] : tracks) {
                    sink->append(*track, channel, at);
                }
            }
            if (onBuffer) {
                for (const auto& [side, channel] : channels) {
                    onBuffer(side, channel);
                }
            }
        }
        // Last, so the backlog only falls once the block's audio has gone out.
        if (counted > 0) {
            std::lock_guard lock(backlogLock_);
            backlogFrames_ -= counted;
        }
    });
}

void LiveAudioCapture::padGap(std::int64_t frames) {
    std::int64_t remaining = frames;
    while (remaining > 0) {
        const std::int64_t chunk = std::min(remaining, silenceChunk);
        // Subtracting before the checks lets each continue below still move the loop towards its
        // end.
        remaining -= chunk;
        auto silence = std::make_shared<AudioBuffer>(pcmFormat, static_cast<std::size_t>(chunk));
        silence->setFrameLength(static_cast<std::size_t>(chunk));
        if (!fileHandle_.valid()) {
            continue;
        }
        {
            std::lock_guard lock(backlogLock_);
            if (writeFailed_) {
                continue;
            }
        }
        const AudioBufferPtr shared = silence;
        // Silence is never refused by, nor counted in, the backlog; the tracks fill their own
        // gaps by position.
        const double at = stats_.secondsWritten;
        stats_.secondsWritten += static_cast<double>(chunk) / pcmFormat.sampleRate;
        // Zero bytes are silence in 16-bit signed samples.
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(chunk) * sizeof(std::int16_t), 0);
        ChannelBuffers both{{shared, AudioChannel::mic}, {shared, AudioChannel::system}};
        queueWrite(std::move(bytes), std::move(both), {}, at, 0);
    }
    if (frames > 0) {
        stats_.paddedSeconds += static_cast<double>(frames) / pcmFormat.sampleRate;
    }
}

void LiveAudioCapture::pushStats() {
    // The stats are copied now, so later callbacks can't change what the main thread reads. The
    // guard is tested there, just before onStats.
    platform::MainThread::post([this, guard = lifetime_.guard(), copy = stats_] {
        if (guard && onStats) {
            onStats(copy);
        }
    });
}

}  // namespace dorediz::listening
