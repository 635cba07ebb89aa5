/*
 * Works out in one go what the transcript needs to know about its entries and cues, so that rows
 * can look it up instead of scanning. The constructor derives the shown calls first, then filters
 * the entries with them, and maps ids to cues. The map points into the caller's cue list, so that
 * list must outlive the index and stay unmodified.
 */
#include "dorediz/Conversation/TranscriptIndex.h"

namespace dorediz::conversation {

using Kind = agent::ConversationEntry::Kind;

namespace {

// An event without a source counts as the agent's own change.
bool isAgentChange(const agent::ConversationEntry& e) {
    return e.kind == Kind::event && !e.source;
}

}  // namespace

// A call is shown once dialogue follows it, and a later call replaces one still waiting. Call A,
// call B, then dialogue gives only B. A call still waiting at the end is shown unless its text
// says it ended.
std::unordered_set<std::string> TranscriptIndex::shownCallsIn(const std::vector<Entry>& entries) {
    std::unordered_set<std::string> result;
    const Entry* open = nullptr;
    for (const Entry& e : entries) {
        if (e.kind == Kind::call) {
            open = &e;
        } else if (e.isDialogue() && open) {
            result.insert(open->id);
            open = nullptr;
        }
    }
    if (open && open->text != Entry::callEnded) {
        result.insert(open->id);
    }
    return result;
}

std::unordered_map<std::string, std::vector<std::string>> TranscriptIndex::changedCueIDsIn(
    const std::vector<Entry>& entries) {
    std::unordered_map<std::string, std::vector<std::string>> result;
    // Changes since the last user entry, question or reply, as pointers into the entries to avoid
    // copying ids.
    std::vector<const std::string*> pending;
    std::unordered_set<std::string_view> seen;
    for (const Entry& e : entries) {
        switch (e.kind) {
            case Kind::user:
            case Kind::question:
                pending.clear();
                break;
            case Kind::event:
                if (isAgentChange(e) && e.cueID) {
                    pending.push_back(&*e.cueID);
                }
                break;
            case Kind::call:
                break;
            case Kind::agent: {
                // A set rather than a search of the list, so a long run of changes stays linear.
                std::vector<std::string> ids;
                seen.clear();
                // Walks backwards, so the latest change comes first and a repeated cue keeps its
                // latest place: a, b, c, a gives a, c, b.
                for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
                    if (seen.insert(**it).second) {
                        ids.push_back(**it);
                    }
                }
                if (!ids.empty()) {
                    result[e.id] = std::move(ids);
                }
                // The changes belong to this reply alone; a second reply straight after it gets
                // none.
                pending.clear();
                break;
            }
        }
    }
    return result;
}

TranscriptIndex::TranscriptIndex(const std::vector<Entry>& entries, const std::vector<Cue>& cues)
    : shownCalls(shownCallsIn(entries)), changedCueIDs(changedCueIDsIn(entries)) {
    shown.reserve(entries.size());
    for (const Entry& e : entries) {
        if (e.isDialogue() || (e.kind == Kind::call && shownCalls.count(e.id))) {
            shown.emplace_back(e);
        }
    }
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->kind == Kind::agent) {
            lastReplyID = it->id;
            break;
        }
    }
    cuesByID.reserve(cues.size());
    for (const Cue& c : cues) {
        // With duplicate ids the first cue stays; try_emplace leaves an existing entry alone.
        cuesByID.try_emplace(c.id, &c);
    }
}

std::vector<agent::CueRecord> TranscriptIndex::cuesChanged(const Entry& reply) const {
    std::vector<Cue> out;
    const auto found = changedCueIDs.find(reply.id);
    if (found == changedCueIDs.end()) {
        return out;
    }
    for (const std::string& id : found->second) {
        // An id with no cue in the list is skipped, and the others keep their order.
        if (const auto cue = cuesByID.find(id); cue != cuesByID.end()) {
            out.push_back(*cue->second);
        }
    }
    return out;
}

const agent::CueRecord* TranscriptIndex::cue(const std::optional<std::string>& id) const {
    if (!id) {
        return nullptr;
    }
    const auto found = cuesByID.find(*id);
    return found == cuesByID.end() ? nullptr : found->second;
}

}  // namespace dorediz::conversation
