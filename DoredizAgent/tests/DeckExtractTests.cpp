// The geometric reading of hand-written decks: placement, groups, placeholders inherited from
// layouts and masters, runs, panels, notes, the deck's look and logo, and the picture probe.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include "DoredizAgent/Presentation/DeckBrief.h"
#include "DoredizAgent/Presentation/DeckExtract.h"
#include "DoredizAgent/Presentation/DeckExtractReader.h"
#include "DoredizAgent/Presentation/DeckText.h"
#include "DoredizAgent/Presentation/PictureProbe.h"
#include "DoredizAgent/tests/HandDeck.h"
#include "DoredizAgent/tests/ZipBuilder.h"

namespace dorediz::agent {
namespace {

using testing::HandDeck;
using testing::slideXml;
using Box = DeckExtract::Box;
using Paragraph = DeckExtract::Paragraph;

}  // namespace

// Lets a failed comparison print a box's numbers. GoogleTest finds it through the namespace that
// encloses DeckExtract, which is why the unnamed namespace is closed before it and reopened after
// it. Inside the unnamed namespace that lookup would miss it.
void PrintTo(const DeckExtract::Box& b, std::ostream* os) {
    *os << "(" << b.x << ", " << b.y << ", " << b.width << ", " << b.height << ")";
}

namespace {

// Builds a complete expected run, since the tests compare whole runs. The inherited flag is true
// when the colour comes from a style and false when the run sets its own. A missing px or font
// means that no value is expected, not that the check is skipped.
DeckExtract::Run textRun(std::string text, std::optional<std::string> color = std::nullopt,
                         bool inherited = false, std::optional<std::int64_t> px = std::nullopt,
                         std::optional<std::string> font = std::nullopt, bool bold = false,
                         bool italic = false, bool underline = false) {
    DeckExtract::Run r;
    r.text = std::move(text);
    r.color = std::move(color);
    r.inherited = inherited;
    r.px = px;
    r.font = std::move(font);
    r.bold = bold;
    r.italic = italic;
    r.underline = underline;
    return r;
}

Paragraph paragraph(std::vector<DeckExtract::Run> runs, std::int64_t level = 0) {
    Paragraph p;
    p.runs = std::move(runs);
    p.level = level;
    return p;
}

// Leaves every other field at its default, so comparing a whole slide with this one also proves
// that it has no elements, notes or colours.
DeckExtract::Slide numbered(std::int64_t number, bool hidden = false) {
    DeckExtract::Slide s;
    s.number = number;
    s.hidden = hidden;
    return s;
}

// Takes position first and size second, in the file's own units. How they map to pixels depends on
// the slide size that each test sets.
std::string xfrm(long x, long y, long cx, long cy) {
    return "<a:xfrm><a:off x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
           "\"/><a:ext cx=\"" + std::to_string(cx) + "\" cy=\"" + std::to_string(cy) +
           "\"/></a:xfrm>";
}

// The three pieces are inserted as raw XML. An empty ph makes an ordinary shape, spPr may carry a
// fill after the transform, and an empty body leaves out the text part altogether. Since body
// follows bodyPr directly, a caller can put a list style in front of its paragraphs.
std::string sp(std::string_view ph, std::string_view spPr, std::string_view body) {
    std::string out = "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"s\"/><p:cNvSpPr/><p:nvPr>";
    out.append(ph).append("</p:nvPr></p:nvSpPr><p:spPr>").append(spPr).append("</p:spPr>");
    if (!body.empty()) {
        out.append("<p:txBody><a:bodyPr/>").append(body).append("</p:txBody>");
    }
    return out + "</p:sp>";
}

// rPr is a whole element, not just attributes. The text isn't escaped, so a caller has to write
// entities itself.
std::string run(std::string_view text, std::string_view rPr = "") {
    return "<a:r>" + std::string(rPr) + "<a:t>" + std::string(text) + "</a:t></a:r>";
}

// The description goes into an attribute unescaped, which lets callers write &#10; for a line
// break that the XML parser turns into a real one.
std::string pic(std::string_view embed, std::string_view descr, std::string_view place) {
    return R"(<p:pic><p:nvPicPr><p:cNvPr id="4" name="p" descr=")" + std::string(descr) +
           R"("/><p:cNvPicPr/><p:nvPr/></p:nvPicPr><p:blipFill><a:blip r:embed=")" +
           std::string(embed) + R"("/></p:blipFill><p:spPr>)" + std::string(place) +
           "</p:spPr></p:pic>";
}

