/*
 * Each helper reads or changes a capture's private state by running a block synchronously on the
 * capture queue and returning once it has run, so a test thread sees the effect of work queued
 * earlier. The backlog counter is the exception: it is reached under its own lock. A test calls
 * prepare() first, then drives handle(), enqueue() or padGap() and reads the outcome through the
 * copying getters. Written audio is settled only after drainWrites().
 */
#pragma once

#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <span>
#include <utility>
#include <vector>

#include "dorediz/Listening/LiveAudioCapture.h"

namespace dorediz::listening {

// Reaches into a capture that has no PipeWire graph: the converters and the file of a graph at
// `rate`, so handle() runs on synthetic input callbacks exactly as the combiner calls it.
struct LiveAudioCaptureTesting {
    using Buffers = std::vector<LiveAudioCapture::InputBuffer>;

    // Must run before handle(), which relies on the converters and formats set here. The file must
    // already exist: open() has no O_CREAT, so a missing one gives -1. O_APPEND keeps whatever the
    // file already holds.
    static void prepare(LiveAudioCapture& capture, double rate, bool withTap,
                        const std::filesystem::path& file) {
        capture.queue_.sync([&] {
            capture.fileHandle_ =
                platform::FileDescriptor(::open(file.c_str(), O_WRONLY | O_APPEND));
            const AudioFormat from{AudioFormat::Sample::float32, rate, 1};
            using Converter = platform::audio::SampleRateConverter;
            // The three speech converters share one shape, from the graph's rate to 16 kHz int16.
            capture.converter_ = Converter::make(rate, 16000, Converter::Output::int16);
            capture.micConverter_ = Converter::make(rate, 16000, Converter::Output::int16);
            capture.tapConverter_ = Converter::make(rate, 16000, Converter::Output::int16);
            capture.inputFormat_ = from;
            // Track converters are made only for a capture that records tracks. They go to 48 kHz
            // float.
            if (capture.tracks_) {
                capture.micTrackConverter_ =
                    Converter::make(rate, 48000, Converter::Output::float32);
                capture.tapTrackConverter_ =
                    Converter::make(rate, 48000, Converter::Output::float32);
            }
            // No real tap exists. The id only has to differ from zero for the capture to count as
            // having one, and the label is set to match.
            capture.tapID_ = withTap ? 1 : 0;
            capture.stats_.label = withTap ? "mic + system" : "mic only";
            capture.emptyBufferNoted_ = false;
        });
    }
    static void handle(LiveAudioCapture& capture, const Buffers& buffers) {
        capture.queue_.sync([&] { capture.handle(std::span(buffers)); });
    }
    static void enqueue(LiveAudioCapture& capture, const AudioBufferPtr& buffer,
                        LiveAudioCapture::ChannelBuffers channels) {
        // The channels are moved inside the block, which is fine because it runs exactly once,
        // before sync() returns.
        capture.queue_.sync([&] { capture.enqueue(buffer, true, std::move(channels), {}); });
    }
    // Nanoseconds that `count` handle() calls take on the capture queue.
    static std::int64_t timeHandles(LiveAudioCapture& capture, const Buffers& buffers, int count) {
        std::int64_t ns = 0;
        capture.queue_.sync([&] {
            // The clock starts inside the block, so time spent waiting for the queue is not
            // counted.
            const auto begin = std::chrono::steady_clock::now();
            for (int i = 0; i < count; ++i) {
                capture.handle(std::span(buffers));
            }
            ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now() - begin)
                     .count();
        });
        return ns;
    }
    // The microphone stream of the current graph; valid until the graph is torn down.
    static const platform::audio::CaptureStream* micStream(LiveAudioCapture& capture) {
        const platform::audio::CaptureStream* stream = nullptr;
        // A borrowed pointer, null when the graph has no microphone stream. The capture keeps
        // ownership.
        capture.queue_.sync([&] { stream = capture.micStream_.get(); });
        return stream;
    }
    static void padGap(LiveAudioCapture& capture, std::int64_t frames) {
        capture.queue_.sync([&] { capture.padGap(frames); });
    }
    static void setBacklog(LiveAudioCapture& capture, std::int64_t frames) {
        // The backlog is guarded by this lock and not by the queue, so a test can set it while the
        // queue is busy.
        std::lock_guard lock(capture.backlogLock_);
        capture.backlogFrames_ = frames;
    }
    static std::int64_t backlog(LiveAudioCapture& capture) {
        std::lock_guard lock(capture.backlogLock_);
        return capture.backlogFrames_;
    }
    // Waits until the write queue ran everything queued so far.
    static void drainWrites(LiveAudioCapture& capture) {
        // The order matters: work waiting on the capture queue may still post writes. Emptying
        // that queue first puts those writes ahead of the second empty block.
        capture.queue_.sync([] {});
        capture.writeQueue_.sync([] {});
    }
    static LiveAudioCaptureStats stats(LiveAudioCapture& capture) {
        LiveAudioCaptureStats copy;
        capture.queue_.sync([&] { copy = capture.stats_; });
        return copy;
    }
    static std::vector<float> mix(LiveAudioCapture& capture, std::size_t frames) {
        std::vector<float> copy;
        capture.queue_.sync([&] {
            // `frames` must not exceed the size of the mix buffer, since the end iterator is not
            // checked.
            copy.assign(capture.mix_.begin(),
                        capture.mix_.begin() + static_cast<std::ptrdiff_t>(frames));
        });
        return copy;
    }
    static bool tapHeard(LiveAudioCapture& capture) {
        bool heard = false;
        capture.queue_.sync([&] { heard = capture.tapHeard_; });
        return heard;
    }
    static std::string describeGraph(LiveAudioCapture& capture) {
        std::string text;
        capture.queue_.sync([&] { text = capture.describeGraph(); });
        return text;
    }
    static bool fileOpen(LiveAudioCapture& capture) {
        bool open = false;
        capture.queue_.sync([&] { open = capture.fileHandle_.valid(); });
        return open;
    }
    // Runs everything the capture queue holds so far.
    static void sync(LiveAudioCapture& capture) { capture.queue_.sync([] {}); }
    static core::LiveCaptureHealth health(LiveAudioCapture& capture) {
        // Only a starting value, replaced on the queue before the copy is returned.
        core::LiveCaptureHealth copy{false, 0};
        capture.queue_.sync([&] { copy = capture.health_; });
        return copy;
    }
    // Pauses or resumes the current graph's microphone stream, as a device that stops talking.
    static int setMicActive(LiveAudioCapture& capture, bool active) {
        int result = -1;
        capture.queue_.sync([&] {
            // Gives -1 without a microphone stream, otherwise the result of the stream's own call.
            result = capture.micStream_ ? capture.micStream_->setActive(active) : -1;
        });
        return result;
    }
    // A fresh health record, as a graph that just started.
    static void resetHealth(LiveAudioCapture& capture, bool withTap) {
        capture.queue_.sync(
            [&] { capture.health_ = core::LiveCaptureHealth(withTap, capture.nowSeconds()); });
    }
    // Nanoseconds that `count` watchdog ticks take on the capture queue.
    static std::int64_t timeWatchdogTicks(LiveAudioCapture& capture, int count) {
        std::int64_t ns = 0;
        capture.queue_.sync([&] {
            // Timed inside the block, as in timeHandles(), to leave out the wait for the queue.
            const auto begin = std::chrono::steady_clock::now();
            for (int i = 0; i < count; ++i) {
                capture.watchdogTick();
            }
            ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now() - begin)
                     .count();
        });
        return ns;
    }
    static bool stopped(LiveAudioCapture& capture) {
        bool stopped = false;
        capture.queue_.sync([&] { stopped = capture.stopped_; });
        return stopped;
    }
};

}  // namespace dorediz::listening
