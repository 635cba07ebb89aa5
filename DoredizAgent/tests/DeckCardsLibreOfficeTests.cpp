// The brief and the card checks on a deck LibreOffice Impress wrote: a logo in every slide's
// corner, coloured and underlined runs, notes, a hidden German slide, a table, a chart and a
// Japanese slide.
#include <gtest/gtest.h>

#include "DoredizAgent/Decks/DeckCards.h"
#include "DoredizAgent/Presentation/DeckBrief.h"
#include "DoredizAgent/tests/LibreOfficeDecks.h"

namespace dorediz::agent {
namespace {

// Has LibreOffice write one deck for the whole suite, reads it back as DeckExtract and DeckText,
// and shares both with the tests, which only read them. Writing can fail, so the suite setup keeps
// the error text and SetUp asserts on it before a test body runs. One test compares the brief made
// from the deck with a golden text; the other sends card specs and single cards through the
// DeckCards checks. Ids such as s1e2 in the expectations depend on the order of slides and
// elements in the description, so a change there moves them.
class LibreOfficeDeckCards : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder = new testing::TempFolder();
        deckPath = folder->path() / "q3.pptx";
        // The same picture in the same place on all five slides: the brief names it as the deck's
        // logo, by its id on slide 1, and leaves it out of the slides' own pictures.
        const nlohmann::json logo = {{"width", 40}, {"height", 40}, {"rgb", {20, 90, 200}},
                                     {"x", 25000}, {"y", 500}, {"w", 2000}, {"h", 2000},
                                     {"description", "Logo"}};
        // The coloured run comes back as [[12%]] and the underlined one as __new__. The spaces
        // belong to the plain runs, so the marks close tightly around their words.
        const nlohmann::json runs = {{{"text", "Revenue grew "}},
                                     {{"text", "12%"}, {"rgb", {228, 87, 46}}},
                                     {{"text", " in "}},
                                     {{"text", "new"}, {"underline", true}},
                                     {{"text", " markets"}}};
        // nlohmann::json turns a braced list into an object when all its items are pairs that
        // start with a string, and into an array otherwise. The table stays an array because its
        // rows have three cells; rows of two cells written this way would become an object.
        const nlohmann::json description = {
            {"decks",
             {{{"path", deckPath.string()},
               {"slides",
                {{{"title", "Q3 results"},
                  {"textboxes",
                   {{{"x", 2000}, {"y", 5000}, {"w", 20000}, {"h", 2000}, {"size", 28},
                     {"runs", runs}}}},
                  {"pictures", {logo}},
                  {"notes", "Open with the revenue story.\nThen the margin."}},
                 {{"title", "Our team"},
                  {"body", {"Ana Lima, CEO", "Ben Okafor, CTO"}},
                  {"pictures",
                   {logo,
                    {{"width", 64}, {"height", 64}, {"rgb", {200, 120, 20}}, {"x", 16000},
                     {"y", 5000}, {"w", 1500}, {"h", 1500}, {"description", "Photo of Ana"}}}}},
                 {{"title", "Umsatz wächst"},
                  {"body", {"Größere Märkte in Europa"}},
                  {"hidden", true},
                  {"pictures", {logo}}},
                 {{"title", "Budget"},
                  {"table", {{"Item", "Q1", "Q2"}, {"Travel", "10", "12"}}},
                  {"pictures", {logo}}},
                 {{"title", "売上高は増加"},
                  {"body", {"新しい市場"}},
                  {"chart", true},
                  {"pictures", {logo}}}}}}}}};
        // An empty string means success. After a failure nothing is read, and deck and text keep
        // their old state.
        error = testing::writeDecksWithLibreOffice(description, folder->path());
        if (error.empty()) {
            deck = DeckExtract::read(deckPath);
            text = DeckText::read(deckPath);
        }
    }
    // gtest calls this once after the suite's last test. Resetting the pointer leaves no dangling
    // address behind if the suite is run again.
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }
    // After a fatal failure in SetUp gtest skips the test body, so no test goes on with a deck
    // that was not written.
    void SetUp() override { ASSERT_EQ(error, "") << "LibreOffice could not write the test deck"; }

    // Static because the suite setup has no fixture object, and gtest makes a new one for each
    // test.
    static inline testing::TempFolder* folder = nullptr;
    static inline std::filesystem::path deckPath;
    static inline std::string error;
    static inline DeckExtract deck;
    static inline DeckText text;
};