// A layout, master and theme for slides that name "rIdL" as their layout.
void addTemplate(HandDeck& deck, std::string_view layoutTree, std::string_view masterTree,
                 std::string_view masterExtra = "") {
    // The parts form a chain: the slide's "rIdL" leads to the layout, the layout's relationships
    // to the master, and the master's to the theme. Break one link and inherited places, colours
    // and fonts can no longer be found from the slide.
    const std::string ns(testing::xmlns());
    deck.part("ppt/slideLayouts/slideLayout1.xml", "<p:sldLayout" + ns + "><p:cSld><p:spTree>" +
                                                       std::string(layoutTree) +
                                                       "</p:spTree></p:cSld></p:sldLayout>");
    deck.part("ppt/slideLayouts/_rels/slideLayout1.xml.rels",
              testing::relsXml({{"rId1", "slideMaster", "../slideMasters/slideMaster1.xml"}}));
    // The master's background is bg1, which its colour map sends to lt1, white in the theme below.
    // masterExtra goes after the colour map, which is where the text styles belong.
    deck.part(
        "ppt/slideMasters/slideMaster1.xml",
        "<p:sldMaster" + ns +
            "><p:cSld><p:bg><p:bgRef idx=\"1001\"><a:schemeClr val=\"bg1\"/></p:bgRef>"
            "</p:bg><p:spTree>" +
            std::string(masterTree) +
            "</p:spTree></p:cSld><p:clrMap bg1=\"lt1\" tx1=\"dk1\" bg2=\"lt2\" tx2=\"dk2\"/>" +
            std::string(masterExtra) + "</p:sldMaster>");
    deck.part("ppt/slideMasters/_rels/slideMaster1.xml.rels",
              testing::relsXml({{"rId1", "theme", "../theme/theme1.xml"}}));
    deck.part("ppt/theme/theme1.xml",
              "<a:theme" + ns +
                  "><a:themeElements><a:clrScheme name=\"t\">"
                  "<a:dk1><a:sysClr val=\"windowText\" lastClr=\"000000\"/></a:dk1>"
                  "<a:lt1><a:sysClr val=\"window\" lastClr=\"ffffff\"/></a:lt1>"
                  "<a:dk2><a:srgbClr val=\"44546a\"/></a:dk2>"
                  "<a:accent1><a:srgbClr val=\"4472c4\"/></a:accent1>"
                  "<a:accent2><a:srgbClr val=\"ED7D31\"/></a:accent2>"
                  "</a:clrScheme><a:fontScheme><a:majorFont><a:latin typeface=\"Head\"/>"
                  "</a:majorFont><a:minorFont><a:latin typeface=\"Body Sans\"/></a:minorFont>"
                  "</a:fontScheme></a:themeElements></a:theme>");
}

// The title colour goes through two steps, tx2 to dk2 and then to 44546a. The body colour is given
// directly but carries an alpha. There is no style for other text, so ordinary shapes have to fall
// back.
const std::string titleStyles =
    "<p:txStyles><p:titleStyle><a:lvl1pPr><a:defRPr><a:solidFill><a:schemeClr val=\"tx2\"/>"
    "</a:solidFill></a:defRPr></a:lvl1pPr></p:titleStyle><p:bodyStyle><a:lvl1pPr><a:defRPr>"
    "<a:solidFill><a:srgbClr val=\"595959\"><a:alpha val=\"50000\"/></a:srgbClr></a:solidFill>"
    "</a:defRPr></a:lvl1pPr></p:bodyStyle></p:txStyles>";

TEST(DeckExtractReader, PlacementGroupsAndPlaceholders) {
    HandDeck deck;
    // The layout holds two candidates for body text, the untyped idx 7 and the one with type
    // "body", and the first of them is expected to win. Its picture placeholder has no place of
    // its own, so the search has to go on to the master.
    addTemplate(deck,
                sp(R"(<p:ph type="title"/>)", xfrm(100, 200, 300, 400), "") +
                    sp(R"(<p:ph idx="7"/>)", xfrm(1000, 2000, 3000, 4000), "") +
                    sp(R"(<p:ph type="body"/>)", xfrm(5, 5, 5, 5), "") +
                    sp(R"(<p:ph type="pic" idx="9"/>)", "", ""),
                sp(R"(<p:ph type="pic"/>)", xfrm(9000, 9000, 10, 10), "") +
                    sp(R"(<p:ph type="dt"/>)", xfrm(77, 77, 77, 77), ""));
    const std::string text = "<a:p>" + run("x") + "</a:p>";
    // Ids follow the order of shapes in the tree. A dropped date placeholder still uses up number
    // 5, while groups, connectors and graphic frames take none, so the last shape is 11. The " 1"
    // with a leading space isn't accepted as a number, and the whole box becomes zero.
    const std::string tree =
        sp(R"(<p:ph type="title" idx="3"/>)", "", text) +  // no idx 3: by type
        sp(R"(<p:ph idx="7"/>)", "", text) +               // by idx
        sp("<p:ph/>", "", text) +  // no type is "body" on both sides: the idx 7 one
        sp(R"(<p:ph type="pic" idx="9"/>)", "", text) +  // layout match has no xfrm: master
        sp(R"(<p:ph type="dt"/>)", "", text) +           // dropped, still numbered
        sp(R"(<p:ph type="chart"/>)", "", text) +        // found nowhere
        "<p:grpSp><p:grpSpPr><a:xfrm><a:off x=\"1000\" y=\"0\"/><a:ext cx=\"2000\" cy=\"2000\"/>"
        "<a:chOff x=\"0\" y=\"0\"/><a:chExt cx=\"1000\" cy=\"1000\"/></a:xfrm></p:grpSpPr>" +
        sp("", xfrm(100, 50, 100, 100), text) +
        "<p:grpSp><p:grpSpPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"500\" cy=\"500\"/>"
        "<a:chOff x=\"0\" y=\"0\"/><a:chExt cx=\"0\" cy=\"1000\"/></a:xfrm></p:grpSpPr>" +
        sp("", xfrm(10, 10, 10, 10), text) + "</p:grpSp></p:grpSp>" +
        "<p:grpSp><p:grpSpPr><a:xfrm><a:off x=\"500\" y=\"500\"/></a:xfrm></p:grpSpPr>" +
        sp("", xfrm(1, 2, 3, 4), text) + "</p:grpSp>" +  // an incomplete group transform
        sp("", "<a:xfrm><a:off x=\" 1\" y=\"2\"/><a:ext cx=\"3\" cy=\"4\"/></a:xfrm>", text) +
        "<p:cxnSp/><p:graphicFrame/>" + sp("", xfrm(1, 1, 1, 1), text);
    deck.slide(slideXml(tree), {{"rIdL", "slideLayout", "../slideLayouts/slideLayout1.xml"}});
    // One EMU per pixel makes the boxes read as the file's numbers.
    deck.presentationChildren = R"(<p:sldSz cx="1920" cy="1080"/>)";
    const DeckExtract extract = DeckExtract::read(deck.build());
    ASSERT_EQ(extract.slides.size(), 1u);
    std::vector<std::pair<std::int64_t, Box>> boxes;
    for (const auto& e : extract.slides[0].elements) {
        boxes.emplace_back(e.id, e.box);
    }
    // Box 7 is in a group that scales by 2000/1000 = 2 and starts at x 1000: 1000 + 100 × 2 =
    // 1200, and y is 50 × 2 = 100. Box 8 goes through two groups. The inner one has a child width
    // of 0, so x keeps a scale of 1, while y is halved from 10 to 5. The outer one then gives x
    // 1000 + 10 × 2 = 1020 and y 5 × 2 = 10. Box 9 keeps its own numbers because its group lacks a
    // size.
    EXPECT_EQ(boxes, (std::vector<std::pair<std::int64_t, Box>>{
                         {1, {100, 200, 300, 400}},
                         {2, {1000, 2000, 3000, 4000}},
                         {3, {1000, 2000, 3000, 4000}},
                         {4, {9000, 9000, 10, 10}},
                         {6, {0, 0, 0, 0}},
                         {7, {1200, 100, 200, 200}},
                         {8, {1020, 10, 20, 10}},
                         {9, {1, 2, 3, 4}},
                         {10, {0, 0, 0, 0}},
                         {11, {1, 1, 1, 1}},
                     }));
}

