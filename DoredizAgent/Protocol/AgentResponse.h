#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Text/JSONValue.h"

namespace dorediz::agent {

// One tool call the model asked for.
struct FunctionCall {
    std::string callID;
    std::string name;
    JSONValue arguments;  // an object whenever the model sent one

    FunctionCall() = default;
    FunctionCall(std::string callID, std::string name, JSONValue arguments)
        : callID(std::move(callID)), name(std::move(name)), arguments(std::move(arguments)) {}

    // The "function_call_output" item that answers this call.
    JSONValue output(std::string result) const;

    friend bool operator==(const FunctionCall&, const FunctionCall&) = default;
};

// One model step's answer, read from a Responses-shaped object.
struct AgentResponse {
    std::vector<JSONValue> items;  // the "output" array, unchanged
    std::string text;              // cleaned "output_text" parts, one line feed apart
    std::vector<FunctionCall> functionCalls;
    std::optional<JSONValue> usage;
    std::optional<std::string> incompleteReason;

    AgentResponse() = default;
    AgentResponse(std::vector<JSONValue> items, std::string text,
                  std::vector<FunctionCall> functionCalls, std::optional<JSONValue> usage,
                  std::optional<std::string> incompleteReason)
        : items(std::move(items)),
          text(std::move(text)),
          functionCalls(std::move(functionCalls)),
          usage(std::move(usage)),
          incompleteReason(std::move(incompleteReason)) {}

    // Throws AgentError (api or malformed); never returns a partial response.
    static AgentResponse parse(const JSONValue& answer);

    // Citation markers and private-use characters out, trailing spaces of lines out, and the
    // annotations' source links appended as "Source: " lines.
    static std::string cleanOutputText(std::string_view text,
                                       const std::vector<JSONValue>& annotations);

    friend bool operator==(const AgentResponse&, const AgentResponse&) = default;
};

}  // namespace dorediz::agent
