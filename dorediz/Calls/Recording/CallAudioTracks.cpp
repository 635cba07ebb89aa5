/*
 * Places each channel's buffers on a shared timeline by comparing a buffer's time with the frames
 * its track already holds, filling gaps with silence and dropping buffers that fall too far
 * behind. A channel's writer is created by its first usable buffer, and a channel that fails is
 * refused from then on while the other carries on. Finishing hands the open writers to a
 * background queue, waits a bounded time for them, then forgets the tracks.
 */
#include "dorediz/Calls/Recording/CallAudioTracks.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "dorediz/Listening/AudioLog.h"
#include "platform/media/AudioTrackWriter.h"
#include "platform/system/SerialQueue.h"

namespace dorediz::calls {

namespace {

// Files still closing after a finish's wait go on here, for the life of the process.
platform::SerialQueue& closingQueue() {
    static platform::SerialQueue queue("com.revudizer.dorediz.call-audio-close", platform::QueuePriority::utility);
    return queue;
}

}  // namespace

// Held by shared pointer because a queued close may outlive the entry in the map.
struct CallAudioTracks::Track {
    std::unique_ptr<platform::media::AudioTrackWriter> writer;
    TrackState state;
};

CallAudioTracks::CallAudioTracks(std::filesystem::path directory, platform::Clock& clock)
    : directory_(std::move(directory)), clock_(clock) {}

CallAudioTracks::~CallAudioTracks() = default;

std::string CallAudioTracks::fileName(AudioChannel channel) {
    return channel == AudioChannel::mic ? "you.m4a" : "them.m4a";
}

std::optional<CallAudioTracks::TrackState> CallAudioTracks::track(AudioChannel channel) const {
    const auto found = tracks_.find(channel);
    if (found == tracks_.end()) {
        return std::nullopt;
    }
    return found->second->state;
}

void CallAudioTracks::giveUp(AudioChannel channel, const std::string& reason) {
    failed_.insert(channel);
    listening::audioLog("Call audio: gave up " + fileName(channel) + ": " + reason);
}

bool CallAudioTracks::write(Track& track, const float* samples, std::int64_t frames) {
    if (!track.writer->append(samples, static_cast<std::size_t>(frames))) {
        return false;
    }
    // Counts only frames the writer accepted, since this total is the track's end from which the
    // next gap is measured.
    track.state.frames += frames;
    return true;
}

void CallAudioTracks::append(const listening::AudioBuffer& buffer, AudioChannel channel, double at) {
    const auto frames = static_cast<std::int64_t>(buffer.frameLength());
    if (failed_.count(channel) || frames == 0 || buffer.format() != listening::trackFormat) {
        return;
    }
    std::shared_ptr<Track>& slot = tracks_[channel];
    if (!slot) {
        auto made = std::make_shared<Track>();
        try {
            made->writer = std::make_unique<platform::media::AudioTrackWriter>(directory_ / fileName(channel));
        } catch (const std::exception& error) {
            // The lookup above inserted an empty slot; left in place, track() and finish() would
            // dereference its null pointer.
            tracks_.erase(channel);
            giveUp(channel, error.what());
            return;
        }
        slot = std::move(made);
    }
    Track& track = *slot;
    const auto target = static_cast<std::int64_t>(std::round(at * static_cast<double>(rate)));
    const std::int64_t gap = target - track.state.frames;
    // A buffer starting more than the slack before the track's end is dropped whole. With 96,000
    // frames written, one at 1.9 s targets 91,200, a gap of -4,800, and is skipped.
    bool appendBuffer = gap >= -slack;
    if (gap > slack) {
        std::int64_t left = std::min(gap, silencePerAppend);
        while (left > 0) {
            const std::int64_t chunk = std::min(left, silenceChunk);
            if (!write(track, nullptr, chunk)) {
                appendBuffer = false;
                break;
            }
            ++track.state.silenceChunks;
            left -= chunk;
        }
        // While silence is still owed the buffer is left out, as it would land too early. A first
        // buffer at 70 s adds 30 s of silence, the next another 30 s, and the third about 10 s
        // plus its own samples.
        appendBuffer = appendBuffer && gap <= silencePerAppend;
    }
    if (appendBuffer) {
        write(track, buffer.floatSamples().data(), frames);
    }
    if (track.writer->state() == platform::media::AudioTrackWriter::State::failed) {
        const std::string& reason = track.writer->errorDescription();
        giveUp(channel, reason.empty() ? "failed" : reason);
    }
}

void CallAudioTracks::finish(double timeout) {
    struct Waiting {
        std::mutex mutex;
        std::condition_variable changed;
        int pending = 0;
        bool timedOut = false;
    };
    // Shared with the queued closes and the timer, which may still run after this call has
    // returned on a timeout.
    auto waiting = std::make_shared<Waiting>();
    for (auto& [channel, track] : tracks_) {
        if (track->writer->state() != platform::media::AudioTrackWriter::State::writing) {
            continue;
        }
        {
            std::lock_guard lock(waiting->mutex);
            // Counted before queueing, so a close that ends at once cannot take the count below
            // zero.
            ++waiting->pending;
        }
        const bool queued = closingQueue().async([track, waiting] {
            track->writer->finish();
            std::lock_guard lock(waiting->mutex);
            --waiting->pending;
            waiting->changed.notify_all();
        });
        if (!queued) {
            // With the queue refusing work, the file is closed on this thread, before the timeout
            // starts to count.
            track->writer->finish();
            std::lock_guard lock(waiting->mutex);
            --waiting->pending;
        }
    }
    // A negative timeout counts as zero.
    const platform::Clock::TimerId timer = clock_.scheduleAfter(
        std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(std::max(0.0, timeout))),
        [waiting] {
            std::lock_guard lock(waiting->mutex);
            waiting->timedOut = true;
            waiting->changed.notify_all();
        });
    bool closing = false;
    {
        std::unique_lock lock(waiting->mutex);
        waiting->changed.wait(lock, [&] { return waiting->pending == 0 || waiting->timedOut; });
        closing = waiting->pending > 0;
    }
    clock_.cancel(timer);
    if (closing) {
        listening::audioLog("Call audio: the tracks are still closing");
    }
    // Drops only this object's hold; a close still queued keeps its own track alive until it is
    // done.
    tracks_.clear();
}

}  // namespace dorediz::calls