TEST(DeckExtractReader, RunsColoursAndSizes) {
    HandDeck deck;
    addTemplate(deck, "", "", titleStyles);
    // Three shapes cover the three style sources: title, body and other. In the body the closest
    // setting wins: the paragraph's 2400 beats the list style's 1800, and a run's own properties
    // beat both. The list style has just a first level, yet the paragraph at level 2 takes its
    // font and underline from it.
    const std::string tree =
        sp(R"(<p:ph type="title"/>)", xfrm(0, 0, 10, 10),
           "<a:p>" + run("Plain") +
               run("Blue",
                   R"(<a:rPr><a:solidFill><a:schemeClr val="accent1"/></a:solidFill></a:rPr>)") +
               "</a:p>") +
        sp("<p:ph/>", xfrm(0, 0, 10, 10),
           "<a:lstStyle><a:lvl1pPr><a:defRPr sz=\"1800\" u=\"sng\"><a:latin typeface=\"List\"/>"
           "</a:defRPr></a:lvl1pPr></a:lstStyle>"
           "<a:p><a:pPr lvl=\"+2\"><a:defRPr sz=\"2400\" b=\"1\"/></a:pPr>" +
               run("Hello", R"(<a:rPr lang="en"/>)") + "<a:br/>" + run("World") +
               run(" bold?", R"(<a:rPr b="true" u="none"/>)") +
               "<a:fld type=\"slidenum\"><a:rPr sz=\"big\" i=\"1\"><a:latin typeface=\"+mn-lt\"/>"
               "<a:solidFill><a:srgbClr val=\"ff0000\"><a:alpha val=\"40000\"/></a:srgbClr>"
               "</a:solidFill></a:rPr><a:t>7</a:t></a:fld><a:endParaRPr/></a:p>"
               "<a:p><a:pPr lvl=\"x\"/><a:br/>" +
               run("after break") + "</a:p><a:p><a:pPr lvl=\"1\"/></a:p>") +
        sp("", xfrm(0, 0, 10, 10),
           "<a:p>" + run("Loose") + "</a:p><a:p>" + run("  \n ") + "</a:p>");
    deck.slide(slideXml(tree), {{"rIdL", "slideLayout", "../slideLayouts/slideLayout1.xml"}});
    // Sizes are in hundredths of a point, and a point is 12700 EMU. At 9144000 EMU for 1920
    // pixels, 24 points are 304800 EMU, or 64 pixels, and 18 points are 48.
    deck.presentationChildren = R"(<p:sldSz cx="9144000" cy="5143500"/>)";
    const DeckExtract extract = DeckExtract::read(deck.build());
    ASSERT_EQ(extract.slides.size(), 1u);
    const auto& elements = extract.slides[0].elements;
    ASSERT_EQ(elements.size(), 3u);

    // Title: the master's title style (tx2 -> dk2) for the run without a colour.
    EXPECT_EQ(elements[0].paragraphs(),
              (std::vector<Paragraph>{paragraph(
                  {textRun("Plain", "#44546A", true), textRun("Blue", "#4472C4", false)})}));
    // Body: the style's colour has an alpha, so its first seven characters are the default.
    const auto& body = elements[1].paragraphs();
    ASSERT_EQ(body.size(), 2u);  // the empty paragraph is left out
    // Neighbouring runs with the same formatting are joined, and the break between them becomes a
    // newline. The lang attribute doesn't keep them apart.
    const auto hello = textRun("Hello\nWorld", "#595959", true, 64, "List", true, false, true);
    const auto notBold = textRun(" bold?", "#595959", true, 64, "List", false, false, false);
    // A size that isn't a number leaves px empty and doesn't fall back to the paragraph's 64. The
    // theme font reference stays as written, and the colour loses its alpha but counts as the
    // run's own. Bold comes from the paragraph and underline from the list style.
    const auto field = textRun("7", "#FF0000", false, std::nullopt, "+mn-lt", true, true, true);
    EXPECT_EQ(body[0], paragraph({hello, notBold, field}, 2));
    // The break at the start of the paragraph is dropped. An unreadable level counts as 0, and
    // with no paragraph defaults here the size comes from the list style's 18 points.
    const auto afterBreak = textRun("after break", "#595959", true, 48, "List", false, false, true);
    EXPECT_EQ(body[1], paragraph({afterBreak}));
    // Not a placeholder: the "other" style, which the master leaves to the text colour.
    EXPECT_EQ(elements[2].paragraphs(),
              (std::vector<Paragraph>{paragraph({textRun("Loose", "#000000", true)})}));
    EXPECT_EQ(extract.slides[0].background, "#FFFFFF");
    // The deck's font is the one that carries most of the text. The other named font covers just
    // the single character of the field.
    EXPECT_EQ(extract.look.font, "List");
}

