#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dorediz::agent {

// Who spoke a line. The raw value is what "transcript.jsonl" stores and what rendered text
// shows.
enum class Speaker { you, them, unknown };

// "you", "them", "unknown".
std::string_view rawValue(Speaker speaker);
// Exactly one of the three raw values; nothing for any other text.
std::optional<Speaker> speaker(std::string_view raw);

// One line of speech. Times are seconds from the start of the listening session.
struct TranscriptLine {
    std::string id;  // given by the listening session; revisions and echo marks refer to it
    double start = 0;
    double end = 0;
    Speaker speaker = Speaker::unknown;
    std::string text;
    std::optional<std::string> label;  // the transcriber's speaker label; absent differs from ""

    TranscriptLine() = default;
    TranscriptLine(std::string id, double start, double end, Speaker speaker, std::string text,
                   std::optional<std::string> label = std::nullopt)
        : id(std::move(id)),
          start(start),
          end(end),
          speaker(speaker),
          text(std::move(text)),
          label(std::move(label)) {}

    // The raw speaker, then " (label)" when the label is present and not empty.
    std::string speakerLabel() const;

    friend bool operator==(const TranscriptLine&, const TranscriptLine&) = default;
};

}  // namespace dorediz::agent
