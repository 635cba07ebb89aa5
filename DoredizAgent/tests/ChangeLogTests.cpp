/*
 * Checks how a list of conversation entries is read as a history of changes: which entries count,
 * who made them, whether they came unasked, which belong to a cue and which one an undo takes
 * next. Entries are built in memory, handed to ChangeLog and compared by id, so no workspace or
 * file is involved. Position stands for time: the last element is the newest.
 */
#include "DoredizAgent/Chat/ChangeLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dorediz::agent {
namespace {

using Kind = ConversationEntry::Kind;

// Fills only the fields these tests compare and leaves the rest at their defaults. Without a
// snapshot the entry gets no undo token, so there is nothing to restore.
ConversationEntry make(std::string id, Kind kind, std::optional<std::string> source = std::nullopt,
                       std::optional<std::string> cueID = std::nullopt,
                       std::optional<std::string> snapshot = std::nullopt) {
    ConversationEntry e;
    e.id = std::move(id);
    e.kind = kind;
    e.source = std::move(source);
    e.cueID = std::move(cueID);
    if (snapshot) {
        // The cueID parameter was moved from above, so the id has to be read back from e.
        e.undo = UndoToken{*snapshot, e.cueID.value_or(""), std::nullopt, true, false};
    }
    return e;
}

std::vector<std::string> ids(const std::vector<ConversationEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) {
        out.push_back(e.id);
    }
    return out;
}

// An absent result becomes "none", so one string comparison covers both cases; no entry here may
// use that id.
std::string idOf(const std::optional<ConversationEntry>& e) {
    return e ? e->id : "none";
}

TEST(ChangeLog, EachEntryIsAChangeUnaskedAndNamedByItsSource) {
    struct Case {
        const char* name;
        ConversationEntry entry;
        bool change;
        bool unasked;
        std::string_view actor;
    };
    // A change needs the event kind and a source other than "error". An unknown source such as
    // "robot" still counts and falls back to the agent's name. The actor follows from the source
    // alone: a user message from "app" reads "App" though it is no change.
    const std::vector<Case> cases = {
        {"agent's own change", make("1", Kind::event), true, false, "Agent"},
        {"edit by hand", make("1", Kind::event, "user"), true, false, "You"},
        {"live follower", make("1", Kind::event, "watcher"), true, true, "Live"},
        {"the app itself", make("1", Kind::event, "app"), true, true, "App"},
        {"the sync", make("1", Kind::event, "remote"), true, true, "Synced"},
        {"a reported failure", make("1", Kind::event, "error"), false, false, "Agent"},
        {"a source of a newer version", make("1", Kind::event, "robot"), true, false, "Agent"},
        {"a user message", make("1", Kind::user, "app"), false, false, "App"},
        {"an agent reply", make("1", Kind::agent), false, false, "Agent"},
        {"a call mark", make("1", Kind::call, "watcher"), false, false, "Live"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChangeLog::isChange(c.entry), c.change);
        EXPECT_EQ(ChangeLog::changes({c.entry}).size(), c.change ? 1u : 0u);
        EXPECT_EQ(ChangeLog::isUnasked(c.entry), c.unasked);
        EXPECT_EQ(ChangeLog::actor(c.entry), c.actor);
    }
}

TEST(ChangeLog, ChangesOfACueMatchOnlyItsCueIDInOrder) {
    // Names a deck but no cue. Its deck id equals the cue id of the last entry, which shows that
    // the two fields are not mixed up.
    ConversationEntry deckChange = make("deck", Kind::event);
    deckChange.deckID = "q3";
    const std::vector<ConversationEntry> log = {
        make("u1", Kind::user, std::nullopt, "agenda"),  make("e1", Kind::event, {}, "agenda"),
        make("f1", Kind::event, "error", "agenda"),      deckChange,
        make("e2", Kind::event, "watcher", "checklist"), make("e3", Kind::event, "user", "agenda"),
        make("q3", Kind::event, "user", "q3"),
    };
    EXPECT_EQ(ids(ChangeLog::changes(log)),
              (std::vector<std::string>{"e1", "deck", "e2", "e3", "q3"}));
    // Four entries carry "agenda"; u1 drops out as a message and f1 as a failure.
    EXPECT_EQ(ids(ChangeLog::changes(log, "agenda")), (std::vector<std::string>{"e1", "e3"}));
    EXPECT_EQ(idOf(ChangeLog::latestChange(log, "agenda")), "e3");
    EXPECT_EQ(idOf(ChangeLog::latestChange(log, "checklist")), "e2");
    // A deck's id finds only an entry that carries the same text as its cue.
    EXPECT_EQ(ids(ChangeLog::changes(log, "q3")), (std::vector<std::string>{"q3"}));
    EXPECT_EQ(idOf(ChangeLog::latestChange(log, "nothing")), "none");
    EXPECT_TRUE(ChangeLog::changes({}).empty());
    EXPECT_EQ(idOf(ChangeLog::latestChange({}, "agenda")), "none");
    EXPECT_EQ(idOf(ChangeLog::lastUndoable({}, std::nullopt)), "none");
}

TEST(ChangeLog, LastUndoableIsTheNewestEventWithALiveTokenAndAnExistingSnapshot) {
    using Snapshots = std::optional<std::set<std::string>>;
    ConversationEntry undoneNewest = make("e4", Kind::event, "user", "c", "h4");
    undoneNewest.undone = true;
    // Several entries must lose although they are newer than e1: plain has no token, e4 is already
    // undone, and u and a hold tokens but are not events.
    const std::vector<ConversationEntry> log = {
        make("e1", Kind::event, {}, "c", "h1"),
        make("e2", Kind::event, "watcher", "c", "h2"),
        make("plain", Kind::event, {}, "c"),
        make("e3", Kind::event, "remote", "c", "h3"),
        undoneNewest,
        make("u", Kind::user, {}, "c", "h5"),
        make("a", Kind::agent, {}, "c", "h6"),
    };
    struct Case {
        const char* name;
        Snapshots snapshots;
        std::string expected;
    };
    // No set means that snapshots are not checked, while an empty set means that none is left, so
    // the two give opposite results. With h1 and h2 the search passes e3, whose h3 is gone, skips
    // plain and stops at e2.
    const std::vector<Case> cases = {
        {"no set: the newest not undone", std::nullopt, "e3"},
        {"every snapshot there", std::set<std::string>{"h1", "h2", "h3", "h4", "h5", "h6"}, "e3"},
        {"the newest one's snapshot pruned", std::set<std::string>{"h1", "h2"}, "e2"},
        {"only the oldest left", std::set<std::string>{"h1"}, "e1"},
        {"only messages' snapshots left", std::set<std::string>{"h5", "h6"}, "none"},
        {"an empty set", std::set<std::string>{}, "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(idOf(ChangeLog::lastUndoable(log, c.snapshots)), c.expected);
    }

    // Once the later of two is undone, the earlier one is next.
    std::vector<ConversationEntry> two = {make("x1", Kind::event, {}, "c", "h1"),
                                          make("x2", Kind::event, {}, "c", "h2")};
    EXPECT_EQ(idOf(ChangeLog::lastUndoable(two, std::nullopt)), "x2");
    two[1].undone = true;
    EXPECT_EQ(idOf(ChangeLog::lastUndoable(two, std::nullopt)), "x1");
}

}  // namespace
}  // namespace dorediz::agent
