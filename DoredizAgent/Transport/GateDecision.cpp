/*
 * Reads a gate's answer strictly for its probabilities, leniently for its skip flag, and reduces
 * the probabilities to their largest.
 */
#include <algorithm>

#include "DoredizAgent/Protocol/AgentError.h"
#include "DoredizAgent/Transport/WatcherGate.h"

namespace dorediz::agent {

GateDecision GateDecision::parse(const JSONValue& answer) {
    const JSONValue* probabilities = answer.member("probabilities");
    if (!probabilities || !probabilities->object()) {
        throw AgentError::malformed("gate: no probabilities");
    }
    GateDecision decision;
    for (const auto& [key, value] : *probabilities->object()) {
        const auto number = value.number();
        if (!number) {
            throw AgentError::malformed("gate: " + key + " is not a number");
        }
        decision.probabilities.emplace(key, *number);
    }
    const JSONValue* skip = answer.member("skip");
    // A missing or non-boolean flag counts as false, so an unclear answer does not skip the step.
    decision.skip = skip && skip->boolean().value_or(false);
    return decision;
}

double GateDecision::probability() const {
    double largest = 0;
    bool any = false;
    for (const auto& [key, p] : probabilities) {
        // The first value replaces the initial 0 outright; 0 remains only for an empty map.
        largest = any ? std::max(largest, p) : p;
        any = true;
    }
    return largest;
}

}  // namespace dorediz::agent
