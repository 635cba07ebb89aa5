#pragma once

#include <map>
#include <string>
#include <vector>

#include "DoredizAgent/Text/JSONValue.h"
#include "platform/runtime/CancelToken.h"
#include "platform/runtime/Task.h"

namespace dorediz::agent {

// One live cue as the watcher describes it to a gate.
struct GateState {
    std::string id;
    std::string state;

    GateState() = default;
    GateState(std::string id, std::string state) : id(std::move(id)), state(std::move(state)) {}
    friend bool operator==(const GateState&, const GateState&) = default;
};

// A gate's answer: a probability per cue and whether the watcher may leave out its step.
struct GateDecision {
    std::map<std::string, double> probabilities;
    bool skip = false;

    GateDecision() = default;
    GateDecision(std::map<std::string, double> probabilities, bool skip)
        : probabilities(std::move(probabilities)), skip(skip) {}

    // Throws AgentError::malformed ("gate: no probabilities", "gate: <key> is not a number").
    static GateDecision parse(const JSONValue& answer);

    // The largest probability, or 0 without any.
    double probability() const;

    friend bool operator==(const GateDecision&, const GateDecision&) = default;
};

// A pre-check the live watcher may consult before a model step. Gates are immutable values;
// a check in flight does not depend on the gate object staying alive.
class WatcherGate {
  public:
    virtual ~WatcherGate() = default;
    virtual platform::Task<GateDecision> check(std::vector<GateState> states,
                                               platform::CancelToken cancel = {}) const = 0;
};

}  // namespace dorediz::agent
