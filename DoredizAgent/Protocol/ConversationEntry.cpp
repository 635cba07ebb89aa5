/*
 * Builds log entries, converts their kinds to and from text, and tells which entries are dialogue
 * and which changes can be undone.
 */
#include "DoredizAgent/Protocol/ConversationEntry.h"

#include <algorithm>
#include <array>

#include "platform/system/Uuid.h"

namespace dorediz::agent {

namespace {

// kindNamed searches this list, so a kind left out of it would have a raw text that cannot be read
// back.
constexpr std::array<ConversationEntry::Kind, 5> allKinds{
    ConversationEntry::Kind::user, ConversationEntry::Kind::agent, ConversationEntry::Kind::event,
    ConversationEntry::Kind::question, ConversationEntry::Kind::call};

}  // namespace

ConversationEntry ConversationEntry::make(Kind kind, std::string text,
                                          platform::Clock::WallTime at) {
    ConversationEntry entry;
    entry.id = platform::makeUuid();
    entry.at = at;
    entry.kind = kind;
    entry.text = std::move(text);
    return entry;
}

std::string_view ConversationEntry::rawValue(Kind kind) {
    switch (kind) {
        case Kind::user:
            return "user";
        case Kind::agent:
            return "agent";
        case Kind::event:
            return "event";
        case Kind::question:
            return "question";
        case Kind::call:
            return "call";
    }
    return "user";
}

std::optional<ConversationEntry::Kind> ConversationEntry::kindNamed(std::string_view raw) {
    for (Kind k : allKinds) {
        if (rawValue(k) == raw) {
            return k;
        }
    }
    return std::nullopt;
}

bool ConversationEntry::isDialogue() const {
    return kind == Kind::user || kind == Kind::agent || kind == Kind::question;
}

const ConversationEntry* lastDialogue(const std::vector<ConversationEntry>& entries) {
    // Searching from the back finds the newest first. The pointer returned leads into the caller's
    // vector and holds only until that vector is changed or destroyed.
    const auto found = std::find_if(entries.rbegin(), entries.rend(), [](const auto& e) { return e.isDialogue(); });
    return found == entries.rend() ? nullptr : &*found;
}

bool ConversationEntry::canUndo() const {
    return undo.has_value() && !undone;
}

bool ConversationEntry::canUndo(const std::set<std::string>& snapshotIDs) const {
    // The order matters: canUndo() first makes sure that undo holds a token before its id is read.
    return canUndo() && snapshotIDs.count(undo->id) > 0;
}

}  // namespace dorediz::agent
