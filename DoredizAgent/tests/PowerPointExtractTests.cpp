// The geometric reading of decks LibreOffice Impress wrote: element boxes against the text
// boxes poppler finds in LibreOffice's own PDF of the same deck, colours, the logo, and a
// long deck on a heavy master.
#include <gtest/gtest.h>

#include <sstream>

#include "DoredizAgent/Presentation/DeckExtract.h"
#include "DoredizAgent/Presentation/DeckText.h"
#include "DoredizAgent/Presentation/PDFDocument.h"
#include "DoredizAgent/Presentation/ZipArchive.h"
#include "DoredizAgent/tests/LibreOfficeDecks.h"
#include "DoredizAgent/tests/ZipBuilder.h"

namespace dorediz::agent {
namespace {

// Positions in 1/100 mm on LibreOffice's 28000 x 15750 slide.
nlohmann::json picture(int x, int y, int w, int h, std::vector<int> rgb, bool flat = true) {
    // The pixel size of 40 x 20 has the 2:1 shape of the 2000 x 1000 boxes used for the logo and
    // the mark. The size in pixels and the box on the slide are separate values.
    return {{"width", 40}, {"height", 20}, {"rgb", rgb}, {"flat", flat},
            {"x", x},      {"y", y},       {"w", w},     {"h", h}};
}

// Holds two decks made in one LibreOffice run: a small one with exact positions and a PDF of its
// pages, and a long one of plain title and body slides.
class LibreOfficeGeometry : public ::testing::Test {
  protected:
    // Enough slides to overrun the 64 MiB budget several times if the padded template were read
    // for each slide: at 1.25 MiB per slide, 150 slides would need 187.5 MiB.
    static constexpr int longDeckSlides = 150;

    static void SetUpTestSuite() {
        folder = new testing::TempFolder();
        geoPath = folder->path() / "geo.pptx";
        pdfPath = folder->path() / "geo.pdf";
        longPath = folder->path() / "long.pptx";
        // Ends at 27000 of 28000, so it sits near the right edge, while the mark starts 500 from
        // the left. Both stand at the same place on all three shown slides, and the logo ranking
        // is tested on that repetition.
        const nlohmann::json logo = picture(25000, 500, 2000, 1000, {240, 240, 240});
        const nlohmann::json mark = picture(500, 500, 2000, 1000, {30, 30, 30});
        nlohmann::json longSlides = nlohmann::json::array();
        // Counts from 1 so that the text of a slide carries its own number, which the long-deck
        // test compares with the number the reader gives it.
        for (int i = 1; i <= longDeckSlides; ++i) {
            longSlides.push_back({{"title", "Slide " + std::to_string(i)},
                                  {"body", {"Point " + std::to_string(i)}}});
        }
        // The tests rely on the order of slides and elements here. The third slide is hidden and
        // so has no PDF page, and the fourth carries a panel of 28000 x 12000, which decides its
        // dominant colour.
        const nlohmann::json description = {
            {"decks",
             {{{"path", geoPath.string()},
               {"pdf", pdfPath.string()},
               {"slides",
                {{{"title", "Quarterly plan"},
                  {"body", {"Grow the café network", "Hire 3 engineers"}},
                  {"notes", "Open with the story."},
                  {"pictures", {logo, mark}}},
                 {{"background", {20, 30, 60}},
                  {"pictures", {logo, mark}},
                  {"textboxes",
                   {{{"x", 2000},
                     {"y", 3000},
                     {"w", 12000},
                     {"h", 2000},
                     {"text", "Revenue up"},
                     {"rgb", {255, 200, 0}},
                     {"size", 32},
                     {"bold", true}},
                    {{"x", 2000},
                     {"y", 8000},
                     {"w", 8000},
                     {"h", 1500},
                     {"text", "Left in group"},
                     {"rgb", {255, 255, 255}},
                     {"size", 20},
                     {"group", true}},
                    {{"x", 12000},
                     {"y", 10000},
                     {"w", 8000},
                     {"h", 1500},
                     {"text", "Right in group"},
                     {"rgb", {200, 200, 200}},
                     {"size", 20},
                     {"group", true}}}}},
                 {{"title", "Backup"}, {"body", {"Hidden numbers"}}, {"hidden", true}},
                 {{"title", "Panel"},
                  {"panels",
                   {{{"x", 0}, {"y", 0}, {"w", 28000}, {"h", 12000}, {"rgb", {10, 80, 40}}}}},
                  {"pictures",
                   {logo,
                    mark,
                    {{"width", 64},
                     {"height", 48},
                     {"rgb", {20, 120, 220}},
                     {"x", 9000},
                     {"y", 5000},
                     {"w", 10000},
                     {"h", 7500},
                     {"description", "Team photo"}}}}}}}},
              {{"path", longPath.string()}, {"slides", longSlides}}}}};
        error = testing::writeDecksWithLibreOffice(description, folder->path());
    }
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }
    // Stops each test before its body when the decks were not written, with the writer's message
    // in the output.
    void SetUp() override { ASSERT_EQ(error, "") << "LibreOffice could not write the test decks"; }

