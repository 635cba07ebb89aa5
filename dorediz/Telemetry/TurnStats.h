#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DoredizAgent/Chat/TurnSummary.h"
#include "DoredizAgent/Protocol/MessageShape.h"
#include "dorediz/Telemetry/TelemetryProperties.h"

namespace dorediz::Telemetry {

// What one agent turn (or watcher tick) did, as its event reports it.
struct TurnStats {
    std::int64_t steps = 0;
    std::vector<std::string> tools;  // in call order
    std::int64_t toolErrors = 0;
    double durationSeconds = 0;
    std::string outcome;  // the summary's outcome word
    std::optional<std::string> errorKind;
    std::optional<agent::MessageShape> message;
    std::vector<std::string> attached;
    // Chat turns only: the running count of chat turns on this machine.
    std::optional<std::int64_t> turnNumber;
    std::optional<double> gate;
    std::optional<std::string> gateError;
    bool gateForced = false;
    std::int64_t steered = 0;
    bool queued = false;

    // The summary's figures; `turnNumber` is given for chat turns only.
    static TurnStats of(const agent::TurnSummary& summary, std::optional<std::int64_t> turnNumber);

    // In six steps: the always keys; "error_kind"; the message keys with "attached_kinds", only
    // with a message; "turn_number", "steered" and "queued", only with a turn number; "gate" and
    // "gate_error"; "gate_forced", only ever as true.
    Properties properties() const;
    bool operator==(const TurnStats&) const = default;
};

}  // namespace dorediz::Telemetry
