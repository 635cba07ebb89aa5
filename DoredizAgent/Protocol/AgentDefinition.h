#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Protocol/AgentKind.h"
#include "DoredizAgent/Text/JSONValue.h"

namespace dorediz::agent {

// A role's whole setup for the direct transports: instructions, tools, for deck stages the
// answer schema, and the reasoning effort and output budget. Loaded from the agent resource
// folder ("agent" under the resources) on every call; nothing is cached.
struct AgentDefinition {
    std::string instructions;
    std::vector<JSONValue> tools;
    std::optional<JSONValue> schema;
    std::optional<std::string> effort;
    std::optional<std::int64_t> maxTokens;

    AgentDefinition() = default;
    AgentDefinition(std::string instructions, std::vector<JSONValue> tools,
                    std::optional<JSONValue> schema, std::optional<std::string> effort,
                    std::optional<std::int64_t> maxTokens)
        : instructions(std::move(instructions)),
          tools(std::move(tools)),
          schema(std::move(schema)),
          effort(std::move(effort)),
          maxTokens(maxTokens) {}

    struct Stage {
        std::string_view prompt;
        std::string_view effort;
        std::int64_t maxTokens;
    };
    // The fixed table of deck stages; nothing for chat and watcher.
    static std::optional<Stage> stage(AgentKind kind);
    static constexpr std::string_view retryEffort = "low";

    // "agent" in the installed resources (share/dorediz beside bin/, or DOREDIZ_RESOURCES).
    static std::filesystem::path defaultFolder();

    // Throws AgentError::definitionMissing naming the file (and member) at fault.
    static AgentDefinition load(const std::filesystem::path& agentFolder, AgentKind kind,
                                bool decks, bool deckPipeline, bool quick);
    static AgentDefinition loadQuick(const std::filesystem::path& agentFolder);

    // The effort to request: deck stages use "low" on a retry and their own effort otherwise;
    // other roles their own effort, else the configured one.
    std::optional<std::string> effortFor(const std::optional<std::string>& configured,
                                         bool retry) const;

    // Resource readers, exposed for the transports' tests.
    static std::string prompt(const std::filesystem::path& agentFolder, std::string_view name);
    static std::vector<JSONValue> toolList(const std::filesystem::path& agentFolder,
                                           std::string_view name);

    friend bool operator==(const AgentDefinition&, const AgentDefinition&) = default;
};

}  // namespace dorediz::agent