    static inline testing::TempFolder* folder = nullptr;
    static inline std::filesystem::path geoPath;
    static inline std::filesystem::path pdfPath;
    static inline std::filesystem::path longPath;
    static inline std::string error;
};

// Splits at white space and yields nothing for blank text. The PDF side delivers a box per word,
// so a paragraph has to be compared word by word.
std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) {
        out.push_back(w);
    }
    return out;
}

// Every word of every text element is drawn inside the element's box, within 2 px, and
// words of left-aligned text boxes start 17 px (LibreOffice's 0.25 cm inset) after the
// box's left edge, within 4 px. Pixels of the 1920-px slide.
TEST_F(LibreOfficeGeometry, ElementBoxesHoldTheWordsPopplerFindsInThePdf) {
    constexpr double slack = 2;
    constexpr double insetTolerance = 4;
    // 90,000 EMU are 0.25 cm, and the slide is 28 cm or 10,080,000 EMU wide, which gives 17.14 px.
    constexpr double inset = 90000.0 * 1920 / 10080000;
    const DeckExtract deck = DeckExtract::read(geoPath);
    const DeckText text = DeckText::read(geoPath);
    const auto pdf = PDFDocument::load(testing::readFile(pdfPath));
    ASSERT_TRUE(pdf);
    // Pairs slide numbers with PDF pages. The hidden third slide is not drawn, so four slides give
    // three pairs, and from there on a slide's number and its page drift apart.
    const auto pages = text.pages(pdf->pageCount());
    ASSERT_TRUE(pages);
    ASSERT_EQ(pages->size(), 3u);
    int checkedWords = 0;
    for (const auto& [number, page] : *pages) {
        const int index = static_cast<int>(page);
        // Brings PDF page units to pixels of a 1920-px wide slide, the unit of the element boxes.
        // One factor serves both axes, as the page keeps the shape of the slide.
        const double scale = 1920 / pdf->pageSize(index).width;
        const auto boxes = pdf->textBoxes(index);
        // Looks the slide up by its number, while the page index is used only on the PDF.
        for (const DeckExtract::Element& e : deck.slide(number)->elements) {
            for (const DeckExtract::Paragraph& p : e.paragraphs()) {
                const auto expected = words(p.text());
                for (std::size_t w = 0; w < expected.size(); ++w) {
                    SCOPED_TRACE("slide " + std::to_string(number) + " word " + expected[w]);
                    bool inside = false;
                    double left = 0;
                    for (const PDFDocument::TextBox& b : boxes) {
                        const double x = b.x * scale, y = b.y * scale;
                        const double right = (b.x + b.width) * scale;
                        const double bottom = (b.y + b.height) * scale;
                        // The same word may stand elsewhere on the page, so the text alone is not
                        // enough: all four edges must lie within the element's box. The first box
                        // that fits is taken.
                        if (b.text == expected[w] && x >= e.box.x - slack && y >= e.box.y - slack &&
                            right <= e.box.x + e.box.width + slack &&
                            bottom <= e.box.y + e.box.height + slack) {
                            inside = true;
                            left = x;
                            break;
                        }
                    }
                    EXPECT_TRUE(inside) << "box " << e.box.x << "," << e.box.y << " " << e.box.width
                                        << "x" << e.box.height;
                    // Only the second slide is made of free text boxes. The first word of a
                    // paragraph is the one that shows where the line starts.
                    if (inside && w == 0 && number == 2) {
                        EXPECT_NEAR(left, e.box.x + inset, insetTolerance);
                    }
                    // Counts words looked for, whether found or not, so a missing word fails once,
                    // at its own check.
                    checkedWords += 1;
                }
            }
        }
    }
    // Shown slides hold 9, 8 and 1 words, 18 in all. Losing the text of the first or the second
    // slide would leave at most 10, so empty loops cannot pass as success.
    EXPECT_GE(checkedWords, 14);
}

