/*
 * Both shortcuts leave events, extra input and question empty and workspaceChanged false; only
 * error() adds a prefix and sets isError.
 */
#include "DoredizAgent/Protocol/ToolResult.h"

namespace dorediz::agent {

ToolResult ToolResult::error(std::string_view message) {
    return ToolResult("Error: " + std::string(message), true, {}, {}, std::nullopt, false);
}

ToolResult ToolResult::text(std::string output) {
    return ToolResult(std::move(output), false, {}, {}, std::nullopt, false);
}

}  // namespace dorediz::agent
