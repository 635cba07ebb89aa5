#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DoredizCore/Listening/MuseHandshake.h"
#include "dorediz/Listening/AudioBuffer.h"
#include "dorediz/Listening/CloudTranscriberError.h"
#include "dorediz/Listening/ListeningCredential.h"
#include "dorediz/Listening/LiveTranscribing.h"
#include "platform/runtime/Task.h"
#include "platform/system/Clock.h"

namespace dorediz::listening {

// Transcribes one channel with the streaming speech service: 16 kHz mono 16-bit audio goes
// over a WebSocket, the service's turns come back as results timed on this transcriber's
// clock (seconds of audio fed, whether or not it reached the service). A lost connection is
// rebuilt after min(2^n, 30) s, and a connection is replaced once it has been open for
// 3300 s; every connection of the transcriber uses the one credential.
//
// Threads: the sockets live on a worker thread of the transcriber with its own event loop
// (Qt sockets belong to their thread); feed() hands them its bytes without waiting, from any
// thread. onResult, onError and onTrouble run on the main thread. Every wait goes through
// the clock.
class CloudTranscriber final : public LiveTranscribing {
  public:
    static constexpr platform::Clock::Duration renewAfter = std::chrono::seconds(3300);
    static constexpr platform::Clock::Duration handshakeLimit = std::chrono::seconds(10);
    static constexpr platform::Clock::Duration drainLimit = std::chrono::seconds(5);
    static constexpr platform::Clock::Duration longestReconnectWait = std::chrono::seconds(30);

    // `workspace`: the agent's workspace, whose cues give the keyword hints.
    CloudTranscriber(ListeningCredential credential, core::MuseMode mode,
                     platform::Clock& clock = platform::Clock::system(),
                     std::filesystem::path workspace = {});
    ~CloudTranscriber() override;
    CloudTranscriber(const CloudTranscriber&) = delete;
    CloudTranscriber& operator=(const CloudTranscriber&) = delete;

    // Keyword hints, opens the first connection. Throws CloudTranscriberError (rejected,
    // timeout) or the socket's error.
    platform::Task<void> start() override;
    // 16 kHz mono Int16 only; other buffers are dropped with one report per transcriber.
    void feed(const AudioBufferPtr& buffer) override;
    // Ends the stream and waits for the last results (about 5 s at most).
    platform::Task<void> finish() override;

    // A trouble line while the connection is being rebuilt; none once it is back.
    std::function<void(const std::optional<std::string>&)> onTrouble;

    const ListeningCredential& credential() const;
    core::MuseMode mode() const;

    // The hints from the workspace's cues: those on camera, then the other live ones, each
    // with its name, the strings of its data and its page's text. Main thread.
    static std::vector<std::string> cueKeywords(const std::filesystem::path& workspace);

  private:
    struct Connection;
    struct Engine;
    std::shared_ptr<Engine> engine_;
};

}  // namespace dorediz::listening