TEST_F(LibreOfficeGeometry, RunsColoursLookAndLogo) {
    const DeckExtract deck = DeckExtract::read(geoPath);
    ASSERT_EQ(deck.slides.size(), 4u);
    const DeckExtract::Slide& second = deck.slides[1];
    // The description gives 20, 30, 60, which is 14, 1E, 3C in hexadecimal. With nothing large on
    // top, the background is also the dominant colour.
    EXPECT_EQ(second.background, "#141E3C");
    EXPECT_EQ(second.dominant, "#141E3C");
    std::vector<
        std::tuple<std::string, std::optional<std::string>, std::optional<std::int64_t>, bool>>
        runs;
    // Flattens the slide to a single list, so the comparison covers order and number of runs too.
    // The two pictures must add none, and the grouped boxes must appear like free ones.
    for (const auto& e : second.elements) {
        for (const auto& p : e.paragraphs()) {
            for (const auto& r : p.runs) {
                runs.emplace_back(r.text, r.color, r.px, r.bold);
            }
        }
    }
    // 32 pt = 406,400 EMU on a slide 10,080,000 EMU wide: 77 px; 20 pt: 48 px.
    EXPECT_EQ(runs, (decltype(runs){{"Revenue up", "#FFC800", 77, true},
                                    {"Left in group", "#FFFFFF", 48, false},
                                    {"Right in group", "#C8C8C8", 48, false}}));
    EXPECT_TRUE(deck.slides[2].hidden);
    EXPECT_EQ(deck.slides[0].notes, "Open with the story.");
    EXPECT_EQ(deck.slides[3].dominant, "#0A5028");  // the panel covers 76% of the slide
    // The panel is a shape and not a background: it sets the dominant colour but leaves the slide
    // without a background of its own.
    EXPECT_EQ(deck.slides[3].background, std::nullopt);
    const auto photo = deck.picture("s4e4");
    ASSERT_TRUE(photo);
    // std::get throws if the element is of another kind, so this also checks that it is a picture.
    EXPECT_EQ(std::get<DeckExtract::Element::Picture>(photo->second.kind).description,
              "Team photo");
    // One hundredth of a millimetre is 1920 / 28000 px. The x of 9000 becomes 617.1 and the width
    // of 10000 becomes 685.7, each rounded to the nearest pixel.
    EXPECT_EQ(photo->second.box, (DeckExtract::Box{617, 343, 686, 514}));

    // The light mark in the top-right corner of every shown slide ranks first, the dark one
    // in the top-left second; the photo is no candidate.
    ASSERT_EQ(deck.logo.size(), 2u);
    // The first slide lists title and body before its pictures, so the logo is element 2 and the
    // mark element 3.
    const auto first = deck.slides[0].elements[2].picturePath();
    const auto second2 = deck.slides[0].elements[3].picturePath();
    EXPECT_EQ(deck.logo, (std::vector<std::string>{*first, *second2}));
    // From 25000, 500, 2000, 1000: the values 1714.3, 34.3, 137.1 and 68.6 are rounded to whole
    // pixels.
    EXPECT_EQ(deck.slides[0].elements[2].box, (DeckExtract::Box{1714, 34, 137, 69}));
    // The deck description names no font, so this value depends on the deck writer and on
    // LibreOffice, not on anything set above.
    EXPECT_EQ(deck.look.font, "DejaVu Sans");
    EXPECT_FALSE(deck.isFlattened());
}

