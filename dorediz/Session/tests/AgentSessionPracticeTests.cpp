// The practice call's and the next call's cue changes: canned cues and where they land, the
// agenda's moves, clearing and restoring the camera, putting the practice cues away, and
// whether the person's own material is on camera. Real workspaces, manual clock.

#include <gtest/gtest.h>

#include "DoredizAgent/Calls/AgendaMove.h"
#include "DoredizAgent/Calls/NameTagCue.h"
#include "dorediz/Session/tests/AgentSessionDeckTesting.h"

namespace dorediz::session::testing {
namespace {

using Canned = agent::PracticeCues::Canned;

// Builds canned cues by hand, puts the agenda at a chosen place and reads results back as change
// texts and positions, so that a test can compare whole lists and pairs instead of single fields.
class PracticeTest : public DeckTest {
  protected:
    // The id doubles as the card's heading, and canned("live", ...) is named "Tour live". The two
    // optionals start empty. A live cue gets its task and data together, because writePracticeCue
    // refuses a cue that has the task without the data.
    static Canned canned(const std::string& id, std::int64_t width, bool live) {
        Canned c{id, "Tour " + id, "a tour card", width, "<div class=\"card\"><h1 style=\"font-size:40px\">" + id + "</h1></div>",
                 std::nullopt, std::nullopt};
        if (live) {
            c.liveTask = "Tick what gets done";
            c.data = agent::JSONValue::parse(R"({"tasks": [{"text": "One", "state": "open"}]})");
        }
        return c;
    }
    // The canned agenda on camera, moved to `x` with a measured width.
    void placeAgenda(AgentSession& s, std::int64_t x, std::int64_t width) {
        // A failed ASSERT marks the test as failed but returns from this helper only, so the
        // caller runs on. The write has to come first, since the next line dereferences the
        // agenda's record.
        ASSERT_TRUE(s.writePracticeCue(agent::PracticeCues::agenda()));
        // This is a copy, so the new x counts only once updateCue has written it back. The
        // measured width goes in separately, through recordSize under the same id.
        agent::CueRecord record = *workspace().cue(agent::PracticeCues::agenda().id);
        record.x = x;
        workspace().updateCue(record);
        workspace().recordSize(record.id, width, 300);
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const agent::ConversationEntry& entry : changes()) {
            out.push_back(entry.text);
        }
        return out;
    }
    // Gives {-1, -1} for a cue that does not exist, so a missing cue fails the comparison with a
    // readable value instead of dereferencing an empty optional.
    std::pair<std::int64_t, std::int64_t> placeOf(const std::string& id) const {
        const std::optional<agent::CueRecord> cue = workspace().cue(id);
        return cue ? std::pair{cue->x, cue->y} : std::pair<std::int64_t, std::int64_t>{-1, -1};
    }
};

TEST_F(PracticeTest, ACannedCueWrittenTwiceIsAddedThenRewrittenAsAPracticeCue) {
    AgentSession& s = started();
    const Canned tag = agent::PracticeCues::nameTag("Ana");
    ASSERT_TRUE(s.writePracticeCue(tag));
    ASSERT_TRUE(s.writePracticeCue(tag));
    // The same cue is written twice, so the verb must depend on whether its id is already in the
    // workspace, not on a change in its content.
    EXPECT_EQ(texts(), (std::vector<std::string>{"Added Name tag for the practice call",
                                                 "Rewrote Name tag for the practice call"}));
    for (const agent::ConversationEntry& entry : changes()) {
        EXPECT_EQ(entry.source, std::string("app"));
        EXPECT_EQ(entry.cueID, tag.id);
        EXPECT_TRUE(entry.undo);
    }
    // Comparing the whole list also checks the count: two writes give one cue_written, from the
    // write that added the cue. The rewrite sends none.
    EXPECT_EQ(telemetry.named("cue_written"),
              (std::vector<nlohmann::json>{{{"source", "practice"}, {"live", false}, {"first", true}}}));
    EXPECT_TRUE(s.onCamera().count(tag.id));
    EXPECT_EQ(workspace().cue(tag.id)->source, std::string(agent::PracticeCues::source));
    EXPECT_FALSE(s.published.notice());
}

TEST_F(PracticeTest, CannedCuesLandBesideTheAgendaOnTheOtherHalf) {
    struct Case {
        const char* name;
        Canned cue;
        std::optional<std::pair<std::int64_t, std::int64_t>> agenda;  // x and width
        bool agendaOnCamera;
        std::pair<std::int64_t, std::int64_t> at;
    };
    // Cues put on the right end at x 1860, whatever their width: 1460 + 400 for the live one and
    // 1360 + 500 for the plain one. Cues put on the left start at 60. An agenda at 100 with width
    // 600 spans 100 to 700 and sends the plain cue right; one at 1200 spans 1200 to 1800 and sends
    // it left. Left is also the answer when there is no agenda to avoid.
    const std::vector<Case> cases = {
        {"a live cue, whatever the agenda", canned("live", 400, true), std::pair{100, 600}, true, {1460, 64}},
        {"the agenda on the left", canned("plain", 500, false), std::pair{100, 600}, true, {1360, 64}},
        {"the agenda on the right", canned("plain", 500, false), std::pair{1200, 600}, true, {60, 64}},
        {"the agenda off camera", canned("plain", 500, false), std::pair{100, 600}, false, {60, 64}},
        {"no agenda", canned("plain", 500, false), std::nullopt, false, {60, 64}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own workspace, or the agenda and cue of the case before would still
        // be there and sway the placement.
        freshWorkspace();
        AgentSession& s = started();
        if (c.agenda) {
            placeAgenda(s, c.agenda->first, c.agenda->second);
            // The agenda is placed first and hidden afterwards, so its cue still exists in the
            // workspace. The expected {60, 64} shows that a hidden agenda counts like no agenda.
            if (!c.agendaOnCamera) {
                s.setPracticeCue(agent::PracticeCues::agenda().id, false);
            }
        }
        ASSERT_TRUE(s.writePracticeCue(c.cue));
        EXPECT_EQ(placeOf(c.cue.id), c.at);
    }
}

TEST_F(PracticeTest, ACannedLiveCueWithoutDataIsRefusedAndLeavesNothing) {
    AgentSession& s = started();
    Canned bad = canned("live", 400, true);
    // The live task stays set while the data goes, and that combination is what gets refused.
    bad.data.reset();
    EXPECT_FALSE(s.writePracticeCue(bad));
    // A refusal publishes its error but must come before every side effect checked below: no cue,
    // no change entry and no snapshot.
    EXPECT_TRUE(s.published.lastError());
    EXPECT_FALSE(workspace().cue("live"));
    EXPECT_TRUE(changes().empty());
    EXPECT_TRUE(workspace().snapshotIDs().empty()) << "refused before the snapshot";
}

TEST_F(PracticeTest, PracticeAndNextCallCuesAreShownAndHiddenWithTheirReasons) {
    struct Case {
        const char* name;
        // A pointer to the setter takes both setters through the same calls; what differs between
        // them is the wording of the entries.
        void (AgentSession::*set)(const std::string&, bool);
        std::vector<std::string> texts;
    };
    const std::vector<Case> cases = {
        {"practice", &AgentSession::setPracticeCue,
         {"Showed Card tip in the practice call", "Hid Card tip until it is shown in the practice call"}},
        {"next call", &AgentSession::setNextCallCue,
         {"Showed Card tip, to see it before the call", "Hid Card tip until it is shown on the call"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshWorkspace();
        writeCue("tip");
        AgentSession& s = started();
        (s.*c.set)("tip", true);
        (s.*c.set)("tip", true);
        EXPECT_TRUE(s.onCamera().count("tip"));
        (s.*c.set)("tip", false);
        (s.*c.set)("nobody", true);
        // Four calls leave two entries. Showing a cue that is already on camera and showing the
        // unknown id "nobody" are both silent, and neither raises a notice.
        EXPECT_EQ(texts(), c.texts);
        EXPECT_FALSE(s.published.notice());
    }
}

TEST_F(PracticeTest, TheAgendaMovesToTheItemNamedOrToThePositionClamped) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::int64_t position;
        std::string text;
        std::int64_t active;
    };
    // The words are tried before the position. "pricing" matches no item, but "NEXT CALL" matches
    // "Your next call" whatever the case of its letters, so item 2 becomes active and position 0
    // is ignored. With no match the position decides, and 9 is clamped to 3. Items are counted
    // from zero.
    const std::vector<Case> cases = {
        {"a word names an item", {"pricing", "NEXT CALL"}, 0, "Agenda: now on Your next call (practice call)", 2},
        {"no word names one", {"pricing"}, 9, "Agenda: now on Next steps (practice call)", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshWorkspace();
        AgentSession& s = started();
        ASSERT_TRUE(s.writePracticeCue(agent::PracticeCues::agenda()));
        ASSERT_TRUE(s.movePracticeAgenda(c.words, c.position));
        EXPECT_EQ(texts().back(), c.text);
        const agent::JSONValue data = *workspace().cueData(agent::PracticeCues::agenda().id);
        const agent::JSONValue& item = data.member("items")->array()->at(static_cast<std::size_t>(c.active));
        EXPECT_EQ(*item.stringMember("state"), "active");
        EXPECT_TRUE(s.published.cuesWithProgress().count(agent::PracticeCues::agenda().id));
        EXPECT_FALSE(s.movePracticeAgenda(c.words, c.position)) << "already there: nothing to move";
    }
}

TEST_F(PracticeTest, TheAgendaDoesNotMoveWhenItIsOffCameraOrMissing) {
    AgentSession& s = started();
    // Nothing has been written yet, so this is the missing agenda. The last call below is the
    // hidden one, where the cue exists but practiceAgenda() gives nothing.
    EXPECT_FALSE(s.movePracticeAgenda({"intros"}, 1));
    ASSERT_TRUE(s.writePracticeCue(agent::PracticeCues::agenda()));
    s.setPracticeCue(agent::PracticeCues::agenda().id, false);
    EXPECT_FALSE(s.practiceAgenda());
    EXPECT_FALSE(s.movePracticeAgenda({"intros"}, 1));
}

TEST_F(PracticeTest, ClearingTheCameraTakesTheSlideAndUnkeptCuesOffAndRestoringPutsThemBack) {
    struct Case {
        const char* name;
        std::vector<std::string> onCamera;
        std::set<std::string> keeping;
        std::vector<std::string> taken;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"two cues", {"a", "b", "tag"}, {"tag"}, {"a", "b"},
         "Took 2 cues off camera for the practice call; they come back after it"},
        {"one cue", {"a", "tag"}, {"tag"}, {"a"}, "Took 1 cue off camera for the practice call; it comes back after it"},
        {"nothing to take", {"tag"}, {"tag"}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshWorkspace();
        for (const std::string id : {"a", "b", "tag"}) {
            // All three cues exist in every case, but only the listed ones start on camera. In the
            // case "one cue", b is in the library and hidden, so it must be neither taken nor
            // brought back.
            writeCue(id, std::find(c.onCamera.begin(), c.onCamera.end(), id) != c.onCamera.end());
        }
        AgentSession& s = started();
        EXPECT_EQ(s.clearCameraForPractice(c.keeping), c.taken);
        EXPECT_EQ(s.onCamera(), (std::set<std::string>{"tag"}));
        // An empty text stands for no entry at all, not for an entry without words.
        EXPECT_EQ(texts(), c.text.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.text});
        EXPECT_TRUE(workspace().snapshotIDs().empty()) << "no snapshots";
        // Restoring takes the list that clearing returned. Kept cues never left the camera, so the
        // result must equal the starting set.
        s.restoreCameraAfterPractice(c.taken);
        std::set<std::string> back(c.onCamera.begin(), c.onCamera.end());
        EXPECT_EQ(s.onCamera(), back);
    }
}

TEST_F(PracticeTest, ClearingTheCameraTakesTheSlideOffFirst) {
    writeDeck("pitch", "Pitch", {{{"s1"}}});
    writeCue("mine", true);
    AgentSession& s = openOn("pitch", 0);
    // The returned list holds cues only. The slide goes off camera too but is not named in it, so
    // a restore from this list does not cover the slide.
    EXPECT_EQ(s.clearCameraForPractice({}), (std::vector<std::string>{"mine"}));
    EXPECT_FALSE(slideFile());
    EXPECT_TRUE(s.onCamera().empty());
    // The order matters as well as the result: the slide's event has to come before those of the
    // cues.
    EXPECT_EQ(eventNames().front(), "recordable slide");
}

TEST_F(PracticeTest, ARestoreCountsOnlyTheCuesThatStillExist) {
    writeCue("a", true);
    writeCue("b", true);
    writeCue("c", true);
    AgentSession& s = started();
    const std::vector<std::string> taken = s.clearCameraForPractice({});
    ASSERT_EQ(taken.size(), 3u);
    // The deletion falls between clearing and restoring, so the list still names b. Of three ids
    // two can come back, and the entry has to say 2 without raising a notice for the third.
    s.deleteCue("b");
    s.restoreCameraAfterPractice(taken);
    EXPECT_EQ(s.onCamera(), (std::set<std::string>{"a", "c"}));
    EXPECT_EQ(texts().back(), "Put 2 cues back on camera after the practice call");
    EXPECT_FALSE(s.published.notice());
}

TEST_F(PracticeTest, PuttingAwayResetsProgressAndNamesOnlyTheCuesTakenOff) {
    struct Case {
        const char* name;
        bool onCamera;
        std::vector<std::string> texts;
    };
    const std::vector<Case> cases = {
        {"on camera", true, {"Took the practice call\u2019s cues off camera (Agenda, Name tag); they stay in the library"}},
        {"already off camera", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshWorkspace();
        AgentSession& s = started();
        const std::string agenda = agent::PracticeCues::agenda().id;
        const std::string tag = agent::PracticeCues::nameTag("Ana").id;
        ASSERT_TRUE(s.writePracticeCue(agent::PracticeCues::agenda()));
        ASSERT_TRUE(s.writePracticeCue(agent::PracticeCues::nameTag("Ana")));
        // Moving the agenda gives it progress, without which the reset checked below would prove
        // nothing.
        ASSERT_TRUE(s.movePracticeAgenda({"intros"}, 0));
        if (!c.onCamera) {
            s.setPracticeCue(agenda, false);
            s.setPracticeCue(tag, false);
        }
        // The setup has already logged writes, a move and perhaps two hidings. Remembering the
        // count here lets the comparison below look only at what putting away adds.
        const std::size_t before = changes().size();
        refreshes = 0;
        // "gone" names no cue and must be passed over without ending the work, since the tag after
        // it still has to be handled. For cues already off camera the progress is reset all the
        // same, but no entry is written.
        s.putAwayPracticeCues({agenda, "gone", tag});
        EXPECT_FALSE(workspace().cueHasProgress(agenda));
        EXPECT_TRUE(s.published.cuesWithProgress().empty());
        EXPECT_TRUE(s.onCamera().empty());
        const std::vector<std::string> all = texts();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()), c.texts);
        // One refresh covers the whole list, not one for each cue.
        EXPECT_EQ(refreshes, 1);
    }
}

TEST_F(PracticeTest, OwnMaterialOnCameraIsASlideOrACueBesideTheNameTagAndPracticeCues) {
    struct Case {
        const char* name;
        bool mine;
        bool slide;
        bool testCard;
        bool own;
    };
    // The name tag and the agenda are on camera in every case, so the first row shows that they do
    // not count. The test card overrides both kinds of own material.
    const std::vector<Case> cases = {
        {"name tag and practice cues", false, false, false, false},
        {"a cue of the person's", true, false, false, true},
        {"a slide", false, true, false, true},
        {"a slide under the test card", false, true, true, false},
        {"a cue under the test card", true, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshWorkspace();
        writeDeck("pitch", "Pitch", {{{"s1"}}});
        const agent::CueRecord tag = agent::NameTagCue::record("Ana", std::nullopt, std::nullopt, clock.now());
        workspace().writeCue(tag, agent::NameTagCue::html("Ana", std::nullopt), std::nullopt);
        workspace().setOnCamera(tag.id, true);
        // The cue and the deck exist in every case; the flags decide only whether they are on
        // camera. With nullopt the deck is opened without a slide.
        writeCue("mine", c.mine);
        AgentSession& s = openOn("pitch", c.slide ? std::optional<std::int64_t>(0) : std::nullopt);
        ASSERT_TRUE(s.writePracticeCue(agent::PracticeCues::agenda()));
        s.published.testCard.set(c.testCard);
        EXPECT_EQ(s.ownOnCamera(), c.own);
        // Asking again through the const base reference checks that callers who know only the
        // model interface get the same answer.
        const model::AgentSession& asModel = s;
        EXPECT_EQ(asModel.ownOnCamera(), c.own);
    }
}

}  // namespace
}  // namespace dorediz::session::testing