TEST(DeckExtractReader, PicturesPanelsBackgroundsAndNotes) {
    // Leaves slideXml's second argument empty, so a test passes just the tree, the background and
    // whatever follows the tree.
    const auto slideWith = [](std::string tree, std::string background = "",
                              std::string after = "") {
        return slideXml(tree, "", background, after);
    };
    HandDeck deck;
    addTemplate(deck, "", "");
    // The upper-case JPG must still be taken as a picture, while the emf one is left out of the
    // elements.
    const std::vector<testing::Rel> rels{
        {"rIdL", "slideLayout", "../slideLayouts/slideLayout1.xml"},
        {"rIdP", "image", "../media/photo.JPG"},
        {"rIdE", "image", "../media/vector.emf"},
        {"rIdN", "notesSlide", "../notesSlides/notesSlide1.xml"}};
    const std::string fill60 = "<a:solidFill><a:srgbClr val=\"112233\"/></a:solidFill>";
    // 60% of the slide, text of spaces only.
    deck.slide(slideWith(pic("rIdP", "IMG_0042.JPG&#10;Team photo", xfrm(0, 0, 100, 100)) +
                         pic("rIdP", "  Our team  &#10;second line", xfrm(0, 0, 100, 100)) +
                         pic("rIdE", "vector", xfrm(0, 0, 10, 10)) +
                         sp("", xfrm(0, 0, 1920, 648) + fill60, "<a:p>" + run("   ") + "</a:p>") +
                         sp("",
                            xfrm(0, 0, 1920, 1080) +
                                "<a:solidFill><a:srgbClr val=\"FF0000\"><a:alpha val=\"50000\"/>"
                                "</a:srgbClr></a:solidFill>",
                            "") +
                         "<p:sp><p:nvSpPr><p:cNvPr id=\"5\" name=\"f\"/><p:cNvSpPr/><p:nvPr/>"
                         "</p:nvSpPr><p:spPr>" +
                         xfrm(5, 5, 50, 50) +
                         "<a:blipFill><a:blip r:embed=\"rIdP\"/></a:blipFill></p:spPr></p:sp>"),
               rels);
    // The notes text joins the body paragraphs with newlines and skips the blank one. The slide
    // number placeholder adds nothing, and the trailing space in "Second " is kept.
    deck.part("ppt/notesSlides/notesSlide1.xml",
              "<p:notes" + std::string(testing::xmlns()) + "><p:cSld><p:spTree>" +
                  sp(R"(<p:ph type="body" idx="1"/>)", "",
                     "<a:p>" + run("First") + "</a:p><a:p>" + run("   ") + "</a:p><a:p>" +
                         run("Second ") + "</a:p>") +
                  sp(R"(<p:ph type="sldNum"/>)", "", "<a:p>" + run("2") + "</a:p>") +
                  "</p:spTree></p:cSld></p:notes>");
    // A smaller panel leaves the background as the dominant colour; a slide background wins
    // over the master's and follows the slide's colour-map override.
    deck.slide(
        slideWith(sp("", xfrm(0, 0, 100, 100) + fill60, ""),
                  "<p:bg><p:bgPr><a:solidFill><a:schemeClr val=\"bg1\"/></a:solidFill>"
                  "</p:bgPr></p:bg>",
                  "<p:clrMapOvr><a:overrideClrMapping bg1=\"dk1\" tx1=\"lt1\"/></p:clrMapOvr>"),
        {rels[0]});
    // This slide has neither a tree nor a layout, so there is nothing to inherit, not even a
    // background.
    deck.slide("<p:sld" + std::string(testing::xmlns()) + " show=\"0\"/>");
    deck.slide("not xml");
    deck.presentationChildren = R"(<p:sldSz cx="1920" cy="1080"/>)";
    const DeckExtract extract = DeckExtract::read(deck.build());
    ASSERT_EQ(extract.slides.size(), 4u);

    const DeckExtract::Slide& first = extract.slides[0];
    // Six shapes leave three elements: two pictures and the shape filled with a picture. The emf
    // picture and both panels are dropped, yet they keep their numbers, which is why the last
    // element has id 6.
    ASSERT_EQ(first.elements.size(), 3u);
    using Picture = DeckExtract::Element::Picture;
    EXPECT_EQ(first.elements[0].kind,
              DeckExtract::Element::Kind(Picture{"ppt/media/photo.JPG", ""}));
    EXPECT_EQ(first.elements[1].kind,
              DeckExtract::Element::Kind(Picture{"ppt/media/photo.JPG", "Our team"}));
    EXPECT_EQ(first.elements[2].id, 6);
    EXPECT_EQ(first.elements[2].picturePath(), "ppt/media/photo.JPG");
    EXPECT_EQ(first.elements[2].box, (Box{5, 5, 50, 50}));
    EXPECT_EQ(first.background, "#FFFFFF");
    // The opaque panel covers 648 of 1080 rows, 60% of the slide, and sets the dominant colour
    // even though it yields no element. The full-size red one is half transparent and doesn't
    // count.
    EXPECT_EQ(first.dominant, "#112233");
    EXPECT_EQ(first.notes, "First\nSecond ");
    EXPECT_FALSE(first.hidden);

    const DeckExtract::Slide& second = extract.slides[1];
    EXPECT_EQ(second.background, "#000000");
    // The panel here covers 100 × 100 of 1920 × 1080, under 1%. The override maps bg1 to dk1, so
    // the background turns black and is also the dominant colour.
    EXPECT_EQ(second.dominant, "#000000");
    EXPECT_EQ(second.notes, "");

    EXPECT_EQ(extract.slides[2], numbered(3, true));
    // A part that is not XML gives the empty slide, marked as damaged.
    DeckExtract::Slide damaged = numbered(4);
    damaged.fault = SlideFault::damaged;
    EXPECT_EQ(extract.slides[3], damaged);
    // Just the damaged slide is reported. The hidden one was read normally, although it is empty.
    EXPECT_EQ(extract.unreadSlides(), std::vector<std::int64_t>{4});
}

