/*
 * Maps agent kinds to their raw strings and back, with rawValue as the one table that agentKind
 * searches, and leaves the deck stage test to AgentDefinition::stage.
 */
#include "DoredizAgent/Protocol/AgentKind.h"

#include "DoredizAgent/Protocol/AgentDefinition.h"

namespace dorediz::agent {

std::string_view rawValue(AgentKind kind) {
    switch (kind) {
        case AgentKind::chat:
            return "chat";
        case AgentKind::watcher:
            return "watcher";
        case AgentKind::deckRead:
            return "deck_read";
        case AgentKind::deckOutline:
            return "deck_outline";
        case AgentKind::deckBuild:
            return "deck_build";
    }
    return "chat";
}

// A new kind must also be added to allAgentKinds, or its raw value is not found here.
std::optional<AgentKind> agentKind(std::string_view raw) {
    for (AgentKind k : allAgentKinds) {
        if (rawValue(k) == raw) {
            return k;
        }
    }
    return std::nullopt;
}

bool isDeckStage(AgentKind kind) {
    return AgentDefinition::stage(kind).has_value();
}

}  // namespace dorediz::agent
