#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace dorediz::agent {

// The role a model call plays.
enum class AgentKind { chat, watcher, deckRead, deckOutline, deckBuild };

inline constexpr std::array<AgentKind, 5> allAgentKinds{AgentKind::chat, AgentKind::watcher,
                                                        AgentKind::deckRead, AgentKind::deckOutline,
                                                        AgentKind::deckBuild};

// "chat", "watcher", "deck_read", "deck_outline", "deck_build".
std::string_view rawValue(AgentKind kind);
// Exact, case-sensitive match of a raw value.
std::optional<AgentKind> agentKind(std::string_view raw);
// The three deck-building stages.
bool isDeckStage(AgentKind kind);

}  // namespace dorediz::agent
