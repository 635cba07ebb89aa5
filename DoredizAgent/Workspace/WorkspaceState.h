#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "DoredizAgent/Text/JSONValue.h"

namespace dorediz::agent {

// The content of the workspace's "state.json" (Workspace::State).
struct WorkspaceState {
    std::int64_t historyAnchor = 0;   // chat-log position where the model history starts
    std::int64_t composeVersion = 0;  // raised by each overlay composition that changed the page
    std::string watcherNotes;         // the call watcher's running notes
    bool callOpen = false;            // from the start of a call to its end

    // All four keys, always.
    JSONValue json() const;
    // Each key taken when present and not null; nothing when the value is not an object or a
    // key holds the wrong type (the caller then uses all defaults, never a mix).
    static std::optional<WorkspaceState> fromJSON(const JSONValue& value);

    friend bool operator==(const WorkspaceState&, const WorkspaceState&) = default;
};

}  // namespace dorediz::agent
