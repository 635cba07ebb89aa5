// Applying the library's decks and the slide on camera.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DoredizAgent/Sync/CueSync.h"
#include "DoredizAgent/tests/CueSyncTesting.h"
#include "DoredizAgent/tests/WorkspaceTesting.h"

namespace dorediz::agent {
namespace {

namespace fs = std::filesystem;
using testing::ApplyRig;
using testing::spit;

// The slides are pasted in as JSON text and must be a whole array; the name goes inside quotes and
// must need no escaping. theme is no member of Deck and shows what happens to unknown keys.
std::string deckItem(int rev, const std::string& slides, const std::string& name = "Pitch") {
    return R"({"id": "pitch", "rev": )" + std::to_string(rev) + R"(, "name": ")" + name +
           R"(", "createdAt": "2026-02-01T10:00:00Z", "slides": )" + slides +
           R"(, "theme": "dark", "author": {"via": "app", "client": "windows"}})";
}
// No test here creates the cues a and b, so a deck is accepted even when the cues it names are
// absent.
const std::string twoSlides = R"([{"cues": [{"id": "a"}]}, {"cues": [{"id": "b"}]}])";

TEST(CueSyncApplyDecks, ANewDeckIsValidatedWrittenAndNoticedThenKnown) {
    ApplyRig rig;
    EXPECT_FALSE(rig.apply(R"({"rev": 3, "decks": [)" + deckItem(2, twoSlides) + "]}"));
    const auto deck = rig.workspace.deck("pitch");
    ASSERT_TRUE(deck);
    EXPECT_EQ(deck->slides.size(), 2u);
    EXPECT_EQ(deck->createdAt, *Deck::date("2026-02-01T10:00:00Z"));
    EXPECT_EQ(deck->updatedAt, deck->createdAt) << "no updatedAt: the creation time";
    // A key the deck does not know is kept in extra, so it is not lost when the deck is written
    // again.
    EXPECT_EQ(deck->extra.at("theme"), JSONValue("dark"));
    EXPECT_FALSE(deck->extra.count("rev")) << "the envelope is not content";
    // The entry holds the revision, the hash of the deck as stored, and no refused version.
    EXPECT_EQ(rig.ledger().decks.at("pitch"),
              (SyncLedger::DeckEntry{2, CueSync::deckHash(*deck), std::nullopt}));
    ASSERT_EQ(rig.applied.size(), 1u);
    EXPECT_EQ(rig.applied[0].at(0).text(), "Added the deck Pitch on your PC");
    EXPECT_EQ(rig.applied[0].at(0).deckID, "pitch");
    ASSERT_TRUE(rig.applied[0].at(0).undo);
    EXPECT_FALSE(rig.applied[0].at(0).undo->existed);

    // Already known at its revision, even with other content.
    EXPECT_FALSE(rig.apply(R"({"decks": [)" + deckItem(2, "[]", "Other") + "]}"));
    EXPECT_EQ(rig.workspace.deck("pitch")->name, "Pitch");
    EXPECT_EQ(rig.applied.size(), 1u);
}

