// Undoing changes and the change notice on the manual clock: its 8-second life, holds by the
// views that show it, replacement by a newer change, and the questions asked before undo or
// clearing.

#include <gtest/gtest.h>

#include "DoredizAgent/Chat/ChangeLog.h"
#include "dorediz/Session/tests/AgentSessionTesting.h"
#include "platform/runtime/tests/EventLoop.h"

namespace dorediz::session::testing {
namespace {

using namespace std::chrono_literals;
using Kind = agent::ConversationEntry::Kind;

// Starts a session with one visible card, agenda, and brings changes to it through several doors:
// the live follower's onEntry, the sync's onApplied, callStarted, and the session's own setVisible
// and recordUserEvent. The results are read back from the published notice, the published entries
// and the set of cues on camera. Time moves only through clock.advance, so the end of a notice can
// be pinned to a tenth of a second. Undo relies on a snapshot taken before the change and on the
// conversation log, from which the entries are read again.
class NoticeTest : public SessionTest {
  protected:
    // The card is written before make(), so the session finds it at its start. The reference is to
    // the fixture's own session and holds until the next make() or the teardown.
    AgentSession& started() {
        writeCue("agenda", true);
        AgentSession& s = make();
        s.start();
        return s;
    }
    // A change the live follower made on its own, reported as the follower does.
    agent::ConversationEntry unasked(const std::string& text, const std::function<void()>& change = [] {}) {
        agent::ConversationEntry entry = agent::ConversationEntry::make(Kind::event, text, clock.now());
        entry.source = std::string(agent::ConversationEntry::Source::watcher);
        entry.cueID = "agenda";
        // Taken before change() runs; a later snapshot would hold the changed state, and undo
        // would bring back nothing.
        entry.undo = workspace().snapshotCue("agenda");
        change();
        // Logged before the follower reports it, since undo marks the entry as undone in the log
        // and reads the entries from there.
        agent::ConversationLog(workspace().conversationURL()).append(entry);
        session->live().onEntry(entry);
        return entry;
    }
    // Gives nullopt when no notice is up, so a test can compare with either a text or nothing.
    std::optional<std::string> shown() const {
        const auto& notice = session->published.notice();
        return notice ? std::optional<std::string>(notice->text) : std::nullopt;
    }
};

TEST_F(NoticeTest, AnUntouchedNoticeGoesAfterEightSeconds) {
    started();
    unasked("Updated Agenda");
    EXPECT_EQ(shown(), "Updated Agenda");
    // 7.9 seconds leave the notice up and the next 0.1 make exactly 8, which pins the limit from
    // both sides.
    clock.advance(7900ms);
    EXPECT_EQ(shown(), "Updated Agenda");
    clock.advance(100ms);
    EXPECT_EQ(shown(), std::nullopt);
}

TEST_F(NoticeTest, AHoverKeepsItAndLeavingGivesItEightSecondsMore) {
    AgentSession& s = started();
    const auto entry = unasked("Updated Agenda");
    clock.advance(7s);
    s.holdNotice(true, "bar", entry.id);
    // Twenty seconds in all, far past the 8 the notice had at first; the hold alone keeps it.
    clock.advance(13s);
    EXPECT_EQ(shown(), "Updated Agenda");
    s.holdNotice(false, "bar", entry.id);
    // Letting go gives a full 8 seconds, not the one second that was left when the hold began: the
    // notice goes at 28 seconds.
    clock.advance(7900ms);
    EXPECT_EQ(shown(), "Updated Agenda");
    clock.advance(100ms);
    EXPECT_EQ(shown(), std::nullopt);
}

TEST_F(NoticeTest, TwoHoldersKeepItUntilBothLetGo) {
    AgentSession& s = started();
    const auto entry = unasked("Updated Agenda");
    s.holdNotice(true, "window", entry.id);
    s.holdNotice(true, "widget", entry.id);
    // Holds are counted by holder name, so releasing the window leaves the widget's hold in force.
    s.holdNotice(false, "window", entry.id);
    clock.advance(30s);
    EXPECT_EQ(shown(), "Updated Agenda");
    s.holdNotice(false, "widget", entry.id);
    clock.advance(8s);
    EXPECT_EQ(shown(), std::nullopt);
}

// A view shown under the pointer takes hold while the notice is still being published.
TEST_F(NoticeTest, AHoldTakenAsTheNoticeAppearsKeepsIt) {
    AgentSession& s = started();
    model::Subscription view = s.published.notice.subscribe([&](const std::optional<agent::ConversationEntry>& n) {
        // The notice is published as empty too when it goes, and there is then no id to hold.
        if (n) {
            // The id comes from the published notice, because unasked() has not returned its entry
            // yet. If the countdown began after this call and ignored the hold, the notice would
            // be gone well within the 30 seconds below.
            s.holdNotice(true, "view", n->id);
        }
    });
    const auto entry = unasked("Updated Agenda");
    clock.advance(30s);
    EXPECT_EQ(shown(), "Updated Agenda");
    s.holdNotice(false, "view", entry.id);
    clock.advance(8s);
    EXPECT_EQ(shown(), std::nullopt);
}

TEST_F(NoticeTest, ANewerChangeReplacesTheNoticeAndRestartsItsTime) {
    AgentSession& s = started();
    const auto first = unasked("Updated Agenda");
    s.holdNotice(true, "bar", first.id);
    clock.advance(5s);
    const auto second = unasked("Moved Agenda");
    EXPECT_EQ(shown(), "Moved Agenda");
    // The hold was for the first notice: it neither holds nor releases the second.
    s.holdNotice(true, "bar", first.id);
    // Twelve seconds after the first notice but seven after the second: the time counts from the
    // replacement, and one more second ends it.
    clock.advance(7s);
    EXPECT_EQ(shown(), "Moved Agenda");
    clock.advance(1s);
    EXPECT_EQ(shown(), std::nullopt);
}

TEST_F(NoticeTest, OnlyUnaskedChangesBecomeNotices) {
    AgentSession& s = started();
    // Unlike the entries from unasked(), this one gets no watcher source, and that keeps it from
    // becoming a notice.
    agent::ConversationEntry own = agent::ConversationEntry::make(Kind::event, "Rewrote Agenda", clock.now());
    s.live().onEntry(own);
    EXPECT_EQ(shown(), std::nullopt) << "the agent's own change";
    s.setVisible("agenda", false);
    EXPECT_EQ(shown(), std::nullopt) << "the user's own change";
}

TEST_F(NoticeTest, TheNewestSyncedChangeIsShownAsTheNotice) {
    AgentSession& s = started();
    agent::SyncChange first;
    first.kind = agent::SyncChange::Kind::added;
    first.cueID = "agenda";
    first.name = "Agenda";
    agent::SyncChange second = first;
    second.name = "Notes";
    // The last change in the list counts as the newest, so the notice reads Notes and not Agenda.
    s.sync().onApplied({first, second});
    EXPECT_EQ(shown(), second.text());
    EXPECT_EQ(s.published.notice()->source, "remote");
    clock.advance(8s);
    EXPECT_EQ(shown(), std::nullopt);
}

TEST_F(NoticeTest, UndoingTheShownChangeRemovesTheNotice) {
    AgentSession& s = started();
    // The card is hidden through a workspace of the test's own, behind the session's back, after
    // the snapshot was taken.
    const auto entry = unasked("Hid Agenda", [&] { workspace().setOnCamera("agenda", false); });
    s.addPictures({});
    ASSERT_TRUE(entry.canUndo(s.published.availableSnapshots()));
    s.undo(entry);
    EXPECT_EQ(shown(), std::nullopt);
    EXPECT_TRUE(s.onCamera().count("agenda"));
    const auto& entries = s.published.entries();
    // Looked up by id, since the entry need not be the last one after an undo.
    const auto undone = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == entry.id; });
    ASSERT_NE(undone, entries.end());
    EXPECT_TRUE(undone->undone) << "the entries are read again from the log";
}

