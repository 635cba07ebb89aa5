#pragma once

#include <optional>
#include <string_view>

#include "DoredizAgent/Protocol/AgentResponse.h"
#include "DoredizAgent/Protocol/ToolResult.h"
#include "DoredizAgent/Text/JSONValue.h"
#include "DoredizAgent/Workspace/Workspace.h"

namespace dorediz::agent {

// The watcher's three tools: "update_data" replaces a live cue's data, "edit_cue" one exact
// piece of its HTML, "note" leaves a line for the conversation log. Only live cues (a record
// with a non-empty live task) can be changed, and every change takes an undo snapshot first.
// A plain value with no state between calls; file work runs synchronously on the caller's
// thread. Never throws: every failure is a ToolResult::error the model reads.
struct WatcherToolExecutor {
    Workspace workspace;

    explicit WatcherToolExecutor(Workspace workspace) : workspace(std::move(workspace)) {}

    ToolResult execute(const FunctionCall& call) const;

    // A data argument: text is trimmed and parsed as JSON (empty text is no data; text that
    // does not parse throws WorkspaceError::dataNotObject); absent or null is no data; any
    // other value as it is.
    static std::optional<JSONValue> parseData(const JSONValue* value);

  private:
    ToolResult updateData(const JSONValue& arguments) const;
    ToolResult editCue(const JSONValue& arguments) const;
    static ToolResult note(const JSONValue& arguments);
};

}  // namespace dorediz::agent
