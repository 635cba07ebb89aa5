/*
 * Builds the errors of the agent protocol. The constructor is private, so new errors come from the
 * static factories, which set the kind and fill in just the fields it uses. The message is
 * rendered once at construction, which lets what() return a pointer into the object without
 * allocating.
 */
#include "DoredizAgent/Protocol/AgentError.h"

#include <fmt/format.h>

#include "DoredizAgent/Text/Unicode.h"

namespace dorediz::agent {

namespace {

// An error body is shown, not the whole page a proxy may send back.
constexpr std::size_t httpBodyCharacters = 300;

}  // namespace

AgentError::AgentError(Kind kind, int status, std::string detail)
    : kind_(kind), status_(status), detail_(std::move(detail)) {
    // Must run after kind_, status_ and detail_ are set, because description reads them.
    description_ = description();
}

AgentError AgentError::definitionMissing(std::string what) {
    return AgentError(Kind::definitionMissing, 0, std::move(what));
}

AgentError AgentError::http(int status, std::string body) {
    return AgentError(Kind::http, status, std::move(body));
}

AgentError AgentError::api(std::string message) {
    return AgentError(Kind::api, 0, std::move(message));
}

AgentError AgentError::malformed(std::string what) {
    return AgentError(Kind::malformed, 0, std::move(what));
}

AgentError AgentError::notSignedIn() {
    return AgentError(Kind::notSignedIn, 0, {});
}

AgentError AgentError::noAPIKey() {
    return AgentError(Kind::noAPIKey, 0, {});
}

std::string AgentError::description() const {
    switch (kind_) {
        case Kind::definitionMissing:
            return "The agent definition is missing " + detail_ + ".";
        // Only the message is shortened: a 1000-character body shows its first 300 characters,
        // while detail() still returns all of it.
        case Kind::http:
            return fmt::format("The agent endpoint answered {}: {}", status_,
                               text::prefixCharacters(detail_, httpBodyCharacters));
        case Kind::api:
            return "The model API failed: " + detail_;
        case Kind::malformed:
            return "Could not read the model's answer: " + detail_;
        case Kind::notSignedIn:
            return "Sign in to talk to the agent.";
        case Kind::noAPIKey:
            return "No API key for the direct path. Set dev.openaiKey or switch to the backend.";
    }
    // Reached only by a value outside the enum.
    return {};
}

}  // namespace dorediz::agent
