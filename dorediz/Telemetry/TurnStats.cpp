/*
 * Copies a finished turn's summary into a plain struct and later writes that struct out as event
 * properties. The copy is made in full, and the conditions on which keys are sent are applied only
 * in properties(), so a field can be set and still not be reported.
 */
#include "dorediz/Telemetry/TurnStats.h"

namespace dorediz::Telemetry {

TurnStats TurnStats::of(const agent::TurnSummary& summary, std::optional<std::int64_t> turnNumber) {
    TurnStats stats;
    stats.steps = summary.steps;
    stats.tools = summary.tools;
    stats.toolErrors = summary.toolErrors;
    stats.durationSeconds = summary.duration;
    // The outcome is stored as its text, so properties() needs no conversion.
    stats.outcome = std::string(agent::TurnSummary::rawValue(summary.outcome));
    stats.errorKind = summary.errorKind;
    stats.message = summary.message;
    stats.attached = summary.attached;
    stats.turnNumber = turnNumber;
    stats.gate = summary.gate;
    stats.gateError = summary.gateError;
    stats.gateForced = summary.gateForced;
    stats.steered = summary.steered;
    stats.queued = summary.queued;
    return stats;
}

Properties TurnStats::properties() const {
    Properties p;
    p.add("steps", steps);
    p.add("tools", tools);
    // Counts calls, not distinct tools: a tool listed twice counts as two.
    p.add("tool_count", tools.size());
    p.add("tool_errors", toolErrors);
    p.add("duration_seconds", rounded(durationSeconds, 1));
    p.add("outcome", outcome);
    p.addIf("error_kind", errorKind);
    // Without a message, attached is left out even when it is not empty.
    if (message) {
        p.add("text_chars", message->chars);
        p.add("pasted_urls", message->urls);
        p.add("pasted_kinds", message->kinds);
        p.add("correction", message->correction);
        p.add("attached_kinds", attached);
    }
    if (turnNumber) {
        p.add("turn_number", *turnNumber);
        p.add("steered", steered);
        p.add("queued", queued);
    }
    // Written out instead of using addIf() because the value is rounded first: 0.876 is sent as
    // 0.88.
    if (gate) {
        p.add("gate", rounded(*gate, 2));
    }
    p.addIf("gate_error", gateError);
    if (gateForced) {
        p.add("gate_forced", true);
    }
    return p;
}

}  // namespace dorediz::Telemetry