TEST(CueSyncApplyDecks, ALocalDeckNeverSyncedOrEditedIsHeldBackAndForceTakesTheLibrarys) {
    ApplyRig rig;
    // Written straight to the workspace, the deck has no ledger entry. Without a recorded hash
    // there is no proof that it was ever synced, so it is protected like an edited one.
    rig.workspace.writeDeck(Deck::fromContent("pitch", JSONValue::parse(R"({"name": "Mine"})"),
                                              rig.clock.now(), rig.clock.now()));
    EXPECT_TRUE(rig.apply(R"({"rev": 3, "decks": [)" + deckItem(2, twoSlides) + "]}"));
    EXPECT_EQ(rig.workspace.deck("pitch")->name, "Mine");
    EXPECT_EQ(rig.ledger().since, 0);

    std::vector<SyncChange> changes;
    EXPECT_TRUE(CueSyncTestAccess::applyDeck(*rig.sync, JSONValue::parse(deckItem(2, twoSlides)),
                                             /*force=*/true, changes));
    EXPECT_EQ(rig.workspace.deck("pitch")->name, "Pitch");
    ASSERT_EQ(changes.size(), 1u);
    // The notice says changed and not added, because a deck was here before, even though the
    // ledger did not know it.
    EXPECT_EQ(changes[0].text(), "Changed the deck Pitch on your PC");

    // Edited since: held back; refused in exactly this version: the library's is taken.
    Deck edited = *rig.workspace.deck("pitch");
    edited.name = "Edited";
    rig.workspace.writeDeck(edited);
    // Revision 3 is newer than the recorded 2, but the name no longer matches the recorded hash.
    EXPECT_TRUE(rig.apply(R"({"decks": [)" + deckItem(3, "[]") + "]}"));
    EXPECT_EQ(rig.workspace.deck("pitch")->name, "Edited");
    // The hash ties the refusal to this very content; a further local edit would give another hash
    // and be protected again.
    rig.ledger().decks.at("pitch").refused = CueSync::deckHash(*rig.workspace.deck("pitch"));
    EXPECT_FALSE(rig.apply(R"({"decks": [)" + deckItem(3, "[]") + "]}"));
    EXPECT_EQ(rig.workspace.deck("pitch")->name, "Pitch");
    EXPECT_FALSE(rig.ledger().decks.at("pitch").refused);

    // A deck file that does not read is not protected.
    spit(rig.workspace.deckFileURL("pitch"), "not json");
    rig.applied.clear();
    EXPECT_FALSE(rig.apply(R"({"decks": [)" + deckItem(4, "[]", "Fixed") + "]}"));
    EXPECT_EQ(rig.workspace.deck("pitch")->name, "Fixed");
    // The unreadable file still counts as a deck that was here, so the notice says changed.
    EXPECT_EQ(rig.noticeTexts(), std::vector<std::string>{"Changed the deck Fixed on your PC"});
}

TEST(CueSyncApplyDecks, ADeckBreakingTheDeckRulesIsRefusedWithTheRulesSentence) {
    std::string tooMany = "[";
    // 151 slides is the smallest deck over the limit of 150.
    for (int i = 0; i < 151; ++i) {
        tooMany += std::string(i ? "," : "") + R"({"cues": []})";
    }
    tooMany += "]";
    struct Case {
        std::string slides;
        std::string message;
    };
    const Case cases[] = {
        {tooMany, "The deck has 151 slides; the limit is 150."},
        {R"([{"cues": [{"id": "a"}, {"id": "a"}]}])", "Slide 1 names a twice."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ApplyRig rig;
        EXPECT_FALSE(rig.apply(R"({"rev": 7, "decks": [)" + deckItem(2, c.slides) + "]}"));
        EXPECT_FALSE(rig.workspace.deck("pitch"));
        EXPECT_TRUE(rig.ledger().decks.empty());
        EXPECT_EQ(rig.ledger().since, 7) << "refused, not held back";
        // Comparing the whole list also proves that a refused deck gives a single error.
        ASSERT_EQ(rig.errorTexts(),
                  std::vector<std::string>{"The cue library refused the deck Pitch from the "
                                           "library: " +
                                           c.message});
    }
}

TEST(CueSyncApplyDecks, DeletionsSnapshotTheDeckAndAnAbsentOneOnlyLeavesTheLedger) {
    ApplyRig rig;
    rig.apply(R"({"decks": [)" + deckItem(2, twoSlides) + "]}");
    rig.applied.clear();
    EXPECT_FALSE(rig.apply(R"({"decks": [{"id": "pitch", "rev": 3, "deleted": true}]})"));
    EXPECT_FALSE(rig.workspace.deck("pitch"));
    EXPECT_FALSE(rig.ledger().decks.count("pitch"));
    ASSERT_EQ(rig.applied.size(), 1u);
    EXPECT_EQ(rig.applied[0].at(0).text(), "Deleted the deck Pitch on another device");
    // The snapshot was taken before the deletion, so undoing it brings back the whole deck.
    rig.workspace.restore(*rig.applied[0].at(0).undo);
    EXPECT_EQ(rig.workspace.deck("pitch")->name, "Pitch");

    ApplyRig other;
    // The hash h matches nothing, but with no deck here there is no local edit to protect, so the
    // deletion goes through.
    other.ledger().decks["gone"] = {1, "h", std::nullopt};
    EXPECT_FALSE(other.apply(R"({"decks": [{"id": "gone", "rev": 2, "deleted": true}]})"));
    EXPECT_TRUE(other.ledger().decks.empty());
    // Only the ledger changed. A pass that leaves the workspace alone is not announced.
    EXPECT_TRUE(other.applied.empty());
}

TEST(CueSyncApplyDecks, ADeckThatMovesTheShownSlideTakesItOffAndHoldsBackTheSlideSection) {
    ApplyRig rig;
    // The deck and the slide arrive together, and index 1 puts the second slide, the one with cue
    // b, on camera.
    rig.apply(R"({"decks": [)" + deckItem(2, twoSlides) + R"(], "slide": {"rev": 4,
                 "deck": "pitch", "index": 1, "shown": [], "hidden": []}})");
    ASSERT_TRUE(rig.workspace.slide());
    EXPECT_EQ(rig.ledger().slide->rev, 4);

    // Only the slide at index 1 differs, with c in place of b, and that is the one being shown.
    const std::string swapped = R"([{"cues": [{"id": "a"}]}, {"cues": [{"id": "c"}]}])";
    // Applying the deck takes the slide off, so the state here no longer matches the hash recorded
    // at revision 4. To the slide section that looks like a local change, and revision 5 has to
    // wait.
    EXPECT_TRUE(rig.apply(R"({"rev": 9, "decks": [)" + deckItem(3, swapped) + R"(],
                             "slide": {"rev": 5, "deck": "pitch", "index": 0}})"));
    EXPECT_FALSE(rig.workspace.slide()) << "the slide it showed is another slide now";
    EXPECT_EQ(rig.ledger().slide->rev, 4);
    EXPECT_EQ(rig.ledger().since, 0);
}

