/*
 * Judges whether watched states are likely to have changed, by sending each one with the same
 * question to a classifier. The check copies the gate into a coroutine, which starts one child
 * request per state in a task group and gathers a probability for each id. The largest probability
 * is then held against the threshold to decide on skipping. One failed request fails the whole
 * check, so no decision is made from partial answers.
 */
#include "DoredizAgent/Transport/DirectZanGate.h"

#include <cerrno>
#include <exception>
#include <fstream>
#include <sstream>
#include <system_error>

#include "DoredizAgent/Protocol/AgentError.h"
#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Transport/HTTP.h"
#include "platform/runtime/TaskGroup.h"

namespace dorediz::agent {

using platform::CancelToken;
using platform::Task;

std::string DirectZanGate::loadQuestion(const std::filesystem::path& agentFolder) {
    const auto file = agentFolder / "prompts" / "gate.md";
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        // A stream that fails to open need not set errno, so a zero there is reported as a missing
        // file instead of as success.
        throw std::filesystem::filesystem_error(
            "cannot read the gate question", file,
            std::error_code(errno ? errno : ENOENT, std::generic_category()));
    }
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    const std::string question(text::trimmed(all));
    if (question.empty()) {
        throw AgentError::definitionMissing("prompts/gate.md");
    }
    return question;
}

// The question's key, "change", is also the key askOne looks up in the answer; the two must be
// altered together.
JSONValue DirectZanGate::body(const std::string& state, const std::string& question) {
    return JSONValue(JSONValue::Object{
        {"state", state},
        {"model", std::string(model)},
        {"questions", JSONValue::Object{{"change", JSONValue::Object{{"type", "noul"},
                                                                     {"instructions", question}}}}},
    });
}

Task<GateDecision> DirectZanGate::check(std::vector<GateState> states, CancelToken cancel) const {
    return ask(*this, std::move(states), std::move(cancel));
}

Task<std::pair<std::string, double>> DirectZanGate::askOne(DirectZanGate gate, GateState state,
                                                           CancelToken cancel) {
    HTTP::Headers headers;
    headers.emplace("Authorization", "Bearer " + gate.apiKey);
    // The three seconds limit the wait for more data, not the whole request, which HTTP::postBytes
    // still bounds with resourceTimeout.
    const JSONValue answer =
        co_await HTTP::post(gate.endpoint, body(state.state, gate.question), std::move(headers),
                            std::chrono::duration_cast<platform::Clock::Duration>(timeout),
                            std::move(cancel), *gate.clock);
    // Each lookup allows for the one before having found nothing, so a missing level or a value
    // that is no number ends in the same malformed error. An answer of {"answers": {"change":
    // {"noul": 0.7}}} gives 0.7.
    const JSONValue* answers = answer.member("answers");
    const JSONValue* change = answers ? answers->member("change") : nullptr;
    const JSONValue* noul = change ? change->member("noul") : nullptr;
    const auto p = noul ? noul->number() : std::nullopt;
    if (!p) {
        throw AgentError::malformed("gate: no answer");
    }
    co_return std::pair{state.id, *p};
}

Task<GateDecision> DirectZanGate::ask(DirectZanGate gate, std::vector<GateState> states,
                                      CancelToken cancel) {
    if (gate.apiKey.empty()) {
        throw AgentError::noAPIKey();
    }
    GateDecision decision;
    std::exception_ptr firstError;
    {
        platform::TaskGroup<std::pair<std::string, double>> group(cancel);
        for (const auto& state : states) {
            // The gate and the state are captured by value and copied again into askOne's frame,
            // so a child does not depend on the loop variable. It listens to the group's token,
            // which cancelAll below reaches.
            group.add([gate, state](CancelToken token) { return askOne(gate, state, token); });
        }
        // Every child is waited for, so none outlives the check; the first error cancels the
        // rest and is the one reported.
        while (true) {
            std::optional<std::pair<std::string, double>> result;
            try {
                result = co_await group.next();
            } catch (...) {
                if (!firstError) {
                    firstError = std::current_exception();
                    group.cancelAll();
                }
                // Goes on draining after an error; the cancellations that cancelAll causes arrive
                // here too and must not replace the first error.
                continue;
            }
            if (!result) {
                break;
            }
            // Results that still arrive after a failure are dropped. States sharing an id share
            // one entry, where the last to finish stays.
            if (!firstError) {
                decision.probabilities[result->first] = result->second;
            }
        }
    }
    if (firstError) {
        std::rethrow_exception(firstError);
    }
    // The comparison is strict: at a threshold of 0.4, a largest value of 0.39 skips and exactly
    // 0.4 does not. With no states the probability is 0, which skips under any positive threshold.
    decision.skip = decision.probability() < gate.threshold;
    co_return decision;
}

}  // namespace dorediz::agent
