/*
 * Runs table-driven and fixture-based checks of the rules for editing a deck's slides and for
 * tracing slides back to the file they were imported from. Small builders turn JSON and ids into
 * decks and cue records that share one fixed date, so whole-object comparisons don't depend on the
 * clock. The first two tests need just those builders. The rest start from a fixture that holds
 * one imported deck, its cues and a deck list, and they edit local copies. That list keeps the
 * unedited deck, so a test that wants an edit to count as a reference passes its own list.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DoredizAgent/Decks/DeckEdit.h"
#include "DoredizAgent/Decks/DeckImport.h"
#include "platform/system/Iso8601.h"

namespace dorediz::agent {
namespace {

const Deck::Date when = *platform::parseInternetDateTime("2026-03-01T09:30:00Z");

// The id is given apart from the JSON, and both dates are the same instant.
Deck make(const std::string& id, const std::string& json) {
    return Deck::fromContent(id, JSONValue::parse(json), when, when);
}

// The id fills the first two arguments. Leaving source out gives a cue with no source at all,
// which is how a rebuilt card or a plain cue looks here.
CueRecord cue(const std::string& id, std::optional<std::string> source = std::nullopt) {
    return CueRecord(id, id, "", 0, 0, false, std::move(source), std::nullopt, when, when);
}

// Reduces a deck to its slide order and hidden flags in one comparable list: a hidden slide with
// notes "a" becomes "a*".
std::vector<std::string> notes(const Deck& d) {
    std::vector<std::string> out;
    for (const auto& s : d.slides) {
        out.push_back(s.notes + (s.hidden ? "*" : ""));
    }
    return out;
}

TEST(DeckImportNames, OriginPrefixAndStem) {
    struct OriginCase {
        const char* source;
        std::optional<DeckImport::Origin> expected;
    };
    // Both "slide" and "page" are accepted, and so are repeated spaces. The prefix is
    // case-sensitive, the number must be in digits, and the word "of" with a name after it is
    // required.
    const OriginCase origins[] = {
        {"original: slide 12 of Review.pptx", DeckImport::Origin{12, "Review.pptx"}},
        {"original: page 3 of My Report 2.pdf", DeckImport::Origin{3, "My Report 2.pdf"}},
        {"original:  slide  4  of x.pptx", DeckImport::Origin{4, "x.pptx"}},
        {"original: slide twelve of x.pptx", std::nullopt},
        {"original: picture 1 of x.pptx", std::nullopt},
        {"original: slide 1 in x.pptx", std::nullopt},
        {"original: slide 1 of", std::nullopt},
        {"Original: slide 1 of x.pptx", std::nullopt},
        {"imported", std::nullopt},
    };
    for (const auto& c : origins) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(DeckImport::origin(cue("o", c.source)), c.expected);
    }
    EXPECT_FALSE(DeckImport::origin(cue("o")));
    EXPECT_FALSE(DeckImport::isOriginal(cue("o")));
    // isOriginal asks less than origin does: the prefix is enough, and the text after it need not
    // name a slide.
    EXPECT_TRUE(DeckImport::isOriginal(cue("o", "original: anything")));

    struct PrefixCase {
        const char* id;
        std::optional<std::string> expected;
    };
    // The prefix comes from the last "-s" and number: "a-s1-s2" gives "a-s1-2-", not "a-1-". A
    // variant suffix is dropped, so "q3-s4" and "q3-s4-2" share "q3-4-". An empty stem, a missing
    // number or trailing text gives no prefix.
    const PrefixCase prefixes[] = {
        {"q3-s4", "q3-4-"},     {"q3-s4-2", "q3-4-"},       {"q3-sales-s12", "q3-sales-12-"},
        {"a-s1-s2", "a-s1-2-"}, {"name-tag", std::nullopt}, {"-s4", std::nullopt},
        {"q3-s", std::nullopt}, {"q3-s4-", std::nullopt},   {"q3-s4x", std::nullopt},
    };
    for (const auto& c : prefixes) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(DeckImport::rebuiltPrefix(c.id), c.expected);
    }

    EXPECT_EQ(DeckImport::stem("q3"), "q3");
    // This 30-character id comes back as its 23 letters, with no hyphen left at the end. Ids with
    // nothing usable in them fall back to "deck".
    EXPECT_EQ(DeckImport::stem(std::string(23, 'a') + "-bbbbbb"), std::string(23, 'a'));
    EXPECT_EQ(DeckImport::stem("---"), "deck");
    EXPECT_EQ(DeckImport::stem(""), "deck");
}

TEST(DeckEdit, MoveDuplicateDelete) {
    const Deck three = make("d", R"({"name": "D", "slides": [
        {"notes": "a"}, {"notes": "b"}, {"notes": "c"}]})");
    struct Case {
        std::int64_t from, to;
        bool hidden;
        std::vector<std::string> expected;
    };
    // A source index outside 0 to 2 leaves the deck alone, while a target out of range is clamped:
    // 10 means last and -4 means first. The target counts positions after the slide is taken out,
    // so moving "a" from 0 to 1 gives b, a, c.
    const Case cases[] = {
        {3, 0, false, {"a", "b", "c"}},  {-1, 0, false, {"a", "b", "c"}},
        {0, 10, false, {"b", "c", "a"}}, {2, -4, false, {"c", "a", "b"}},
        {0, 1, true, {"b", "a*", "c"}},  {1, 1, false, {"a", "b", "c"}},
    };
    for (const auto& c : cases) {
        // Folds both indices into one label for a failure message: 2 to -4 shows as 196.
        SCOPED_TRACE(c.from * 100 + c.to);
        Deck d = three;
        DeckEdit::move(d, c.from, c.to, c.hidden);
        EXPECT_EQ(notes(d), c.expected);
    }

    // The middle slide fills many fields, including the extra keys "k" and "m", so the equality
    // check below also proves that those survive the copy.
    Deck five = make("d", R"({"name": "D", "slides": [{}, {}, {"notes": "x", "layout": "strip",
        "cues": [{"id": "a", "k": 1}], "original": "o", "hidden": true, "m": 2}, {}, {}]})");
    EXPECT_EQ(DeckEdit::duplicate(five, 2), 3);
    ASSERT_EQ(five.slides.size(), 6u);
    EXPECT_EQ(five.slides[2], five.slides[3]);
    // The deck now has six slides, so 6 is the first index past the end.
    EXPECT_EQ(DeckEdit::duplicate(five, 6), std::nullopt);
    EXPECT_EQ(DeckEdit::duplicate(five, -1), std::nullopt);
    Deck full = make("d", R"({"name": "D"})");
    // At the size limit a valid index is refused too, and the count stays as it was.
    full.slides.resize(Deck::maxSlides);
    EXPECT_EQ(DeckEdit::duplicate(full, 0), std::nullopt);
    EXPECT_EQ(full.slides.size(), Deck::maxSlides);

    Deck d = three;
    DeckEdit::remove(d, 3);
    DeckEdit::remove(d, -1);
    EXPECT_EQ(notes(d), (std::vector<std::string>{"a", "b", "c"}));
    DeckEdit::remove(d, 1);
    EXPECT_EQ(notes(d), (std::vector<std::string>{"a", "c"}));
}

// An imported deck q3 of q3.pptx: originals q3-s1 … q3-s3 and cards rebuilt from them.
class Imported : public ::testing::Test {
  protected:
    Imported() {
        for (int n = 1; n <= 3; ++n) {
            const std::string page = std::to_string(n);
            cues.push_back(cue("q3-s" + page, "original: slide " + page + " of q3.pptx"));
        }
        for (const char* id : {"q3-1-title", "q3-1-chart", "q3-2-card", "q3-2-card-2"}) {
            cues.push_back(cue(id));
        }
        // An original-picture cue never counts as a rebuilt card.
        cues.push_back(cue("q3-1-picture", "original: slide 1 of q3.pptx"));
        // The four slides cover the states in turn: original shown, cards shown, nothing shown,
        // and no original at all.
        deck = make("q3", R"({"name": "Q3", "slides": [
            {"cues": [{"id": "q3-s1"}], "original": "q3-s1"},
            {"cues": [{"id": "q3-2-card"}, {"id": "q3-s2"}], "original": "q3-s2"},
            {"cues": [], "original": "q3-s3"},
            {"cues": [{"id": "plain"}]}]})");
        decks = {deck};
    }

    std::vector<CueRecord> cues;
    Deck deck;
    std::vector<Deck> decks;
};

TEST_F(Imported, ShowingRebuiltCardsAndChoices) {
    using S = DeckEdit::Showing;
    EXPECT_EQ(DeckEdit::showing(deck.slides[0]), S::original);
    EXPECT_EQ(DeckEdit::showing(deck.slides[1]), S::cues);
    EXPECT_EQ(DeckEdit::showing(deck.slides[2]), S::nothing);
    EXPECT_EQ(DeckEdit::showing(deck.slides[3]), std::nullopt);

    // "q3-s1" leads to the prefix "q3-1-", and the matches come back sorted by id, not in cue
    // order.
    EXPECT_EQ(DeckEdit::rebuiltCues(deck.slides[0], deck, cues, decks),
              (std::vector<std::string>{"q3-1-chart", "q3-1-title"}));
    // A slide that already shows cards returns its own cues, the original among them, and
    // q3-2-card-2 isn't added.
    EXPECT_EQ(DeckEdit::rebuiltCues(deck.slides[1], deck, cues, decks),
              (std::vector<std::string>{"q3-2-card", "q3-s2"}));
    EXPECT_TRUE(DeckEdit::rebuiltCues(deck.slides[2], deck, cues, decks).empty());
    EXPECT_TRUE(DeckEdit::rebuiltCues(deck.slides[3], deck, cues, decks).empty());

    // A card another deck refers to is never offered.
    std::vector<Deck> withOther = decks;
    // The reference sits in alwaysOn, so a cue counts as used even when no slide of the other deck
    // shows it.
    withOther.push_back(make("other", R"({"name": "O", "alwaysOn": ["q3-1-chart"]})"));
    EXPECT_EQ(DeckEdit::rebuiltCues(deck.slides[0], deck, cues, withOther),
              std::vector<std::string>{"q3-1-title"});
    // At most 16.
    std::vector<CueRecord> many = cues;
    // Adds 30 matching cues to the two existing cards, so 32 candidates meet the cap.
    for (int i = 10; i < 40; ++i) {
        many.push_back(cue("q3-1-x" + std::to_string(i)));
    }
    EXPECT_EQ(DeckEdit::rebuiltCues(deck.slides[0], deck, many, decks).size(), 16u);

    EXPECT_EQ(DeckEdit::choices(deck.slides[0], deck, cues, decks),
              (std::vector<S>{S::cues, S::original, S::nothing}));
    EXPECT_EQ(DeckEdit::choices(deck.slides[2], deck, cues, decks),
              (std::vector<S>{S::original, S::nothing}));
    // Without a cue record for q3-s3 the original can't be offered, which leaves just the empty
    // choice.
    std::vector<CueRecord> noOriginal;
    EXPECT_EQ(DeckEdit::choices(deck.slides[2], deck, noOriginal, decks),
              std::vector<S>{S::nothing});
    EXPECT_TRUE(DeckEdit::choices(deck.slides[3], deck, cues, decks).empty());

    EXPECT_EQ(DeckEdit::rawValue(S::original), "original");
    EXPECT_EQ(DeckEdit::showingFromRaw("nothing"), S::nothing);
    EXPECT_EQ(DeckEdit::showingFromRaw("Cues"), std::nullopt);
}

TEST_F(Imported, Show) {
    using S = DeckEdit::Showing;
    Deck d = deck;
    EXPECT_TRUE(DeckEdit::show(d, 0, S::cues, cues, decks));
    EXPECT_EQ(d.slides[0].cueIDs(), (std::vector<std::string>{"q3-1-chart", "q3-1-title"}));
    EXPECT_TRUE(DeckEdit::show(d, 0, S::original, cues, decks));
    EXPECT_EQ(d.slides[0].cueIDs(), std::vector<std::string>{"q3-s1"});
    EXPECT_TRUE(DeckEdit::show(d, 1, S::nothing, cues, decks));
    EXPECT_TRUE(d.slides[1].cues.empty());
    EXPECT_FALSE(DeckEdit::show(d, 2, S::cues, cues, decks));     // nothing rebuilt from slide 3
    EXPECT_FALSE(DeckEdit::show(d, 3, S::nothing, cues, decks));  // no original
    EXPECT_FALSE(DeckEdit::show(d, 9, S::nothing, cues, decks));
    // Drops the first cue, q3-s1, which is slide 1's original. The refused call must leave the
    // deck exactly as it was.
    std::vector<CueRecord> gone(cues.begin() + 1, cues.end());
    Deck before = d;
    EXPECT_FALSE(DeckEdit::show(d, 0, S::original, gone, decks));
    EXPECT_EQ(d, before);
}

TEST_F(Imported, SparesAndMergedOriginals) {
    // Slide 1 shows its original, so its rebuilt cards are spare; slide 2 shows its cards.
    EXPECT_EQ(DeckEdit::spares(deck, cues, decks),
              (std::vector<std::string>{"q3-1-chart", "q3-1-title"}));
    Deck d = deck;
    DeckEdit::show(d, 0, DeckEdit::Showing::cues, cues, decks);
    // Passes the edited deck as the list, since decks still holds the version that shows the
    // original.
    EXPECT_TRUE(DeckEdit::spares(d, cues, {d}).empty());

    // Originals of q3.pptx that no deck names: slide 3's once the slide is deleted, and a
    // left-over free variant. Another file's originals and unrelated ids never qualify.
    std::vector<CueRecord> all = cues;
    all.push_back(cue("q3-s1-2", "original: slide 1 of q3.pptx"));
    all.push_back(cue("q3-s5", "original: slide 5 of other.pptx"));
    // The id says 7 but the source says slide 6, and neither result below lists this cue.
    all.push_back(cue("q3-s7", "original: slide 6 of q3.pptx"));
    Deck trimmed = deck;
    DeckEdit::remove(trimmed, 2);
    // With the third slide gone, nothing in this list names q3-s3. Passing decks instead would
    // still count it as used.
    EXPECT_EQ(DeckEdit::mergedOriginals(trimmed, all, {trimmed}),
              (std::vector<std::string>{"q3-s1-2", "q3-s3"}));
    EXPECT_EQ(DeckEdit::mergedOriginals(deck, all, decks), std::vector<std::string>{"q3-s1-2"});
    EXPECT_TRUE(
        DeckEdit::mergedOriginals(make("q3", R"({"name": "Q3", "slides": [{}]})"), all, decks)
            .empty());
}

}  // namespace
}  // namespace dorediz::agent
