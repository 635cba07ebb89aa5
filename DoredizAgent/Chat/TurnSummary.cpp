/*
 * Gives the outcomes of a turn and the errors that end one short, stable text names. Outcomes map
 * both ways, with the reverse lookup built on the forward one so that the spellings exist once.
 * Errors map one way: a held exception is rethrown to reach its type, then tested against known
 * types in order, and one that matches none is named after its own type with code 0.
 */
#include "DoredizAgent/Chat/TurnSummary.h"

#include <cxxabi.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <typeinfo>

#include "DoredizAgent/Protocol/AgentError.h"
#include "DoredizAgent/Transport/HTTP.h"
#include "DoredizAgent/Transport/NetworkErrorCode.h"
#include "DoredizAgent/Workspace/WorkspaceError.h"
#include "platform/runtime/CancelToken.h"
#include "platform/runtime/Task.h"

namespace dorediz::agent {

namespace {

// A new outcome must be added here too; otherwise its name would not be found by the reverse
// lookup.
constexpr std::array<TurnSummary::Outcome, 6> allOutcomes{
    TurnSummary::Outcome::answered,  TurnSummary::Outcome::asked,   TurnSummary::Outcome::error,
    TurnSummary::Outcome::exhausted, TurnSummary::Outcome::skipped, TurnSummary::Outcome::stopped};

std::string domainAndCode(std::string_view domain, long long code) {
    std::string out(domain);
    out += '_';
    out += std::to_string(code);
    return out;
}

std::string network(int code) {
    return domainAndCode(NetworkErrorCode::domain, code);
}

// The unqualified name of the error's own type: "JSONParseError", "runtime_error".
std::string typeName(const std::exception& error) {
    // For a polymorphic reference typeid gives the dynamic type, so the name is that of the thrown
    // class, not of std::exception.
    const char* mangled = typeid(error).name();
    int status = 0;
    // The demangler allocates its result with malloc, hence std::free as the deleter.
    std::unique_ptr<char, void (*)(void*)> readable(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    std::string name = status == 0 && readable ? readable.get() : mangled;
    // Drop the namespaces, but not inside template arguments.
    const std::size_t angle = name.find('<');
    // Searches backwards from the first angle bracket, or from the end when there is none:
    // "a::Box<b::C>" becomes "Box<b::C>".
    const std::size_t colons = name.rfind("::", angle);
    if (colons != std::string::npos) {
        name.erase(0, colons + 2);
    }
    return name;
}

}  // namespace

std::string_view TurnSummary::rawValue(Outcome outcome) {
    switch (outcome) {
        case Outcome::answered:
            return "answered";
        case Outcome::asked:
            return "asked";
        case Outcome::error:
            return "error";
        case Outcome::exhausted:
            return "exhausted";
        case Outcome::skipped:
            return "skipped";
        case Outcome::stopped:
            return "stopped";
    }
    // Reached only for a value outside the enumerators.
    return "error";
}

std::optional<TurnSummary::Outcome> TurnSummary::outcomeNamed(std::string_view raw) {
    for (Outcome o : allOutcomes) {
        if (rawValue(o) == raw) {
            return o;
        }
    }
    return std::nullopt;
}

std::string TurnSummary::kindOf(const std::exception& error) {
    // The tests run from here down and the first match wins, so a type derived from one tested
    // earlier takes that one's name.
    if (const auto* agent = dynamic_cast<const AgentError*>(&error)) {
        switch (agent->kind()) {
            case AgentError::Kind::definitionMissing:
                return "definition_missing";
            case AgentError::Kind::http:
                // A status of 404 gives "http_404".
                return "http_" + std::to_string(agent->status());
            case AgentError::Kind::api:
                return "api";
            case AgentError::Kind::malformed:
                return "malformed";
            case AgentError::Kind::notSignedIn:
                return "not_signed_in";
            case AgentError::Kind::noAPIKey:
                return "no_api_key";
        }
    }
    if (const auto* net = dynamic_cast<const NetworkError*>(&error)) {
        return network(NetworkErrorCode::of(net->code()));
    }
    if (dynamic_cast<const platform::TimeoutError*>(&error)) {
        // Timeouts and cancellations raised by the platform share the domain of network failures,
        // so they read the same as those.
        return network(NetworkErrorCode::timedOut);
    }
    if (dynamic_cast<const platform::CancelledError*>(&error)) {
        return network(NetworkErrorCode::cancelled);
    }
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        // The category keeps equal numbers apart: code 2 of the generic category gives
        // "generic_2".
        return domainAndCode(system->code().category().name(), system->code().value());
    }
    if (const auto* workspace = dynamic_cast<const WorkspaceError*>(&error)) {
        // The number is the enumerator's value, so renumbering the kinds changes these strings.
        return domainAndCode("WorkspaceError", static_cast<long long>(workspace->kind()));
    }
    // A plain std::runtime_error becomes "runtime_error_0".
    return domainAndCode(typeName(error), 0);
}

std::string TurnSummary::kindOf(const std::exception_ptr& error) {
    // Rethrowing a null pointer is undefined behaviour, so it is answered first.
    if (!error) {
        return "unknown_0";
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return kindOf(e);
    } catch (...) {
        // Something thrown that does not derive from std::exception has no type to inspect here.
        return "unknown_0";
    }
}

}  // namespace dorediz::agent
