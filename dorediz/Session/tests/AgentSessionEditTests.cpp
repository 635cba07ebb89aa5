// The app's direct cue edits: what each writes to the conversation, the snapshots that undo
// them, the copy's place, the decks that hold a cue, and the quick turn that keeps a card's
// outer edges, the last against the scripted model server and the real cue renderer.

#include <gtest/gtest.h>

#include "DoredizAgent/Chat/ChangeLog.h"
#include "dorediz/Session/tests/AgentSessionTesting.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/runtime/tests/TaskOutcome.h"
#include "tools/scripted-model-server/ScriptedModelServer.h"

namespace dorediz::session::testing {
namespace {

using tools::ScriptedAnswer;
using tools::ScriptedModelServer;

// Exercises the session's edits by writing cues and decks straight into a temporary workspace,
// calling one edit and reading the result back from the workspace, the on-camera set and the
// conversation. Cues, decks and the turn address are set up before the session is made, since the
// session starts from what it finds there. The refresh and compose counters are zeroed after the
// start, so they count only what the edits cause. The quick edit tests add a scripted server whose
// gates hold a reply, so that a test can change the workspace while a turn is running.
class EditTest : public SessionTest {
  protected:
    // The style lands on the card's outer div, which lets a test fix the rendered size. A size is
    // recorded only when a height is given, with the width then 300; without one the cue has no
    // known height, a case the duplicate test relies on.
    void writeNamed(const std::string& id, const std::string& name, std::int64_t x, std::int64_t y, bool visible,
                    std::optional<std::int64_t> height = std::nullopt, const std::string& style = "") {
        const agent::CueRecord record(id, name, "", x, y, visible, std::nullopt, std::nullopt, {}, {});
        workspace().writeCue(record,
                             "<div class=\"card\" style=\"" + style + "\"><h1 style=\"font-size:40px\">" + name +
                                 "</h1></div>",
                             std::nullopt);
        if (height) {
            workspace().recordSize(id, 300, *height);
        }
    }
    // Each inner list becomes one slide, in order, so {{"title"}, {"agenda"}} makes two slides of
    // one cue and {{}} makes a single slide with no cues. The always-on cues go to the deck itself
    // and not to a slide.
    void writeDeck(const std::string& id, const std::string& name, std::vector<std::string> alwaysOn,
                   std::vector<std::vector<std::string>> slides) {
        agent::Deck deck = newDeck(id, name, std::move(alwaysOn));
        for (const auto& cards : slides) {
            agent::Deck::Slide slide;
            for (const std::string& card : cards) {
                slide.cues.push_back({card, {}});
            }
            deck.slides.push_back(std::move(slide));
        }
        workspace().writeDeck(deck);
    }
    // Starting refreshes and composes by itself, so the counters are cleared afterwards and a test
    // can expect exact numbers. The fixture's session member owns the object, so the reference
    // dies with session.reset().
    AgentSession& started() {
        AgentSession& s = make();
        s.start();
        refreshes = 0;
        composes = 0;
        return s;
    }
    // Keeps only the entries that record a change, so messages and replies of a turn don't count.
    // It reads the session member and so needs started() first.
    std::vector<agent::ConversationEntry> changes() const {
        return agent::ChangeLog::changes(session->published.entries());
    }
};

TEST_F(EditTest, HidingACueThatIsNotOnCameraWritesNothing) {
    writeNamed("agenda", "Agenda", 64, 144, false);
    AgentSession& s = started();
    s.setVisible("agenda", false);
    // An unknown id is treated like a request that changes nothing: no entry, no refresh and no
    // compose.
    s.setVisible("nobody", true);
    EXPECT_TRUE(changes().empty());
    EXPECT_EQ(refreshes, 0);
    EXPECT_EQ(composes, 0);
}

TEST_F(EditTest, ShowingAndHidingRecordTheUsersChangeWithItsUndo) {
    writeNamed("agenda", "Agenda", 64, 144, false);
    AgentSession& s = started();
    s.setVisible("agenda", true);
    EXPECT_TRUE(s.onCamera().count("agenda"));
    s.setVisible("agenda", false);
    EXPECT_FALSE(s.onCamera().count("agenda"));
    const auto made = changes();
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].text, "Showed Agenda");
    EXPECT_EQ(made[1].text, "Hid Agenda");
    EXPECT_EQ(made[1].source, "user");
    EXPECT_EQ(made[1].cueID, "agenda");
    ASSERT_TRUE(made[1].undo);
    // An undo names a snapshot by id, and it can be carried out only while that id is among the
    // available ones.
    EXPECT_TRUE(s.published.availableSnapshots().count(made[1].undo->id));
    // At least one compose for each of the two edits; the exact number is left open.
    EXPECT_GE(composes, 2);