TEST_F(NoticeTest, ALiveCueResetAtCallStartIsShownAsTheNotice) {
    writeCue("timer", true, "count the minutes");
    AgentSession& s = started();
    // Moves the live cue off its starting value of 0, so the call's start has something to reset.
    workspace().writeCueProgress("timer", agent::JSONValue::fromAny(nlohmann::json{{"active", 4}}));
    s.callStarted(false);
    EXPECT_EQ(shown(), "Card timer: reset for this call");
    ASSERT_TRUE(s.published.notice()->undo);
    EXPECT_EQ(s.published.notice()->source, "app");
    EXPECT_TRUE(s.callInProgress());
    EXPECT_FALSE(s.canClearConversation()) << "no clearing during a call";
    s.callEnded();
    EXPECT_FALSE(s.callInProgress());
    EXPECT_TRUE(s.canClearConversation());
}

TEST_F(NoticeTest, ACallIsInProgressWhileTheNewestCallMarkIsNotTheEnd) {
    // The marks and the other entries all carry the same default time, so the newest mark has to
    // be found by its position in the list.
    auto mark = [](std::string_view text) {
        return agent::ConversationEntry::make(Kind::call, std::string(text), {});
    };
    auto other = [](Kind kind) { return agent::ConversationEntry::make(kind, "x", {}); };
    struct Case {
        const char* name;
        std::vector<agent::ConversationEntry> entries;
        bool inCall;
    };
    const std::vector<Case> cases = {
        {"no marks", {other(Kind::user), other(Kind::agent)}, false},
        {"started, then talk",
         {mark(agent::ConversationEntry::callStarted), other(Kind::user), other(Kind::event)},
         true},
        {"started and ended",
         {mark(agent::ConversationEntry::callStarted), other(Kind::user), mark(agent::ConversationEntry::callEnded),
          other(Kind::agent)},
         false},
    };
    AgentSession& s = started();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.published.entries.set(c.entries);
        EXPECT_EQ(s.callInProgress(), c.inCall);
        EXPECT_EQ(s.canClearConversation(), !c.inCall);
    }
    // An empty conversation has no call in progress and still cannot be cleared, so the two
    // answers are not plain opposites.
    s.published.entries.set({});
    EXPECT_FALSE(s.canClearConversation()) << "nothing to clear";
}

