// A presentation turned into a deck of original-picture cues, and the answer the model gets.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "DoredizAgent/Decks/DeckImport.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "DoredizAgent/Workspace/WorkspaceError.h"
#include "DoredizAgent/tests/LibreOfficeDecks.h"
#include "DoredizAgent/tests/WorkspaceTesting.h"
#include "DoredizAgent/tests/ZipBuilder.h"

namespace dorediz::agent {
namespace {

// Writes the highest byte first, as PNG stores its numbers: 1920 is 0x780 and becomes 00 00 07 80.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// The first 29 bytes of a PNG: 8 of signature, 4 of length, 4 of type, then 13 of IHDR data, of
// which width and height take 8. The width sits at byte 16 and the height at byte 20, so a reader
// needs 24 bytes to know both.
std::string pngHeader(std::uint32_t width, std::uint32_t height) {
    return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(width) + be32(height) +
           std::string(5, '\0');
}

TEST(DeckImportPictures, ImageSizesFromTheFirstBytes) {
    // These strings hold zero bytes, so their lengths are given; without them the string would end
    // at the first zero. The segment length 0x0010 is 16 and counts its own two bytes, which
    // leaves 14 of filler.
    const std::string app0 = std::string("\xFF\xE0\x00\x10", 4) + std::string(14, 'j');
    // In a JPEG frame header the height comes before the width: 0x021C is 540 and 0x0320 is 800.
    // Swapping them would give 540 x 800.
    const std::string sof0 = std::string("\xFF\xC0\x00\x11\x08\x02\x1C\x03\x20", 9) + std::string(8, '\0');
    const std::string dht = std::string("\xFF\xC4\x00\x04\x00\x00", 6);
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<std::pair<std::int64_t, std::int64_t>> size;
    };
    // The short PNG stops at 23 bytes, one before the height is complete. GIF stores the low byte
    // first, so 40 01 is 0x0140, or 320, and F0 00 is 240. In the 256 KiB case the frame header
    // starts at byte 300006, beyond 262144.
    const std::vector<Case> cases = {
        {"png", pngHeader(1920, 1080), std::pair<std::int64_t, std::int64_t>{1920, 1080}},
        {"short png", pngHeader(1920, 1080).substr(0, 23), std::nullopt},
        {"gif", std::string("GIF89a\x40\x01\xF0\x00", 10), std::pair<std::int64_t, std::int64_t>{320, 240}},
        // A DHT segment (0xC4) is no frame header; the SOF0 after it gives 800 x 540.
        {"jpeg", std::string("\xFF\xD8", 2) + app0 + dht + sof0,
         std::pair<std::int64_t, std::int64_t>{800, 540}},
        {"jpeg without a frame", std::string("\xFF\xD8", 2) + app0 + std::string(20, '\0'), std::nullopt},
        {"frame past 256 KiB",
         std::string("\xFF\xD8\xFF\xE0\xFF\xFF", 6) + std::string(300000, '\0') + sof0, std::nullopt},
        {"text", "not a picture at all", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DeckImport::imageSize(c.bytes), c.size);
    }
}

TEST(DeckImportNumbers, RangesAndRefusals) {
    using List = std::vector<std::int64_t>;
    // An absent list means that the whole text is refused; no part of it is kept.
    struct Case {
        std::string text;
        std::optional<List> numbers;
    };
    // Commas, semicolons and spaces all separate, and the result is sorted without duplicates, so
    // "3;1 3" gives 1 and 3. Text without a number is refused and does not give an empty list. A
    // backward range such as 5-2 is not turned round, and the twenty nines do not fit in 64 bits.
    const std::vector<Case> cases = {
        {"1, 4-6, 9", List{1, 4, 5, 6, 9}}, {"3;1 3", List{1, 3}}, {"7", List{7}},
        {"0", std::nullopt},                {"5-2", std::nullopt}, {"1-2-3", std::nullopt},
        {"1-1000", std::nullopt},           {"x", std::nullopt},   {"", std::nullopt},
        {" , ", std::nullopt},              {"2-", std::nullopt},  {"99999999999999999999", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DeckImport::numbers(c.text), c.numbers);
    }
    // The other side of the limit: 1-999 is expanded in full, while 1-1000 above is refused.
    EXPECT_EQ(DeckImport::numbers("1-999")->size(), 999u);
}

TEST(DeckImportNotes, LongNotesKeepWholeLines) {
    EXPECT_EQ(DeckImport::clipped("short\nnotes"), "short\nnotes");
    // Exactly 4000 bytes come back unchanged, with no ellipsis.
    const std::string exact(4000, 'a');
    EXPECT_EQ(DeckImport::clipped(exact), exact);
    const std::string line(1000, 'b');
    // The text is 4007 bytes. Three lines with their breaks take 3003, and the ellipsis, 3 bytes
    // in UTF-8, makes 3006. A fourth line would already reach 4003, so it is dropped whole and not
    // cut.
    const std::string clipped = DeckImport::clipped(line + "\n" + line + "\n" + line + "\n" + line + "\nend");
    EXPECT_EQ(clipped, line + "\n" + line + "\n" + line + "\n\u2026");
    EXPECT_LE(clipped.size(), 4000u);
    // The first line alone is over the limit, so no whole line fits and just the break and the
    // ellipsis remain.
    EXPECT_EQ(DeckImport::clipped(std::string(5000, 'c') + "\nrest"), "\n\u2026");
}

TEST(DeckImportSources, PdfPagesAndSlides) {
    // One string per page. The first has padding, a blank line, a tab, a U+2028 line separator and
    // a form feed, all of which must be gone from the page's text. The upper-case ending .PDF must
    // still count as a PDF.
    const auto pdf = DeckImport::source(
        {"  Quarterly report  \r\n\n\tRevenue up\u2028\f", "", std::string(90, 'T') + "\nx"},
        "Report.PDF");
    EXPECT_TRUE(pdf.isPDF());
    ASSERT_EQ(pdf.pages.size(), 3u);
    EXPECT_EQ(pdf.pages[0].title, "Quarterly report");
    EXPECT_EQ(pdf.pages[0].text, "## Page 1\nQuarterly report\nRevenue up\n");
    // Quarterly, report, Revenue and up; the "## Page 1" heading is not counted.
    EXPECT_EQ(pdf.pages[0].words, 4);
    // An empty page stays in the list without a title, so the pages after it keep their numbers.
    EXPECT_EQ(pdf.pages[1].title, std::nullopt);
    EXPECT_EQ(pdf.pages[1].text, "## Page 2\n\n");
    EXPECT_EQ(pdf.pages[1].words, 0);
    // The line is 90 characters long and the title keeps 80 of them, with no ellipsis.
    EXPECT_EQ(pdf.pages[2].title, std::string(80, 'T'));
    EXPECT_FALSE(pdf.theme);

    DeckText text;
    DeckText::Slide slide;
    slide.number = 1;
    slide.title = "Plan";
    // The bracketed line describes a picture and is not text on the slide, so it must not add to
    // the word count.
    slide.lines = {"Grow the café network", "[image: Team photo]", "Hire 3"};
    slide.notes = {"Say hello", "then go"};
    slide.pictures = 1;
    slide.media = {"ppt/media/image1.png"};
    text.slides = {slide};
    text.theme = "## Theme\nHeadings font: Arial\n";
    const auto deck = DeckImport::source(text, "plan.pptx");
    EXPECT_FALSE(deck.isPDF());
    ASSERT_EQ(deck.pages.size(), 1u);
    EXPECT_EQ(deck.pages[0].notes, "Say hello\nthen go");
    // Plan is 1, "Grow the café network" is 4 and "Hire 3" is 2, which makes 7. The notes are not
    // counted.
    EXPECT_EQ(deck.pages[0].words, 7);  // the title and the lines that are not "[…]"
    EXPECT_EQ(deck.pages[0].text, text.markdown(1, 1));
    EXPECT_EQ(deck.pages[0].media, slide.media);
    EXPECT_EQ(deck.theme, text.theme);
}

// The input the answer tests share. Its slides differ so that each part of a list line appears: a
// plain titled slide, one with a chart, notes and the hidden mark, and one with a table but no
// title and no words.
DeckImport::Source threeSlides() {
    DeckImport::Source source{"q3.pptx", {}, std::nullopt};
    DeckImport::Page a;
    a.number = 1;
    a.title = "Q3 review";
    a.words = 12;
    DeckImport::Page b;
    b.number = 2;
    b.title = "Pipeline";
    b.charts = 1;
    b.words = 40;
    b.notes = "Talk about it";
    b.hidden = true;
    DeckImport::Page c;
    c.number = 3;
    c.tables = 1;
    source.pages = {a, b, c};
    return source;
}

// Builds the deck in memory, without a workspace. The hidden marks are copied at this moment, so a
// later change to the source does not reach the deck.
Deck deckFor(const DeckImport::Source& source, std::string id, std::string name) {
    Deck deck;
    deck.id = std::move(id);
    deck.name = std::move(name);
    for (const auto& page : source.pages) {
        Deck::Slide s;
        s.cues = {{"x-s" + std::to_string(page.number), {}}};
        s.hidden = page.hidden;
        deck.slides.push_back(s);
    }
    return deck;
}

// A page drawn in full. The bytes are just the text "png", since the tests that use it need the
// size and the ending but no real image.
DeckImport::Picture drawn() { return {"png", 1920, 1080, "png", false}; }
// The last field marks a picture taken from the slide to stand in for a page that was not drawn.
DeckImport::Picture substitute() { return {"jpg", 400, 300, "jpg", true}; }

TEST(DeckImportAnswer, TheWorkedExample) {
    const auto source = threeSlides();
    // The pictures are keyed by page number, and slide 3 has none, so it is reported as not drawn.
    // The 1 in "1 shows nothing" is a count, not the number of the slide.
    EXPECT_EQ(
        DeckImport::outline(source, deckFor(source, "q3", "Q3 review"), {{1, drawn()}, {2, drawn()}},
                            false, std::nullopt, false),
        "Made the deck q3 \"Q3 review\" from q3.pptx: 3 slides, 1 of them backup. Every slide "
        "shows its original picture for now, beside the face, with its notes.\n"
        "The app could not draw 1 slide: 1 shows nothing but the always-on cues until rebuilt. "
        "Tell the user in your question; the rebuild works from the text either way.\n"
        "1 slide was hidden in the file and is a backup here.\n"
        "\n"
        "The slides:\n"
        "1. \"Q3 review\" · 12 words\n"
        "2. \"Pipeline\" · a chart, 40 words, notes, hidden in the file\n"
        "3. (no title) · a table, 0 words\n"
        "\n"
        "Next: recommend which few slides go on camera in one ask_user, your pick first; the rest "
        "become backups. Read the slides you need with read_file first. Rebuild nothing until the "
        "user agrees, then call rebuild_slides.");
}

TEST(DeckImportAnswer, Variants) {
    auto source = threeSlides();
    // This has to come before deckFor copies the mark, or the deck would still count a backup.
    source.pages[1].hidden = false;
    const Deck deck = deckFor(source, "q3", "Q3 review");
    const std::string recommend =
        "Next: recommend which few slides go on camera in one ask_user, your pick first; the rest "
        "become backups. Read the slides you need with read_file first. Rebuild nothing until the "
        "user agrees, then call rebuild_slides.";
    const auto line = [](const std::string& text, std::size_t n) {
        std::size_t at = 0;
        for (std::size_t i = 0; i < n; ++i) at = text.find('\n', at) + 1;
        return text.substr(at, text.find('\n', at) - at);
    };
    // Every page drawn and none hidden: lines 2 and 3 are absent.
    const auto all = DeckImport::outline(source, deck, {{1, drawn()}, {2, drawn()}, {3, drawn()}},
                                         false, std::nullopt, false);
    EXPECT_EQ(line(all, 1), "");
    EXPECT_EQ(line(all, 2), "The slides:");
    EXPECT_EQ(line(DeckImport::outline(source, deck, {{1, drawn()}, {2, substitute()}, {3, substitute()}},
                                       false, std::nullopt, false),
                   1),
              "The app could not draw 2 slides: 2 show the largest picture on them instead. Tell "
              "the user in your question; the rebuild works from the text either way.");
    EXPECT_EQ(line(DeckImport::outline(source, deck, {{1, drawn()}, {2, substitute()}}, false,
                                       std::nullopt, false),
                   1),
              "The app could not draw 2 slides: 1 shows the largest picture on it instead, and 1 "
              "shows nothing but the always-on cues until rebuilt. Tell the user in your question; "
              "the rebuild works from the text either way.");

    // A PDF says page and pages, but the size words say slides.
    DeckImport::Source pdf = DeckImport::source({"One", "Two"}, "report.pdf");
    Deck pdfDeck = deckFor(pdf, "report", "Report");
    // The deck was made before this change, so the mark is set on both sides: on the deck's slide
    // here and on the source's page next.
    pdfDeck.slides[1].hidden = true;
    pdf.pages[1].hidden = true;
    const auto pdfAnswer = DeckImport::outline(pdf, pdfDeck, {{1, drawn()}}, true, std::nullopt, false);
    EXPECT_EQ(pdfAnswer,
              "Made the deck report \"Report\" from report.pdf: 2 slides, 1 of them backup. Every "
              "page shows its original picture for now, beside the face, with its notes.\n"
              "The app could not draw 1 page: 1 shows nothing but the always-on cues until "
              "rebuilt. Tell the user in your question; the rebuild works from the text either "
              "way.\n"
              "1 page was hidden in the file and is a backup here.\n"
              "\n"
              "The pages:\n"
              "1. \"One\" · 1 word\n"
              "2. \"Two\" · 1 word, hidden in the file\n"
              "\n"
              "Next: recommend which few pages go on camera in one ask_user, your pick first; the "
              "rest become backups. Read the pages you need with read_file first. Rebuild nothing "
              "until the user agrees, then call rebuild_slides.");

    // A brief takes the place of the list, the theme and the recommend line.
    auto themed = source;
    // The line breaks around the theme are there to be trimmed; the answer below has exactly one
    // blank line on each side of it.
    themed.theme = "\n## Theme\nBody font: Arial\n\n";
    const auto drawnAll = DeckImport::Pictures{{1, drawn()}, {2, drawn()}, {3, drawn()}};
    // With the last argument true the brief's text stays out of the answer, which tells the model
    // to call build_deck with the deck's id. The theme and the library hint are missing too,
    // although both were asked for.
    EXPECT_EQ(DeckImport::outline(themed, deck, drawnAll, true, "\n# q3.pptx brief\n\n", true),
              "Made the deck q3 \"Q3 review\" from q3.pptx: 3 slides. Every slide shows its original "
              "picture for now, beside the face, with its notes.\n"
              "\n"
              "Next: build_deck q3 now, in this turn, with how long they talk and to whom; the app "
              "reads the slides and builds the cards. If you do not know yet, ask that once "
              "instead; importing the file again after their answer gives this again.");
    // With the last argument false the brief itself is in the answer, trimmed, and the model has
    // to send every card in this same turn.
    EXPECT_EQ(DeckImport::outline(themed, deck, drawnAll, true, "\n# q3.pptx brief\n\n", false),
              "Made the deck q3 \"Q3 review\" from q3.pptx: 3 slides. Every slide shows its original "
              "picture for now, beside the face, with its notes.\n"
              "\n"
              "# q3.pptx brief\n"
              "\n"
              "Next: build_deck now, in this turn, with every card at once: this answer does not "
              "reach the next turn. build_deck writes the deck and its cues itself; no write_cue or "
              "write_deck. If you do not know yet how long they talk and to whom, ask that once "
              "instead; importing the file again after their answer gives this again.");
    // The theme, and the library hint only with it.
    const auto withTheme = DeckImport::outline(themed, deck, drawnAll, true, std::nullopt, false);
    // The searched text runs from the end of the last slide's line to the recommendation, so it
    // fixes the order: list, theme, library hint, next step.
    EXPECT_NE(withTheme.find("0 words\n\n## Theme\nBody font: Arial\n\nThe user's library had no "
                             "cues of its own: before rebuilding, set their style from the file's "
                             "theme with write_style.\n\n" + recommend),
              std::string::npos);
    // The theme is the same, but the fourth argument is false, so the hint goes.
    EXPECT_EQ(DeckImport::outline(themed, deck, drawnAll, false, std::nullopt, false).find("library"),
              std::string::npos);
    // Here the fourth argument was true, but the PDF has no theme to take a style from, so there
    // is no hint either.
    EXPECT_EQ(pdfAnswer.find("library"), std::string::npos);

    // Titles are cut at 70 characters, counted as a reader counts them.
    auto titled = source;
    // The emoji is three code points joined into one visible character. With the 69 letters it
    // makes exactly 70, so the title must stay whole.
    titled.pages[0].title = std::string(69, 'a') + "\U0001F469\u200D\U0001F4BB";
    // The e and its combining accent count as one, which makes 71 characters. The title is cut to
    // 69 letters and the ellipsis, 70 in all.
    titled.pages[1].title = std::string(70, 'b') + "e\u0301";
    const auto cut = DeckImport::outline(titled, deck, drawnAll, false, std::nullopt, false);
    EXPECT_NE(cut.find("1. \"" + std::string(69, 'a') + "\U0001F469\u200D\U0001F4BB\" · "), std::string::npos);
    EXPECT_NE(cut.find("2. \"" + std::string(69, 'b') + "\u2026\" · "), std::string::npos);
}

// Gives each test an empty workspace on disk, against which writeSkeleton is called directly and
// its results are read back.
class DeckImportSkeleton : public ::testing::Test {
  protected:
    void SetUp() override {
        // The workspace lies one level below the temporary folder, which leaves room beside it for
        // source files and lets a test see whether anything was written outside it.
        root = folder.path() / "ws";
        std::filesystem::create_directories(root / "files");
        std::filesystem::create_directories(root / "cues");
        std::filesystem::create_directories(root / "decks");
        std::filesystem::create_directories(root / "history");
    }
    std::vector<std::string> fileNames() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(root / "files")) {
            out.push_back(e.path().filename().string());
        }
        // A directory iterator promises no order, so the names are sorted to compare with a fixed
        // list.
        std::sort(out.begin(), out.end());
        return out;
    }
    testing::TempFolder folder;
    std::filesystem::path root;
};