    // The snapshot of the second entry holds the state just before the hide, which is after the
    // show, so the cue comes back visible and not in its first, hidden state.
    s.undo(made[1]);
    EXPECT_TRUE(s.onCamera().count("agenda")) << "undoing the hide puts it back on camera";
}

TEST_F(EditTest, ANextCallCardIsShownAndHiddenAsTheAppsChangeWithItsUndo) {
    writeNamed("agenda", "Agenda", 64, 144, false);
    AgentSession& s = started();
    s.setNextCallCue("agenda", false);
    s.setNextCallCue("nobody", true);
    EXPECT_TRUE(changes().empty()) << "already off, or no such card";
    s.setNextCallCue("agenda", true);
    // The repeated show must write nothing. Three of these calls ask for a change on a real card,
    // yet only two entries are expected below.
    s.setNextCallCue("agenda", true);
    EXPECT_TRUE(s.onCamera().count("agenda"));
    s.setNextCallCue("agenda", false);
    EXPECT_FALSE(s.onCamera().count("agenda"));
    const auto made = changes();
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].text, "Showed Agenda, to see it before the call");
    EXPECT_EQ(made[1].text, "Hid Agenda until it is shown on the call");
    // The same kind of change made through setVisible is recorded with the source "user"; this
    // path records "app".
    EXPECT_EQ(made[1].source, "app");
    EXPECT_EQ(made[1].cueID, "agenda");
    ASSERT_TRUE(made[1].undo);
    s.undo(made[1]);
    EXPECT_TRUE(s.onCamera().count("agenda"));
}

TEST_F(EditTest, ACueOfTheDeckOnCameraIsShownForThatSlideOnlyWithoutASnapshot) {
    writeNamed("title", "Title", 64, 144, false);
    writeNamed("agenda", "Agenda", 64, 400, false);
    writeDeck("pitch", "Pitch", {}, {{"title"}, {"agenda"}});
    // The deck goes on camera before the session starts, at its first slide. Agenda belongs to the
    // second slide, so it is hidden but still a cue of the deck on camera, which is the case under
    // test.
    workspace().showSlide(0, *workspace().deck("pitch"));
    AgentSession& s = started();
    ASSERT_FALSE(s.onCamera().count("agenda"));
    s.setVisible("agenda", true);
    EXPECT_TRUE(s.onCamera().count("agenda"));
    const auto made = changes();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].text, "Showed Agenda until the next slide");
    // Without an undo there is no snapshot to go back to; as the entry's text says, the next slide
    // ends the change.
    EXPECT_FALSE(made[0].undo);
}