TEST_F(LibreOfficeDeckCards, GoldenBrief) {
    // Positions are the description's numbers times 1920/28000: x 16000 becomes 1097, y 5000
    // becomes 343 and a side of 1500 becomes 103. The photo is level with Ana's line, so that line
    // alone carries the icon. The line break in the notes becomes a space.
    EXPECT_EQ(DeckBrief::markdown(deck, "q3.pptx", &text),
              "# q3.pptx: the slides, for build_deck\n"
              "\n"
              "Text in reading order. [[x]] is the file's emphasis colour, __x__ underlined. A "
              "line ending in `· icon sNeM` has that picture beside it in the file: a row made "
              "from that line takes that icon. Pictures are ids sNeM: slide N, element M.\n"
              "\n"
              "The deck's logo: s1e2. Use it as `logo`; it is left out of the slides below.\n"
              "\n"
              "## Slide 1\n"
              "- Q3 results  (106px)\n"
              "- Revenue grew [[12%]] in __new__ markets  (44px)\n"
              "\n"
              "Notes in the file: Open with the revenue story. Then the margin.\n"
              "\n"
              "## Slide 2\n"
              "- Our team  (106px)\n"
              "- Ana Lima, CEO  (77px)  · icon s2e4\n"
              "- Ben Okafor, CTO  (77px)\n"
              "\n"
              "Pictures:\n"
              "- s2e4: shown 103×103 at 1097,343, \"Photo of Ana\", beside text above\n"
              "\n"
              "## Slide 3 (hidden in the file)\n"
              "- Umsatz wächst  (106px)\n"
              "- Größere Märkte in Europa  (77px)\n"
              "\n"
              "## Slide 4\n"
              "- Budget  (106px)\n"
              "\n"
              "Tables and charts:\n"
              "| Item | Q1 | Q2 |\n"
              "|---|---|---|\n"
              "| Travel | 10 | 12 |\n"
              "\n"
              "## Slide 5\n"
              "- 売上高は増加  (106px)\n"
              "- 新しい市場  (77px)\n"
              "\n"
              "Tables and charts:\n"
              "Chart (unknown)\n");
}

TEST_F(LibreOfficeDeckCards, CardsMayUseOnlyTheFilesWordsAndPictures) {
    // 50 words that start with "Draft." and hold no digits, so they meet the minimum of 40 and
    // bring in no figures to check.
    const std::string notes =
        "Draft. We open with the team and what each of them brings to the company this year, "
        "then we walk through how the two founders split the work between product and "
        "engineering, and close with the hires we plan for the next quarter and why they "
        "matter to the plan.";
    // The first slide gives no notes and still passes, as the file's slide 1 has its own. The
    // hidden one needs neither title nor notes. On the last, 10 and 12 are found in the file's
    // table and 15 stands in brackets.
    const JSONValue spec = JSONValue::parse(R"({"logo": "s1e2", "slides": [
        {"from": [1], "title": "Q3", "card": {"type": "statement", "title": "Revenue grew [[12%]]", "line": "in __new__ markets"}},
        {"from": [2], "title": "Team", "notes": ")" + notes + R"(", "card": {"type": "people", "title": "Our team",
          "people": [{"name": "Ana Lima", "role": "CEO", "photo": "s2e4"}]}},
        {"from": [3], "hidden": true, "card": {"type": "statement", "title": "Umsatz wächst", "line": "Märkte in Europa"}},
        {"from": [4], "title": "Budget", "notes": ")" + notes + R"( Travel is 10 then 12, [15] next", "card": {"type": "numbers", "title": "Budget",
          "numbers": [{"value": "10", "label": "Travel Q1"}, {"value": "12", "label": "Travel Q2"}]}}
    ]})");
    const DeckCards::Checked checked = DeckCards::check(spec, deck, &text);
    ASSERT_TRUE(checked.spec) << ::testing::PrintToString(checked.refusals);
    EXPECT_EQ(checked.spec->backups().size(), 1u);

    struct Case {
        std::int64_t from;
        std::string card;
        std::vector<std::string> problems;
    };
    // Japanese is written without spaces, so a changed title is reported whole, while the German
    // one names just the foreign word in lower case. The last card breaks two rules, and the
    // problem with its words comes before the one with its picture.
    const std::vector<Case> cases = {
        {5, R"({"type": "statement", "title": "売上高は増加", "line": "新しい市場"})", {}},
        {5, R"({"type": "statement", "title": "売上高は減少"})",
         {"p: title has words that are not on the file's slide 5: 売上高は減少. Copy the file's "
          "words and shorten by deleting."}},
        {3, R"({"type": "statement", "title": "Kleinere Märkte"})",
         {"p: title has words that are not on the file's slide 3: kleinere. Copy the file's words "
          "and shorten by deleting."}},
        {1, R"({"type": "picture", "title": "Our team", "picture": "s2e4"})",
         {"p: title has words that are not on the file's slide 1: our, team. Copy the file's "
          "words and shorten by deleting.",
          "p: s2e4 is on the file's slide 2, not on this card's slides."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card);
        EXPECT_EQ(DeckCards::checkCard(JSONValue::parse(c.card), "p", {c.from}, deck, &text),
                  c.problems);
    }
}

}  // namespace
}  // namespace dorediz::agent
