#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Protocol/ConversationEntry.h"

namespace dorediz::agent {

// Questions about the changes recorded in the conversation log, answered from a list of
// entries (normally the session's in-memory copy). Pure: no file, no state.
//
// A change is an event entry whose source is not "error"; the agent's own changes carry no
// source and count.
struct ChangeLog {
    // The changes among `entries`, in order.
    static std::vector<ConversationEntry> changes(const std::vector<ConversationEntry>& entries);
    // The changes whose cueID is `cueID`; only cueID is compared, so a deck change without a
    // cue never matches.
    static std::vector<ConversationEntry> changes(const std::vector<ConversationEntry>& entries,
                                                  std::string_view cueID);
    // The last of changes(entries, cueID).
    static std::optional<ConversationEntry> latestChange(
        const std::vector<ConversationEntry>& entries, std::string_view cueID);
    // The newest event that can be undone: it carries a token and is not undone, and, when
    // the set of existing snapshots is given, its token's snapshot is in it (an empty set
    // matches nothing). Other kinds never count, even with a token.
    static std::optional<ConversationEntry> lastUndoable(
        const std::vector<ConversationEntry>& entries,
        const std::optional<std::set<std::string>>& availableSnapshots);
    // An event made without the user asking: by the live follower, the app or the sync.
    static bool isUnasked(const ConversationEntry& entry);
    // Who made a change: "You", "Live", "App", "Synced", otherwise "Agent".
    static std::string_view actor(const ConversationEntry& entry);

    // An event whose source is not "error".
    static bool isChange(const ConversationEntry& entry);
};

}  // namespace dorediz::agent
