// The plain reading of a deck LibreOffice Impress wrote, against golden Markdown and outline,
// and its page matching against the pages LibreOffice draws into a PDF.
#include <gtest/gtest.h>

#include "DoredizAgent/Presentation/DeckText.h"
#include "DoredizAgent/Presentation/PDFDocument.h"
#include "DoredizAgent/tests/LibreOfficeDecks.h"

namespace dorediz::agent {
namespace {

// Writes one deck and its PDF for the whole suite, so the golden text and the page matching are
// checked against the same slides.
class LibreOfficeText : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder = new testing::TempFolder();
        deckPath = folder->path() / "plan.pptx";
        pdfPath = folder->path() / "plan.pdf";
        // Each slide covers a case of its own: notes, hidden, no title but a described picture, a
        // table, and notes of two lines. The third one also carries accents and an emoji, which
        // lie outside plain ASCII.
        const nlohmann::json description = {
            {"decks",
             {{{"path", deckPath.string()},
               {"pdf", pdfPath.string()},
               {"slides",
                {{{"title", "Quarterly plan"},
                  {"body", {"Grow the café network", "Hire 3 engineers"}},
                  {"notes", "Open with the customer story."}},
                 {{"title", "Backup numbers"}, {"body", {"Only if asked"}}, {"hidden", true}},
                 {{"picture", {{"width", 64}, {"height", 48}, {"rgb", {20, 120, 220}}}},
                  {"pictureDescription", "Team photo"},
                  {"body", {"Ana-María and 😀 the team"}}},
                 {{"title", "Budget"}, {"table", {{"Item", "Q1", "Q2"}, {"Travel", "10", "12"}}}},
                 {{"title", "Thank you"}, {"notes", "Questions?\nMail us"}}}}}}}};
        error = testing::writeDecksWithLibreOffice(description, folder->path());
    }
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }
    // A failed conversion ends each test here, before it can compare golden text with a deck that
    // was never written.
    void SetUp() override { ASSERT_EQ(error, "") << "LibreOffice could not write the test deck"; }

    static inline testing::TempFolder* folder = nullptr;
    static inline std::filesystem::path deckPath;
    static inline std::filesystem::path pdfPath;
    static inline std::string error;
};

// Closing part of both the Markdown and the outline. The deck description sets no theme, so these
// colours and fonts are the ones that come with the written file, letter case included.
constexpr std::string_view theme =
    "## Theme\n"
    "Colors: dk1 #000000, lt1 #FFFFFF, dk2 #1f497d, lt2 #eeece1, accent1 #4f81bd, accent2 "
    "#c0504d, accent3 #9bbb59, accent4 #8064a2, accent5 #4bacc6, accent6 #f79646, hlink #0000ff, "
    "folHlink #800080\n"
    "Headings font: Arial\n"
    "Body font: Arial\n";

TEST_F(LibreOfficeText, GoldenMarkdownAndOutline) {
    const DeckText deck = DeckText::read(deckPath);
    // Compares the whole string, so blank lines and order count: body lines come first, then the
    // picture or table, then the notes, with the theme once at the end.
    EXPECT_EQ(deck.markdown(),
              "## Slide 1: Quarterly plan\n"
              "Grow the café network\n"
              "Hire 3 engineers\n"
              "\n"
              "Notes:\n"
              "Open with the customer story.\n"
              "\n"
              "## Slide 2 (hidden in the file): Backup numbers\n"
              "Only if asked\n"
              "\n"
              "## Slide 3\n"
              "Ana-María and 😀 the team\n"
              "[image: Team photo]\n"
              "\n"
              "## Slide 4: Budget\n"
              "| Item | Q1 | Q2 |\n"
              "|---|---|---|\n"
              "| Travel | 10 | 12 |\n"
              "\n"
              "## Slide 5: Thank you\n"
              "\n"
              "Notes:\n"
              "Questions?\n"
              "Mail us\n"
              "\n" +
                  std::string(theme));
    // A slide without a title is listed by its text in quotation marks. What else the slide holds
    // follows after a dash.
    EXPECT_EQ(deck.outline(),
              "## Outline\n"
              "1. Quarterly plan — notes\n"
              "2. Backup numbers (hidden in the file)\n"
              "3. \"Ana-María and 😀 the team\" — a picture\n"
              "4. Budget — a table\n"
              "5. Thank you — notes\n"
              "\n" +
                  std::string(theme));
    ASSERT_EQ(deck.slides.size(), 5u);
    EXPECT_TRUE(deck.slides[1].hidden);
    ASSERT_EQ(deck.slides[2].media.size(), 1u);
    EXPECT_TRUE(deck.slides[2].media[0].starts_with("ppt/media/"));
    // A media entry is the name of an archive member, which can be passed back with the deck's
    // path to get the bytes. The first four are enough to recognise a PNG.
    EXPECT_EQ(DeckText::part(deck.slides[2].media[0], deckPath)->substr(0, 4), "\x89PNG");
}

TEST_F(LibreOfficeText, PagesMatchTheDrawnPdf) {
    const DeckText deck = DeckText::read(deckPath);
    const auto pdf = PDFDocument::load(testing::readFile(pdfPath));
    ASSERT_TRUE(pdf);
    // LibreOffice leaves the hidden slide out of the PDF.
    ASSERT_EQ(pdf->pageCount(), 4);
    const auto pages = deck.pages(pdf->pageCount());
    ASSERT_TRUE(pages);
    // Keys are slide numbers from 1 and values are page indexes from 0. Slide 2 is hidden and has
    // no entry, so slide 3 moves up to page 1.
    EXPECT_EQ(*pages, (std::map<std::int64_t, std::int64_t>{{1, 0}, {3, 1}, {4, 2}, {5, 3}}));
    for (const auto& [number, page] : *pages) {
        // Slide numbers start at 1 and the vector at 0.
        const DeckText::Slide& slide = deck.slides[static_cast<std::size_t>(number - 1)];
        // The third slide has no title, so its first line stands in for it. A slide with neither
        // would make at() throw.
        const std::string first = slide.title ? *slide.title : slide.lines.at(0);
        // Checks the pairing against the drawn page itself, so a map of the right shape with
        // swapped pages would still fail.
        EXPECT_NE(pdf->text(static_cast<int>(page)).find(first), std::string::npos)
            << "slide " << number << " on page " << page << ": "
            << pdf->text(static_cast<int>(page));
    }
}

}  // namespace
}  // namespace dorediz::agent
