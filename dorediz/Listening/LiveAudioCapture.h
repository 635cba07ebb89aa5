#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QDBusConnection>

#include "DoredizCore/Calls/CallAudioCheck.h"
#include "DoredizCore/Listening/LiveCaptureHealth.h"
#include "dorediz/Listening/AudioBuffer.h"
#include "dorediz/Listening/CallAudioTrackSink.h"
#include "dorediz/Listening/LiveAudioSource.h"
#include "platform/audio/CaptureStream.h"
#include "platform/audio/PipeWireConnection.h"
#include "platform/audio/SampleRateConverter.h"
#include "platform/runtime/Lifetime.h"
#include "platform/system/Clock.h"
#include "platform/system/FileDescriptor.h"
#include "platform/system/SerialQueue.h"

namespace dorediz::listening {

class LogindSleep;

// The live audio source: the user's microphone (the default source) and, unless the run is
// microphone-only, the mix of everything the computer plays (the default sink's monitor, this
// app's own sound included, while playback goes on unmuted).
//
// Life cycle: start(appendingTo:) opens the run's "audio.pcm" for appending and builds the
// graph: one PipeWire connection with two capture streams of float mono at the microphone's
// rate. Their PipeWire callbacks fill two lock-free rings and wake the capture queue, where the
// microphone's frames and as many of the tap's (silence where the tap lags) become one input
// callback of [microphone, tap] buffers, so the microphone clocks the pair and the tap's buffer
// always comes last. handle() mixes, converts to 16 kHz and queues the mix for the file and one
// buffer per channel for onBuffer on the write queue. stop() tears it all down, once.
//
// Threads: the capture queue "com.revudizer.dorediz.live-audio" owns the graph and everything
// handle() touches; the write queue "com.revudizer.dorediz.live-audio.write" writes the file and
// calls onBuffer; onStats, onNote, onHealth and onStep run on the main thread.
//
// Health: a one-second watchdog, a listener on the default source, one on the microphone of
// the current graph and logind's sleep signal raise stalls; the health record answers with a
// rebuild after a delay (with or without the tap) or with giving up, and the first buffer after
// a rebuild pads the outage with silence.
class LiveAudioCapture final : public LiveAudioSource {
  public:
    // Keys of the "default" metadata: the default input and the default output.
    static constexpr std::string_view defaultInput = "default.audio.source";
    static constexpr std::string_view defaultOutput = "default.audio.sink";

    // Constants of the buffer path.
    static constexpr std::int64_t backlogLimit = 32000;  // 16 kHz frames waiting to be written
    static constexpr int statsEvery = 10;                // callbacks between stats pushes
    static constexpr std::int64_t silenceChunk = 16000;  // frames of one padding block
    static constexpr std::size_t spareFrames = 32;       // capacity added to converted buffers

    // One buffer of an input callback: 32-bit float samples, `channels` interleaved.
    struct InputBuffer {
        std::uint32_t channels = 1;
        std::uint32_t byteSize = 0;
        const float* data = nullptr;
    };

    using ChannelBuffers = std::vector<std::pair<AudioBufferPtr, AudioChannel>>;

    explicit LiveAudioCapture(bool withTap, std::shared_ptr<CallAudioTrackSink> tracks = nullptr,
                              platform::Clock& clock = platform::Clock::system(),
                              QDBusConnection sleepBus = QDBusConnection::systemBus());
    // Stops first when the owner did not.
    ~LiveAudioCapture() override;
    LiveAudioCapture(const LiveAudioCapture&) = delete;
    LiveAudioCapture& operator=(const LiveAudioCapture&) = delete;

    platform::Task<void> start(std::filesystem::path appendingTo) override;
    // Never from the capture or the write queue.
    void stop() override;

    // The node the "default" metadata names under `selector` (defaultInput, defaultOutput), 0
    // when it names none, a node the registry does not hold or one of another class (a sink as
    // the default source). Throws coreAudio "default device" with the connection's error, or
    // -ENOENT when the daemon has no "default" metadata.
    static std::uint32_t defaultDevice(platform::audio::PipeWireConnection& connection,
                                       std::string_view selector);
    // The node's node.name; coreAudio "device name" with -ENOENT when the node or its name is
    // missing.
    static std::string deviceUID(platform::audio::PipeWireConnection& connection,
                                 std::uint32_t device);

  private:
    friend struct LiveAudioCaptureTesting;

    // Graph (capture queue).
    void startOnQueue(const std::filesystem::path& url);
    void stopOnQueue();
    bool buildGraph(bool withTap);
    void tearDownGraph();
    std::string describeGraph() const;
    void drain();

    static double nominalSampleRate(platform::audio::PipeWireConnection& connection,
                                    std::uint32_t device);
    static std::vector<std::string> stringList(platform::audio::PipeWireConnection& connection,
                                               std::uint32_t device, std::string_view key);
    static std::string flag(platform::audio::PipeWireConnection& connection, std::uint32_t device,
                            std::string_view key);