TEST_F(DeckImportSkeleton, OriginalsWithTheirPicturesSizesAndPlaces) {
    const Workspace ws(root);
    DeckImport::Source source = DeckImport::source({"One", "Two", "Three", "Four"}, "report.pdf");
    // The notes are 5001 bytes, over the limit of 4000, so the second line is dropped whole and
    // the deck keeps the first with an ellipsis.
    source.pages[1].notes = std::string(3000, 'n') + "\n" + std::string(2000, 'm');
    // Page 4 is left out, which stands for a page that could not be drawn.
    const DeckImport::Pictures pictures{
        {1, {"PNG-1", 1920, 1080, "png", false}},
        {2, {"PNG-2", 600, 800, "png", false}},
        {3, {"JPEG-3", 400, 300, "jpg", true}},
    };
    const auto skeleton = DeckImport::writeSkeleton(source, "report", "Report", pictures, ws);
    EXPECT_EQ(skeleton.originals, (std::vector<std::string>{"report-s1", "report-s2", "report-s3", "report-s4"}));
    struct Expect {
        std::string id;
        std::int64_t x;
        std::optional<std::int64_t> width;
        std::optional<std::int64_t> height;
        std::string summary;
        std::string html;
    };
    // Pictures are fitted to a width of 700: 1080 * 700 / 1920 is 393.75, stored as 393. The tall
    // page would be 933 high, so its height is held at 560 and its width becomes 600 * 560 / 800 =
    // 420. Its x moves to 1440, so the right edge stays at 1860, as with 1160 + 700. The small 400
    // x 300 picture is enlarged to 700 x 525.
    const std::vector<Expect> expected = {
        {"report-s1", 1160, 700, 393, "The original page 1 of report.pdf, as a picture",
         DeckImport::originalHTML("report-s1.png", 700)},
        {"report-s2", 1440, 420, 560, "The original page 2 of report.pdf, as a picture",
         DeckImport::originalHTML("report-s2.png", 420)},
        {"report-s3", 1160, 700, 525,
         "The picture on page 3 of report.pdf, standing in for the whole page",
         DeckImport::originalHTML("report-s3-picture.jpg", 700)},
        {"report-s4", 1160, std::nullopt, std::nullopt,
         "Page 4 of report.pdf, not drawn: nothing on camera until it is rebuilt", "<div></div>"},
    };
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.id);
        const auto cue = ws.cue(e.id);
        ASSERT_TRUE(cue);
        EXPECT_EQ(cue->x, e.x);
        EXPECT_EQ(cue->y, 72);
        EXPECT_FALSE(cue->visible);
        EXPECT_EQ(cue->width, e.width);
        EXPECT_EQ(cue->height, e.height);
        EXPECT_EQ(cue->summary, e.summary);
        // "report-s" is eight characters long, so the rest of the id is the page number.
        EXPECT_EQ(cue->name, "Page " + e.id.substr(8) + " of report.pdf");
        EXPECT_EQ(cue->source, "original: page " + e.id.substr(8) + " of report.pdf");
        EXPECT_EQ(ws.cueHTML(e.id), e.html);
        EXPECT_FALSE(ws.cueData(e.id));
    }
    EXPECT_EQ(DeckImport::originalHTML("report-s1.png", 700),
              "<div><img src=\"files/report-s1.png\" alt=\"\" "
              "style=\"display:block;width:700px;border-radius:var(--radius);box-shadow:0 10px 32px "
              "rgba(0,0,0,.35)\"></div>");
    // Quotes and angle brackets in a file name are escaped, or they would end the src attribute
    // early. The 35 characters compared stop just after the escaped part.
    EXPECT_EQ(DeckImport::originalHTML("a\"b<.png", 10).substr(0, 35), "<div><img src=\"files/a&quot;b&lt;.p");
    EXPECT_EQ(fileNames(), (std::vector<std::string>{"report-s1.png", "report-s2.png", "report-s3-picture.jpg"}));
    EXPECT_EQ(testing::slurp(root / "files" / "report-s3-picture.jpg"), "JPEG-3");

    const auto deck = ws.deck("report");
    ASSERT_TRUE(deck);
    EXPECT_EQ(deck->name, "Report");
    EXPECT_TRUE(deck->alwaysOn.empty());
    ASSERT_EQ(deck->slides.size(), 4u);
    EXPECT_EQ(deck->slides[0].cueIDs(), std::vector<std::string>{"report-s1"});
    EXPECT_EQ(deck->slides[0].original, "report-s1");
    EXPECT_EQ(deck->slides[1].notes, std::string(3000, 'n') + "\n\u2026");

    using PF = DeckImport::PictureFile;
    EXPECT_EQ(DeckImport::pictureFile(*ws.cue("report-s1"), ws), (PF{"report-s1.png", false}));
    EXPECT_EQ(DeckImport::pictureFile(*ws.cue("report-s3"), ws), (PF{"report-s3-picture.jpg", true}));
    EXPECT_EQ(DeckImport::pictureFile(*ws.cue("report-s4"), ws), std::nullopt);
}

