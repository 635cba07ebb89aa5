// The cards the live follower may offer and the suggestion chip: showing, hiding, dismissing
// and expiring it, over real workspaces on a manual clock.

#include <gtest/gtest.h>

#include "dorediz/Session/tests/AgentSessionDeckTesting.h"

namespace dorediz::session::testing {
namespace {

using namespace std::chrono_literals;
using Chip = AgentSession::SuggestionChip;
using Via = AgentSession::Via;

class SuggestionTest : public DeckTest {
  protected:
    // A card a second newer than the one before, at a place and size of its own.
    void card(const std::string& id, const std::string& name, const std::string& summary, bool visible = false,
              std::optional<agent::JSONValue> data = std::nullopt, std::array<std::int64_t, 4> box = {64, 144, 0, 0}) {
        clock.advance(1s);
        const agent::CueRecord record(id, name, summary, box[0], box[1], visible, std::nullopt, std::nullopt,
                                      clock.now(), clock.now());
        workspace().writeCue(record, "<div class=\"card\"><h1 style=\"font-size:40px\">" + name + "</h1></div>", data);
        if (box[2] > 0) {
            workspace().recordSize(id, box[2], box[3]);
        }
    }
    static agent::LiveSuggestion suggestion(const std::string& id, agent::LiveCard::Target target,
                                            const std::string& title,
                                            std::optional<std::string> quote = std::string("Where are we on money?")) {
        return agent::LiveSuggestion{id, agent::LiveCard{std::move(target), title, "text"}, std::move(quote), 0.5,
                                     std::nullopt};
    }
    static agent::LiveSuggestion ofCue(const std::string& id, const std::string& cue) {
        return suggestion(id, agent::LiveCard::Cue{cue}, "Card " + cue);
    }
    static agent::LiveSuggestion ofBackup(const std::string& id, const std::string& deck, int slide) {
        return suggestion(id, agent::LiveCard::Backup{deck, slide}, "Backup", std::nullopt);
    }
    static std::vector<std::string> ids(const agent::LiveCards& cards) {
        std::vector<std::string> out;
        for (const agent::LiveCard& c : cards.cards) {
            out.push_back(c.id());
        }
        return out;
    }
    std::vector<nlohmann::json> offers() const { return telemetry.named("recordable offer"); }
    std::vector<std::string> offerActions() const {
        std::vector<std::string> out;
        for (const nlohmann::json& offer : offers()) {
            out.push_back(offer["action"]);
        }
        return out;
    }
};

TEST_F(SuggestionTest, TheNewestLibraryCardsAreOfferedBehindTheOpenDecksBackupsLastFirst) {
    struct Case {
        const char* name;
        int backups;
        std::vector<std::string> first;  // the cards at the head of the list
        std::string last;
    };
    const std::vector<Case> cases = {
        {"no deck", 0, {"cue:lib-29", "cue:lib-28"}, "cue:lib-6"},
        {"three backups", 3, {"slide:pitch:4", "slide:pitch:3", "slide:pitch:2", "cue:lib-29"}, "cue:lib-9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshWorkspace();
        for (int i = 0; i < 30; ++i) {
            card("lib-" + std::to_string(i), "Lib " + std::to_string(i), "s");
        }
        if (c.backups > 0) {
            writeDeck("pitch", "Pitch", {{{"intro"}}, {{"plan"}}, backup({"b1"}), backup({"b2"}), backup({"b3"})});
        }
        AgentSession& s = started();
        if (c.backups > 0) {
            s.openDeckID.set(std::string("pitch"));
        }
        const agent::LiveCards offered = s.offerableCards();
        const std::vector<std::string> got = ids(offered);
        ASSERT_EQ(got.size(), AgentSession::maxOfferedCards);
        EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + static_cast<long>(c.first.size())), c.first);
        EXPECT_EQ(got.back(), c.last);
        const std::vector<std::string> mainSlides =
            c.backups > 0 ? std::vector<std::string>{"Card intro", "Card plan"} : std::vector<std::string>{};
        EXPECT_EQ(offered.mainSlides, mainSlides);
    }
}

TEST_F(SuggestionTest, CardsOnAnyDeckOrOnCameraAreNeverOfferedAndBackupsReadAsTheirCards) {
    card("spare", "Spare", "kept for questions");
    card("shown", "Shown", "on camera", true);
    card("price", "Price", "the price list", false, agent::JSONValue::parse(R"({"tiers": [1, 2]})"));
    card("quote", "Quote", "a customer");
    writeDeck("other", "Other", {{{"onslide"}}, backup({"onbackup"})}, {"always"});
    writeDeck("pitch", "Pitch", {{{"intro", "gone"}}, backup({"price", "quote"}), backup({"gone"}), {{}}});
    fs::remove_all(workspace().cueFolderURL("gone"));
    AgentSession& s = openOn("pitch", std::nullopt);

    agent::LiveCards offered = s.offerableCards();
    EXPECT_EQ(ids(offered), (std::vector<std::string>{"slide:pitch:2", "slide:pitch:1", "cue:spare"}))
        << "cards of any deck, always-on ones and cards on camera stay out";
    EXPECT_EQ(offered.cards[0].title, "Backup slide");
    EXPECT_EQ(offered.cards[0].text, "Backup slide: ");
    EXPECT_EQ(offered.cards[1].title, "Price");
    EXPECT_EQ(offered.cards[1].text,
              "Backup slide: Price: the price list {\"tiers\":[1,2]} \u00B7 Quote: a customer");
    EXPECT_EQ(offered.cards[2].text, "Spare: kept for questions");
    EXPECT_EQ(offered.mainSlides, (std::vector<std::string>{"Card intro", ""}));

    s.goToSlide(1, Via::click);
    EXPECT_EQ(ids(s.offerableCards()), (std::vector<std::string>{"slide:pitch:2", "cue:spare"}))
        << "the backup on camera is not offered";
}

TEST_F(SuggestionTest, LongDataGivesOnlyItsFirstCharacters) {
    // A megabyte of data, more than the workspace writes but what a file on disk may hold;
    // its first characters are two bytes wide, so a cut by bytes would show.
    card("long", "Long", "big", false, agent::JSONValue::parse(R"({"a": "short"})"));
    std::string wide;
    for (int i = 0; i < 400; ++i) {
        wide += "\u00E9";
    }
    writeText(workspace().cueFolderURL("long") / "data.json",
              agent::JSONValue(agent::JSONValue::Object{{"a", agent::JSONValue(wide + std::string(1 << 20, 'x'))}})
                  .text());
    AgentSession& s = started();
    const agent::LiveCards offered = s.offerableCards();
    ASSERT_EQ(offered.cards.size(), 1u);
    std::string expected = "Long: big {\"a\":\"";
    for (int i = 0; i < 300 - 6; ++i) {
        expected += "\u00E9";
    }
    EXPECT_EQ(offered.cards[0].text, expected);
}

TEST_F(SuggestionTest, ADismissedCardIsNeitherOfferedNorSuggestedUntilTheCallIsOver) {
    card("budget", "Budget", "numbers");
    AgentSession& s = started();
    s.suggest(ofCue("s1", "budget"));
    s.dismissSuggestion();
    EXPECT_EQ(s.dismissedCards(), (std::set<std::string>{"cue:budget"}));
    EXPECT_TRUE(s.offerableCards().cards.empty());
    s.suggest(ofCue("s2", "budget"));
    EXPECT_FALSE(s.published.suggestion()) << "a dismissed card's suggestion is ignored";

    s.callOver();
    EXPECT_TRUE(s.dismissedCards().empty());
    EXPECT_EQ(ids(s.offerableCards()), (std::vector<std::string>{"cue:budget"}));
    s.suggest(ofCue("s3", "budget"));
    ASSERT_TRUE(s.published.suggestion());
    EXPECT_EQ(s.published.suggestion()->suggestion.id, "s3");
    EXPECT_EQ(offerActions(), (std::vector<std::string>{"offered", "dismiss", "offered"}));
}

TEST_F(SuggestionTest, ANewSuggestionReplacesAnUnshownChipAndRestartsTheExpiry) {
    card("a", "A", "first");
    card("b", "B", "second");
    AgentSession& s = started();
    s.suggest(ofCue("s1", "a"));
    EXPECT_EQ(s.published.suggestion(), (Chip{ofCue("s1", "a"), false, {}, std::nullopt}));
    EXPECT_EQ(telemetry.named("chip_shown"), (std::vector<nlohmann::json>{{{"kind", "suggestion_cue"}}}));
    clock.advance(40s);
    s.suggest(ofCue("s2", "b"));
    clock.advance(30s);
    ASSERT_TRUE(s.published.suggestion()) << "the first chip's expiry went with it";
    EXPECT_EQ(s.published.suggestion()->suggestion.id, "s2");
    EXPECT_TRUE(telemetry.named("chip_action").empty());

    clock.advance(30s);
    EXPECT_FALSE(s.published.suggestion());
    EXPECT_EQ(telemetry.named("chip_action"),
              (std::vector<nlohmann::json>{{{"kind", "suggestion_cue"}, {"action", "expired"}}}));
    EXPECT_EQ(offers().back(), (nlohmann::json{{"action", "expired"},
                                               {"card", "cue:b"},
                                               {"title", "Card b"},
                                               {"quote", "Where are we on money?"}}));
}

TEST_F(SuggestionTest, AShownChipIsNotReplacedAndNeverExpires) {
    card("a", "A", "first");
    card("b", "B", "second");
    AgentSession& s = started();
    s.suggest(ofCue("s1", "a"));
    s.showSuggestion();
    s.suggest(ofCue("s2", "b"));
    clock.advance(2min);
    ASSERT_TRUE(s.published.suggestion());
    EXPECT_EQ(s.published.suggestion()->suggestion.id, "s1");
    EXPECT_TRUE(s.published.suggestion()->shown);
    EXPECT_EQ(offerActions(), (std::vector<std::string>{"offered", "show"}));
}

TEST_F(SuggestionTest, ShowingACueTakesOffTheCardsItCoversAndHidingPutsThemBack) {
    struct Case {
        const char* name;
        std::array<std::int64_t, 4> other;
        bool covered;
    };
    // The suggested card sits at (400, 300), 400 × 200.
    const std::vector<Case> cases = {
        {"overlapping", {700, 450, 300, 300}, true},
        {"inside", {450, 350, 50, 50}, true},
        {"touching its right edge", {800, 300, 200, 200}, false},
        {"touching its bottom edge", {400, 500, 400, 100}, false},
        {"apart", {1200, 700, 100, 100}, false},
        {"of unknown size", {400, 300, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshWorkspace();
        card("left", "Left", "", true, std::nullopt, {300, 200, 200, 200});
        card("other", "Other", "", true, std::nullopt, c.other);
        card("tip", "Tip", "", false, std::nullopt, {400, 300, 400, 200});
        AgentSession& s = started();
        s.suggest(ofCue("s1", "tip"));
        s.showSuggestion();
        const std::vector<std::string> hid = c.covered ? std::vector<std::string>{"left", "other"}
                                                       : std::vector<std::string>{"left"};
        EXPECT_EQ(s.published.suggestion(), (Chip{ofCue("s1", "tip"), true, hid, std::nullopt}));
        EXPECT_EQ(s.onCamera(), (c.covered ? std::set<std::string>{"tip"} : std::set<std::string>{"other", "tip"}));
        EXPECT_EQ(telemetry.named("chip_action").back(),
                  (nlohmann::json{{"kind", "suggestion_cue"}, {"action", "show"}}));

        s.showSuggestion();  // the hot key again hides it
        EXPECT_FALSE(s.published.suggestion());
        EXPECT_EQ(s.onCamera(), (std::set<std::string>{"left", "other"}));
        EXPECT_EQ(offerActions(), (std::vector<std::string>{"offered", "show", "hide"}));
    }
}

TEST_F(SuggestionTest, HidingABackupGoesBackToTheSlideBeforeItUnlessThePersonMovedOn) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> before;
        std::optional<std::int64_t> movedTo;
        std::optional<std::int64_t> after;  // the slide on camera once hidden
    };
    const std::vector<Case> cases = {
        {"from slide 2", 1, std::nullopt, 1},
        {"moved to slide 5", 1, 4, 4},
        {"from no slide", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshWorkspace();
        writeDeck("pitch", "Pitch", {{{"s1"}}, {{"s2"}}, {{"s3"}}, {{"s4"}}, {{"s5"}}, backup({"extra"})});
        AgentSession& s = openOn("pitch", c.before);
        s.suggest(ofBackup("b1", "pitch", 5));
        s.showSuggestion();
        EXPECT_EQ(s.slideOnCamera(), 5);
        EXPECT_EQ(s.published.suggestion(), (Chip{ofBackup("b1", "pitch", 5), true, {}, c.before}));
        EXPECT_EQ(telemetry.named("recordable slide").back()["via"], "suggestion");
        if (c.movedTo) {
            s.goToSlide(*c.movedTo, Via::click);
            EXPECT_FALSE(s.published.suggestion()) << "the backup left the camera, and its chip with it";
        }
        s.hideSuggestion();
        EXPECT_EQ(s.slideOnCamera(), c.after);
        EXPECT_FALSE(s.published.suggestion());
        EXPECT_EQ(telemetry.named("chip_action").back(),
                  (nlohmann::json{{"kind", "suggestion_slide"}, {"action", c.movedTo ? "show" : "hide"}}));
    }
}

TEST_F(SuggestionTest, DismissingAShownChipKeepsItsCardOnCamera) {
    card("tip", "Tip", "");
    AgentSession& s = started();
    s.suggest(ofCue("s1", "tip"));
    s.showSuggestion();
    s.dismissSuggestion();
    EXPECT_FALSE(s.published.suggestion());
    EXPECT_TRUE(s.onCamera().count("tip"));
    EXPECT_TRUE(s.dismissedCards().empty());
    EXPECT_EQ(telemetry.named("chip_action").back(),
              (nlohmann::json{{"kind", "suggestion_cue"}, {"action", "dismiss"}}));
}

TEST_F(SuggestionTest, AShownCueChipGoesWhenTheCardIsTakenOffInTheStudio) {
    card("tip", "Tip", "");
    AgentSession& s = started();
    s.suggest(ofCue("s1", "tip"));
    s.showSuggestion();
    const std::size_t actions = telemetry.named("chip_action").size();
    s.setVisible("tip", false);
    EXPECT_FALSE(s.published.suggestion());
    EXPECT_EQ(telemetry.named("chip_action").size(), actions) << "clearing sends nothing";
}

TEST_F(SuggestionTest, ACallsEndKeepsOnlyAChipWhoseCardIsShown) {
    card("tip", "Tip", "");
    AgentSession& s = started();
    s.suggest(ofCue("s1", "tip"));
    s.callEnded();
    EXPECT_FALSE(s.published.suggestion()) << "an unshown chip goes with the call";
    s.suggest(ofCue("s2", "tip"));
    s.showSuggestion();
    s.callEnded();
    ASSERT_TRUE(s.published.suggestion());
    EXPECT_TRUE(s.published.suggestion()->shown);
    s.callStarted(false);
    EXPECT_FALSE(s.published.suggestion());
}

TEST_F(SuggestionTest, ShowingACardThatIsGoneClearsTheChipWithoutAWord) {
    struct Case {
        const char* name;
        agent::LiveSuggestion suggestion;
    };
    const std::vector<Case> cases = {
        {"a deleted cue", ofCue("s1", "gone")},
        {"a backup of a deck not open", ofBackup("s2", "other", 1)},
        {"a backup past the deck's end", ofBackup("s3", "pitch", 9)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshWorkspace();
        writeDeck("pitch", "Pitch", {{{"s1"}}, backup({"extra"})});
        writeDeck("other", "Other", {{{"o1"}}, backup({"o2"})});
        AgentSession& s = openOn("pitch", 0);
        s.suggest(c.suggestion);
        telemetry.events.clear();
        s.showSuggestion();
        EXPECT_FALSE(s.published.suggestion());
        EXPECT_TRUE(telemetry.events.empty());
        EXPECT_EQ(s.slideOnCamera(), 0);
        clock.advance(2min);
        EXPECT_TRUE(telemetry.events.empty()) << "its expiry went with it";
    }
}

TEST_F(SuggestionTest, OnceTheSessionIsGoneTheFollowerIsOfferedNothing) {
    card("tip", "Tip", "");
    AgentSession& s = started();
    const std::function<agent::LiveCards()> cards = s.live().cards;
    EXPECT_EQ(ids(cards()), (std::vector<std::string>{"cue:tip"}));
    session.reset();
    const agent::LiveCards after = cards();
    EXPECT_TRUE(after.cards.empty());
    EXPECT_TRUE(after.mainSlides.empty());
}

}  // namespace
}  // namespace dorediz::session::testing
