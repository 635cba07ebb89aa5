// The user's deck edits: the texts of their entries, the slide on camera and the last shown
// slide following their slide, the deck rules the workspace keeps, what a slide with an
// original shows, and deleting a whole deck with the cards and files only it uses.

#include <gtest/gtest.h>

#include "dorediz/Session/tests/AgentSessionDeckTesting.h"

namespace dorediz::session::testing {
namespace {

using Via = AgentSession::Via;
using Showing = agent::DeckEdit::Showing;

// Turns the stored deck and the logged changes into plain string lists, so one comparison checks
// content and sequence together. A case that expects no change can then compare the full list with
// the one it started from.
class DeckEditTest : public DeckTest {
  protected:
    // The first card of each stored slide, "-" for a slide without one, and its backup mark.
    std::vector<std::string> order(const std::string& id) const {
        std::vector<std::string> out;
        // The deck must be stored, as the optional is dereferenced directly; a test for a deleted
        // deck asks storedDeck() itself.
        const std::optional<agent::Deck> deck = storedDeck(id);
        for (const agent::Deck::Slide& slide : deck->slides) {
            // A backup whose first card is t-4 reads "t-4*", and a main slide without cards reads
            // "-". Further cards on a slide don't show here.
            out.push_back((slide.cues.empty() ? std::string("-") : slide.cues.front().id) + (slide.hidden ? "*" : ""));
        }
        return out;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const agent::ConversationEntry& entry : changes()) {
            out.push_back(entry.text);
        }
        return out;
    }
};

TEST_F(DeckEditTest, MovingASlideLogsItFromOneAndTheSlideOnCameraFollowsItsSlide) {
    writeNumbered("pitch", "Pitch", 5);
    AgentSession& s = openOn("pitch", 3);
    // Both indexes count from zero in the list as it stands before the move, and the second names
    // the slide to land in front of. Taking pitch-3 out of index 2 shifts pitch-5 from 4 to 3, so
    // pitch-3 ends at index 3, which the entry calls slide 4.
    s.moveSlide(2, 4, false);
    EXPECT_EQ(order("pitch"), (std::vector<std::string>{"pitch-1", "pitch-2", "pitch-4", "pitch-3", "pitch-5"}));
    ASSERT_EQ(changes().size(), 1u);
    const agent::ConversationEntry entry = changes().front();
    EXPECT_EQ(entry.text, "Moved slide 3 of Pitch to 4");
    EXPECT_EQ(entry.source, "user");
    EXPECT_EQ(entry.deckID, "pitch");
    EXPECT_EQ(entry.cueID, std::nullopt);
    ASSERT_TRUE(entry.undo);
    EXPECT_TRUE(entry.canUndo(s.published.availableSnapshots()));
    // pitch-4 was on camera at index 3 and slid to 2 when the slide before it left. The slide
    // file, the slide on camera and the last shown slide must all take the new index, or the next
    // step would start from the wrong slide.
    EXPECT_EQ(slideFile()->index, 2);
    EXPECT_EQ(s.slideOnCamera(), 2);
    EXPECT_EQ(s.published.lastShownSlide(), 2);
    EXPECT_EQ(s.onCamera(), std::set<std::string>{"pitch-4"});
    EXPECT_EQ(telemetry.named("deck_edited"),
              (std::vector<nlohmann::json>{nlohmann::json{{"edit", "move"}, {"slides", 5}, {"backups", 0}}}));
    // Neither the watcher nor the clock has been run since the move, so the edit itself must have
    // published the new order.
    EXPECT_EQ(s.published.decks()[0].slides[3].cues.front().id, "pitch-3") << "published at once";

    s.undo(entry);
    EXPECT_EQ(order("pitch"), (std::vector<std::string>{"pitch-1", "pitch-2", "pitch-3", "pitch-4", "pitch-5"}));
}

TEST_F(DeckEditTest, WhereAMoveLandsAndWhatItSays) {
    struct Case {
        const char* name;
        std::int64_t index;
        // Without a target the slide goes to the end of its group: the main slides or, when
        // `hidden` is set, the backups.
        std::optional<std::int64_t> before;
        bool hidden;
        std::vector<std::string> order;  // empty: nothing changes
        // Null marks a case in which nothing may change; the loop branches on this field, and
        // `order` and `edit` are then unused.
        const char* text;
        const char* edit;
    };
    // The deck is t-1, t-2, t-3 and the backup t-4. In the first case t-1 lands behind t-3 but
    // ahead of t-4, so it becomes slide 3, not 4. Moving index 1 in front of 2 or of 1 gives the
    // same list again, which counts as no edit. When the backup mark changes, the text and the
    // edit name tell of that instead of the move.
    const Case cases[] = {
        {"no target: after the last main slide", 0, std::nullopt, false, {"t-2", "t-3", "t-1", "t-4*"},
         "Moved slide 1 of Talk to 3", "move"},
        {"no target as a backup: the very end", 1, std::nullopt, true, {"t-1", "t-3", "t-4*", "t-2*"},
         "Made slide 2 of Talk a backup", "backup"},
        {"a backup back on the path in its place", 3, std::nullopt, false, {"t-1", "t-2", "t-3", "t-4"},
         "Put slide 4 of Talk on the path", "path"},
        {"to the front", 2, 0, false, {"t-3", "t-1", "t-2", "t-4*"}, "Moved slide 3 of Talk to 1", "move"},
        {"onto its own place", 1, 2, false, {}, nullptr, nullptr},
        {"just before itself", 1, 1, false, {}, nullptr, nullptr},
        {"a main slide already last on the path", 2, std::nullopt, false, {}, nullptr, nullptr},
        {"a target past the end", 1, 5, false, {}, nullptr, nullptr},
        {"a negative target", 1, -1, false, {}, nullptr, nullptr},
        {"a slide that does not exist", 7, 0, false, {}, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one fixture, and the checks count entries and events, so each case needs
        // a new start.
        freshWorkspace();
        writeDeck("t", "Talk", {{{"t-1"}}, {{"t-2"}}, {{"t-3"}}, backup({"t-4"})});
        AgentSession& s = openOn("t", std::nullopt);
        // Reset after the deck is opened, so that a count of zero speaks for the move alone.
        composes = 0;
        s.moveSlide(c.index, c.before, c.hidden);
        if (!c.text) {
            // An edit that changes nothing must leave no trace at all: same order, no entry to
            // undo, no new composition and no event.
            EXPECT_EQ(order("t"), (std::vector<std::string>{"t-1", "t-2", "t-3", "t-4*"}));
            EXPECT_TRUE(changes().empty());
            EXPECT_EQ(composes, 0);
            EXPECT_TRUE(telemetry.events.empty());
            continue;
        }
        EXPECT_EQ(order("t"), c.order);
        EXPECT_EQ(texts(), std::vector<std::string>{c.text});
        ASSERT_EQ(telemetry.named("deck_edited").size(), 1u);
        EXPECT_EQ(telemetry.named("deck_edited")[0]["edit"], c.edit);
    }
}

TEST_F(DeckEditTest, DeletingAndDuplicatingKeepTheSlideOnCameraOnItsSlide) {
    struct Case {
        const char* name;
        bool duplicate;
        std::int64_t index;
        std::optional<std::int64_t> after;  // where slide 3 (index 2) is now; none: off camera
        const char* text;
    };
    // Slide t-3 is on camera at index 2. Deleting index 0 pulls it to 1, while deleting index 3
    // leaves it alone. A copy goes right behind its source, so duplicating index 1 pushes t-3 to
    // 3, and duplicating index 2 leaves the original on camera at 2.
    const Case cases[] = {
        {"deleting the slide on camera", false, 2, std::nullopt, "Deleted slide 3 of Talk"},
        {"deleting one before it", false, 0, 1, "Deleted slide 1 of Talk"},
        {"deleting one after it", false, 3, 2, "Deleted slide 4 of Talk"},
        {"duplicating the slide on camera", true, 2, 2, "Duplicated slide 3 of Talk"},
        {"duplicating one before it", true, 1, 3, "Duplicated slide 2 of Talk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshWorkspace();
        writeNumbered("t", "Talk", 4);
        AgentSession& s = openOn("t", 2);
        c.duplicate ? s.duplicateSlide(c.index) : s.deleteSlide(c.index);
        EXPECT_EQ(texts(), std::vector<std::string>{c.text});
        EXPECT_EQ(storedDeck("t")->slides.size(), c.duplicate ? 5u : 3u);
        EXPECT_EQ(s.slideOnCamera(), c.after);
        // Compared with the same value as the slide on camera, so deleting that slide must clear
        // the last shown slide too, not leave it pointing at a neighbour.
        EXPECT_EQ(s.published.lastShownSlide(), c.after);
        if (c.after) {
            EXPECT_EQ(s.onCamera(), std::set<std::string>{"t-3"});
        } else {
            EXPECT_FALSE(slideFile());
            EXPECT_TRUE(s.onCamera().empty());
        }
        EXPECT_EQ(telemetry.named("deck_edited")[0]["edit"], c.duplicate ? "duplicate" : "delete");
    }
}

TEST_F(DeckEditTest, TheLastShownSlideFollowsItsSlideWhileOffCamera) {
    writeNumbered("t", "Talk", 4);
    AgentSession& s = openOn("t", 2);
    // Off camera, the last shown slide is still remembered as index 2. Deleting slide 0 must turn
    // it into 1, so that the next step reaches index 2, now t-4. An unchanged 2 would step to 3,
    // past the end of the three slides left.
    s.takeSlideOff();
    s.deleteSlide(0);
    EXPECT_EQ(s.published.lastShownSlide(), 1);
    s.nextSlide(Via::keyboard);
    EXPECT_EQ(s.onCamera(), std::set<std::string>{"t-4"});
}

TEST_F(DeckEditTest, ADeckHoldsAtMost150Slides) {
    // Slides without cards are enough, since the limit counts slides. The first copy makes exactly
    // 150 and is allowed; the second would make 151 and is refused.
    std::vector<SlideSpec> slides(149);
    writeDeck("big", "Big", slides);
    AgentSession& s = openOn("big", std::nullopt);
    s.duplicateSlide(0);
    EXPECT_EQ(storedDeck("big")->slides.size(), 150u);
    EXPECT_EQ(s.published.lastError(), std::nullopt);
    s.duplicateSlide(0);
    EXPECT_EQ(s.published.lastError(), "Big has 150 slides, as many as a deck holds.");
    EXPECT_EQ(storedDeck("big")->slides.size(), 150u);
    EXPECT_EQ(texts(), std::vector<std::string>{"Duplicated slide 1 of Big"});
    // The refused copy adds neither an entry nor an event, so both counts stay at one.
    EXPECT_EQ(telemetry.named("deck_edited").size(), 1u);
}

TEST_F(DeckEditTest, BackupAndLayoutChangesSayWhatChanged) {
    writeNumbered("t", "Talk", 3);
    AgentSession& s = openOn("t", 0);
    // Of the seven calls, four change something. Repeating a value that is already set, or naming
    // slide 9 of three, logs nothing.
    s.setBackup(1, true);
    s.setBackup(1, true);
    // The text still says slide 2: setBackup() changes the mark and leaves the slide where it is,
    // unlike a move without a target.
    s.setBackup(1, false);
    s.setLayout(std::int64_t{0}, agent::Deck::Layout::strip);
    s.setLayout(std::int64_t{0}, agent::Deck::Layout::strip);
    s.setLayout(std::int64_t{0}, agent::Deck::Layout::camera);
    s.setBackup(9, true);
    EXPECT_EQ(texts(), (std::vector<std::string>{"Made slide 2 of Talk a backup", "Put slide 2 of Talk on the path",
                                                 "Put the camera in the strip on slide 1 of Talk",
                                                 "Gave slide 1 of Talk the full camera"}));
    std::vector<std::string> edits;
    for (const nlohmann::json& e : telemetry.named("deck_edited")) {
        edits.push_back(e["edit"]);
    }
    // The two directions of the backup mark have their own edit names, while both layout changes
    // are sent as "layout".
    EXPECT_EQ(edits, (std::vector<std::string>{"backup", "path", "layout", "layout"}));
    // Counted after the edit, so the slide just made a backup is included.
    EXPECT_EQ(telemetry.named("deck_edited")[0]["backups"], 1);
    EXPECT_EQ(s.slideOnCamera(), 0) << "the slide on camera keeps its place";
    EXPECT_EQ(s.published.lastShownSlide(), 0);
}

TEST_F(DeckEditTest, TheModelsLayoutChoiceGoesToTheSlideOnCamera) {
    writeNumbered("t", "Talk", 2);
    AgentSession& s = openOn("t", 1);
    // Through the base reference the call takes the model's own layout enum. The choice is then
    // checked in two other enums: the agent's in the stored deck and the core's in the layout the
    // session reports.
    model::AgentSession& asModel = s;
    asModel.setLayout(1, model::DeckLayout::strip);
    EXPECT_EQ(storedDeck("t")->slides[1].layout, agent::Deck::Layout::strip);
    EXPECT_EQ(s.slideLayout(), core::CameraLayout::strip);
}

TEST_F(DeckEditTest, NotesAreEditedOnAnyDeckAndKeepTheDeckRules) {
    writeNumbered("alpha", "Alpha", 2);
    writeDeck("beta", "Beta", {{{"b-1"}, false, agent::Deck::Layout::camera, std::nullopt, "Hello"}, {{"b-2"}}});
    AgentSession& s = openOn("alpha", std::nullopt);
    // The deck is named in the call, so beta is edited while alpha stays open.
    s.setNotes(0, "Hello", "beta");
    EXPECT_TRUE(changes().empty()) << "the notes are there already";
    s.setNotes(1, "Thank everyone", "beta");
    EXPECT_EQ(texts(), std::vector<std::string>{"Edited the notes on slide 2 of Beta"});
    EXPECT_EQ(changes().front().deckID, "beta");
    EXPECT_EQ(storedDeck("beta")->slides[1].notes, "Thank everyone");
    EXPECT_EQ(s.openDeckID(), "alpha");

    // Cleared so that the empty check below covers the refused edit alone.
    telemetry.events.clear();
    // One byte over the limit. The error must name the limit, and the old notes must stay whole
    // rather than be replaced by a shortened text.
    s.setNotes(0, std::string(agent::Deck::maxNotesBytes + 1, 'n'), "alpha");
    ASSERT_TRUE(s.published.lastError());
    EXPECT_NE(s.published.lastError()->find("4000"), std::string::npos) << *s.published.lastError();
    EXPECT_EQ(changes().size(), 1u) << "a refused edit logs nothing";
    EXPECT_TRUE(telemetry.events.empty());
    EXPECT_EQ(storedDeck("alpha")->slides[0].notes, "");
    // An id shaped like a path and an id without a deck are both ignored, even though the first
    // would resolve to a name that exists.
    s.setNotes(0, "x", "../alpha");
    s.setNotes(0, "x", "nobody");
    EXPECT_EQ(changes().size(), 1u);
}

TEST_F(DeckEditTest, ASlideWithAnOriginalShowsItsCuesItsOriginalOrNothing) {
    // These two cards are what makes "cues" a choice for the first slide: their names carry the
    // deck id and the slide number counted from one. No card is named that way for slide 2, so its
    // choices leave cues out.
    writeCue("t-1-a");
    writeCue("t-1-b");
    writeDeck("t", "Talk",
              {{{"t-s1"}, false, agent::Deck::Layout::camera, std::string("t-s1")},
               {{"t-s2"}, true, agent::Deck::Layout::camera, std::string("t-s2")},
               {{"plain"}}});
    AgentSession& s = openOn("t", 0);
    EXPECT_EQ(s.showingChoices(0), (std::vector<Showing>{Showing::cues, Showing::original, Showing::nothing}));
    EXPECT_EQ(s.showingChoices(1), (std::vector<Showing>{Showing::original, Showing::nothing}));
    // A slide without an original offers no choices, and neither does an index past the end.
    EXPECT_TRUE(s.showingChoices(2).empty());
    EXPECT_TRUE(s.showingChoices(3).empty());

    s.showSlide(0, Showing::original);
    s.showSlide(2, Showing::nothing);
    EXPECT_TRUE(telemetry.events.empty()) << "already so, or no original: nothing is sent";

    // The event is sent even though the switch can't be made, so a request is recorded whether or
    // not the deck changes.
    s.showSlide(1, Showing::cues);
    EXPECT_TRUE(changes().empty()) << "no rebuilt cards to show";
    EXPECT_EQ(telemetry.named("slide_switched"),
              (std::vector<nlohmann::json>{nlohmann::json{{"to", "cues"}, {"from", "original"}, {"backup", true}}}));

    // The switch rewrites the slide's stored card list, and as the slide is on camera, its cards
    // there change at once while its index stays 0.
    s.showSlide(0, Showing::cues);
    EXPECT_EQ(storedDeck("t")->slides[0].cueIDs(), (std::vector<std::string>{"t-1-a", "t-1-b"}));
    EXPECT_EQ(s.onCamera(), (std::set<std::string>{"t-1-a", "t-1-b"}));
    EXPECT_EQ(s.slideOnCamera(), 0);
    s.showSlide(0, Showing::nothing);
    EXPECT_TRUE(s.onCamera().empty());
    s.showSlide(0, Showing::original);
    EXPECT_EQ(texts(), (std::vector<std::string>{"Slide 1 of Talk shows its cues", "Slide 1 of Talk shows nothing",
                                                 "Slide 1 of Talk shows its original"}));
    // Four events against three entries: the request on slide 2 that found no cards counts here
    // but logged no change.
    EXPECT_EQ(telemetry.named("slide_switched").size(), 4u);
    EXPECT_TRUE(telemetry.named("deck_edited").empty());
    for (const agent::ConversationEntry& entry : changes()) {
        EXPECT_TRUE(entry.undo);
    }
}

TEST_F(DeckEditTest, DeletingADeckTakesOnlyWhatNoOtherDeckUses) {
    workspace().writeFile("shared.png", "picture");
    workspace().writeFile("mine.png", "picture");
    writePictureCue("a-shared-pic", "shared.png");
    writePictureCue("a-mine", "mine.png");
    writePictureCue("b-pic", "shared.png");
    // Alpha uses three cards, but "both" is also always on in beta, which leaves two of its own.
    // Of their pictures, shared.png is shown by beta's b-pic as well, so mine.png is the one file
    // to go.
    writeDeck("alpha", "Alpha", {{{"a-shared-pic"}}, {{"a-mine", "both"}}});
    writeDeck("beta", "Beta", {{{"b-pic"}}}, {"both"});
    AgentSession& s = openOn("alpha", 1);
    s.deleteDeck("alpha");

    EXPECT_FALSE(storedDeck("alpha"));
    EXPECT_FALSE(workspace().cue("a-shared-pic"));
    EXPECT_FALSE(workspace().cue("a-mine"));
    EXPECT_TRUE(workspace().cue("both")) << "a card another deck uses stays";
    EXPECT_TRUE(workspace().fileURL("shared.png")) << "another deck's card shows it";
    EXPECT_FALSE(workspace().fileURL("mine.png"));
    ASSERT_EQ(changes().size(), 1u);
    EXPECT_EQ(changes().front().text, "Deleted the deck Alpha and its 2 cues");
    EXPECT_EQ(changes().front().undo, std::nullopt);
    EXPECT_EQ(s.openDeckID(), std::nullopt) << "the open deck is gone";
    EXPECT_FALSE(slideFile()) << "its slide left the camera";
    EXPECT_EQ(eventNames(), std::vector<std::string>{"recordable slide"}) << "no telemetry";
    // A new deck under the old id starts with nothing on camera.
    writeNumbered("alpha", "Alpha again", 2);
    // The watcher's refresh waits on the manual clock, so the clock has to be advanced before the
    // new deck is seen.
    s.watchWorkspace();
    clock.advance(std::chrono::milliseconds(300));
    // Slide index 1 of the old alpha was on camera. Had that state outlived the deck, the new
    // deck's second slide would appear there merely because the id matches.
    EXPECT_FALSE(s.published.slide());
    EXPECT_EQ(s.openDeckID(), std::nullopt);
    EXPECT_TRUE(s.onCamera().empty());

    // The entry's wording by the number of own cards.
    writeDeck("one", "One", {{{"only"}}});
    // This deck owns no card: its one slide is empty, and its always-on b-pic is also on beta's
    // slide. The entry therefore mentions no cues, and the card survives.
    writeDeck("none", "None", {SlideSpec()}, {"b-pic"});
    s.watchWorkspace();
    clock.advance(std::chrono::milliseconds(300));
    s.deleteDeck("one");
    s.deleteDeck("none");
    // Deleting an unknown id adds no entry, so the list below has three.
    s.deleteDeck("nobody");
    EXPECT_EQ(texts(), (std::vector<std::string>{"Deleted the deck Alpha and its 2 cues",
                                                 "Deleted the deck One and its cue", "Deleted the deck None"}));
    EXPECT_TRUE(workspace().cue("b-pic"));
}

TEST_F(DeckEditTest, ADeckBreakingTheDeckRulesOnDiskIsNoDeckToOpenOrEdit) {
    nlohmann::json slides = nlohmann::json::array();
    // The JSON is well formed and breaks just the slide limit, with 200 against 150.
    for (int i = 0; i < 200; ++i) {
        slides.push_back({{"cues", nlohmann::json::array()}, {"notes", ""}});
    }
    workspace().prepare();
    writeText(root / "workspace" / "decks" / "huge.json",
              nlohmann::json{{"name", "Huge"}, {"alwaysOn", nlohmann::json::array()}, {"slides", slides}}.dump());
    AgentSession& s = started();
    EXPECT_TRUE(s.published.decks().empty());
    // Opening, stepping, editing and deleting must all treat the id as unknown. Deleting matters
    // most, as it would otherwise remove a file that the session never accepted as a deck.
    s.toggleDeck("huge");
    s.nextSlide(Via::click);
    s.setNotes(0, "x", "huge");
    s.deleteDeck("huge");
    EXPECT_EQ(s.openDeck(), std::nullopt);
    EXPECT_FALSE(slideFile());
    EXPECT_TRUE(changes().empty());
    EXPECT_TRUE(telemetry.events.empty());
    EXPECT_TRUE(fs::exists(root / "workspace" / "decks" / "huge.json")) << "another writer's file is left alone";
}

TEST_F(DeckEditTest, AnEntryTheLogCannotKeepIsStillShown) {
    writeNumbered("t", "Talk", 2);
    AgentSession& s = openOn("t", std::nullopt);
    const fs::path log = s.workspace().conversationURL();
    // The file has to go first, because a directory can't be created where a file stands.
    fs::remove(log);
    // A directory in the log's place makes opening it for writing fail, and the child inside keeps
    // it from being replaced by a rename or removed as an empty folder.
    fs::create_directories(log / "in-the-way");
    s.setBackup(0, true);
    EXPECT_EQ(texts(), std::vector<std::string>{"Made slide 1 of Talk a backup"});
    // The deck is stored apart from the log, so the edit holds even when its entry can't be
    // written.
    EXPECT_TRUE(storedDeck("t")->slides[0].hidden);
    // Reloading takes the entries from the log again, which drops the one that was held in memory
    // alone.
    s.reloadEntries();
    EXPECT_TRUE(texts().empty()) << "the log itself kept nothing";
}

}  // namespace
}  // namespace dorediz::session::testing
