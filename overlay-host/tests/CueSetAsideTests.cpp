#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "DoredizCore/tests/helpers/ChannelTestSupport.h"
#include "overlay-host/Renderer/CueSetAside.h"

namespace dorediz::overlay {
namespace {

using namespace std::chrono_literals;
using Card = CueSetAside::Card;
using Cards = std::vector<Card>;

class CueSetAsideTest : public ::testing::Test {
  protected:
    // The composer's card list: printed cards, and a stamp that grows with every write.
    void list(const Cards& cards) {
        nlohmann::json cues = nlohmann::json::array();
        for (const Card& card : cards) {
            cues.push_back({{"id", card.id}, {"print", card.print}, {"html", "<p></p>"}});
        }
        // A test card of the app carries no print: it is never set aside.
        cues.push_back({{"id", "camera-check"}, {"html", "<p></p>"}});
        std::ofstream(folder / "cues.json") << nlohmann::json{{"cues", cues}}.dump();
        std::ofstream(folder / "cues.version") << ++version;
    }

    // A run that holds for as long as a clean run takes.
    void holdClean() {
        rules.Tick();
        clock.advance(rules.holdAfter());
        rules.Tick();
    }

    // The page as the renderer meets it, ticked every 500 ms for `span`: while `culprit` is
    // shown, each run ends `hangAfter` after the page was (re)loaded. The ends it had.
    int run(CueSetAside& page, const Card& culprit, platform::Clock::Duration hangAfter,
            platform::Clock::Duration span) {
        int ends = 0;
        auto loaded = clock.uptime();
        for (platform::Clock::Duration ran{}; ran < span; ran += 500ms) {
            clock.advance(500ms);
            if (page.Tick().broughtBack) {
                loaded = clock.uptime();
            }
            const Cards aside = page.aside();
            const bool shown = std::find(aside.begin(), aside.end(), culprit) == aside.end();
            if (shown && clock.uptime() - loaded >= hangAfter) {
                ++ends;
                page.PageEnded();
                loaded = clock.uptime();
            }
        }
        return ends;
    }

