#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Protocol/AgentKind.h"
#include "DoredizAgent/Protocol/MessageShape.h"

namespace dorediz::agent {

// What one chat turn, or one tick of the live watcher, did: its model steps, the tools the
// model called, how it ended and why it failed. The chat agent fills one per turn and the
// watcher one per tick; the session turns each into a telemetry event. A plain value,
// compared field by field. A new summary's outcome is `error`, so an end nobody recorded
// counts as a failure.
struct TurnSummary {
    // Declaration order is the order of the raw texts.
    enum class Outcome {
        answered,   // ended with the agent's reply
        asked,      // ended with a question to the user
        error,      // failed
        exhausted,  // used all its model steps without finishing
        skipped,    // watcher ticks: the gate decided no tick was needed
        stopped,    // stopped before it finished
    };

    AgentKind kind = AgentKind::chat;  // chat for turns, watcher for ticks
    std::int64_t steps = 0;
    std::vector<std::string> tools;  // the names the model called, in order
    std::int64_t toolErrors = 0;     // calls whose result was an error
    double duration = 0;             // seconds
    Outcome outcome = Outcome::error;
    // kindOf(error) of the failure that ended the turn, or "incomplete_" and the model's reason.
    std::optional<std::string> errorKind;
    // Chat turns: the shape of the message that started the turn.
    std::optional<MessageShape> message;
    // Chat turns: the distinct extension labels of the attachments, sorted.
    std::vector<std::string> attached;
    // Watcher ticks: the highest probability the gate returned.
    std::optional<double> gate;
    // Watcher ticks: kindOf(error) of a failed gate check.
    std::optional<std::string> gateError;
    // Watcher ticks: the tick ran whatever the gate would say.
    bool gateForced = false;
    // Chat turns: messages taken into the turn while it ran.
    std::int64_t steered = 0;
    // Chat turns: the message waited behind another turn.
    bool queued = false;

    explicit TurnSummary(AgentKind kind) : kind(kind) {}

    // "answered", "asked", "error", "exhausted", "skipped", "stopped".
    static std::string_view rawValue(Outcome outcome);
    // Exact, case-sensitive; nothing for any other text.
    static std::optional<Outcome> outcomeNamed(std::string_view raw);

    // The short, stable kind of an error for telemetry (named kindOf: `kind` is the agent):
    //   AgentError: "definition_missing", "http_" and the status ("http_502"), "api",
    //     "malformed", "not_signed_in", "no_api_key";
    //   a failed connection, a transport time-out or a cancel: "network_" and its code in
    //     NetworkErrorCode's numbering ("network_-1001" for a time-out);
    //   std::system_error (file-system failures among them): its category's name and code
    //     ("generic_2");
    //   WorkspaceError: "WorkspaceError_" and the number of its case;
    //   anything else: the error type's name and "_0".
    static std::string kindOf(const std::exception& error);
    // The same for a caught error of any type; "unknown_0" for one that is no std::exception.
    static std::string kindOf(const std::exception_ptr& error);

    friend bool operator==(const TurnSummary&, const TurnSummary&) = default;
};

}  // namespace dorediz::agent