TEST_F(EditTest, ADuplicateSitsFortyPixelsLowerUnlessItWouldLeaveTheCanvas) {
    struct Case {
        const char* name;
        std::int64_t y;
        std::optional<std::int64_t> height;
        std::int64_t expected;
    };
    // The cases imply a canvas 1080 high. At y 800 with height 240 the copy ends at 840 + 240 =
    // 1080 and still fits. At y 1000 with height 60 it would end at 1100, so it goes 40 up, to
    // 960. At y 20 with height 1050 it would end at 1110, and 20 - 40 is negative, so it stops at
    // 0. Without a height nothing can be checked, and 1000 simply becomes 1040.
    const Case cases[] = {
        {"room below", 100, 200, 140},
        {"would pass the bottom", 1000, 60, 960},
        {"tall card near the top", 20, 1050, 0},
        {"exactly reaching the bottom", 800, 240, 840},
        {"no recorded height", 1000, std::nullopt, 1040},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeNamed("agenda", "Agenda", 64, c.y, false, c.height);
        AgentSession& s = started();
        const std::optional<std::string> copy = s.duplicateCue("agenda");
        ASSERT_TRUE(copy);
        EXPECT_EQ(*copy, "agenda-2");
        const std::optional<agent::CueRecord> made = s.workspace().cue(*copy);
        ASSERT_TRUE(made);
        EXPECT_EQ(made->y, c.expected);
        EXPECT_EQ(made->x, 64);
        EXPECT_EQ(made->name, "Agenda copy");
        EXPECT_TRUE(s.onCamera().count(*copy)) << "the copy is on camera";
        // The copy carries the height of its source, and for the case without a recorded height it
        // has none either.
        EXPECT_EQ(made->height, c.height) << "the size is recorded again";
        ASSERT_EQ(changes().size(), 1u);
        EXPECT_EQ(changes()[0].text, "Duplicated Agenda");
        EXPECT_EQ(changes()[0].cueID, *copy);
        s.undo(changes()[0]);
        EXPECT_FALSE(s.workspace().cue(*copy)) << "undoing the duplicate removes the copy";
        // Each case needs an empty workspace, or the next copy would not be "agenda-2" and the old
        // entries would be counted too. The session goes first, so that it isn't left running over
        // deleted files.
        session.reset();
        fs::remove_all(root / "workspace");
    }
}

TEST_F(EditTest, TheCopysStyleRulesFollowIt) {
    const agent::CueRecord record("agenda", "Agenda", "", 64, 144, true, std::nullopt, std::nullopt, {}, {});
    // The style rule names the cue's own id. Copied unchanged, it would go on matching the
    // original and leave the copy's heading unstyled.
    workspace().writeCue(record,
                         "<style>#cue-agenda .t{color:red}</style><div class=\"card\"><h1 class=\"t\" "
                         "style=\"font-size:40px\">Agenda</h1></div>",
                         std::nullopt);
    AgentSession& s = started();
    const auto copy = s.duplicateCue("agenda");
    ASSERT_TRUE(copy);
    const std::string html = s.cueHTML(*copy).value_or("");
    // The expected text is built from the original's HTML by the same rescoping function, so this
    // checks that the copy went through it and that nothing else was altered.
    EXPECT_EQ(html, agent::Workspace::rescoped(*s.cueHTML("agenda"), "agenda", *copy));
}

TEST_F(EditTest, DeleteHeldNamesTheDecksInTheirOrder) {
    writeNamed("logo", "Logo", 64, 144, false);
    writeNamed("lonely", "Lonely", 64, 144, false);
    writeDeck("sales", "Sales", {"logo"}, {{}});
    writeDeck("demo", "Demo", {"logo"}, {{}});
    AgentSession& s = started();
    EXPECT_EQ(s.deleteHeld("lonely"), std::nullopt);
    // Two decks are joined with "and"; from three on, commas come before the last name. The order
    // is that in which the decks were written, not the alphabet.
    EXPECT_EQ(s.deleteHeld("logo"), "On Sales and Demo");
    writeDeck("intro", "Intro", {"logo"}, {{}});
    // The deck was written behind the session's back. An empty picture list still refreshes, and
    // that is how the session learns of the new deck here.
    s.addPictures({});
    EXPECT_EQ(s.deleteHeld("logo"), "On Sales, Demo and Intro");

    // A refused delete leaves the cue, sets the last error and writes no entry, so the single
    // entry expected further down belongs to "lonely" alone.
    s.deleteCue("logo");
    EXPECT_TRUE(s.workspace().cue("logo")) << "a cue a deck uses stays";
    EXPECT_TRUE(s.published.lastError());
    EXPECT_TRUE(changes().empty());
    s.deleteCue("lonely");
    EXPECT_FALSE(s.workspace().cue("lonely"));
    ASSERT_EQ(changes().size(), 1u);
    EXPECT_EQ(changes()[0].text, "Deleted Lonely");
}

