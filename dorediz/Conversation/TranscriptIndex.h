#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "DoredizAgent/Cues/CueRecord.h"
#include "DoredizAgent/Protocol/ConversationEntry.h"

namespace dorediz::conversation {

// What the transcript draws from the conversation log and the cue list: the entries that
// become rows, the call marks worth showing, the newest reply and the cues each reply
// changed. Rebuilt from scratch on every drawing in one pass over the log; it refers to the
// entries and cues it was built from, which must outlive it. Main thread only.
struct TranscriptIndex {
    using Entry = agent::ConversationEntry;
    using Cue = agent::CueRecord;

    std::unordered_set<std::string> shownCalls;
    std::vector<std::reference_wrapper<const Entry>> shown;
    std::optional<std::string> lastReplyID;
    std::unordered_map<std::string, std::vector<std::string>> changedCueIDs;
    std::unordered_map<std::string_view, const Cue*> cuesByID;

    TranscriptIndex(const std::vector<Entry>& entries, const std::vector<Cue>& cues);

    // The call marks followed by dialogue (the last of a run of marks), and a trailing mark
    // while its call goes on (any text but exactly "Call ended").
    static std::unordered_set<std::string> shownCallsIn(const std::vector<Entry>& entries);
    // For each agent reply that changed cues: the ids of the cues the agent's own changes
    // touched since the last user message, question or reply, newest first, each once.
    static std::unordered_map<std::string, std::vector<std::string>> changedCueIDsIn(
        const std::vector<Entry>& entries);

    // The cues `reply` changed that still exist, in the order of changedCueIDs.
    std::vector<Cue> cuesChanged(const Entry& reply) const;
    // The first cue with that id, null when none has it.
    const Cue* cue(const std::optional<std::string>& id) const;
};

}  // namespace dorediz::conversation