TEST_F(DeckImportSkeleton, AReimportTakesFreeIdsWhileTheFirstDeckUsesItsOriginals) {
    const Workspace ws(root);
    const auto source = DeckImport::source({"One", "Two"}, "q3.pdf");
    const DeckImport::Pictures pictures{{1, drawn()}, {2, drawn()}};
    DeckImport::writeSkeleton(source, "q3", "Q3", pictures, ws);
    const auto second = DeckImport::writeSkeleton(source, "q3-again", "Q3 again", pictures, ws);
    EXPECT_EQ(second.originals, (std::vector<std::string>{"q3-again-s1", "q3-again-s2"}));
    // The same deck id: the first deck still names q3-s1 and q3-s2 until it is replaced.
    const auto third = DeckImport::writeSkeleton(source, "q3", "Q3", pictures, ws);
    // Writing over q3-s1 here would change slides the first deck still shows, so the new originals
    // take the suffix -2 and the deck then switches to them.
    EXPECT_EQ(third.originals, (std::vector<std::string>{"q3-s1-2", "q3-s2-2"}));
    EXPECT_EQ(ws.deck("q3")->slides[0].original, "q3-s1-2");
    // Originals no deck uses are overwritten in place.
    ws.deleteDeck("q3");
    ws.deleteDeck("q3-again");
    // With both decks gone no deck holds q3-s1 and q3-s2, so the plain ids are free to use again
    // and no suffix is added.
    const auto fourth = DeckImport::writeSkeleton(source, "q3", "Q3", pictures, ws);
    EXPECT_EQ(fourth.originals, (std::vector<std::string>{"q3-s1", "q3-s2"}));
    // A cue of the user's own with such an id is never overwritten.
    ws.deleteDeck("q3");
    const auto now = platform::Clock::system().now();
    // The id is just what an import named mine would give its first page, but this cue has no
    // "original:" source, so the import must step aside to mine-s1-2.
    ws.writeCue(CueRecord("mine-s1", "Mine", "", 0, 0, false, std::nullopt, std::nullopt, now, now),
                "<div>mine</div>", std::nullopt);
    ws.writeCue(CueRecord("name-tag", "Name", "", 0, 0, false, std::nullopt, std::nullopt, now, now),
                "<div>Ana</div>", std::nullopt);
    const auto fifth = DeckImport::writeSkeleton(source, "mine", "Mine", pictures, ws);
    EXPECT_EQ(fifth.originals[0], "mine-s1-2");
    EXPECT_EQ(ws.cueHTML("mine-s1"), "<div>mine</div>");
    // The user's other cue goes on the new deck's always-on list, while mine-s1 does not.
    EXPECT_EQ(fifth.deck.alwaysOn, std::vector<std::string>{"name-tag"});
}

