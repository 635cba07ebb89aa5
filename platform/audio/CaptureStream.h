#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/audio/AudioRing.h"
#include "platform/audio/PipeWireConnection.h"

namespace dorediz::platform::audio {

// A capture stream of 32-bit float mono samples at a fixed rate, linked by the session manager
// to a source or, with `captureSink`, to a sink's monitor (the mix of everything playing on it).
// PipeWire's thread copies each buffer into the stream's ring and then calls `arrived`, which
// must only post work elsewhere; the owner reads the ring from its own thread.
class CaptureStream {
  public:
    struct Description {
        std::string nodeName;  // the stream's own node.name
        std::string target;    // node.name of the source or sink to follow
        bool captureSink = false;
        std::uint32_t rate = 48000;
        std::uint32_t quantum = 480;  // frames per cycle asked for (node.latency)
        std::size_t ringFrames = 48000;
    };

    enum class State { unconnected, connecting, paused, streaming, error };

    CaptureStream(PipeWireConnection& connection, Description description,
                  std::function<void()> arrived);
    // Disconnects; no callback runs once it returned.
    ~CaptureStream();
    CaptureStream(const CaptureStream&) = delete;
    CaptureStream& operator=(const CaptureStream&) = delete;

    // pw_stream_connect's answer: 0 or a negative errno.
    int connect();

    State state() const { return state_.load(); }
    // Called on PipeWire's thread with each new state; it must only post work elsewhere. Set it
    // before connect().
    void setStateObserver(std::function<void(State)> observer) {
        stateObserver_ = std::move(observer);
    }
    // Pauses (false) or resumes the stream's flow: 0 or a negative errno.
    int setActive(bool active);
    AudioRing& ring() { return ring_; }
    const Description& description() const { return description_; }
    // PipeWire's id of the stream's node, 0 until the daemon gave one.
    std::uint32_t nodeID() const;
    // When PipeWire last handed the stream a buffer with samples (steady clock); for latency
    // figures.
    std::chrono::steady_clock::time_point lastProcessAt() const {
        return std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(lastProcessTicks_.load()));
    }

    struct Impl;

  private:
    PipeWireConnection& connection_;
    Description description_;
    std::function<void()> arrived_;
    std::function<void(State)> stateObserver_;
    AudioRing ring_;
    std::atomic<State> state_{State::unconnected};
    std::atomic<std::chrono::steady_clock::rep> lastProcessTicks_{0};
    std::unique_ptr<Impl> impl_;
};

std::string_view stateWord(CaptureStream::State state);

}  // namespace dorediz::platform::audio