TEST(DeckExtractReader, AltTexts) {
    // The first line that isn't empty is trimmed and used. A line of spaces does count as that
    // line, so "   \nnext" gives nothing. A text that is just a picture's file name is dropped,
    // but one that merely starts with such a name is kept. U+2028 ends a line as a newline does.
    const struct {
        const char* description;
        const char* expected;
    } cases[] = {
        {"IMG_0042.JPG\nTeam photo", ""},
        {"  Our team  \nsecond line", "Our team"},
        {"\n\r\n  \t Chart of sales\t ", "Chart of sales"},
        {"logo.jpeg", ""},
        {"photo.png is not a name", "photo.png is not a name"},
        {"first\u2028second", "first"},
        {"", ""},
        {"   \nnext", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DeckExtract::Reader::alt(c.description), c.expected) << c.description;
    }
}

TEST(DeckExtractRead, ErrorsSlideSizeAndSlideList) {
    // A readable zip without a presentation and bytes that aren't a zip at all must give different
    // exceptions, so a caller can tell the two apart.
    testing::ZipBuilder notDeck;
    notDeck.add("word/document.xml", "<w/>");
    EXPECT_THROW(DeckExtract::read(notDeck.build()), DeckText::DeckError);
    EXPECT_THROW(DeckExtract::read(std::string("plain text")), ZipArchive::ZipError);

    const std::string tree =
        sp("", xfrm(0, 5143500, 9144000, 1714500), "<a:p>" + run("Wide") + "</a:p>");
    // A size that is missing, zero, negative or not a number falls back to the same 9144000 by
    // 6858000 that the second entry spells out, so all five must give the same box.
    for (const char* size : {"", R"(<p:sldSz cx="9144000" cy="6858000"/>)", R"(<p:sldSz cx="0"/>)",
                             R"(<p:sldSz cx="-5"/>)", R"(<p:sldSz cx="wide"/>)"}) {
        HandDeck deck;
        deck.presentationChildren = size;
        deck.slide(slideXml(tree));
        deck.slide(slideXml(tree));
        // Of the four entries, rId9 and the one without an id yield no slide. Numbers count the
        // slides that were kept, so the second of them is 2 and the skipped entries leave no gap.
        deck.sldIdList =
            R"(<p:sldId r:id="rId9"/><p:sldId/><p:sldId r:id="rId2"/><p:sldId r:id="rId1"/>)";
        const DeckExtract extract = DeckExtract::read(deck.build());
        ASSERT_EQ(extract.slides.size(), 2u) << size;
        EXPECT_EQ(extract.slides[1].number, 2);
        // 4:3 at 1920 px wide is 1440 px tall.
        EXPECT_EQ(extract.slides[0].elements.at(0).box, (Box{0, 1080, 1920, 360})) << size;
    }
}

