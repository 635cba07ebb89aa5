// Opening and leaving decks, slides on camera, stepping along the path, the slide after a
// call, the cards each deck owns and what the composer preloads, over real workspaces.

#include <gtest/gtest.h>

#include <limits>

#include "DoredizAgent/Decks/DeckImport.h"
#include "dorediz/Session/tests/AgentSessionDeckTesting.h"

namespace dorediz::session::testing {
namespace {

using Via = AgentSession::Via;

// Gives the newest event of that name, or a null value when there is none. Comparing null with an
// expected object, or reading a key such as "strip" from it, makes the expectation fail instead of
// calling back() on an empty vector.
nlohmann::json lastOf(const RecordingTelemetry& telemetry, const std::string& name) {
    const std::vector<nlohmann::json> found = telemetry.named(name);
    return found.empty() ? nlohmann::json() : found.back();
}

// Setting the open deck to the id it already has must not count as an opening: an opening composes
// the page and reports "deck_opened", and switching decks takes the slide off.
TEST_F(DeckTest, AssigningTheOpenDeckAgainChangesNothing) {
    writeNumbered("pitch", "Pitch", 3);
    AgentSession& s = openOn("pitch", 1);
    // openOn drops the events but not the compose count, which opening the deck has already
    // raised.
    composes = 0;

    s.openDeckID.set(std::string("pitch"));
    EXPECT_EQ(composes, 0);
    EXPECT_TRUE(telemetry.events.empty());
    EXPECT_EQ(s.published.lastShownSlide(), 1);
    EXPECT_EQ(s.slideOnCamera(), 1);
}

// The slides hold six card entries but only a, b and c between them, and "logo" makes four cards.
// Going down the deck, backup included, each of the three neighbouring pairs differs by one card:
// b joins, a leaves, c joins.
TEST_F(DeckTest, OpeningADeckReportsItsShape) {
    writeDeck("pitch", "Pitch", {{{"a"}}, {{"a", "b"}}, backup({"b"}), {{"b", "c"}}}, {"logo"});
    AgentSession& s = started();
    // Set before the deck opens, because the event reads the call state at that moment. The backup
    // test further down leaves it alone and gets "in_call" false.
    s.callState = [] {
        agent::CallState call;
        call.live = true;
        return call;
    };
    s.toggleDeck("pitch");
    ASSERT_TRUE(s.openDeck());
    EXPECT_EQ(s.openDeck()->name, "Pitch");
    // started() set the count to zero, so this one compose belongs to the opening.
    EXPECT_EQ(composes, 1);
    EXPECT_EQ(lastOf(telemetry, "deck_opened"),
              (nlohmann::json{{"slides", 4}, {"backups", 1}, {"cues", 4}, {"always_on", 1},
                              {"one_cue_steps", 3}, {"in_call", true}}));
}

// The recorded take-off has to come before "deck_opened", so that a reader of the events in order
// never sees alpha's slide under beta.
TEST_F(DeckTest, OpeningAnotherDeckTakesTheSlideOffBeforeItOpens) {
    writeNumbered("alpha", "Alpha", 2);
    writeNumbered("beta", "Beta", 2);
    AgentSession& s = started();
    s.openDeckID.set(std::string("alpha"));
    s.goToSlide(1, Via::click);
    telemetry.events.clear();

    s.openDeckID.set(std::string("beta"));
    EXPECT_EQ(eventNames(), (std::vector<std::string>{"recordable slide", "deck_opened"}));
    // A take-off is recorded under the same "slide" kind as a showing, with a null slide and no
    // deck or name.
    EXPECT_EQ(telemetry.events.front().second, (nlohmann::json{{"slide", nullptr}}));
    EXPECT_FALSE(slideFile());
    EXPECT_FALSE(s.published.slide());
    // Switching forgets the position, unlike takeSlideOff, which keeps it: index 1 of alpha says
    // nothing about where to go on in beta.
    EXPECT_EQ(s.published.lastShownSlide(), std::nullopt);
    EXPECT_EQ(s.openDeckID(), "beta") << "the refresh of the take-off keeps the new deck";
}

// The slide is put in the file before the session exists, as if left on camera by an earlier run.
// Opening its deck must then not take it off as a switch between decks does.
TEST_F(DeckTest, ASlideOfTheDeckBeingOpenedStaysOnCamera) {
    const agent::Deck alpha = writeNumbered("alpha", "Alpha", 3);
    workspace().showSlide(2, alpha);
    // The session is set up by hand because started() clears the events after start(), and the
    // events of start() are what this test reads. The handler has to be in place before that call.
    AgentSession& s = make();
    s.onRecordable = [this](const std::string& kind, const model::Properties& fields) {
        telemetry.events.emplace_back("recordable " + kind, fields);
    };
    s.start();
    // The start's refresh opens the deck of the slide on camera, and the slide stays.
    EXPECT_EQ(s.openDeckID(), "alpha");
    EXPECT_EQ(s.slideOnCamera(), 2);
    // No "recordable slide" here: the slide was neither taken off nor shown a second time.
    EXPECT_EQ(eventNames(), std::vector<std::string>{"deck_opened"});
    EXPECT_TRUE(slideFile());
}

// Toggling the open deck's id closes it and takes its slide off; toggling another id opens that
// deck directly, with no closing toggle between.
TEST_F(DeckTest, TogglingClosesTheOpenDeckWithItsSlideOrSwitchesDecks) {
    writeNumbered("alpha", "Alpha", 2);
    writeNumbered("beta", "Beta", 2);
    AgentSession& s = started();
    s.toggleDeck("alpha");
    s.goToSlide(0, Via::click);
    telemetry.events.clear();

    s.toggleDeck("alpha");
    EXPECT_EQ(s.openDeckID(), std::nullopt);
    EXPECT_FALSE(slideFile());
    // Closing has no event of its own; the take-off is the only trace it leaves here.
    EXPECT_EQ(eventNames(), std::vector<std::string>{"recordable slide"});
    EXPECT_TRUE(s.onCamera().empty());

    s.toggleDeck("beta");
    EXPECT_EQ(s.openDeckID(), "beta");
    s.toggleDeck("alpha");
    EXPECT_EQ(s.openDeckID(), "alpha");
}

// With nothing shown yet, a step back starts at the same place as a step forward, the first main
// slide and not the last. For backup x, then y and z, both directions land on index 1.
TEST_F(DeckTest, TheFirstStepGoesToTheFirstMainSlide) {
    struct Case {
        const char* name;
        std::vector<SlideSpec> slides;
        std::optional<std::int64_t> shown;
    };
    const Case cases[] = {
        {"a leading backup is passed over", {backup({"x"}), {{"y"}}, {{"z"}}}, 1},
        {"every slide a backup: slide 0", {backup({"x"}), backup({"y"})}, 0},
        {"an empty deck: nowhere", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases all write a deck called "talk", so what the case before left must go first.
        freshWorkspace();
        writeDeck("talk", "Talk", c.slides);
        for (const bool forward : {true, false}) {
            AgentSession& s = started();
            s.openDeckID.set(std::string("talk"));
            forward ? s.nextSlide(Via::keyboard) : s.previousSlide(Via::keyboard);
            EXPECT_EQ(s.slideOnCamera(), c.shown);
            EXPECT_EQ(s.published.lastShownSlide(), c.shown);
            EXPECT_EQ(telemetry.named("slide_shown").size(), c.shown ? 1u : 0u);
            // Both directions share one workspace. A slide left in the file would be picked up by
            // the next session's start, and its step would no longer be a first one.
            s.takeSlideOff();
        }
    }
}

// The path through these five slides is 1, 3. A step past either end keeps the slide and does not
// wrap round or fall back on a backup.
TEST_F(DeckTest, SteppingVisitsMainSlidesAndStopsAtThePathsEnds) {
    writeDeck("talk", "Talk", {backup({"a"}), {{"b"}}, backup({"c"}), {{"d"}}, backup({"e"})});
    AgentSession& s = started();
    s.openDeckID.set(std::string("talk"));
    s.nextSlide(Via::clicker);
    EXPECT_EQ(s.slideOnCamera(), 1);
    s.nextSlide(Via::clicker);
    EXPECT_EQ(s.slideOnCamera(), 3) << "the backup between is skipped";
    telemetry.events.clear();
    s.nextSlide(Via::clicker);
    EXPECT_EQ(s.slideOnCamera(), 3) << "the trailing backup is not on the path";
    s.goToSlide(1, Via::click);
    // Showing slide 1 again has just reported events. They are dropped so that the empty list at
    // the end speaks for the step back alone.
    telemetry.events.clear();
    s.previousSlide(Via::clicker);
    EXPECT_EQ(s.slideOnCamera(), 1) << "nor is the leading one";
    EXPECT_TRUE(telemetry.events.empty());
}

// takeSlideOff clears the camera but keeps the position: slide 1 was shown last, so the next step
// goes to 2. Had the position been dropped, the step would start again at 0.
TEST_F(DeckTest, AfterTakingTheSlideOffTheNextStepContinuesAfterIt) {
    writeNumbered("talk", "Talk", 4);
    AgentSession& s = openOn("talk", 1);
    s.takeSlideOff();
    EXPECT_FALSE(slideFile());
    EXPECT_EQ(s.slideOnCamera(), std::nullopt);
    EXPECT_EQ(s.published.lastShownSlide(), 1);
    EXPECT_EQ(telemetry.events, (decltype(telemetry.events){{"recordable slide", {{"slide", nullptr}}}}));
    s.takeSlideOff();
    EXPECT_EQ(telemetry.events.size(), 1u) << "nothing on camera: nothing to take off";
    s.nextSlide(Via::keyboard);
    EXPECT_EQ(s.slideOnCamera(), 2);
}

// A backup is off the stepping path but can be shown by its index. From there the steps go to the
// nearest main slide on either side, here 2 and 0.
TEST_F(DeckTest, ABackupSlideByIndexIsReportedAsOneAndStepsToItsNeighbours) {
    writeDeck("talk", "Talk", {{{"a"}}, backup({"b"}), {{"c"}, false, agent::Deck::Layout::strip}});
    AgentSession& s = started();
    s.openDeckID.set(std::string("talk"));
    telemetry.events.clear();
    s.goToSlide(1, Via::suggestion);
    EXPECT_EQ(s.slideOnCamera(), 1);
    EXPECT_EQ(eventNames(), (std::vector<std::string>{"recordable slide", "slide_shown"}));
    // Events number slides from one, so index 1 is reported as slide 2. "slides" counts the backup
    // too, hence 3.
    EXPECT_EQ(telemetry.events[0].second, (nlohmann::json{{"deck", "talk"},
                                                           {"name", "Talk"},
                                                           {"slide", 2},
                                                           {"backup", true},
                                                           {"via", "suggestion"}}));
    EXPECT_EQ(telemetry.events[1].second, (nlohmann::json{{"via", "suggestion"},
                                                           {"slide", 2},
                                                           {"slides", 3},
                                                           {"backup", true},
                                                           {"strip", false},
                                                           {"extra", 0},
                                                           {"clashes", 0},
                                                           {"in_call", false}}));
    s.nextSlide(Via::keyboard);
    EXPECT_EQ(s.slideOnCamera(), 2);
    EXPECT_EQ(lastOf(telemetry, "slide_shown")["strip"], true);
    // Back to the backup, since the step forward left it and the step back has to be tried from
    // the same place.
    s.goToSlide(1, Via::click);
    s.previousSlide(Via::keyboard);
    EXPECT_EQ(s.slideOnCamera(), 0);
}

// A bad index or a missing deck is ignored quietly: no file, no event and no error, unlike a write
// that fails, which does set the error.
TEST_F(DeckTest, IndexesOutsideTheDeckAndNoOpenDeckDoNothing) {
    writeNumbered("talk", "Talk", 2);
    AgentSession& s = started();
    s.goToSlide(0, Via::click);
    s.nextSlide(Via::click);
    EXPECT_FALSE(slideFile()) << "no deck open";
    s.openDeckID.set(std::string("talk"));
    telemetry.events.clear();
    // The valid indexes are 0 and 1, so -1 and 2 lie just outside. The smallest 64-bit value is
    // there because subtracting one from it or negating it would overflow.
    for (const std::int64_t index : {std::int64_t{-1}, std::int64_t{2}, std::numeric_limits<std::int64_t>::min()}) {
        SCOPED_TRACE(index);
        s.goToSlide(index, Via::click);
        EXPECT_FALSE(slideFile());
    }
    EXPECT_TRUE(telemetry.events.empty());
    EXPECT_EQ(s.published.lastError(), std::nullopt);
}

// Changes made by hand are kept in the slide file as differences from the slide: b is not on slide
// 0 and goes to "shown", a is on it and goes to "hidden". The next slide starts with both lists
// empty, so b is then on camera only because slide 1 holds it.
TEST_F(DeckTest, ANewSlideForgetsTheCardsShownOrHiddenByHand) {
    writeDeck("talk", "Talk", {{{"a"}}, {{"b"}}});
    AgentSession& s = started();
    s.openDeckID.set(std::string("talk"));
    s.goToSlide(0, Via::click);
    s.setVisible("b", true);
    s.setVisible("a", false);
    ASSERT_TRUE(slideFile());
    EXPECT_EQ(slideFile()->shown, std::vector<std::string>{"b"});
    EXPECT_EQ(slideFile()->hidden, std::vector<std::string>{"a"});
    s.goToSlide(1, Via::click);
    EXPECT_EQ(*slideFile(), (agent::SlideOnCamera{"talk", 1, {}, {}}));
    EXPECT_EQ(s.onCamera(), std::set<std::string>{"b"});
}

// A dropped deck's slide shown as its page's picture goes where it covers no card on camera,
// the way the agent places its cards; with no free place it stays where the import put it.
TEST_F(DeckTest, ASlidesPictureGoesOnCameraClearOfTheCardsAlreadyThere) {
    struct Card {
        const char* id;
        std::int64_t x, y, width, height;
    };
    struct Case {
        const char* name;
        std::vector<Card> visible;
        std::int64_t x, y;  // where the picture of slide 2 ends
    };
    // The import puts each 700 x 393 page picture at the top right, 1160, 72.
    const Card welcome{"welcome", 64, 64, 500, 180};
    const Card budget{"budget-is-4m", 1296, 64, 560, 160};
    // The picture covers x 1160 to 1860 and y 72 to 465. The budget card, x 1296 to 1856 and y 64
    // to 224, lies in its way; the welcome card ends at x 564 and does not, but it does block the
    // top left. The picture therefore goes to the bottom left, at y 1080 - 64 - 393 = 623.
    const std::vector<Case> cases = {
        {"the top right is taken: the first free corner", {welcome, budget}, 64, 1080 - 64 - 393},
        {"nothing in the way: left where it is", {welcome}, 1160, 72},
        {"no free place: left where it is", {{"wall", 0, 0, 1920, 1080}}, 1160, 72},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "deck-" + std::to_string(++n);
        // The cases share one workspace, so cards from the case before are hidden first; the
        // budget card would otherwise still be in the way in the second case.
        for (const agent::CueRecord& cue : workspace().cues()) {
            workspace().setOnCamera(cue.id, false);
        }
        for (const Card& card : c.visible) {
            workspace().writeCue(agent::CueRecord(card.id, card.id, "", card.x, card.y, true, std::nullopt,
                                                  std::nullopt, {}, {}),
                                 "<div class=\"card\">" + std::string(card.id) + "</div>", std::nullopt);
            // The record written above carries a position only. The size has to be recorded as
            // well before the card covers a known area.
            workspace().recordSize(card.id, card.width, card.height);
        }
        agent::DeckImport::Pictures pictures;
        // Pictures are keyed by page number from one, while "originals" and slide indexes count
        // from zero: page 2 is originals[1] and slide 1. At a width of 700 the 1280 x 720 shape
        // gives a height of 393.75, used as 393.
        for (std::int64_t page = 1; page <= 3; ++page) {
            pictures[page] = agent::DeckImport::Picture{"png", 1280, 720};
        }
        const agent::DeckImport::Skeleton skeleton = agent::DeckImport::writeSkeleton(
            agent::DeckImport::source({"One", "Two", "Three"}, id + ".pdf"), id, "Q3 " + std::to_string(n), pictures,
            workspace());
        const std::string picture = skeleton.originals[1];
        // Checks the starting place first, as two of the cases expect the picture not to have
        // moved from it.
        ASSERT_EQ(workspace().cue(picture)->x, 1160);
        ASSERT_EQ(workspace().cue(picture)->y, 72);

        AgentSession& s = started();
        s.openDeckID.set(id);
        s.goToSlide(1, Via::click);
        ASSERT_EQ(s.slideOnCamera(), 1);
        EXPECT_TRUE(s.onCamera().count(picture));
        const std::optional<agent::CueRecord> shown = workspace().cue(picture);
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->x, c.x);
        EXPECT_EQ(shown->y, c.y);
        EXPECT_EQ(shown->width, 700) << "moved, not resized";
        for (const Card& card : c.visible) {
            EXPECT_EQ(workspace().cue(card.id)->x, card.x) << card.id << " stays where it is";
        }
        EXPECT_EQ(workspace().cue(skeleton.originals[2])->x, 1160) << "only the slide going on camera moves";
        s.takeSlideOff();
    }
}

// A slide file that names no existing slide counts as no slide at all. The session neither reports
// an error nor repairs or deletes the file, whose bytes must come through unchanged.
TEST_F(DeckTest, ABrokenOrStaleSlideFileIsNoSlideOnCamera) {
    writeNumbered("alpha", "Alpha", 2);
    writeNumbered("beta", "Beta", 2);
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"not JSON", "{\"deck\": \"alpha\", \"index\": "},
        {"a key of the wrong type", R"({"deck":"alpha","index":"1","shown":[],"hidden":[]})"},
        {"a deck that is gone", R"({"deck":"gone","index":0,"shown":[],"hidden":[]})"},
        {"past the deck's end", R"({"deck":"alpha","index":7,"shown":[],"hidden":[]})"},
        {"a deck id with path characters", R"({"deck":"../alpha","index":0,"shown":[],"hidden":[]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(root / "workspace" / "slide.json", c.bytes);
        AgentSession& s = started();
        EXPECT_EQ(s.openDeckID(), std::nullopt);
        EXPECT_FALSE(s.published.slide());
        // Opening, closing and taking off would each act on a real slide. Here only the opening
        // may leave an event, and none of them may touch the file.
        s.openDeckID.set(std::string("beta"));
        s.openDeckID.set(std::nullopt);
        s.takeSlideOff();
        EXPECT_EQ(eventNames(), std::vector<std::string>{"deck_opened"}) << "nothing was taken off";
        EXPECT_EQ(agent::Workspace::readText(root / "workspace" / "slide.json"), c.bytes);
        EXPECT_EQ(s.published.lastError(), std::nullopt);
    }
}

// The slide goes off only at callOver(), after the call has ended and the call app has let go. A
// slide chosen between those moments and callOver() is the user's newer choice and stays.
TEST_F(DeckTest, TheCallsSlideComesOffWhenTheCallAppLetsGoUnlessAnotherWasChosen) {
    writeNumbered("talk", "Talk", 5);
    for (const bool movedOn : {false, true}) {
        SCOPED_TRACE(movedOn ? "slide 4 chosen after the call" : "slide 3 left on camera");
        fs::remove(root / "workspace" / "slide.json");
        AgentSession& s = started();
        s.openDeckID.set(std::string("talk"));
        s.setCallAppHolds(true);
        s.goToSlide(2, Via::clicker);
        s.callEnded();
        s.setCallAppHolds(false);
        if (movedOn) {
            s.goToSlide(3, Via::click);
        }
        // Drops the events of the call itself, so what follows comes from callOver() alone.
        telemetry.events.clear();
        s.callOver();
        if (movedOn) {
            EXPECT_EQ(s.slideOnCamera(), 3);
            EXPECT_EQ(s.published.lastShownSlide(), 3);
            EXPECT_TRUE(telemetry.named("slide_off_after_call").empty());
        } else {
            EXPECT_FALSE(slideFile());
            // Unlike takeSlideOff, the end of a call also clears the position.
            EXPECT_EQ(s.published.lastShownSlide(), std::nullopt) << "the next step starts the deck again";
            EXPECT_EQ(eventNames(), (std::vector<std::string>{"recordable slide", "slide_off_after_call"}));
        }
    }
}

// Of alpha's cards, "shared" drops out because beta claims it as always on, and "logo" because it
// is always on in alpha itself. "loose" is in no deck and so has no owner.
TEST_F(DeckTest, ACueIsADecksOwnOnlyWhenThatDeckAloneClaimsItAndItIsNotAlwaysOn) {
    writeCue("loose");
    writeDeck("alpha", "Alpha", {{{"a1", "shared"}}, {{"a2"}}}, {"logo"});
    writeDeck("beta", "Beta", {{{"b1"}}}, {"shared"});
    writeDeck("gamma", "Gamma", {SlideSpec()}, {"gamma-logo"});
    AgentSession& s = started();
    const std::map<std::string, std::vector<agent::CueRecord>> owned = s.deckCues();
    std::map<std::string, std::vector<std::string>> ids;
    for (const auto& [deck, cues] : owned) {
        for (const agent::CueRecord& cue : cues) {
            ids[deck].push_back(cue.id);
        }
    }
    EXPECT_EQ(ids, (std::map<std::string, std::vector<std::string>>{{"alpha", {"a1", "a2"}}, {"beta", {"b1"}}}))
        << "gamma owns nothing and has no entry";
}

// Every card shows a file of its own, so the file name in the manifest tells which slide was
// preloaded. The path is 1, 2, because slide 0 is a backup.
TEST_F(DeckTest, TheComposerPreloadsTheCardsOfTheSlideThatComesNext) {
    for (const char* name : {"p1.png", "p2.png", "p3.png"}) {
        workspace().writeFile(name, "picture");
    }
    writePictureCue("one", "p1.png");
    writePictureCue("two", "p2.png");
    writePictureCue("three", "p3.png");
    writeDeck("talk", "Talk", {backup({"one"}), {{"two"}}, {{"three"}}});
    AgentSession& s = started();
    // Reads the file anew at each call, since the session rewrites it as decks and slides change.
    auto manifest = [&] {
        return nlohmann::json::parse(*agent::Workspace::readText(root / "page" / "cues.json"));
    };
    EXPECT_FALSE(manifest().contains("poll")) << "no deck open: nothing upcoming";

    s.openDeckID.set(std::string("talk"));
    ASSERT_TRUE(manifest().contains("preload"));
    EXPECT_NE(manifest()["preload"].dump().find("p2.png"), std::string::npos)
        << "nothing shown yet: the first main slide";

    s.goToSlide(1, Via::click);
    EXPECT_NE(manifest()["preload"].dump().find("p3.png"), std::string::npos);
    s.takeSlideOff();
    EXPECT_NE(manifest()["preload"].dump().find("p3.png"), std::string::npos) << "after the last slide shown";

    s.goToSlide(2, Via::click);
    // "poll" tells an open deck with nothing left to come from no deck at all: at the path's end
    // it is present without "preload", and before a deck was opened it was missing.
    EXPECT_TRUE(manifest().contains("poll"));
    EXPECT_FALSE(manifest().contains("preload")) << "the path's end: an empty list, not none";
}

// The static function looks the slide up in the decks it is given. An index equal to the slide
// count, here 2, or an unknown deck gives no layout, as does having no slide.
TEST_F(DeckTest, TheSlidesLayoutIsPublishedForTheCamera) {
    const agent::Deck talk = writeDeck("talk", "Talk", {{{"a"}}, {{"b"}, false, agent::Deck::Layout::strip}});
    EXPECT_EQ(AgentSession::layout(std::nullopt, {talk}), std::nullopt);
    EXPECT_EQ(AgentSession::layout(agent::SlideOnCamera{"talk", 1, {}, {}}, {talk}), agent::Deck::Layout::strip);
    EXPECT_EQ(AgentSession::layout(agent::SlideOnCamera{"talk", 0, {}, {}}, {talk}), agent::Deck::Layout::camera);
    EXPECT_EQ(AgentSession::layout(agent::SlideOnCamera{"talk", 2, {}, {}}, {talk}), std::nullopt);
    EXPECT_EQ(AgentSession::layout(agent::SlideOnCamera{"other", 0, {}, {}}, {talk}), std::nullopt);

    AgentSession& s = started();
    s.openDeckID.set(std::string("talk"));
    EXPECT_EQ(s.slideLayout(), std::nullopt);
    s.goToSlide(1, Via::click);
    // The published value is the camera's own type: a deck's strip stays strip, and its camera
    // layout becomes full.
    EXPECT_EQ(s.slideLayout(), core::CameraLayout::strip);
    s.goToSlide(0, Via::click);
    EXPECT_EQ(s.slideLayout(), core::CameraLayout::full);
    s.takeSlideOff();
    EXPECT_EQ(s.slideLayout(), std::nullopt);
}

// The slide counts as shown only once its file is written. When that fails, the position and the
// events stay as they were, so neither claims a slide that never reached the camera.
TEST_F(DeckTest, AFailedSlideWriteIsShownAndReportsNothing) {
    writeNumbered("talk", "Talk", 2);
    AgentSession& s = started();
    s.openDeckID.set(std::string("talk"));
    // A folder in the way of "slide.json": the write cannot replace it.
    fs::create_directories(root / "workspace" / "slide.json" / "in-the-way");
    // Drops the "deck_opened" event, which would otherwise fail the empty check below.
    telemetry.events.clear();
    s.goToSlide(1, Via::click);
    EXPECT_TRUE(s.published.lastError());
    EXPECT_EQ(s.published.lastShownSlide(), std::nullopt);
    EXPECT_TRUE(telemetry.events.empty());
}

}  // namespace
}  // namespace dorediz::session::testing
