/*
 * Exercises decks and the slide on camera: how decks are stored, listed and validated, which cues
 * belong to them, and which cues are visible as slides change. Decks are JSON files of their own,
 * while the shown slide is one small state file that names a deck and an index. That state counts
 * only while its deck is stored and has such a slide, so many tests change one side and look at
 * the other. On-camera answers combine the slide, the deck's always-on cues, changes by hand and
 * the visible flag of the cue. Overlap reports build on the measured sizes in the cue records.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DoredizAgent/Workspace/Workspace.h"
#include "DoredizAgent/tests/WorkspaceTesting.h"
#include "platform/system/Iso8601.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::agent {
namespace {

namespace fs = std::filesystem;
using platform::testing::TestFolder;
using testing::failure;
using testing::slurp;
using testing::spit;

// The result of parsing is used unchecked, so the text has to be a valid date and time with a
// zone.
Deck::Date at(const char* text) {
    return *platform::parseInternetDateTime(text);
}

const Deck::Date created = at("2026-03-01T09:30:00Z");

class Decks : public ::testing::Test {
  protected:
    Decks() : w(folder.path(), clock) { w.prepare(); }

    // Builds a deck in memory without storing or validating it, with one date for both stamps.
    // This allows decks that writeDeck would refuse.
    Deck deck(const std::string& id, const std::string& json, Deck::Date when = created) {
        return Deck::fromContent(id, JSONValue::parse(json), when, when);
    }
    // Stores a cue for the deck tests. The size cannot go in with the first write, because
    // writeCue clears it, so it is added through updateCue afterwards. Giving only one side leaves
    // the other unset.
    void cue(const std::string& id, bool visible = true, std::int64_t x = 0, std::int64_t y = 0,
             std::optional<std::int64_t> width = std::nullopt,
             std::optional<std::int64_t> height = std::nullopt) {
        w.writeCue(CueRecord(id, "Card " + id, "s", x, y, visible, std::nullopt, std::nullopt,
                             created, created),
                   "<h1 style=\"font-size:32px\">" + id + "</h1>", std::nullopt);
        if (width || height) {
            auto r = *w.cue(id);
            r.width = width;
            r.height = height;
            w.updateCue(r);
        }
    }
    std::vector<std::string> ids(const std::vector<Deck>& decks) {
        std::vector<std::string> out;
        for (const auto& d : decks) {
            out.push_back(d.id);
        }
        return out;
    }

    // Folder and clock come first because the workspace is built from them.
    TestFolder folder;
    platform::ManualClock clock;
    Workspace w;
};

TEST_F(Decks, DocumentFormAndDatesOnReading) {
    w.writeDeck(deck("pitch", R"({"name": "Pitch", "theme": "dark", "rev": 4,
        "slides": [{"cues": [{"id": "title"}], "notes": "a/b"}]})"));
    // The whole text is compared because the form is part of the contract: sorted keys, a missing
    // "alwaysOn" written as an empty list, an unescaped slash and a final newline. "rev" is
    // dropped, and updatedAt comes from the clock, not from the deck passed in.
    EXPECT_EQ(slurp(w.decksURL() / "pitch.json"), R"({
  "alwaysOn" : [],
  "createdAt" : "2026-03-01T09:30:00Z",
  "name" : "Pitch",
  "slides" : [
    {
      "cues" : [
        {
          "id" : "title"
        }
      ],
      "notes" : "a/b"
    }
  ],
  "theme" : "dark",
  "updatedAt" : "2026-01-01T00:00:00Z"
}
)");
    const auto read = w.deck("pitch");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->createdAt, created);
    EXPECT_EQ(read->updatedAt, clock.now());
    // Only "theme" is kept as an unknown member; "rev" is not among the extras either.
    EXPECT_EQ(read->extra.size(), 1u);

    struct Case {
        const char* json;
        Deck::Date createdAt, updatedAt;
    };
    // A missing or unusable updatedAt falls back to createdAt, and a missing createdAt to the
    // distant past. Fractions of a second are kept when reading.
    const Case cases[] = {
        {R"({"name": "A", "createdAt": "2025-01-01T00:00:00Z"})", at("2025-01-01T00:00:00Z"),
         at("2025-01-01T00:00:00Z")},
        {R"({"name": "A", "createdAt": "2025-01-01T00:00:00.500Z", "updatedAt": 5})",
         at("2025-01-01T00:00:00Z") + std::chrono::milliseconds(500),
         at("2025-01-01T00:00:00Z") + std::chrono::milliseconds(500)},
        {R"({"name": "A", "updatedAt": "2025-02-01T00:00:00Z"})", Deck::distantPast(),
         at("2025-02-01T00:00:00Z")},
        {R"({"name": "A"})", Deck::distantPast(), Deck::distantPast()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        spit(w.decksURL() / "a.json", c.json);
        const auto d = w.deck("a");
        ASSERT_TRUE(d);
        EXPECT_EQ(d->createdAt, c.createdAt);
        EXPECT_EQ(d->updatedAt, c.updatedAt);
    }
    // A deck has to be a JSON object with a name that is not empty. Anything else reads as no
    // deck, without an error.
    for (const char* bad : {"[1]", "{", "", R"({"name": ""})", R"({"slides": []})"}) {
        SCOPED_TRACE(bad);
        spit(w.decksURL() / "a.json", bad);
        EXPECT_FALSE(w.deck("a"));
    }
}

TEST_F(Decks, ADeckDatedBeyondTheClockSortsAtItsEdgeAndKeepsTheDateWhenRewritten) {
    // Both dates lie outside what 64-bit nanoseconds counted from 1970 can hold, a range that ends
    // in 2262. They still have to sort on the correct side of the others.
    spit(w.decksURL() / "late.json",
         R"({"name": "Late", "createdAt": "2300-01-01T00:00:00Z", "updatedAt": "2300-01-01T00:00:00Z"})");
    spit(w.decksURL() / "early.json",
         R"({"name": "Early", "createdAt": "1000-01-01T00:00:00Z"})");
    w.writeDeck(deck("now", R"({"name": "Now"})"));
    EXPECT_EQ(ids(w.decks()), (std::vector<std::string>{"early", "now", "late"}));

    Deck late = *w.deck("late");
    // In memory the date is only known to be near the end of the range. The text in the file is
    // what must survive, as the check after the rewrite shows.
    EXPECT_GT(late.createdAt, at("2262-01-01T00:00:00Z"));
    late.name = "Later";
    w.writeDeck(late);
    const JSONValue stored = JSONValue::parse(slurp(w.decksURL() / "late.json"));
    EXPECT_EQ(*stored.stringMember("name"), "Later");
    EXPECT_EQ(*stored.stringMember("createdAt"), "2300-01-01T00:00:00Z");
    // Only createdAt is carried over; updatedAt is stamped from the clock as in any other write.
    EXPECT_EQ(*stored.stringMember("updatedAt"), platform::formatInternetDateTime(clock.now()));
}

TEST_F(Decks, ListingSortsByCreationThenIdAndSkipsWhatIsNoDeck) {
    // a and b share a date, so the id decides between them. "old" has no date and sorts first, as
    // if created in the distant past.
    spit(w.decksURL() / "b.json", R"({"name": "B", "createdAt": "2025-01-01T00:00:00Z"})");
    spit(w.decksURL() / "a.json", R"({"name": "A", "createdAt": "2025-01-01T00:00:00Z"})");
    spit(w.decksURL() / "c.json", R"({"name": "C", "createdAt": "2024-01-01T00:00:00Z"})");
    spit(w.decksURL() / "old.json", R"({"name": "Old"})");
    spit(w.decksURL() / "My-Deck.json", R"({"name": "M"})");
    spit(w.decksURL() / "-x.json", R"({"name": "X"})");
    spit(w.decksURL() / "list.json", "[]");
    spit(w.decksURL() / "notes.txt", "x");
    spit(w.decksURL() / ".json", R"({"name": "Dot"})");
    // The ids come from file names alone: the id rule and the ".json" ending are checked, the
    // content is not. That is why "list" is here but missing from decks().
    EXPECT_EQ(w.deckIDs(), (std::vector<std::string>{"a", "b", "c", "list", "old"}));
    EXPECT_EQ(ids(w.decks()), (std::vector<std::string>{"old", "c", "a", "b"}));
    EXPECT_FALSE(w.deck("My-Deck"));
    EXPECT_FALSE(w.deck("-x"));
    // A missing folder has to read as an empty one, not as an error.
    fs::remove_all(w.decksURL());
    EXPECT_TRUE(w.deckIDs().empty());
    EXPECT_TRUE(w.decks().empty());
}

TEST_F(Decks, ValidateAndDelete) {
    EXPECT_EQ(failure([&] { Workspace::validate(deck("Bad Id", R"({"name": "A"})")); }),
              WorkspaceError::invalidDeckID("Bad Id"));
    Deck big = deck("big", R"({"name": "A"})");
    // 151 is one over the limit and 150 is accepted just below, which pins the limit from both
    // sides.
    big.slides.resize(151);
    EXPECT_EQ(failure([&] { w.writeDeck(big); }),
              WorkspaceError::badDeck("The deck has 151 slides; the limit is 150."));
    big.slides.resize(150);
    w.writeDeck(big);
    Deck unnamed = deck("big", R"({"name": "A"})");
    // A name of spaces alone counts as no name.
    unnamed.name = " ";
    EXPECT_EQ(failure([&] { w.writeDeck(unnamed); }),
              WorkspaceError::badDeck("A deck needs a name."));
    // The stored deck still has its 150 slides, so the refused write did not replace it.
    EXPECT_EQ(w.deck("big")->slides.size(), 150u);

    w.showSlide(0, *w.deck("big"));
    w.deleteDeck("big");
    EXPECT_FALSE(w.deck("big"));
    EXPECT_TRUE(fs::exists(w.slideURL()));  // left, and no longer valid
    // The state file still names the deleted deck, but a slide is valid only together with a
    // stored deck.
    EXPECT_FALSE(w.slideDeck());
    // An unknown id, a path leading out of the folder and an empty id get the same answer.
    for (const char* id : {"big", "../state", ""}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(failure([&] { w.deleteDeck(id); }), WorkspaceError::deckNotFound(id));
    }
}

TEST_F(Decks, PlacesAndReach) {
    // Slides are counted from 1 in texts, so the agenda cards at indexes 1, 2 and 4 are reported
    // as slides 2, 3 and 5.
    w.writeDeck(deck("intro", R"({"name": "Intro", "alwaysOn": ["agenda"], "slides": [
        {}, {"cues": [{"id": "agenda"}]}, {"cues": [{"id": "agenda"}]}, {},
        {"cues": [{"id": "agenda"}]}]})",
                     at("2025-01-01T00:00:00Z")));
    w.writeDeck(deck("pitch", R"({"name": "Pitch", "slides": [
        {"original": "chart"}, {"cues": [{"id": "chart"}]}, {}, {}, {"cues": [{"id": "chart"}]}]})",
                     at("2025-01-02T00:00:00Z")));
    w.writeDeck(
        deck("demo", R"({"name": "Demo", "alwaysOn": ["chart"]})", at("2025-01-03T00:00:00Z")));
    // There is one entry per deck: the always-on place first, then the slides. Decks follow their
    // creation dates, which is why the three decks get different ones.
    EXPECT_EQ(w.deckPlaces("agenda"),
              std::vector<std::string>{"always on in Intro, on slides 2, 3 and 5 of Intro"});
    EXPECT_EQ(w.deckPlaces("chart"),
              (std::vector<std::string>{"on slides 2 and 5 of Pitch", "always on in Demo"}));
    EXPECT_TRUE(w.deckPlaces("nobody").empty());

    // The closing remark depends on the number of decks: none for one, "this changes both" for two
    // and "this changes all of them" for more.
    EXPECT_EQ(w.deckReach("agenda"),
              "agenda is always on in Intro, on slides 2, 3 and 5 of Intro.");
    EXPECT_EQ(w.deckReach("chart"),
              "chart is on slides 2 and 5 of Pitch and always on in Demo; this changes both.");
    // No text at all for a cue on no deck, so a caller can leave the sentence out.
    EXPECT_EQ(w.deckReach("nobody"), std::nullopt);
    w.writeDeck(deck("third", R"({"name": "Third", "slides": [{"cues": [{"id": "chart"}]}]})",
                     at("2025-01-04T00:00:00Z")));
    EXPECT_EQ(w.deckReach("chart"),
              "chart is on slides 2 and 5 of Pitch, always on in Demo and on slide 1 of Third; "
              "this changes all of them.");
    // The original picture makes the deck use the cue, but it has no place on a slide.
    EXPECT_EQ(ids(w.decks("chart")), (std::vector<std::string>{"pitch", "demo", "third"}));
}

TEST_F(Decks, CardsBelongToOneDeck) {
    cue("chart");
    cue("logo");
    w.writeDeck(deck("pitch", R"({"name": "Pitch", "alwaysOn": ["logo"], "slides": [
        {"cues": [{"id": "chart"}]}]})"));
    struct Case {
        const char* name;
        std::string json;
        bool refused;
    };
    // Only a card on another deck's slide is a clash. Always-on use on either side is allowed, and
    // so is an id without a stored cue.
    const Case cases[] = {
        {"a card of pitch", R"({"name": "Q3", "slides": [{"cues": [{"id": "chart"}]}]})", true},
        {"always-on in pitch", R"({"name": "Q3", "slides": [{"cues": [{"id": "logo"}]}]})", false},
        {"always-on here", R"({"name": "Q3", "alwaysOn": ["chart"]})", false},
        {"no cue record", R"({"name": "Q3", "slides": [{"cues": [{"id": "ghost"}]}]})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the deck of the previous case, so the check for the file below speaks about this
        // case alone.
        fs::remove(w.decksURL() / "q3.json");
        const auto e = failure([&] { w.writeDeck(deck("q3", c.json)); });
        EXPECT_EQ(e.has_value(), c.refused);
        EXPECT_EQ(fs::exists(w.decksURL() / "q3.json"), !c.refused);
        if (e) {
            EXPECT_EQ(*e, WorkspaceError::onAnotherDeck({"chart"}, {"Pitch"}));
            EXPECT_EQ(e->errorDescription(),
                      "On another deck's slides: chart (Pitch). A slide's cues belong to its deck "
                      "alone: copy it under a new id for this deck.");
        }
    }
    // Rewriting pitch itself is no clash.
    clock.advance(std::chrono::hours(2));
    w.writeDeck(deck("pitch", R"({"name": "Pitch", "slides": [{"cues": [{"id": "chart"}]}]})"));
    EXPECT_EQ(w.deck("pitch")->updatedAt, clock.now());
    EXPECT_EQ(w.deck("pitch")->createdAt, created);

    // Several clashes name every card with its deck, names may repeat.
    cue("title");
    w.writeDeck(deck("board", R"({"name": "Board", "slides": [{"cues": [{"id": "title"}]}]})"));
    // Here "logo" turns from an always-on cue of pitch into one of its cards, and that makes it a
    // clash for q3.
    w.writeDeck(deck("pitch", R"({"name": "Pitch", "slides": [
        {"cues": [{"id": "chart"}]}, {"cues": [{"id": "logo"}]}]})"));
    cue("extra");
    // A second deck named "Pitch" under another id shows that clashes are reported per card and
    // names are not merged.
    w.writeDeck(deck("more", R"({"name": "Pitch", "slides": [{"cues": [{"id": "extra"}]}]})"));
    const auto e = failure([&] {
        w.writeDeck(deck("q3", R"({"name": "Q3", "slides": [
            {"cues": [{"id": "title"}, {"id": "logo"}, {"id": "ghost"}, {"id": "extra"}]}]})"));
    });
    ASSERT_TRUE(e);
    // The cards come in the order of the refused slide. "ghost" is skipped because it has no
    // record, and position i in the names belongs to position i in the ids.
    EXPECT_EQ(e->ids(), (std::vector<std::string>{"title", "logo", "extra"}));
    EXPECT_EQ(e->names(), (std::vector<std::string>{"Board", "Pitch", "Pitch"}));
}

TEST_F(Decks, AppliedSyncedDecksKeepTheirDatesAndFollowTheShownSlide) {
    const char* three = R"({"name": "Pitch", "slides": [{}, {},
        {"cues": [{"id": "a"}, {"id": "b"}], "notes": "n"}]})";
    // Dated differently from the clock: a synced deck has to be stored with the dates it arrived
    // with, where writeDeck would stamp updatedAt.
    const auto received = deck("pitch", three, at("2024-01-01T00:00:00Z"));
    w.applySyncedDeck(received);
    EXPECT_EQ(w.deck("pitch"), received);
    // Arriving by sync does not exempt a deck from the id rule.
    EXPECT_EQ(failure([&] { w.applySyncedDeck(deck("Pitch", three)); }),
              WorkspaceError::invalidDeckID("Pitch"));

    struct Case {
        const char* name;
        std::string json;
        bool stays;
    };
    // The slide stays on camera while the slide at its index holds the same cues in the same
    // order. Notes, layout and other slides do not matter; a new order or a missing slide takes it
    // off.
    const Case cases[] = {
        {"notes and layout changed",
         R"({"name": "Pitch", "slides": [{}, {}, {"cues": [{"id": "a"}, {"id": "b"}],
            "notes": "new", "layout": "strip"}]})",
         true},
        {"other slides changed",
         R"({"name": "Pitch", "slides": [{"cues": [{"id": "z"}]}, {},
            {"cues": [{"id": "a"}, {"id": "b"}]}]})",
         true},
        {"cues reordered",
         R"({"name": "Pitch", "slides": [{}, {}, {"cues": [{"id": "b"}, {"id": "a"}]}]})", false},
        {"two slides left", R"({"name": "Pitch", "slides": [{}, {}]})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores the deck with three slides and shows the last of them, so the cases do not
        // depend on each other.
        w.applySyncedDeck(received);
        w.showSlide(2, received);
        w.applySyncedDeck(deck("pitch", c.json));
        EXPECT_EQ(fs::exists(w.slideURL()), c.stays);
    }
    // A slide on another deck is left alone, and a broken "slide.json" is no error.
    w.showSlide(0, deck("other", R"({"name": "O", "slides": [{}]})"));
    // Pitch loses all its slides here, yet the shown slide belongs to another deck and has to
    // stay.
    w.applySyncedDeck(deck("pitch", R"({"name": "Pitch"})"));
    EXPECT_TRUE(fs::exists(w.slideURL()));
    spit(w.slideURL(), "{broken");
    w.applySyncedDeck(received);
    EXPECT_TRUE(fs::exists(w.slideURL()));
}

TEST_F(Decks, SlideMoved) {
    // The two versions differ only in the cue of slide 0; slide 1 is empty in both.
    const auto a = deck("p", R"({"name": "P", "slides": [{"cues": [{"id": "x"}]}, {}]})");
    const auto b = deck("p", R"({"name": "P", "slides": [{"cues": [{"id": "y"}]}, {}]})");
    // Without an earlier version, or with an index outside it, there was no slide that could have
    // moved. A slide that existed and is now gone, alone or with its deck, has moved.
    EXPECT_FALSE(Workspace::slideMoved(0, std::nullopt, a));
    EXPECT_FALSE(Workspace::slideMoved(-1, a, b));
    EXPECT_FALSE(Workspace::slideMoved(2, a, b));
    EXPECT_TRUE(Workspace::slideMoved(0, a, std::nullopt));
    EXPECT_TRUE(Workspace::slideMoved(0, a, b));
    EXPECT_FALSE(Workspace::slideMoved(1, a, b));
    EXPECT_TRUE(Workspace::slideMoved(1, a, deck("p", R"({"name": "P", "slides": [{}]})")));

    w.writeDeck(b);
    w.showSlide(0, b);
    // The given deck is the earlier version and is compared with the stored one. b equals what is
    // stored, so the slide stays; a has another cue on slide 0, so the last call takes it off.
    w.takeSlideOffIfMoved("p", b);
    EXPECT_TRUE(w.slide());
    w.takeSlideOffIfMoved("other", a);
    EXPECT_TRUE(w.slide());
    w.takeSlideOffIfMoved("p", a);
    EXPECT_FALSE(w.slide());
}

TEST_F(Decks, ShowingASlideAndSlideJSON) {
    const auto pitch = deck("pitch", R"({"name": "Pitch", "slides": [
        {"cues": [{"id": "a"}]}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}]})");
    // The deck has 11 slides, so index 11 is one past the end. Messages count from 1, hence "slide
    // 12", and "slide 0" for index -1.
    EXPECT_EQ(failure([&] { w.showSlide(11, pitch); }),
              WorkspaceError::badDeck("Pitch has no slide 12."));
    EXPECT_EQ(failure([&] { w.showSlide(-1, pitch); }),
              WorkspaceError::badDeck("Pitch has no slide 0."));
    // A refused call must not leave a state file.
    EXPECT_FALSE(fs::exists(w.slideURL()));
    // The deck is passed in and does not need to be stored for the state to be written.
    w.showSlide(0, pitch);
    EXPECT_EQ(slurp(w.slideURL()), R"({
  "deck" : "pitch",
  "hidden" : [],
  "index" : 0,
  "shown" : []
}
)");
    EXPECT_EQ(w.slide(), (SlideOnCamera{"pitch", 0, {}, {}}));
    // The deck is not stored: the state is there, but not valid.
    EXPECT_FALSE(w.slideDeck());
    EXPECT_FALSE(w.slideCamera());
    w.writeDeck(pitch);
    EXPECT_EQ(w.slideDeck(), w.deck("pitch"));
    EXPECT_EQ(w.slideCamera(), std::set<std::string>{"a"});
    EXPECT_TRUE(w.slideHolds("a"));
    EXPECT_FALSE(w.slideHolds("b"));

    // "shown" is missing, so the whole state is rejected instead of being read with an empty list.
    spit(w.slideURL(), R"({"deck": "pitch", "index": 0, "hidden": []})");
    EXPECT_FALSE(w.slide());
    EXPECT_FALSE(w.slideHolds("a"));
    w.writeSlide(std::nullopt);
    EXPECT_FALSE(fs::exists(w.slideURL()));
    // Clearing the slide a second time, with no file there, must not throw.
    w.writeSlide(std::nullopt);
}

TEST_F(Decks, WhichCuesAreOnCamera) {
    cue("title");
    cue("chart");          // visible, but a card of slide 3 of pitch
    cue("loose");          // visible, on no deck
    cue("hidden", false);  // not visible, on no deck
    cue("logo", false);    // pitch's always-on cue
    cue("stray", false);   // a card of pitch that no slide shows now
    w.writeDeck(deck("pitch", R"({"name": "Pitch", "alwaysOn": ["logo"], "slides": [
        {"cues": [{"id": "title"}]}, {"cues": [{"id": "stray"}]}, {"cues": [{"id": "chart"}]}]})"));
    // With no slide on camera the visible flags alone decide, whatever deck a cue is on.
    const std::set<std::string> visible{"chart", "loose", "title"};
    EXPECT_EQ(w.onCamera(), visible);

    w.showSlide(0, *w.deck("pitch"));
    // title is on the slide, logo is always on despite its flag, and loose belongs to no deck.
    // chart is visible too, but as a card of another slide of pitch it stays off.
    EXPECT_EQ(w.onCamera(), (std::set<std::string>{"logo", "loose", "title"}));

    // A card of another slide put on by hand: shown, visible untouched.
    EXPECT_TRUE(w.setOnCamera("chart", true));
    EXPECT_EQ(w.slide()->shown, std::vector<std::string>{"chart"});
    // The return value says whether anything changed, so putting on what is already on gives
    // false.
    EXPECT_FALSE(w.setOnCamera("chart", true));
    // Taking off a card that was added by hand removes it from "shown" and does not add it to
    // "hidden"; both lists end up empty.
    EXPECT_TRUE(w.setOnCamera("chart", false));
    EXPECT_TRUE(w.slide()->shown.empty());
    EXPECT_TRUE(w.slide()->hidden.empty());
    EXPECT_TRUE(w.cue("chart")->visible);

    // A card of the slide itself taken off and back on.
    EXPECT_TRUE(w.setOnCamera("title", false));
    EXPECT_EQ(w.slide()->hidden, std::vector<std::string>{"title"});
    // The card is off through the state of the slide, and its visible flag is not consulted.
    EXPECT_EQ(w.onCamera(), (std::set<std::string>{"logo", "loose"}));
    EXPECT_TRUE(w.setOnCamera("title", true));
    EXPECT_TRUE(w.slide()->hidden.empty());
    EXPECT_TRUE(w.slide()->shown.empty());
    EXPECT_TRUE(w.setOnCamera("logo", false));
    EXPECT_EQ(w.slide()->hidden, std::vector<std::string>{"logo"});

    // A cue the deck does not name follows its own flag.
    clock.advance(std::chrono::seconds(30));
    EXPECT_TRUE(w.setOnCamera("hidden", true));
    EXPECT_TRUE(w.cue("hidden")->visible);
    EXPECT_EQ(w.cue("hidden")->updatedAt, clock.now());
    EXPECT_FALSE(w.setOnCamera("loose", true));
    EXPECT_EQ(failure([&] { w.setOnCamera("ghost", true); }), WorkspaceError::cueNotFound("ghost"));
    // An id outside the rule gets the same error as an unknown one.
    EXPECT_EQ(failure([&] { w.setOnCamera("Ghost", true); }), WorkspaceError::cueNotFound("Ghost"));

    // The next slide clears the changes by hand.
    w.showSlide(2, *w.deck("pitch"));
    // logo is back although it was hidden by hand, since showing a slide starts with empty lists.
    // "hidden" stays because its own flag was changed.
    EXPECT_EQ(w.onCamera(), (std::set<std::string>{"chart", "hidden", "logo", "loose"}));

    // Off the slide, every cue follows its flag again; a slide on a deleted deck is none.
    w.writeSlide(std::nullopt);
    EXPECT_EQ(w.onCamera(), (std::set<std::string>{"chart", "hidden", "loose", "title"}));
    w.showSlide(0, *w.deck("pitch"));
    // Removes the file directly, so the slide state remains and has to be ignored because its deck
    // is gone.
    fs::remove(w.decksURL() / "pitch.json");
    EXPECT_EQ(w.onCamera(), (std::set<std::string>{"chart", "hidden", "loose", "title"}));
    for (const char* id : {"title", "chart", "logo"}) {
        EXPECT_FALSE(w.slideHolds(id));
    }
    // Without a valid slide state, a deck's card follows its flag.
    EXPECT_TRUE(w.setOnCamera("title", false));
    EXPECT_FALSE(w.cue("title")->visible);
}

TEST_F(Decks, SlideOverlaps) {
    // Covers x from 100 up to 300. b starts exactly at 300 and does not overlap; c starts at 299
    // and does, so touching edges are no clash.
    cue("a", true, 100, 100, 200, 100);
    cue("b", true, 300, 100, 50, 50);  // shares a's right edge
    cue("c", true, 299, 150, 50, 50);  // one pixel into a
    cue("on1", true, 1000, 800, 100, 100);
    cue("on2", true, 1050, 850, 100, 100);
    // A width of 0 counts as unmeasured, just like the missing width of "tall".
    cue("flat", true, 0, 0, 0, 40);
    cue("tall", true, 0, 0, std::nullopt, 40);
    // The camera strip takes the part left of x = 640: a cue starting at 640 is clear of it, one
    // starting at 639 is over it.
    cue("edge", true, 640, 0, 10, 10);
    cue("left", true, 639, 500, 10, 10);
    // The always-on pair overlaps, so it shows up on every slide, once on slide 2 too, which names
    // on1 again. A hidden slide is reported as well, and "ghost", having no record, is in no list.
    const Deck d = deck("talk", R"({"name": "Talk", "alwaysOn": ["on1", "on2"], "slides": [
        {"cues": [{"id": "a"}, {"id": "b"}]},
        {"cues": [{"id": "a"}, {"id": "c"}, {"id": "on1"}, {"id": "flat"}]},
        {"cues": [{"id": "edge"}, {"id": "left"}], "layout": "strip"},
        {"cues": [{"id": "a"}, {"id": "edge"}], "layout": "strip", "hidden": true},
        {"cues": [{"id": "tall"}, {"id": "ghost"}, {"id": "left"}]}]})");
    // A deck that was never validated may name ids outside the rule: they are in no list.
    Deck unchecked = d;
    unchecked.slides[1].cues.push_back(Deck::CueRef{"Ghost", {}});
    const auto report = w.slideOverlaps(unchecked);
    EXPECT_EQ(report.lines, (std::vector<std::string>{
                                "slide 1: on1 and on2 overlap on camera",
                                "slide 2: a and c and on1 and on2 overlap on camera",
                                "slide 3: on1 and on2 overlap on camera",
                                "slide 4: on1 and on2 overlap on camera",
                                "slide 5: on1 and on2 overlap on camera",
                            }));
    // Only slides with the strip layout are checked: "left" is also on slide 5, which has none,
    // and is not reported there.
    EXPECT_EQ(report.strip, (std::vector<std::string>{"slide 3: left sits over the camera strip",
                                                      "slide 4: a sits over the camera strip"}));
    EXPECT_EQ(report.unmeasured, (std::vector<std::string>{"flat", "tall"}));

    // Boxes of 10 by 10 at 0, 5 and 8 all overlap one another, giving three pairs in one line.
    cue("x", true, 0, 0, 10, 10);
    cue("y", true, 5, 5, 10, 10);
    cue("z", true, 8, 8, 10, 10);
    const auto three = w.slideOverlaps(deck("t", R"({"name": "T", "slides": [{}, {}, {},
        {"cues": [{"id": "x"}, {"id": "y"}, {"id": "z"}], "layout": "strip"}]})"));
    // The empty slides give no line, but they count for the number.
    EXPECT_EQ(three.lines,
              std::vector<std::string>{"slide 4: x and y, x and z and y and z overlap on camera"});
    EXPECT_EQ(three.strip,
              std::vector<std::string>{"slide 4: x, y and z sit over the camera strip"});
    EXPECT_TRUE(three.unmeasured.empty());
}

TEST_F(Decks, SlideExtras) {
    // Covers x 900 to 1100 and y 100 to 300, well away from the strip.
    cue("card", true, 900, 100, 200, 200);
    cue("other", true, 1500, 700);  // visible, of another deck, not measured yet
    // Lies in the left part of the stage, so it clashes with the strip layout of slide 1 without
    // touching the card.
    cue("byhand", true, 100, 100, 50, 50);
    cue("mine", false, 0, 0, 10, 10);
    w.writeDeck(deck("pitch", R"({"name": "Pitch", "slides": [
        {"cues": [{"id": "card"}], "layout": "strip"}, {"cues": [{"id": "mine"}]}]})"));
    w.writeDeck(deck("board", R"({"name": "Board", "slides": [{"cues": [{"id": "other"}]},
        {"cues": [{"id": "byhand"}]}]})"));
    EXPECT_EQ(w.slideExtras().extra, 0);  // no slide on camera
    w.showSlide(0, *w.deck("pitch"));
    // other (unmeasured) and byhand (over the strip) are beside the slide.
    auto extras = w.slideExtras();
    EXPECT_EQ(extras.extra, 2);
    // Only byhand counts as a clash: other has no size yet, so nothing can be said about where it
    // ends.
    EXPECT_EQ(extras.clashes, 1);
    w.recordSize("other", 100, 100);
    // Pitch does not name this cue, so the call turns off its visible flag and it stops being an
    // extra.
    w.setOnCamera("byhand", false);
    extras = w.slideExtras();
    EXPECT_EQ(extras.extra, 1);
    EXPECT_EQ(extras.clashes, 0);
    // Moved onto the camera card: a clash on any layout.
    auto r = *w.cue("other");
    // The box now covers x 1000 to 1100 and y 150 to 250, inside the card's area.
    r.x = 1000;
    r.y = 150;
    w.updateCue(r);
    EXPECT_EQ(w.slideExtras().clashes, 1);
    // A cue put on by hand is part of the slide, never extra.
    EXPECT_TRUE(w.setOnCamera("other", false));
    EXPECT_TRUE(w.setOnCamera("byhand", true));
    extras = w.slideExtras();
    // Putting byhand on only set its flag, because pitch does not name it. It is on camera beside
    // the slide and still counts as extra.
    EXPECT_EQ(extras.extra, 1);  // byhand
    // Writing the state directly lists byhand as shown by hand, which makes it part of the slide.
    w.writeSlide(SlideOnCamera{"pitch", 0, {"byhand"}, {}});
    EXPECT_EQ(w.slideExtras().extra, 0);
    EXPECT_EQ(w.box("byhand")->x, 100);
    EXPECT_FALSE(w.box("other-ghost"));
    // Pitch has two slides, so index 7 is no valid slide and the answer is the same as with none
    // on camera.
    w.writeSlide(SlideOnCamera{"pitch", 7, {}, {}});
    EXPECT_EQ(w.slideExtras().extra, 0);
}

}  // namespace
}  // namespace dorediz::agent