TEST_F(EditTest, ResetTouchesOnlyALiveCueWithProgress) {
    writeCue("timer", true, "count the minutes");
    AgentSession& s = started();
    // The cue is live but has no progress yet, so there is nothing to reset and not even a refresh
    // follows.
    s.resetCue("timer");
    EXPECT_TRUE(changes().empty());
    EXPECT_EQ(refreshes, 0);

    // Progress is what makes the same call take effect: it is cleared and the change is recorded.
    workspace().writeCueProgress("timer", agent::JSONValue::fromAny(nlohmann::json{{"active", 3}}));
    s.resetCue("timer");
    ASSERT_EQ(changes().size(), 1u);
    EXPECT_EQ(changes()[0].text, "Reset Card timer");
    EXPECT_FALSE(s.workspace().cueHasProgress("timer"));
}

TEST_F(EditTest, PicturesAreStoredAndEvenNoneRefresh) {
    AgentSession& s = started();
    s.addPictures({});
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(composes, 1);
    // The bad name stands in the middle on purpose of the order: "b.png" after it must still be
    // stored, so one failure doesn't end the loop. Pictures write no change entry.
    s.addPictures({{"a.png", "one"}, {"../bad.png", "two"}, {"b.png", "three"}});
    EXPECT_EQ(agent::Workspace::readText(root / "workspace" / "files" / "a.png"), "one");
    EXPECT_EQ(agent::Workspace::readText(root / "workspace" / "files" / "b.png"), "three");
    EXPECT_TRUE(s.published.lastError()) << "the bad name is reported";
    EXPECT_TRUE(changes().empty());
}

TEST_F(EditTest, MeasuringNothingRendersNothing) {
    AgentSession& s = started();
    auto measured = platform::testing::finish(s.measure({}));
    ASSERT_TRUE(measured->value);
    EXPECT_TRUE(measured->value->empty());
    // An empty request must return before the cue renderer is created, and the result is an empty
    // value, not a failure.
    EXPECT_FALSE(s.hasRenderer());
}

class QuickEditTest : public EditTest {
  protected:
    // The script and the turn address have to be in place before started() makes the session.
    // Answers are played in the order given, one for each request.
    AgentSession& startedWith(std::vector<ScriptedAnswer> script) {
        server.play(std::move(script));
        turnURL = QUrl(QString::fromStdString(server.url("/v1/agent/turn")));
        return started();
    }
    ScriptedModelServer server;
};

// A card 300 wide whose box before the edit was 400 wide, centred at (1500, 300).
TEST_F(QuickEditTest, ACardInTheRightHalfKeepsItsRightEdge) {
    // Fixed width and height, no padding and border-box sizing make the rendered card exactly 300
    // by 200, so the expected place can be worked out by hand.
    writeNamed("agenda", "Agenda", 1300, 200, true, std::nullopt,
               "width:300px;height:200px;padding:0;box-sizing:border-box");
    AgentSession& s = startedWith({ScriptedAnswer::responsesText("Tightened.")});
    std::optional<std::int64_t> elapsed;
    // The old box runs from 1300 to 1300 + 400 = 1700. The card now measures 300, so keeping the
    // right edge at 1700 moves x to 1400. The height is 200 before and after, so y stays 200.
    s.quickEdit("More compact", "agenda", true, agent::CueScale::Box{1300, 200, 400, 200, 1},
                [&](std::int64_t ms) { elapsed = ms; });
    // The id is listed from the call until the turn ends, and it must be gone by the time the
    // callback has run.
    EXPECT_TRUE(s.published.quickEdits().count("agenda"));
    EXPECT_EQ(s.sends(), 1);
    ASSERT_TRUE(platform::testing::spinUntil([&] { return elapsed.has_value(); }, std::chrono::seconds(90)));
    EXPECT_FALSE(s.published.quickEdits().count("agenda"));
    EXPECT_GE(*elapsed, 0);
    const auto cue = s.workspace().cue("agenda");
    ASSERT_TRUE(cue);
    EXPECT_EQ(cue->x, 1300 + 100);
    EXPECT_EQ(cue->y, 200);
    EXPECT_TRUE(changes().empty()) << "keeping the edges writes no entry";
}

