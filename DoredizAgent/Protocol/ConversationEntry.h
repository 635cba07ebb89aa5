#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Workspace/UndoToken.h"
#include "platform/system/Clock.h"

namespace dorediz::agent {

// One line of the conversation log: a user message, an agent reply or question, a change
// (with the snapshot that takes it back), a failure reported in the chat, or a call mark.
// A plain value, identified by `id`, compared field by field. ConversationLog reads and
// writes it; ChangeLog answers questions about the changes among a list of them.
struct ConversationEntry {
    // Declaration order is the order of the raw texts below.
    enum class Kind {
        user,      // "user": a message the user sent to the agent
        agent,     // "agent": a reply of the agent
        event,     // "event": a change, or a failure reported in the chat
        question,  // "question": a question to the user, with its options
        call,      // "call": callStarted / callEnded
    };

    // The texts of the call marks. A call is in progress while the last call entry's text is
    // not callEnded.
    static constexpr std::string_view callStarted = "Call started";
    static constexpr std::string_view callEnded = "Call ended";

    // The values of `source` on event entries. No source: the agent's own change.
    struct Source {
        static constexpr std::string_view user = "user";        // edits by hand, a stopped turn
        static constexpr std::string_view app = "app";          // changes the app made itself
        static constexpr std::string_view watcher = "watcher";  // the live follower, in a call
        static constexpr std::string_view remote = "remote";    // from the cue-library service
        static constexpr std::string_view error = "error";      // a failure, not a change
    };

    // A newly generated upper-case hyphenated UUID: every writer gives each entry its own.
    std::string id;
    // Whole seconds survive the log; a fraction is dropped when the entry is written.
    platform::Clock::WallTime at;
    Kind kind = Kind::user;
    std::string text;
    // User messages: the names of the attached files. Empty for every other kind.
    std::vector<std::string> attachments;
    // The cue a change is about; on a user message, the cue a quick edit was asked about.
    std::optional<std::string> cueID;
    std::optional<std::string> deckID;
    // Question entries: the answers offered. Empty for every other kind.
    std::vector<std::string> options;
    std::optional<UndoToken> undo;
    bool undone = false;
    std::optional<std::string> source;
    // Agent replies and questions: the chat turn that produced them.
    std::optional<std::string> turn;

    // A new entry with a fresh identifier and no optional field set.
    static ConversationEntry make(Kind kind, std::string text, platform::Clock::WallTime at);

    // "user", "agent", "event", "question", "call".
    static std::string_view rawValue(Kind kind);
    // Exact, case-sensitive; nothing for any other text.
    static std::optional<Kind> kindNamed(std::string_view raw);

    // User, agent and question entries; not events or call marks.
    bool isDialogue() const;
    // Carries an undo token and has not been taken back.
    bool canUndo() const;
    // canUndo(), and the token's snapshot is among those that still exist.
    bool canUndo(const std::set<std::string>& snapshotIDs) const;

    friend bool operator==(const ConversationEntry&, const ConversationEntry&) = default;
};

// The newest dialogue entry (user, agent or question) of a log kept oldest first; null when
// the log has none.
const ConversationEntry* lastDialogue(const std::vector<ConversationEntry>& entries);

}  // namespace dorediz::agent
