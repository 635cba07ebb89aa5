#pragma once

#include <optional>
#include <string>
#include <vector>

#include "DoredizAgent/Protocol/ToolEvent.h"
#include "DoredizAgent/Text/JSONValue.h"

namespace dorediz::agent {

// The answer to one tool call. Tools never throw: a failure is a result with isError set and
// an output that begins "Error: ".
struct ToolResult {
    // What "ask_user" hands the chat turn; the turn ends after the step that asked.
    struct Question {
        std::string text;
        std::vector<std::string> options;
        friend bool operator==(const Question&, const Question&) = default;
    };

    std::string output;  // the call's output item, as the model reads it
    bool isError = false;
    std::vector<ToolEvent> events;
    // Model-input items that follow the output item (a picture the tool made, say).
    std::vector<JSONValue> extraInput;
    std::optional<Question> question;
    bool workspaceChanged = false;

    ToolResult() = default;
    ToolResult(std::string output, bool isError, std::vector<ToolEvent> events,
               std::vector<JSONValue> extraInput, std::optional<Question> question,
               bool workspaceChanged)
        : output(std::move(output)),
          isError(isError),
          events(std::move(events)),
          extraInput(std::move(extraInput)),
          question(std::move(question)),
          workspaceChanged(workspaceChanged) {}

    // "Error: " + message; nothing else set.
    static ToolResult error(std::string_view message);
    // A plain answer: not an error, nothing changed.
    static ToolResult text(std::string output);

    friend bool operator==(const ToolResult&, const ToolResult&) = default;
};

}  // namespace dorediz::agent
