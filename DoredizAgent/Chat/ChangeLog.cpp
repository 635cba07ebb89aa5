/*
 * Answers questions about the recorded changes by scanning the list the caller passes in and
 * returning copies, so the log is never altered here. The list builders and latestChange share the
 * isChange test, while lastUndoable and isUnasked check the entry's kind themselves. The two
 * lookups for a newest entry walk from the back and stop at the first match, so they depend on the
 * list running from oldest to newest.
 */
#include "DoredizAgent/Chat/ChangeLog.h"

namespace dorediz::agent {

bool ChangeLog::isChange(const ConversationEntry& entry) {
    // An empty optional compares unequal to a value, so an entry with no source passes this test
    // without a separate check.
    return entry.kind == ConversationEntry::Kind::event &&
           entry.source != ConversationEntry::Source::error;
}

std::vector<ConversationEntry> ChangeLog::changes(const std::vector<ConversationEntry>& entries) {
    std::vector<ConversationEntry> out;
    for (const ConversationEntry& entry : entries) {
        if (isChange(entry)) {
            out.push_back(entry);
        }
    }
    return out;
}

std::vector<ConversationEntry> ChangeLog::changes(const std::vector<ConversationEntry>& entries,
                                                  std::string_view cueID) {
    std::vector<ConversationEntry> out;
    for (const ConversationEntry& entry : entries) {
        if (isChange(entry) && entry.cueID == cueID) {
            out.push_back(entry);
        }
    }
    return out;
}

std::optional<ConversationEntry> ChangeLog::latestChange(
    const std::vector<ConversationEntry>& entries, std::string_view cueID) {
    // Gives the same entry as the last of changes(entries, cueID), without copying the matches
    // before it.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (isChange(*it) && it->cueID == cueID) {
            return *it;
        }
    }
    return std::nullopt;
}

std::optional<ConversationEntry> ChangeLog::lastUndoable(
    const std::vector<ConversationEntry>& entries,
    const std::optional<std::set<std::string>>& availableSnapshots) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->kind != ConversationEntry::Kind::event) {
            continue;
        }
        // No set at all skips the snapshot test, whereas an empty set is still passed on and
        // rejects every token.
        if (availableSnapshots ? it->canUndo(*availableSnapshots) : it->canUndo()) {
            return *it;
        }
    }
    return std::nullopt;
}

bool ChangeLog::isUnasked(const ConversationEntry& entry) {
    using Source = ConversationEntry::Source;
    // The source is tested before it is dereferenced; an entry without one is the agent's own and
    // so not unasked.
    return entry.kind == ConversationEntry::Kind::event && entry.source &&
           (*entry.source == Source::watcher || *entry.source == Source::app ||
            *entry.source == Source::remote);
}

std::string_view ChangeLog::actor(const ConversationEntry& entry) {
    using Source = ConversationEntry::Source;
    if (!entry.source) {
        return "Agent";
    }
    const std::string& source = *entry.source;
    if (source == Source::user) {
        return "You";
    }
    if (source == Source::watcher) {
        return "Live";
    }
    if (source == Source::app) {
        return "App";
    }
    if (source == Source::remote) {
        return "Synced";
    }
    return "Agent";
}

}  // namespace dorediz::agent
