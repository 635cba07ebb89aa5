#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

namespace dorediz::core {

// One message of the streaming speech service. Times are the service's milliseconds of audio
// processed ("audioProcessedMs"), never negative.
struct MuseServerMessage {
    struct Session {
        std::string id;
        bool operator==(const Session&) const = default;
    };
    struct SpeechStart {
        std::string turn;
        std::int64_t ms = 0;
        bool operator==(const SpeechStart&) const = default;
    };
    struct Transcript {
        std::string text;
        bool final = false;
        std::int64_t ms = 0;
        bool operator==(const Transcript&) const = default;
    };
    struct Speaker {
        std::string label;
        std::int64_t ms = 0;
        bool operator==(const Speaker&) const = default;
    };
    struct SpeechEnd {
        std::string turn;
        std::int64_t ms = 0;
        bool operator==(const SpeechEnd&) const = default;
    };
    struct SpeechComplete {
        std::string turn;
        std::string text;
        std::int64_t ms = 0;
        bool operator==(const SpeechComplete&) const = default;
    };
    struct AudioProgress {
        std::int64_t ms = 0;
        bool operator==(const AudioProgress&) const = default;
    };
    struct Error {
        std::string message;
        bool operator==(const Error&) const = default;
    };
    struct Unknown {
        std::string type;
        bool operator==(const Unknown&) const = default;
    };

    using Value = std::variant<Session, SpeechStart, Transcript, Speaker, SpeechEnd, SpeechComplete,
                               AudioProgress, Error, Unknown>;
    Value value;

    // A received text or binary frame (UTF-8 JSON). Nothing when the frame is larger than
    // MuseHandshake::maxMessageBytes, is not a JSON object, or fits no message.
    static std::optional<MuseServerMessage> parse(std::string_view utf8);
    // An already parsed JSON value; nothing unless it is an object that fits a message.
    static std::optional<MuseServerMessage> fromObject(const nlohmann::json& object);

    bool operator==(const MuseServerMessage&) const = default;
};

}  // namespace dorediz::core