    // Buffers (capture queue).
    void handle(std::span<const InputBuffer> buffers);
    static AudioBufferPtr convert(const float* samples, std::size_t frames, const AudioFormat& from,
                                  const AudioFormat& to,
                                  platform::audio::SampleRateConverter* converter);
    void enqueue(const AudioBufferPtr& buffer, bool countsAgainstBacklog, ChannelBuffers channels,
                 ChannelBuffers tracks);
    // The write-queue block: the file, then the tracks, then onBuffer; `counted` frames leave
    // the backlog after it.
    void queueWrite(std::vector<std::uint8_t> bytes, ChannelBuffers channels, ChannelBuffers tracks,
                    double at, std::int64_t counted);
    void padGap(std::int64_t frames);
    void pushStats();

    // Health (capture queue, but the sleep observers: main thread).
    void startWatchdog();
    void armWatchdog(platform::Clock::TimePoint deadline);
    void stopWatchdog();
    void watchdogTick();
    void installDefaultInputListener();
    void removeDefaultInputListener();
    void defaultInputFired();
    void installAliveListener(std::uint32_t on);
    void removeAliveListener();
    void aliveFired();
    void installSleepObservers();
    void removeSleepObservers();
    void stall(core::LiveCaptureHealth::StallReason reason);
    void apply(const core::LiveCaptureHealth::Verdict& verdict);
    void rebuild(bool withTap);
    void recover(const core::LiveCaptureHealth::Recovery& recovery);
    void writeDidFail(int error);
    // (Qt takes the plain name `emit` for a macro.)
    void emitHealth(const LiveAudioCaptureEvent& event);

    // Main thread, from any thread.
    void note(const std::string& text);
    void step(const std::string& name);
    double nowSeconds() const;

    // Guards the main-thread calls: they do nothing once the capture is gone.
    platform::Lifetime lifetime_;
    platform::Clock& clock_;

    bool wantsTap_;
    bool tapHeard_ = false;
    core::CallAudioEvidence tapEvidence_;
    std::shared_ptr<CallAudioTrackSink> tracks_;
    std::unique_ptr<platform::audio::SampleRateConverter> micTrackConverter_;
    std::unique_ptr<platform::audio::SampleRateConverter> tapTrackConverter_;

    // Capture queue: the graph.
    std::uint32_t micID_ = 0;  // the default source of the current graph
    std::uint32_t tapID_ = 0;  // the sink whose monitor the tap follows
    std::string micName_;
    std::string graphUid_;  // new per build, in the streams' names
    std::unique_ptr<platform::audio::PipeWireConnection> connection_;
    std::unique_ptr<platform::audio::CaptureStream> micStream_;
    std::unique_ptr<platform::audio::CaptureStream> tapStream_;
    std::atomic<bool> wakePending_{false};
    std::vector<float> micChunk_;
    std::vector<float> tapChunk_;

    // Capture queue: buffers.
    platform::FileDescriptor fileHandle_;
    std::unique_ptr<platform::audio::SampleRateConverter> converter_;
    std::unique_ptr<platform::audio::SampleRateConverter> micConverter_;
    std::unique_ptr<platform::audio::SampleRateConverter> tapConverter_;
    std::optional<AudioFormat> inputFormat_;
    std::vector<float> mix_;
    std::vector<float> micMono_;
    std::vector<float> tapMono_;
    LiveAudioCaptureStats stats_;
    int statsCallbackCounter_ = 0;
    bool emptyBufferNoted_ = false;
    core::LiveCaptureHealth health_{false, 0};
    bool stopped_ = false;

    // Capture queue: the listeners and the pending rebuild.
    std::unique_ptr<platform::audio::PipeWireConnection> defaultInputListener_;
    bool aliveListener_ = false;
    std::uint32_t aliveListenerDevice_ = 0;
    platform::TimerHandle rebuildTimer_;

    // The watchdog's clock timer; `cancelled` under the mutex means no tick reaches the queue.
    struct Watchdog {
        std::mutex mutex;
        platform::Clock::TimerId timer = 0;
        bool cancelled = true;
    };
    std::shared_ptr<Watchdog> watchdog_ = std::make_shared<Watchdog>();

    // Main thread.
    QDBusConnection sleepBus_;
    std::unique_ptr<LogindSleep> sleepObservers_;

    // Shared by the two queues.
    std::mutex backlogLock_;  // guards the two below
    std::int64_t backlogFrames_ = 0;
    bool writeFailed_ = false;

    // Last: joined before the state their work touches goes away.
    platform::SerialQueue writeQueue_;
    platform::SerialQueue queue_;
};

}  // namespace dorediz::listening
