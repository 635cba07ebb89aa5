// The transcript index against one table of logs, each with the shown entries, the shown call
// marks, the newest reply and the cues each reply changed that it must give; then the logs a
// hostile or damaged workspace could hold.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "dorediz/Conversation/TranscriptIndex.h"

namespace dorediz::conversation {
namespace {

using agent::ConversationEntry;
using agent::CueRecord;
using Kind = ConversationEntry::Kind;

// The other entry helpers build on this one. cueID and source stay empty unless given, and both
// matter to the index: the table expects a change to be listed under a reply only when it has a
// cue and no source.
ConversationEntry entry(std::string id, Kind kind, std::string text = "",
                        std::optional<std::string> cueID = std::nullopt,
                        std::optional<std::string> source = std::nullopt) {
    ConversationEntry e;
    e.id = std::move(id);
    e.kind = kind;
    e.text = std::move(text);
    e.cueID = std::move(cueID);
    e.source = std::move(source);
    return e;
}

ConversationEntry user(std::string id) { return entry(std::move(id), Kind::user, "hi"); }
ConversationEntry reply(std::string id) { return entry(std::move(id), Kind::agent, "done"); }
ConversationEntry question(std::string id) { return entry(std::move(id), Kind::question, "which?"); }
// The text decides whether a mark at the end of a log shows. The table expects "Call started" to
// show there and "Call ended" to be hidden, while "Call ended " with its extra space shows.
ConversationEntry mark(std::string id, std::string text = "Call started") {
    return entry(std::move(id), Kind::call, std::move(text));
}
ConversationEntry change(std::string id, std::string cue) {
    return entry(std::move(id), Kind::event, "Changed", std::move(cue));
}
// Same shape as change() but with a source. The table uses "user", "error" and "watcher" and
// expects none of them to be listed under a reply.
ConversationEntry sourced(std::string id, std::string cue, std::string source) {
    return entry(std::move(id), Kind::event, "Changed", std::move(cue), std::move(source));
}

// An empty name becomes one made from the id, so cue("a") is named "Card a". Passing a name lets a
// test tell apart two cues that share an id.
CueRecord cue(std::string id, std::string name = "") {
    // id is copied, not moved, because the second argument reads it too and C++ does not fix the
    // order in which arguments are evaluated.
    return CueRecord(id, name.empty() ? "Card " + id : name, "", 0, 0, false, std::nullopt, std::nullopt, {}, {});
}

// Keeps order and repeats, so a log that shows two replies with the same id gives {"r", "r"}.
std::vector<std::string> ids(const TranscriptIndex& index) {
    std::vector<std::string> out;
    for (const ConversationEntry& e : index.shown) {
        out.push_back(e.id);
    }
    return out;
}

std::vector<std::string> cueIDs(const std::vector<CueRecord>& cues) {
    std::vector<std::string> out;
    for (const CueRecord& c : cues) {
        out.push_back(c.id);
    }
    return out;
}

TEST(TranscriptIndex, EveryKindOfLogGivesItsRowsMarksNewestReplyAndChangedCues) {
    using Changed = std::map<std::string, std::vector<std::string>>;
    // The rows fill these fields by position, so a new field belongs at the end, or every row has
    // to change with it.
    struct Case {
        const char* name;
        std::vector<ConversationEntry> entries;
        std::vector<std::string> shown;
        std::set<std::string> shownCalls;
        std::optional<std::string> lastReply;
        // Keyed by reply id, each list with the latest change first. A reply that gets no changes
        // has no key at all, not an empty list.
        Changed changed;
    };
    // For changes A, B, A before a reply, reading back from the reply gives a, b, a; dropping the
    // repeat leaves {a, b}. A user message or question clears the pending changes, a call mark
    // does not, and a reply uses them up, so a second reply right after it gets none.
    const Case cases[] = {
        {"no entries", {}, {}, {}, std::nullopt, {}},
        {"a start mark above the user message",
         {mark("m"), user("u"), reply("r")}, {"m", "u", "r"}, {"m"}, "r", {}},
        {"a trailing mark while the call goes on",
         {user("u"), reply("r"), mark("m")}, {"u", "r", "m"}, {"m"}, "r", {}},
        {"a call that ended with nothing said after it",
         {user("u"), reply("r"), mark("a"), mark("e", "Call ended")}, {"u", "r"}, {}, "r", {}},
        {"only the last of a run of marks before dialogue",
         {user("u"), reply("r"), mark("a"), mark("e", "Call ended"), user("u2")},
         {"u", "r", "e", "u2"}, {"e"}, "r", {}},
        {"a trailing mark is compared as a whole text",
         {user("u"), mark("e", "Call ended "), change("c", "a")}, {"u", "e"}, {"e"}, std::nullopt, {}},
        {"events never show, whatever their source",
         {change("c1", "a"), sourced("c2", "a", "user"), sourced("c3", "a", "error"), user("u")}, {"u"}, {},
         std::nullopt, {}},
        {"events between a mark and dialogue keep the mark open",
         {mark("m"), change("c", "a"), reply("r")}, {"m", "r"}, {"m"}, "r", {{"r", {"a"}}}},
        {"changes A, B, A list A at its latest place first",
         {user("u"), change("c1", "a"), change("c2", "b"), change("c3", "a"), reply("r")},
         {"u", "r"}, {}, "r", {{"r", {"a", "b"}}}},
        {"a change before a user message belongs to no reply",
         {change("c", "a"), user("u"), reply("r")}, {"u", "r"}, {}, "r", {}},
        {"a call mark keeps the pending changes",
         {change("c", "a"), mark("m"), reply("r")}, {"m", "r"}, {"m"}, "r", {{"r", {"a"}}}},
        {"a change with a source is not listed",
         {user("u"), sourced("c1", "a", "user"), change("c2", "b"), sourced("c3", "c", "watcher"), reply("r")},
         {"u", "r"}, {}, "r", {{"r", {"b"}}}},
        {"an agent change without a cue adds nothing",
         {user("u"), entry("c", Kind::event, "Restyled"), reply("r")}, {"u", "r"}, {}, "r", {}},
        {"two replies in a row: only the first gets the changes",
         {user("u"), change("c", "a"), reply("r1"), reply("r2")}, {"u", "r1", "r2"}, {}, "r2", {{"r1", {"a"}}}},
        {"a question resets like a user message",
         {change("c", "a"), question("q"), reply("r")}, {"q", "r"}, {}, "r", {}},
        {"the newest reply even with dialogue after it",
         {user("u"), reply("r"), question("q"), user("u2")}, {"u", "r", "q", "u2"}, {}, "r", {}},
        {"a later reply with the same id replaces the list",
         {change("c1", "a"), reply("r"), change("c2", "b"), reply("r")}, {"r", "r"}, {}, "r", {{"r", {"b"}}}},
        {"a later reply with the same id and no changes keeps the list",
         {change("c1", "a"), reply("r"), user("u"), reply("r")}, {"r", "u", "r"}, {}, "r", {{"r", {"a"}}}},
    };
    // Covers every cue id the rows expect under a reply, so no lookup drops one and the resolved
    // cues can be compared with the same list as the raw ids.
    const std::vector<CueRecord> cues = {cue("a"), cue("b"), cue("c")};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TranscriptIndex index(c.entries, cues);
        EXPECT_EQ(ids(index), c.shown);
        EXPECT_EQ(std::set<std::string>(index.shownCalls.begin(), index.shownCalls.end()), c.shownCalls);
        // The static functions read the entries alone and must agree with what the constructor
        // stored.
        EXPECT_EQ(TranscriptIndex::shownCallsIn(c.entries), index.shownCalls);
        EXPECT_EQ(index.lastReplyID, c.lastReply);
        // Comparing the whole map also catches a key for a reply that should have none, which the
        // loop below would miss.
        EXPECT_EQ(Changed(index.changedCueIDs.begin(), index.changedCueIDs.end()), c.changed);
        EXPECT_EQ(TranscriptIndex::changedCueIDsIn(c.entries), index.changedCueIDs);
        // A cue list alone still fills the lookup.
        EXPECT_EQ(index.cuesByID.size(), 3u);
        for (const auto& [replyID, list] : c.changed) {
            // The entry is built afresh from the id, so the lookup has to work by id and not by
            // the entry's place in the log.
            EXPECT_EQ(cueIDs(index.cuesChanged(reply(replyID))), list);
        }
    }
}

// Before r the run is gone, b, a, so its list reads a, b, gone. No cue has the id gone, which
// leaves a and b.
TEST(TranscriptIndex, ChangedCuesSkipDeletedOnesAndTheFirstCueOfAnIdWins) {
    const std::vector<ConversationEntry> entries = {user("u"),          change("c1", "gone"), change("c2", "b"),
                                                    change("c3", "a"), reply("r"),           change("c4", "gone"),
                                                    reply("r2")};
    const std::vector<CueRecord> cues = {cue("a", "First A"), cue("b"), cue("a", "Second A")};
    const TranscriptIndex index(entries, cues);
    const std::vector<CueRecord> changed = index.cuesChanged(reply("r"));
    EXPECT_EQ(cueIDs(changed), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(changed[0].name, "First A");
    // Every changed cue deleted: the key stays, the list of cues is empty.
    EXPECT_EQ(index.changedCueIDs.count("r2"), 1u);
    EXPECT_TRUE(index.cuesChanged(reply("r2")).empty());
    // A reply that is not in the log gives the same empty result as one whose cues are all
    // deleted; only changedCueIDs tells the two apart.
    EXPECT_TRUE(index.cuesChanged(reply("never")).empty());
    // ASSERT ends the test here on null, before the next line dereferences the pointer.
    ASSERT_NE(index.cue(std::string("a")), nullptr);
    EXPECT_EQ(index.cue(std::string("a"))->name, "First A");
    EXPECT_EQ(index.cue(std::string("gone")), nullptr);
    // An entry's cueID is optional, so a missing one must give null just as an unknown id does.
    EXPECT_EQ(index.cue(std::nullopt), nullptr);
}

TEST(TranscriptIndex, TheNewestDialogueIsTheLastUserReplyOrQuestion) {
    EXPECT_EQ(agent::lastDialogue({}), nullptr);
    EXPECT_EQ(agent::lastDialogue({change("c", "a"), mark("m")}), nullptr);
    // From the end, the mark and the change are passed over and q is found, which shows that a
    // question counts as dialogue.
    const std::vector<ConversationEntry> entries = {user("u"), question("q"), change("c", "a"), mark("m")};
    ASSERT_NE(agent::lastDialogue(entries), nullptr);
    EXPECT_EQ(agent::lastDialogue(entries)->id, "q");
}

TEST(TranscriptIndex, AHugeOrDamagedLogStaysLinearAndConsistent) {
    // 50,000 entries: long runs of changes (each reply dedups its own run), ids of 4 KB, ids
    // shared by several entries and cue ids that name no cue.
    const std::string longID(4096, 'x');
    std::vector<ConversationEntry> entries;
    entries.reserve(50000);
    // Each round adds 43 entries: a user message, 40 changes, a reply and a mark. The size is
    // checked once per round, so 1163 rounds give 50,009 entries.
    for (int i = 0; entries.size() < 50000; ++i) {
        entries.push_back(user("u" + std::to_string(i)));
        for (int j = 0; j < 40; ++j) {
            // Odd j names the long id and even j runs through cue0 to cue6, so each full run holds
            // 8 distinct cue ids in 40 changes.
            entries.push_back(change("c", j % 2 ? longID : "cue" + std::to_string(j % 7)));
        }
        // Every third round, starting with the first, reuses the id "dup"; the other replies have
        // ids of their own, such as r1.
        entries.push_back(reply(i % 3 ? "r" + std::to_string(i) : "dup"));
        entries.push_back(mark(longID));
    }
    // Cuts the last 9 entries, so the log ends inside a run of changes that no reply follows.
    entries.resize(50000);
    const std::vector<CueRecord> cues = {cue("cue1"), cue("cue3"), cue(longID)};
    const TranscriptIndex index(entries, cues);
    std::set<std::string> marks, replies;
    // The second set takes the id of every entry that is not a mark, user messages and changes
    // included.
    for (const ConversationEntry& e : entries) {
        (e.kind == Kind::call ? marks : replies).insert(e.id);
    }
    for (const std::string& id : index.shownCalls) {
        EXPECT_EQ(marks.count(id), 1u);
    }
    for (const auto& [id, list] : index.changedCueIDs) {
        EXPECT_EQ(replies.count(id), 1u);
        EXPECT_FALSE(list.empty());
        EXPECT_EQ(list.size(), std::set<std::string>(list.begin(), list.end()).size());
    }
    // The run before each reply ends with the long id (j = 39), so it comes first.
    const std::vector<CueRecord> changed = index.cuesChanged(reply("r1"));
    // Going back from j = 39, the next new ids are cue3 (38 % 7) and cue1 (36 % 7). The other five
    // short ids name no cue and drop out.
    EXPECT_EQ(cueIDs(changed), (std::vector<std::string>{longID, "cue3", "cue1"}));
    for (const ConversationEntry& e : index.shown) {
        EXPECT_NE(e.kind, Kind::event);
    }
}

}  // namespace
}  // namespace dorediz::conversation
