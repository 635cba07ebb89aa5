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
        clock.advance(CueSetAside::cleanAfter);
        rules.Tick();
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
    // The title ran clean as it is: nothing more to set aside.
    EXPECT_FALSE(rules.PageEnded());
    EXPECT_FALSE(rules.PageEnded());
    EXPECT_EQ(rules.aside(), (Cards{{"greedy", "g1"}, {"loop", "l1"}, {"agenda", "a2"}}));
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

}  // namespace
}  // namespace dorediz::overlay