TEST_F(NoticeTest, OnlyALookUndoReportsTheRestoredStyle) {
    AgentSession& s = started();
    const agent::UndoToken look = workspace().snapshotStyle();
    s.recordUserEvent("Changed the look", std::nullopt, look);
    s.undo(s.published.entries().back());
    EXPECT_EQ(telemetry.named("style_restored").size(), 1u);
    ASSERT_FALSE(telemetry.named("style_restored").empty());
    EXPECT_EQ(telemetry.named("style_restored")[0]["place"], "conversation");

    // Emptied so that the second undo is judged by its own events alone.
    telemetry.events.clear();
    s.setVisible("agenda", false);
    s.undo(agent::ChangeLog::changes(s.published.entries()).back());
    EXPECT_TRUE(telemetry.named("style_restored").empty());
}

TEST_F(NoticeTest, UndoLastSkipsChangesWhoseSnapshotWasPruned) {
    AgentSession& s = started();
    writeCue("timer", true);
    s.addPictures({});
    // The order matters: made[0] becomes the timer's change and made[1] the agenda's, which is the
    // newer one.
    s.setVisible("timer", false);
    s.setVisible("agenda", false);
    const auto made = agent::ChangeLog::changes(s.published.entries());
    ASSERT_EQ(made.size(), 2u);
    // Removes the snapshot of the newest change, leaving its entry in the conversation with a
    // token that leads nowhere.
    fs::remove_all(root / "workspace" / "history" / made[1].undo->id);
    s.addPictures({});
    EXPECT_TRUE(s.canUndoLast());

    s.undoLast();
    EXPECT_TRUE(s.onCamera().count("timer")) << "the older change, whose snapshot is still there";
    EXPECT_FALSE(s.onCamera().count("agenda"));
    // The timer's change is undone and the agenda's has no snapshot, so nothing is left to undo.
    EXPECT_FALSE(s.canUndoLast());

    // Undoing the pruned one changes nothing; the entries are read again.
    s.undo(made[1]);
    EXPECT_FALSE(s.onCamera().count("agenda"));
    const auto& entries = s.published.entries();
    // The failed undo leaves an error entry at the end of the conversation, so the user is told.
    EXPECT_EQ(entries.back().source, std::string(agent::ConversationEntry::Source::error));
}

}  // namespace
}  // namespace dorediz::session::testing
