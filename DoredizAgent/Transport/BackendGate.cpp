/*
 * Turns a list of states into a single authorised POST and parses the reply into a decision. check
 * hands a copy of the gate to the static coroutine ask, which fetches the token, sends the printed
 * states and reads the answer, so the gate object need not outlive the task.
 */
#include "DoredizAgent/Transport/BackendGate.h"

#include "DoredizAgent/Transport/HTTP.h"

namespace dorediz::agent {

using platform::CancelToken;
using platform::Task;

JSONValue BackendGate::body(const std::vector<GateState>& states) {
    JSONValue::Array list;
    list.reserve(states.size());
    for (const auto& s : states) {
        list.emplace_back(JSONValue::Object{{"id", s.id}, {"state", s.state}});
    }
    return JSONValue(JSONValue::Object{{"states", std::move(list)}});
}

Task<GateDecision> BackendGate::check(std::vector<GateState> states, CancelToken cancel) const {
    return ask(*this, std::move(states), std::move(cancel));
}

Task<GateDecision> BackendGate::ask(BackendGate gate, std::vector<GateState> states,
                                    CancelToken cancel) {
    // Comes before the request, so a failing token provider ends the check with nothing sent. The
    // timeout is passed to the POST only and does not cover this wait.
    const std::string bearer = co_await gate.token(cancel);
    HTTP::Headers headers;
    headers.emplace("Authorization", "Bearer " + bearer);
    const JSONValue answer =
        co_await HTTP::post(gate.url, body(states), std::move(headers),
                            std::chrono::duration_cast<platform::Clock::Duration>(timeout),
                            std::move(cancel), *gate.clock);
    co_return GateDecision::parse(answer);
}

}  // namespace dorediz::agent
