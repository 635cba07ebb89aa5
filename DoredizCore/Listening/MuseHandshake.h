#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dorediz::core {

// Recognition mode of the streaming speech service.
enum class MuseMode { pushToTalk, endpointing, diarization };

std::string_view rawValue(MuseMode mode);
std::optional<MuseMode> museModeFromRaw(std::string_view raw);

// Thrown when a message cannot be written as JSON (text that is not UTF-8).
class MuseJsonError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The first message of a stream: credential, model, mode, audio format and recognition hints.
struct MuseHandshake {
    static constexpr std::string_view defaultModel = "muse-voice-transcribe-1.0";
    // Used only when the backend's credential reply names no endpoint.
    static constexpr std::string_view defaultEndpoint =
        "wss://speech.muse.meta.com/v1/asr/realtime";
    // Sent once per connection, as a text message, when the stream closes.
    static constexpr std::string_view endStream = R"({"type":"endStream"})";
    // Largest WebSocket message the client accepts from the service.
    static constexpr std::size_t maxMessageBytes = 4'194'304;

    std::string accessToken;
    std::string model{defaultModel};
    MuseMode mode = MuseMode::endpointing;
    int sampleRate = 16000;
    std::vector<std::string> languageBias;
    std::vector<std::string> keywords;

    std::string_view audioEncoding() const;

    // Compact JSON with sorted keys; throws MuseJsonError when a text is not UTF-8.
    std::string json() const;

    bool operator==(const MuseHandshake&) const = default;
};

}  // namespace dorediz::core