TEST(DeckExtractModel, FlattenedPictureIdsGapsAndText) {
    // The slide holds one picture of the given size at the corner, with element id 1. Its area
    // decides whether the slide counts as a full-page picture.
    const auto pictureSlide = [](std::int64_t number, std::int64_t w, std::int64_t h) {
        DeckExtract::Slide s = numbered(number);
        s.elements.push_back(
            {1, {0, 0, w, h}, DeckExtract::Element::Picture{"ppt/media/p.png", ""}});
        return s;
    };
    // The element ids are 3 and 5 at positions 0 and 1, so a lookup by position in place of id
    // would fail the checks below.
    DeckExtract::Slide textSlide = numbered(5);
    textSlide.elements.push_back(
        {3, {0, 0, 1920, 1080}, std::vector<Paragraph>{paragraph({textRun("Hi")})}});
    textSlide.elements.push_back(
        {5, {1, 2, 3, 4}, DeckExtract::Element::Picture{"ppt/media/q.png", "Q"}});

    DeckExtract deck;
    // Slide 2 covers 1728 × 1080 = 1866240 square pixels, exactly 90% of 1920 × 1080, and still
    // counts. That makes four picture slides out of five, which is enough. Losing one more leaves
    // three, which isn't.
    deck.slides = {pictureSlide(1, 1920, 1080), pictureSlide(2, 1728, 1080),
                   pictureSlide(3, 1920, 1080), pictureSlide(4, 1920, 1080), textSlide};
    EXPECT_TRUE(deck.isFlattened());
    deck.slides[1] = pictureSlide(2, 1866239, 1);  // one square pixel short of 90%
    EXPECT_FALSE(deck.isFlattened());
    deck.slides[1] = pictureSlide(2, 1866240, 1);
    EXPECT_TRUE(deck.isFlattened());
    // A text element next to the picture disqualifies slide 1, even though the picture still fills
    // it.
    deck.slides[0].elements.push_back(textSlide.elements[0]);
    EXPECT_FALSE(deck.isFlattened());
    EXPECT_FALSE(DeckExtract().isFlattened());

    // The reference has the form s, slide number, e, element id. The result pairs the slide number
    // with the element itself.
    const auto found = deck.picture("s5e5");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->first, 5);
    EXPECT_EQ(found->second.picturePath(), "ppt/media/q.png");
    // The lookup doesn't check the kind of element, so the id of a text element is found too. A
    // caller that needs a picture has to check for one.
    EXPECT_EQ(deck.picture("s5e3")->second.paragraphs().size(), 1u);
    // The whole string must match: no spaces, signs, capitals, trailing characters or digits
    // beyond ASCII. A number too large for the integer type has to be refused, not wrapped around
    // to some valid slide.
    for (const char* bad : {"s0e1", "s5e5x", "s6e1", "s5e9", "se5", "s5e", "S5e5", " s5e5",
                            "s99999999999999999999e1", "s+5e5", "s٥e5"}) {
        EXPECT_FALSE(deck.picture(bad)) << bad;
    }
    // Slide numbers start at 1, so both 0 and one past the last give a null pointer.
    EXPECT_EQ(deck.slide(0), nullptr);
    EXPECT_EQ(deck.slide(6), nullptr);
    EXPECT_EQ(deck.slide(5)->number, 5);
    EXPECT_EQ(deck.slides[4].element(4), nullptr);

    // The gap is the straight distance between the nearest edges. Here it is 30 across and 40
    // down, so 50, and swapping the boxes changes nothing. Boxes that overlap or touch have a gap
    // of 0, and boxes that overlap in one direction are measured along the other: 30 - 10 = 20.
    EXPECT_DOUBLE_EQ((Box{0, 0, 100, 100}).gap(Box{130, 140, 10, 10}), 50);
    EXPECT_DOUBLE_EQ((Box{130, 140, 10, 10}).gap(Box{0, 0, 100, 100}), 50);
    EXPECT_DOUBLE_EQ((Box{0, 0, 100, 100}).gap(Box{50, 50, 100, 100}), 0);
    EXPECT_DOUBLE_EQ((Box{0, 0, 100, 100}).gap(Box{100, 0, 10, 10}), 0);
    EXPECT_DOUBLE_EQ((Box{0, 0, 10, 10}).gap(Box{0, 30, 10, 10}), 20);
    EXPECT_EQ(paragraph({textRun("Hello "), textRun("world")}).text(), "Hello world");
}

// Puts all runs in one paragraph and marks their colours as the runs' own. With no runs the slide
// gets no elements, so it adds to the count of surfaces without adding text.
DeckExtract::Slide coloured(std::optional<std::string> dominant,
                            std::vector<std::pair<std::string, std::string>> runs,
                            std::optional<std::string> font = std::nullopt) {
    DeckExtract::Slide s;
    s.dominant = std::move(dominant);
    std::vector<DeckExtract::Run> out;
    for (auto& [text, color] : runs) {
        out.push_back(textRun(text, color, false, std::nullopt, font));
    }
    if (!out.empty()) {
        s.elements.push_back({1, {}, std::vector<Paragraph>{paragraph(out)}});
    }
    return s;
}