TEST_F(QuickEditTest, ACardMovedDuringTheTurnIsNotMovedBack) {
    writeNamed("agenda", "Agenda", 1300, 200, true, std::nullopt,
               "width:300px;height:200px;padding:0;box-sizing:border-box");
    // The gate holds the reply back, which leaves time to move the card while the turn is surely
    // running.
    AgentSession& s = startedWith({ScriptedAnswer::responsesText("Tightened.").atGate("turn")});
    bool done = false;
    s.quickEdit("More compact", "agenda", true, agent::CueScale::Box{1300, 200, 400, 200, 1},
                [&](std::int64_t) { done = true; });
    ASSERT_TRUE(platform::testing::spinUntil([&] { return server.requests().size() == 1; }));
    // The card now stands at (900, 500), no longer where the box passed to quickEdit had it. That
    // place must win; keeping the right edge would have given x 1400.
    workspace().setScale("agenda", 1.0, 900, 500);
    server.openGate("turn");
    ASSERT_TRUE(platform::testing::spinUntil([&] { return done; }, std::chrono::seconds(60)));
    const auto cue = s.workspace().cue("agenda");
    ASSERT_TRUE(cue);
    EXPECT_EQ(cue->x, 900);
    EXPECT_EQ(cue->y, 500);
}

TEST_F(QuickEditTest, AQuickEditDuringATurnEndsOnTheFirstPollAfterTheAgentIsIdle) {
    writeNamed("agenda", "Agenda", 64, 144, true);
    AgentSession& s = startedWith({ScriptedAnswer::responsesText("Working.").atGate("turn"),
                                   ScriptedAnswer::responsesText("Tightened.")});
    EXPECT_TRUE(s.send("A long job"));
    ASSERT_TRUE(platform::testing::spinUntil([&] { return server.requests().size() == 1; }));
    bool done = false;
    // The agent is still busy with the first message, so this edit has to wait its turn. No box is
    // passed, so there are no edges to keep.
    s.quickEdit("More compact", "agenda", true, std::nullopt, [&](std::int64_t) { done = true; });
    server.openGate("turn");
    ASSERT_TRUE(platform::testing::spinUntil([&] { return !s.isBusy(); }, std::chrono::seconds(60)));
    // Pending events are run without moving the test clock. If the quick edit ended on an event
    // instead of a timed poll, done would already be true here.
    platform::testing::settle();
    EXPECT_FALSE(done) << "the quick turn looks again only on the clock";
    EXPECT_TRUE(s.published.quickEdits().count("agenda"));
    // The clock moves only by hand, so this step is what lets the next poll happen.
    clock.advance(std::chrono::milliseconds(200));
    ASSERT_TRUE(platform::testing::spinUntil([&] { return done; }));
    EXPECT_TRUE(s.published.quickEdits().empty());
    EXPECT_EQ(s.sends(), 2);
}

TEST_F(QuickEditTest, AQuickEditOfAMissingCueNeverStarts) {
    AgentSession& s = startedWith({});
    bool done = false;
    s.quickEdit("More compact", "gone", true, std::nullopt, [&](std::int64_t) { done = true; });
    platform::testing::settle();
    // The callback isn't called at all for a missing cue, so a caller can't wait for it in that
    // case.
    EXPECT_FALSE(done);
    EXPECT_EQ(s.sends(), 0);
    EXPECT_TRUE(s.published.quickEdits().empty());
}

TEST_F(QuickEditTest, ACueDeletedDuringTheQuickTurnEndsItQuietly) {
    writeNamed("agenda", "Agenda", 1300, 200, true);
    AgentSession& s = startedWith({ScriptedAnswer::responsesText("Tightened.").atGate("turn")});
    bool done = false;
    s.quickEdit("More compact", "agenda", true, agent::CueScale::Box{1300, 200, 400, 200, 1},
                [&](std::int64_t) { done = true; });
    ASSERT_TRUE(platform::testing::spinUntil([&] { return server.requests().size() == 1; }));
    // The cue is removed directly in the workspace while the reply is held. The callback must
    // still run and the id must leave quickEdits, and the end of the turn must not write the cue
    // back.
    workspace().deleteCue("agenda");
    server.openGate("turn");
    ASSERT_TRUE(platform::testing::spinUntil([&] { return done; }, std::chrono::seconds(60)));
    EXPECT_FALSE(s.workspace().cue("agenda"));
    EXPECT_TRUE(s.published.quickEdits().empty());
}

}  // namespace
}  // namespace dorediz::session::testing
