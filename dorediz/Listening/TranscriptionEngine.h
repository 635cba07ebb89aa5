#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace dorediz::listening {

// Which transcriber a run uses; the user's choice is kept as the raw value under the user
// default "listen.transcription".
enum class TranscriptionEngine { cloud, local };

inline constexpr std::array<TranscriptionEngine, 2> allTranscriptionEngines{
    TranscriptionEngine::cloud, TranscriptionEngine::local};

constexpr std::string_view rawValue(TranscriptionEngine engine) {
    return engine == TranscriptionEngine::local ? "local" : "cloud";
}

// None for any text other than "cloud" or "local": there is no default case.
std::optional<TranscriptionEngine> transcriptionEngineFromRaw(std::string_view raw);

}  // namespace dorediz::listening