// Removes every piece from `open` up to and including the next `close`.
std::string without(std::string text, std::string_view open, std::string_view close) {
    // The search resumes at the same place, because erasing moves the following text there. Pieces
    // that touch are therefore both removed: "a<x>1</x><x>2</x>b" becomes "ab".
    for (auto at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
        const auto end = text.find(close, at);
        // An opening without a closing piece stays as it is, and leaving the loop here keeps the
        // search from finding it again forever.
        if (end == std::string::npos) {
            break;
        }
        text.erase(at, end + close.size() - at);
    }
    return text;
}

// A corporate template's master and layouts are heavy. Here the slides leave placement and
// colour to them, as PowerPoint's own files do; reading the template once per slide would
// spend the 64 MiB budget after about 50 slides, and the later ones would lose both.
TEST_F(LibreOfficeGeometry, LongDeckOnAHeavyMasterReadsEverySlide) {
    // Rebuilds the archive member by member under the same names, so the relationships between the
    // parts still hold.
    const ZipArchive original(testing::readFile(longPath));
    testing::ZipBuilder heavy;
    int padded = 0;
    for (const std::string& name : original.names()) {
        std::string content = original.read(name);
        const bool master = name.starts_with("ppt/slideMasters/slideMaster");
        const bool layout = name.starts_with("ppt/slideLayouts/slideLayout");
        // The name check leaves the relationship parts of masters and layouts unpadded.
        if ((master || layout) && name.ends_with(".xml")) {
            // The padding goes directly before the root element. At the very start of the file it
            // would stand ahead of the XML declaration, which must come first.
            const auto root = content.find(master ? "<p:sldMaster" : "<p:sldLayout");
            ASSERT_NE(root, std::string::npos);
            // 1 MiB for a master and 256 KiB for a layout. A comment adds to the bytes read
            // without changing what the part says.
            content.insert(root, "<!--" + std::string(master ? 1 << 20 : 1 << 18, 'x') + "-->");
            ++padded;
        }
        if (name.starts_with("ppt/slides/slide") && name.ends_with(".xml")) {
            // Takes out every position and solid fill the slide states itself, so box and colour
            // can only come from the layout and the master.
            content = without(std::move(content), "<a:xfrm>", "</a:xfrm>");
            content = without(std::move(content), "<a:solidFill>", "</a:solidFill>");
        }
        heavy.add(name, std::move(content));
    }
    // Shows that the padding took place. If the names stopped matching, the deck would stay light
    // and the test would prove nothing.
    ASSERT_GE(padded, 2);
    // Reads the deck from bytes in memory, where the other tests pass a path.
    const DeckExtract deck = DeckExtract::read(heavy.build());
    ASSERT_EQ(deck.slides.size(), static_cast<std::size_t>(longDeckSlides));
    for (const DeckExtract::Slide& s : deck.slides) {
        SCOPED_TRACE("slide " + std::to_string(s.number));
        // Title and body must both be there before they are indexed.
        ASSERT_EQ(s.elements.size(), 2u);
        EXPECT_EQ(s.elements[0].paragraphs().at(0).text(), "Slide " + std::to_string(s.number));
        EXPECT_EQ(s.elements[1].paragraphs().at(0).text(), "Point " + std::to_string(s.number));
        // Placed by the layout's title placeholder, coloured by the master's title style.
        EXPECT_EQ(s.elements[0].box, (DeckExtract::Box{96, 43, 1728, 180}));
        const DeckExtract::Run& title = s.elements[0].paragraphs().at(0).runs.at(0);
        // The flag tells a colour taken from the template from one written on the run, which the
        // value alone could not show.
        EXPECT_TRUE(title.inherited);
        EXPECT_EQ(title.color, "#000000");
    }
}

}  // namespace
}  // namespace dorediz::agent