TEST(DeckExtractLook, SurfaceInksAccentAndFont) {
    const std::map<std::string, std::string> theme{
        {"accent1", "#FFFF00"}, {"accent2", "#4472C4"}, {"minorFont", "Body Sans"}};
    // No dominant colours, no text.
    EXPECT_EQ(DeckExtract::lookOf({DeckExtract::Slide{}}, theme),
              (DeckExtract::Look{"#1E1E24", "#FFFFFF", "#D2D2D3", "#FFFF00", "Body Sans"}));
    // Without slides or theme the surface is dark and the ink white. The second ink is four parts
    // ink to one part surface: 0.8 × 255 + 0.2 × 30 = 210, or D2, and with 36 for blue it is 211,
    // or D3. With no candidates the accent is the ink.
    EXPECT_EQ(DeckExtract::lookOf({}, {}),
              (DeckExtract::Look{"#1E1E24", "#FFFFFF", "#D2D2D3", "#FFFFFF", std::nullopt}));

    // White surface: yellow is too light, the second accent is taken; black text, grey
    // body text after it becomes the second ink.
    const std::vector<DeckExtract::Slide> white{
        coloured("#FFFFFF", {{"Black text here", "#000000"}, {"grey body", "#595959"}}, "Inter"),
        coloured("#FFFFFF", {{"More black words", "#000000"}}), coloured("#FFFFFF", {}),
        coloured("#336699", {})};
    // White is dominant on three slides out of four. Black has the most text on it, and the blue
    // slide has no influence on the result.
    EXPECT_EQ(DeckExtract::lookOf(white, theme),
              (DeckExtract::Look{"#FFFFFF", "#000000", "#595959", "#4472C4", "Inter"}));
    // A saturated red in the grey's place is no second ink: the mix is.
    auto red = white;
    red[0] = coloured("#FFFFFF", {{"Black text here", "#000000"}, {"red words", "#C00000"}});
    // The same mix as above, now black ink on white: 0.2 × 255 = 51, or 33 in hex.
    EXPECT_EQ(DeckExtract::lookOf(red, theme).ink2, "#333333");
    // No text on white.
    EXPECT_EQ(DeckExtract::lookOf({coloured("#FFFFFF", {})}, {}).ink, "#141418");
    // Every accent candidate unreadable: the accent is the ink.
    EXPECT_EQ(DeckExtract::lookOf({coloured("#FFFFFF", {})}, {{"accent1", "#FFFF00"}}).accent,
              "#141418");
    // Equal counts: the colour that sorts first is the surface.
    EXPECT_EQ(DeckExtract::lookOf({coloured("#BBBBBB", {}), coloured("#AAAAAA", {}),
                                   coloured("#BBBBBB", {}), coloured("#AAAAAA", {})},
                                  {})
                  .surface,
              "#AAAAAA");
    // An emphasised run counts as an accent after the theme's.
    DeckExtract::Slide emphasis =
        coloured("#FFFFFF", {{"Plain words here", "#000000"}, {"Key", "#C00000"}});
    // Yellow can't be read on white, so the search goes on to the colour of the short red run.
    EXPECT_EQ(DeckExtract::lookOf({emphasis}, {{"accent1", "#FFFF00"}}).accent, "#C00000");
}

// Encodes in memory. The result may contain zero bytes, so it has to be handled by its length and
// not as a C string.
std::string png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// The format has an alpha channel, without which a transparent fill would be lost.
QImage filled(int w, int h, QColor color) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

TEST(PictureProbe, LightnessAndClearShare) {
    // With no visible pixel there is nothing to measure, so the probe gives no result at all.
    EXPECT_FALSE(PictureProbe::probe(png(filled(20, 20, Qt::transparent))));
    const auto white = PictureProbe::probe(png(filled(300, 200, Qt::white)));
    ASSERT_TRUE(white);
    EXPECT_DOUBLE_EQ(white->lightness, 1);
    EXPECT_DOUBLE_EQ(white->clear, 0);
    QImage half = filled(100, 100, QColor(40, 40, 40));
    QPainter painter(&half);
    // Source mode replaces the pixels. With the default mode, painting a transparent colour would
    // leave the image as it was.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(0, 0, 50, 100, Qt::transparent);
    // The painter has to be finished before the image is encoded.
    painter.end();
    const auto halfClear = PictureProbe::probe(png(half));
    ASSERT_TRUE(halfClear);
    EXPECT_NEAR(halfClear->clear, 0.5, 0.05);
    // Lightness is measured over the visible pixels: 40/255 is about 0.157. If the clear half
    // counted as black, the value would be about half that and fall outside the tolerance.
    EXPECT_NEAR(halfClear->lightness, 40.0 / 255, 0.02);
    EXPECT_FALSE(PictureProbe::probe("not a picture"));
    EXPECT_FALSE(PictureProbe::probe(""));

    // A PNG header that claims 60000 x 60000 pixels is refused before decoding.
    std::string bomb = png(filled(1, 1, Qt::white));
    // 0x0000EA60 is 60000 in the big-endian order that PNG uses.
    const unsigned char side[4] = {0x00, 0x00, 0xEA, 0x60};
    // In a PNG the signature takes 8 bytes, and the header chunk's length and type take 4 each, so
    // the width starts at byte 16 and the height at byte 20.
    bomb.replace(16, 4, reinterpret_cast<const char*>(side), 4);
    bomb.replace(20, 4, reinterpret_cast<const char*>(side), 4);
    // The checksum covers the chunk's type and its 13 data bytes, 17 in all from byte 12, and is
    // stored at byte 29. It is renewed so that the refusal comes from the size and not from a
    // broken checksum.
    const std::uint32_t crc = testing::ZipBuilder::crc32(bomb.substr(12, 17));
    const unsigned char crcBytes[4] = {
        static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
        static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};
    bomb.replace(29, 4, reinterpret_cast<const char*>(crcBytes), 4);
    EXPECT_FALSE(PictureProbe::probe(bomb));
}