TEST_F(DeckImportSkeleton, RefusalsWriteNothing) {
    const Workspace ws(root);
    // Page 1 has a picture ready to write, so a check that came after the first write would leave
    // a file behind and fail the test.
    const DeckImport::Pictures pictures{{1, drawn()}};
    struct Case {
        std::string name;
        DeckImport::Source source;
        std::string id;
        std::string message;
        // Last in the struct and with a default, so that just the two rows about names need to
        // give it.
        std::string deckName = "X";
    };
    const std::string invalidID =
        "' is not a valid deck id: lowercase letters, digits and hyphens, up to 48 characters.";
    // The limits are tried just past their edge: 151 pages against 150 and 201 characters against
    // 200. In the row with the bad id, the cue id derived from it is what the message reports.
    const std::vector<Case> cases = {
        {"no pages", DeckImport::source(std::vector<std::string>{}, "report.pdf"), "report",
         "report.pdf has no pages."},
        {"151 pages", DeckImport::source(std::vector<std::string>(151, "p"), "report.pdf"), "report",
         "report.pdf has 151 pages; a deck holds at most 150."},
        {"no slides", DeckImport::source(DeckText{}, "q3.pptx"), "q3", "q3.pptx has no slides."},
        {"an id that gives bad cue ids", DeckImport::source({"One"}, "r.pdf"), "Bad/../id",
         "The deck id Bad/../id gives the cue id Bad/../id-s1, which is not a valid id: use "
         "lower-case letters, digits and hyphens."},
        // Its cue ids are fine (the stem is 24 characters), the deck's own id is not.
        {"a 60-character id", DeckImport::source({"One"}, "r.pdf"), std::string(60, 'a'),
         "'" + std::string(60, 'a') + invalidID},
        {"a name over the limit", DeckImport::source({"One"}, "r.pdf"), "r",
         "The deck's name is 201 characters; the limit is 200.", std::string(201, 'n')},
        {"a blank name", DeckImport::source({"One"}, "r.pdf"), "r", "A deck needs a name.", " "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto error = testing::failure(
            [&] { DeckImport::writeSkeleton(c.source, c.id, c.deckName, pictures, ws); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorDescription(), c.message);
        // All rows share one workspace, so anything a refused import wrote would also show up in
        // the rows after it.
        EXPECT_TRUE(fileNames().empty());
        EXPECT_TRUE(ws.cues().empty());
        EXPECT_TRUE(ws.decks().empty());
    }
}

TEST_F(DeckImportSkeleton, AWriteThatFailsTakesBackWhatTheImportWrote) {
    const Workspace ws(root);
    const auto source = DeckImport::source({"One", "Two", "Three"}, "q3.pdf");
    // An earlier import whose deck is gone: its originals are overwritten in place.
    DeckImport::writeSkeleton(source, "q3", "Q3", {{1, drawn()}, {2, drawn()}}, ws);
    ws.deleteDeck("q3");
    // Taken once the deck is deleted but its originals remain. This is the state the failed import
    // has to return to.
    const auto before = ws.cues();
    const auto files = fileNames();
    // The deck's document cannot be replaced: a folder of that name with something in it.
    std::filesystem::create_directories(root / "decks" / "q3.json" / "held");
    // Each page needs a different repair: page 1 gets new bytes under its old name, page 2 loses
    // its picture, and page 3 gains a file it did not have.
    const DeckImport::Pictures again{{1, {"new-1", 1280, 720, "png", false}},
                                     {3, {"new-3", 400, 300, "jpg", true}}};
    EXPECT_THROW(DeckImport::writeSkeleton(source, "q3", "Q3", again, ws),
                 std::filesystem::filesystem_error);
    EXPECT_EQ(ws.cues(), before);
    EXPECT_EQ(fileNames(), files);
    // The list of names would match even if the new bytes had stayed, so the content is compared
    // too: "png" and not "new-1".
    EXPECT_EQ(testing::slurp(root / "files" / "q3-s1.png"), "png");
    // Page 3 was not drawn in the earlier import, so its cue must be back to the empty div.
    EXPECT_EQ(ws.cueHTML("q3-s3"), "<div></div>");
    // Nothing is left aside in the workspace either.
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
    }
}

TEST_F(DeckImportSkeleton, StandInsAreTheLargestPictureAndStayInsideFiles) {
    const Workspace ws(root);
    // A JPEG whose frame header follows the start marker directly. 0x00C8 is 200, so the picture
    // is 200 x 200.
    const std::string sof = std::string("\xFF\xD8\xFF\xC0\x00\x11\x08\x00\xC8\x00\xC8", 11) +
                            std::string(20, '\0');
    testing::ZipBuilder zip;
    zip.add("ppt/media/small.png", pngHeader(100, 50));
    // As large as tie.png and with the same bytes, but its name climbs out of the folder. It may
    // be chosen as a picture, but its name must not decide where the file goes.
    zip.add("../../x.png", pngHeader(300, 300));
    zip.add("ppt/media/tie.png", pngHeader(300, 300));
    zip.add("ppt/media/photo.jpeg", sof);
    zip.add("ppt/media/notes.txt", "no picture");
    // Claims more than the stand-in limit: never inflated.
    zip.add("ppt/media/huge.png", pngHeader(4000, 4000)).size = DeckImport::maxStandInBytes + 1;
    const auto pptx = folder.path() / "deck.pptx";
    testing::writeFile(pptx, zip.build());

    DeckImport::Page page;
    page.number = 1;
    // By area, 300 x 300 beats 100 x 50. The huge entry would win if it were read, but it claims
    // one byte more than the limit. The text file and the name that is not in the archive are
    // passed over without an error.
    page.media = {"ppt/media/small.png", "../../x.png", "ppt/media/tie.png", "ppt/media/notes.txt",
                  "ppt/media/huge.png", "ppt/media/missing.png"};
    const auto picture = DeckImport::standIn(page, pptx);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 300);
    EXPECT_EQ(picture->ext, "png");
    EXPECT_TRUE(picture->standIn);
    EXPECT_EQ(picture->png, pngHeader(300, 300));
    page.media = {"ppt/media/photo.jpeg"};
    // The ending is normalized: photo.jpeg gives jpg.
    EXPECT_EQ(DeckImport::standIn(page, pptx)->ext, "jpg");
    page.media = {"ppt/media/notes.txt"};
    EXPECT_FALSE(DeckImport::standIn(page, pptx));
    EXPECT_FALSE(DeckImport::standIn(page, folder.path() / "missing.pptx"));

    const auto source = DeckImport::source(std::vector<std::string>{"One"}, "deck.pptx");
    DeckImport::writeSkeleton(source, "d", "D", {{1, *picture}}, ws);
    // The file is named after the cue, d-s1, and takes nothing from the archive but the kind of
    // picture.
    EXPECT_EQ(fileNames(), std::vector<std::string>{"d-s1-picture.png"});
    // Followed from the files folder, ../../x.png would land here, right beside the workspace.
    EXPECT_FALSE(std::filesystem::exists(root / ".." / "x.png"));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "x.png"));
}

}  // namespace
}  // namespace dorediz::agent