    core::testing::ChannelTestFolder folder;
    platform::ManualClock clock;
    CueSetAside rules{folder.path(), clock};
    int version = 0;
};

TEST_F(CueSetAsideTest, TheSecondEndSetsAsideTheNewestCardChangedSinceTheCleanRun) {
    list({{"agenda", "a1"}, {"title", "t1"}});
    holdClean();
    EXPECT_EQ(rules.clean(), (Cards{{"agenda", "a1"}, {"title", "t1"}}));

    // Two cards are added and the agenda is changed; the title is as it ran clean.
    list({{"agenda", "a2"}, {"title", "t1"}, {"loop", "l1"}, {"greedy", "g1"}});
    rules.Tick();
    EXPECT_FALSE(rules.PageEnded());
    EXPECT_EQ(rules.PageEnded(), (Card{"greedy", "g1"}));
    EXPECT_EQ(rules.aside(), (Cards{{"greedy", "g1"}}));
    // One at a time: the page must end twice again before the next goes.
    EXPECT_FALSE(rules.PageEnded());
    EXPECT_EQ(rules.PageEnded(), (Card{"loop", "l1"}));
    EXPECT_FALSE(rules.PageEnded());
    EXPECT_EQ(rules.PageEnded(), (Card{"agenda", "a2"}));
    // The title ran clean as it is, yet the page still ends: that run was too short to tell.
    EXPECT_FALSE(rules.PageEnded());
    EXPECT_EQ(rules.PageEnded(), (Card{"title", "t1"}));
    EXPECT_FALSE(rules.PageEnded());
    EXPECT_FALSE(rules.PageEnded()) << "nothing left to set aside";
    EXPECT_EQ(rules.aside(),
              (Cards{{"greedy", "g1"}, {"loop", "l1"}, {"agenda", "a2"}, {"title", "t1"}}));
    // Only the last one set aside is kept off once the page holds.
    EXPECT_EQ(rules.returning(), (Cards{{"greedy", "g1"}, {"loop", "l1"}, {"agenda", "a2"}}));
}

TEST_F(CueSetAsideTest, APageThatHoldsBetweenEndsSetsNothingAside) {
    list({{"loop", "l1"}});
    rules.Tick();
    EXPECT_FALSE(rules.PageEnded());
    clock.advance(CueSetAside::cleanAfter - 1ms);
    rules.Tick();
    EXPECT_TRUE(rules.clean().empty()) << "not clean before its time";
    EXPECT_EQ(rules.PageEnded(), (Card{"loop", "l1"})) << "two ends without a clean run";

    list({{"title", "t1"}});
    rules.Tick();
    EXPECT_FALSE(rules.PageEnded());
    holdClean();
    EXPECT_EQ(rules.clean(), (Cards{{"title", "t1"}}));
    EXPECT_FALSE(rules.PageEnded()) << "the clean run started the count again";
}

TEST_F(CueSetAsideTest, ANewCardListOrAReloadMustHoldAfreshToRunClean) {
    list({{"title", "t1"}});
    rules.Tick();
    clock.advance(15s);
    list({{"title", "t1"}, {"loop", "l1"}});
    rules.Tick();
    clock.advance(15s);
    rules.Tick();
    EXPECT_TRUE(rules.clean().empty()) << "the new list has held 15 s only";
    rules.PageLoaded();
    clock.advance(15s);
    rules.Tick();
    EXPECT_TRUE(rules.clean().empty()) << "the reloaded page has held 15 s only";
    clock.advance(5s);
    rules.Tick();
    EXPECT_EQ(rules.clean(), (Cards{{"title", "t1"}, {"loop", "l1"}}));
}

TEST_F(CueSetAsideTest, ChangingACardLiftsItsRecordAndDeletingOneLeavesItHarmless) {
    list({{"loop", "l1"}, {"greedy", "g1"}});
    rules.Tick();
    rules.PageEnded();
    ASSERT_EQ(rules.PageEnded(), (Card{"greedy", "g1"}));
    rules.PageEnded();
    ASSERT_EQ(rules.PageEnded(), (Card{"loop", "l1"}));

    // The greedy card is deleted: its record stays but matches nothing the page lists.
    list({{"loop", "l1"}});
    rules.Tick();
    EXPECT_EQ(rules.aside(), (Cards{{"greedy", "g1"}, {"loop", "l1"}}));
    // The looping card is changed: its record goes and the page shows it again.
    list({{"loop", "l2"}});
    rules.Tick();
    EXPECT_EQ(rules.aside(), (Cards{{"greedy", "g1"}}));
    // Running clean now records it, and only what the page shows.
    holdClean();
    EXPECT_EQ(rules.clean(), (Cards{{"loop", "l2"}}));
}

TEST_F(CueSetAsideTest, TheRecordKeepsTheNewestAndUnreadableFilesReadAsNone) {
    const auto setAsideAll = [&](const std::string& prefix, std::size_t count) {
        Cards cards;
        for (std::size_t i = 0; i < count; ++i) {
            cards.push_back({prefix + std::to_string(i), "p"});
        }
        list(cards);
        rules.Tick();
        for (std::size_t i = 0; i < count; ++i) {
            rules.PageEnded();
            ASSERT_EQ(rules.PageEnded(), cards[count - 1 - i]);
        }
    };
    setAsideAll("old", CueSetAside::keptAside);
    // The old cards were deleted; three new ones are set aside.
    setAsideAll("new", 3);
    const Cards kept = rules.aside();
    ASSERT_EQ(kept.size(), CueSetAside::keptAside);
    EXPECT_EQ(kept.front(), (Card{"old" + std::to_string(CueSetAside::keptAside - 4), "p"}));
    EXPECT_EQ(kept.back(), (Card{"new0", "p"}));

    for (const char* text : {"", "not json", "[1, 2]", R"({"cues": 3})", R"({"cues": [{"id": 1}]})"}) {
        SCOPED_TRACE(text);
        std::ofstream(folder / CueSetAside::asideFileName) << text;
        std::ofstream(folder / "cues.json") << text;
        EXPECT_TRUE(rules.aside().empty());
        rules.PageEnded();
        EXPECT_FALSE(rules.PageEnded()) << "no card list, nothing to set aside";
    }
}

TEST_F(CueSetAsideTest, OnlyTheCardThatMakesThePageEndStaysOffAndTheOthersComeBackInTurn) {
    struct Case {
        const char* name;
        Cards cards;
        Card culprit;
        platform::Clock::Duration hangAfter;  // from the page's load to its end
    };
    // The page watch ends a page 7 s after its script stops answering.
    const Case cases[] = {
        {"a card that never returns, oldest of a list that never ran clean",
         {{"bad", "b1"}, {"title", "t1"}, {"agenda", "a1"}}, {"bad", "b1"}, 7s},
        {"a card that hangs 25 s in, newest", {{"title", "t1"}, {"late", "l1"}}, {"late", "l1"},
         32s},
        {"a card that hangs 25 s in, oldest", {{"late", "l1"}, {"title", "t1"}, {"agenda", "a1"}},
         {"late", "l1"}, 32s},
        {"a card that hangs ten minutes in, in the middle",
         {{"title", "t1"}, {"late", "l1"}, {"agenda", "a1"}}, {"late", "l1"}, 10min},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : {CueSetAside::asideFileName, CueSetAside::cleanFileName}) {
            std::filesystem::remove(folder / name);
        }
        // A first start: no page ran clean yet.
        CueSetAside page{folder.path(), clock};
        list(c.cards);

        const auto span = 12 * c.hangAfter + 5min;
        const int ends = run(page, c.culprit, c.hangAfter, span);
        EXPECT_LE(ends, 2 * static_cast<int>(c.cards.size())) << "a search step per two ends";
        EXPECT_EQ(page.aside(), (Cards{c.culprit}));
        EXPECT_TRUE(page.returning().empty());
        Cards innocent = c.cards;
        std::erase(innocent, c.culprit);
        EXPECT_EQ(page.clean(), innocent);
        EXPECT_EQ(run(page, c.culprit, c.hangAfter, span), 0) << "the page holds";
    }
}

TEST_F(CueSetAsideTest, ACardBroughtBackThatMakesThePageEndAgainGoesAsideForGood) {
    // Two bad cards: the search sets both aside, and the first of them fails its trial.
    list({{"bad", "b1"}, {"title", "t1"}, {"worse", "w1"}});
    rules.Tick();
    rules.PageEnded();
    ASSERT_EQ(rules.PageEnded(), (Card{"worse", "w1"}));
    rules.PageEnded();
    ASSERT_EQ(rules.PageEnded(), (Card{"title", "t1"}));
    rules.PageEnded();
    ASSERT_EQ(rules.PageEnded(), (Card{"bad", "b1"}));
    EXPECT_EQ(rules.returning(), (Cards{{"worse", "w1"}, {"title", "t1"}}));

    // Held, the first set aside on the way comes back.
    clock.advance(rules.holdAfter());
    EXPECT_EQ(rules.Tick().broughtBack, (Card{"worse", "w1"}));
    EXPECT_EQ(rules.aside(), (Cards{{"title", "t1"}, {"bad", "b1"}}));
    EXPECT_FALSE(rules.PageEnded());
    EXPECT_EQ(rules.PageEnded(), (Card{"worse", "w1"})) << "it failed its trial";
    EXPECT_EQ(rules.returning(), (Cards{{"title", "t1"}}));

    // The page holds again: the title comes back, and holding, stays.
    clock.advance(rules.holdAfter());
    EXPECT_EQ(rules.Tick().broughtBack, (Card{"title", "t1"}));
    clock.advance(rules.holdAfter());
    EXPECT_FALSE(rules.Tick().broughtBack);
    EXPECT_EQ(rules.aside(), (Cards{{"bad", "b1"}, {"worse", "w1"}}));
    EXPECT_EQ(rules.clean(), (Cards{{"title", "t1"}}));

    // The search goes on in a later renderer: its records say what comes back.
    std::ofstream(folder / CueSetAside::asideFileName)
        << R"({"cues":[{"id":"title","print":"t1","returning":true},{"id":"bad","print":"b1"}]})";
    CueSetAside later{folder.path(), clock};
    later.Tick();
    clock.advance(later.holdAfter());
    EXPECT_EQ(later.Tick().broughtBack, (Card{"title", "t1"}));
    EXPECT_EQ(later.aside(), (Cards{{"bad", "b1"}}));
}

}  // namespace
}  // namespace dorediz::overlay