TEST(DeckExtractLogo, CornerPicturesOnThreeSlidesRankedByLightness) {
    testing::ZipBuilder zip;
    zip.add("ppt/media/light.png", png(filled(20, 10, QColor(230, 230, 230))));
    zip.add("ppt/media/dark.png", png(filled(20, 10, QColor(51, 51, 51))));
    zip.add("ppt/media/broken.png", "not a png");
    zip.add("ppt/media/middle.png", png(filled(20, 10, Qt::black)));
    const OOXMLPackage package(ZipArchive(zip.build()), 1 << 20);
    const auto picture = [](std::string path, Box box) {
        return DeckExtract::Element{1, box, DeckExtract::Element::Picture{std::move(path), ""}};
    };
    // The first three slides share one set of pictures. The fourth and the later additions hold
    // pictures that appear on too few slides to qualify.
    std::vector<DeckExtract::Slide> slides(4);
    for (int i = 0; i < 3; ++i) {
        slides[i].elements = {
            picture("ppt/media/dark.png", {1760, 40, 120, 60}),
            picture("ppt/media/dark.png", {1760, 40, 120, 60}),  // once per slide
            picture("ppt/media/light.png", {20, 199, 259, 30}),
            picture("ppt/media/broken.png", {0, 0, 50, 50}),
            picture("ppt/media/middle.png", {900, 40, 120, 60}),
            picture("ppt/media/missing.png", {0, 0, 10, 10}),
        };
    }
    slides[3].elements = {picture("ppt/media/middle.png", {1671, 0, 10, 10}),
                          picture("ppt/media/twice.png", {0, 0, 10, 10})};
    // Brings twice.png to two slides, one short of what the listed pictures have. The tall and low
    // pictures appear on one slide each.
    slides[2].elements.push_back(picture("ppt/media/twice.png", {0, 0, 10, 10}));
    slides[1].elements.push_back(picture("ppt/media/tall.png", {0, 0, 10, 260}));
    slides[2].elements.push_back(picture("ppt/media/low.png", {0, 200, 10, 10}));
    // The light picture, 230/255 or about 0.9, comes before the dark one at 51/255 = 0.2. Pictures
    // that are broken or missing can't be measured, but they stay in the list, at its end.
    // middle.png is absent because on the first three slides it sits mid-width, away from the
    // corners.
    EXPECT_EQ(DeckExtract::logoOf(slides, package),
              (std::vector<std::string>{"ppt/media/light.png", "ppt/media/dark.png",
                                        "ppt/media/broken.png", "ppt/media/missing.png"}));
}

TEST(DeckBriefColors, CommonAndEmphasis) {
    DeckExtract::Slide slide;
    slide.elements.push_back(
        {1,
         {},
         std::vector<Paragraph>{paragraph({textRun(" aaaa ", "#000000"), textRun("bb", "#FF0000"),
                                           textRun("cc", "#00FF00"), textRun("zzzzzzz")})}});
    // Two colours are returned, most text first. Red and green both cover two characters, and the
    // tie goes to the one that sorts first. The longest run has no colour and isn't counted.
    EXPECT_EQ(DeckBrief::commonColors(slide), (std::vector<std::string>{"#000000", "#00FF00"}));
    const std::vector<Paragraph> mixed{paragraph(
        {textRun("main text", "#000000", true), textRun("red", "#FF0000"),
         textRun("grey", "#101010"), textRun("blue", "#0000FF", true), textRun("  ", "#00FF00")})};
    // Red is the only run that passes every test: grey is too close to the main black, blue is
    // inherited, and the green run holds nothing but spaces.
    EXPECT_EQ(DeckBrief::emphasisColors(mixed, {}), (std::set<std::string>{"#FF0000"}));
    const std::vector<Paragraph> single{paragraph({textRun("all red", "#FF0000")})};
    // A paragraph in a single colour has nothing to stand out from, so it is compared with the
    // common colours passed in. Against black the red counts as emphasis, while against the
    // similar EE0000 below it doesn't.
    EXPECT_EQ(DeckBrief::emphasisColors(single, {"#000000"}), (std::set<std::string>{"#FF0000"}));
    EXPECT_TRUE(DeckBrief::emphasisColors(single, {"#EE0000"}).empty());
    const std::vector<Paragraph> inheritedOnly{paragraph({textRun("all red", "#FF0000", true)})};
    EXPECT_TRUE(DeckBrief::emphasisColors(inheritedOnly, {}).empty());
    EXPECT_TRUE(DeckBrief::emphasisColors({paragraph({textRun("plain")})}, {}).empty());
}

}  // namespace
}  // namespace dorediz::agent