TEST(CueSyncApplyDecks, TheSlideOnCameraFollowsTheLibraryUnlessChangedHere) {
    ApplyRig rig;
    rig.apply(R"({"slide": {"rev": 3, "deck": "ghost", "index": 2,
                            "shown": ["x", 4, "y"], "hidden": "none"}})");
    // The number 4 is dropped from shown, and a hidden that is no array reads as empty. The slide
    // is stored as the library has it, although the deck ghost is not here.
    EXPECT_EQ(rig.workspace.slide(), (SlideOnCamera{"ghost", 2, {"x", "y"}, {}}));
    EXPECT_FALSE(rig.workspace.slideCamera()) << "a deck that is not here puts nothing on";
    EXPECT_EQ(rig.ledger().slide, (SyncLedger::Part{3, rig.sync->slideHash()}));
    EXPECT_TRUE(rig.applied.size() == 1u && rig.applied[0].empty()) << "written, no notice";

    // Known, then off camera with only a revision.
    EXPECT_FALSE(rig.apply(R"({"slide": {"rev": 3}})"));
    // Revision 3 is already known, so the missing deck is not taken to mean off camera; the same
    // section at revision 9 is.
    EXPECT_TRUE(rig.workspace.slide());
    EXPECT_FALSE(rig.apply(R"({"slide": {"rev": 9}})"));
    EXPECT_FALSE(rig.workspace.slide());
    EXPECT_EQ(rig.ledger().slide, (SyncLedger::Part{9, "none"}));

    // Changed here since: held back, however the library has it.
    rig.workspace.writeSlide(SlideOnCamera{"pitch", 0, {}, {}});
    EXPECT_TRUE(rig.apply(R"({"slide": {"rev": 10}})"));
    EXPECT_TRUE(rig.workspace.slide());
    ApplyRig fresh;
    fresh.workspace.writeSlide(SlideOnCamera{"pitch", 0, {}, {}});
    EXPECT_TRUE(fresh.apply(R"({"slide": {"rev": 1, "deck": "other"}})"))
        << "no slide in the ledger and one on camera here";
    // A null slide is no section at all; an index out of range leaves it out, reported.
    EXPECT_FALSE(fresh.apply(R"({"slide": null, "rev": 2})"));
    ApplyRig odd;
    // 1e19 is above the largest signed 64-bit number, about 9.22e18. Such an index would be no
    // better next time, so the section is reported and not held back.
    EXPECT_FALSE(odd.apply(R"({"slide": {"rev": 1, "deck": "pitch", "index": 1e19}})"));
    EXPECT_FALSE(odd.workspace.slide());
    EXPECT_EQ(odd.errors.size(), 1u);
}

}  // namespace
}  // namespace dorediz::agent
