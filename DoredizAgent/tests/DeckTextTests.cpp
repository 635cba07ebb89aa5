// The plain reading of hand-written decks: the text walk, its limits, Markdown, outline and
// page matching.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "DoredizAgent/Presentation/DeckText.h"
#include "DoredizAgent/Presentation/OOXML.h"
#include "DoredizAgent/Presentation/SlideTextWalk.h"
#include "DoredizAgent/Presentation/ZipArchive.h"
#include "DoredizAgent/tests/HandDeck.h"
#include "DoredizAgent/tests/LibreOfficeDecks.h"
#include "DoredizAgent/tests/ZipBuilder.h"

namespace dorediz::agent {
namespace {

using testing::HandDeck;
using testing::slideXml;

// `ph` goes inside `p:nvPr` as raw XML, so an empty string gives a shape that is no placeholder.
// Nothing is escaped here or in the other builders; callers must pass well-formed markup.
std::string shape(std::string_view ph, std::string_view paragraphs) {
    std::string out = "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"s\"/><p:cNvSpPr/><p:nvPr>";
    out.append(ph).append("</p:nvPr></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/>");
    out.append(paragraphs).append("</p:txBody></p:sp>");
    return out;
}

// One paragraph with one run. `pPr` has to precede the run, as it does in real slides, and carries
// the indent level where a test needs one.
std::string para(std::string_view text, std::string_view pPr = "") {
    return "<a:p>" + std::string(pPr) + "<a:r><a:t>" + std::string(text) + "</a:t></a:r></a:p>";
}

// `embed` is a relationship id, which leads to a file through the relationships passed with the
// slide; `descr` is the alternative text.
std::string picture(std::string_view embed, std::string_view descr) {
    return R"(<p:pic><p:nvPicPr><p:cNvPr id="4" name="p" descr=")" + std::string(descr) +
           R"("/><p:cNvPicPr/><p:nvPr/></p:nvPicPr><p:blipFill><a:blip r:embed=")" +
           std::string(embed) + R"("/></p:blipFill><p:spPr/></p:pic>)";
}

// The `uri` tells the walk what kind of content the frame holds; `inner` is that content.
std::string frame(std::string_view uri, std::string_view inner) {
    return R"(<p:graphicFrame><a:graphic><a:graphicData uri=")" + std::string(uri) + R"(">)" +
           std::string(inner) + "</a:graphicData></a:graphic></p:graphicFrame>";
}

// The root element exists to declare the namespace prefixes. Callers therefore reach their own
// element through `children()[0]`, or pass the root itself where the reader searches below it, as
// the chart tests do.
std::shared_ptr<const OOXML::Element> xml(std::string_view inner) {
    return OOXML::parse("<root" + std::string(testing::xmlns()) + ">" + std::string(inner) +
                        "</root>");
}

TEST(SlideTextWalk, ShapesPicturesFramesAndTitles) {
    // Each piece of this tree stands for one rule, and the expected lines below follow its order.
    // Slide number, footer and date placeholders give no line, nor do the connector and the shape
    // without text. Of the alternate content, just the Choice is read, so text meant for two kinds
    // of readers does not appear twice.
    const std::string tree =
        shape(R"(<p:ph type="title"/>)", para("Q3") + para("results")) +
        shape(R"(<p:ph type="sldNum" idx="12"/>)", para("7")) +
        shape(R"(<p:ph type="ftr"/>)", para("Company confidential")) +
        shape(R"(<p:ph type="dt"/>)", para("1 May")) +
        shape("<p:ph/>", para("Level zero") + para("Level two", R"(<a:pPr lvl="2"/>)") +
                             para("Level twelve", R"(<a:pPr lvl="12"/>)") + para("   ") +
                             para("Neg", R"(<a:pPr lvl="-3"/>)")) +
        "<p:grpSp><p:grpSpPr/>" + shape("", para("In a group")) +
        R"(<mc:AlternateContent><mc:Choice Requires="x">)" + shape("", para("Choice")) +
        "</mc:Choice><mc:Fallback>" + shape("", para("Fallback")) +
        "</mc:Fallback></mc:AlternateContent></p:grpSp>" +
        shape(R"(<p:ph type="ctrTitle"/>)", para("Second title")) + picture("rIdImg", "  \t") +
        picture("rIdImg", "  Team photo \n") + picture("rIdEmf", "Logo") + picture("rIdNone", "") +
        frame("http://schemas.openxmlformats.org/presentationml/2006/ole", "") +
        "<p:graphicFrame/>" + "<p:cxnSp/>" +
        "<p:sp><p:nvSpPr><p:cNvPr id=\"9\" name=\"x\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr></p:sp>";
    HandDeck deck;
    // Targets are relative to the slide's folder, so `../media/image1.PNG` becomes
    // `ppt/media/image1.PNG`. "rIdNone" is deliberately not listed. The `show="0"` attribute is
    // what marks the slide as hidden.
    deck.slide(slideXml(tree, R"(show="0")"), {{"rIdImg", "image", "../media/image1.PNG"},
                                               {"rIdEmf", "image", "../media/image2.emf"}});
    const DeckText text = DeckText::read(deck.build());
    ASSERT_EQ(text.slides.size(), 1u);
    const DeckText::Slide& s = text.slides[0];
    EXPECT_EQ(s.number, 1);
    // The two title paragraphs are joined by a space. A later title placeholder does not replace
    // the first one; its text becomes an ordinary line.
    EXPECT_EQ(s.title, "Q3 results");
    EXPECT_TRUE(s.hidden);
    // All four pictures count, even the one whose relationship does not exist.
    EXPECT_EQ(s.pictures, 4);
    // The PNG is embedded twice but listed once, and its upper-case extension is accepted. The EMF
    // and the unresolved picture count as pictures without being listed as media.
    EXPECT_EQ(s.media, std::vector<std::string>{"ppt/media/image1.PNG"});
    // Indentation is two spaces per level and stops growing at level 8: level 2 gives 4 spaces,
    // level 12 gives 16 and not 24, and level -3 gives none. Blank paragraphs vanish. Alternative
    // text is trimmed, and if nothing remains the line is a bare "[image]". An embedded object is
    // named by the last part of its uri, which is empty for a frame without content.
    EXPECT_EQ(s.lines, (std::vector<std::string>{
                           "Level zero",
                           "    Level two",
                           "                Level twelve",
                           "Neg",
                           "In a group",
                           "Choice",
                           "Second title",
                           "[image]",
                           "[image: Team photo]",
                           "[image: Logo]",
                           "[image]",
                           "[embedded object: ole]",
                           "[embedded object: ]",
                       }));
    EXPECT_EQ(text.theme, std::nullopt);
}

TEST(SlideTextWalk, Tables) {
    // Wraps a text as a complete table cell.
    const auto cell = [](std::string_view t) {
        return "<a:tc><a:txBody><a:bodyPr/>" + para(t) + "</a:txBody></a:tc>";
    };
    const auto one = xml("<a:tbl><a:tr>" + cell("A") + cell("B") + "</a:tr></a:tbl>");
    // The separator follows the first row even when it is the sole row, because a Markdown table
    // needs a header.
    EXPECT_EQ(SlideTextWalk::table(*one->children()[0]),
              (std::vector<std::string>{"| A | B |", "|---|---|"}));
    // The widest row, with 3 cells, sets the column count, and shorter rows are padded with empty
    // cells. Pipes in the text are escaped so that they do not start a new column, and a cell's
    // paragraphs are joined with " / " to stay on one line.
    const auto ragged =
        xml("<a:tbl><a:tr>" + cell("x|y") + cell("B") + "</a:tr><a:tr>" + cell("1") + cell("2") +
            cell("3") + "</a:tr><a:tr><a:tc/><a:tc><a:txBody>" + para("two") + para("lines") +
            "</a:txBody></a:tc></a:tr></a:tbl>");
    EXPECT_EQ(SlideTextWalk::table(*ragged->children()[0]),
              (std::vector<std::string>{"| x\\|y | B |  |", "|---|---|---|", "| 1 | 2 | 3 |",
                                        "|  | two / lines |  |"}));
    // Without rows there is no header line either. The temporary tree lives until the end of the
    // full expression, so the reference into it stays valid during the call.
    EXPECT_TRUE(SlideTextWalk::table(*xml("<a:tbl/>")->children()[0]).empty());
}

TEST(SlideTextWalk, Charts) {
    // Points are matched by `idx`, not by position. The category point with idx "x" is skipped,
    // the repeated idx 2 keeps its last value, 4, and as index 2 has no category its row is
    // labelled with the index itself. A series without a name gets the heading "series", and
    // `c:layout` is not mistaken for a chart type.
    const auto pie =
        xml("<c:chart><c:plotArea><c:layout/><c:pieChart><c:ser>"
            "<c:cat><c:strRef><c:strCache><c:pt idx=\"0\"><c:v>North|East</c:v></c:pt>"
            "<c:pt idx=\"1\"><c:v>South</c:v></c:pt><c:pt idx=\"x\"><c:v>bad</c:v></c:pt>"
            "</c:strCache></c:strRef></c:cat>"
            "<c:val><c:numRef><c:numCache><c:pt idx=\"0\"><c:v>1</c:v></c:pt>"
            "<c:pt idx=\"1\"><c:v>2</c:v></c:pt><c:pt idx=\"2\"><c:v>3</c:v></c:pt>"
            "<c:pt idx=\"2\"><c:v>4</c:v></c:pt></c:numCache></c:numRef></c:val>"
            "</c:ser></c:pieChart></c:plotArea></c:chart>");
    EXPECT_EQ(SlideTextWalk::chart(*pie), (std::vector<std::string>{
                                              "Chart (pieChart)",
                                              "| category | series |",
                                              "|---|---|",
                                              "| North|East | 1 |",
                                              "| South | 2 |",
                                              "| 2 | 4 |",
                                          }));
    // Two chart types share one table, whose rows are the union of the point indexes in ascending
    // order. Index 1 takes its label "b" from the second series' x values and has no bar value;
    // index 3 has a bar value and no label. Title runs are joined with a space, while the points
    // of a series name are joined directly, "Q" and "1" giving "Q1".
    const auto bars =
        xml("<c:chart><c:title><c:tx><c:rich><a:p><a:r><a:t>Sales</a:t></a:r><a:r><a:t>2024</a:t>"
            "</a:r></a:p></c:rich></c:tx></c:title><c:plotArea><c:barChart>"
            "<c:ser><c:tx><c:strRef><c:strCache><c:pt idx=\"0\"><c:v>Q</c:v></c:pt>"
            "<c:pt idx=\"1\"><c:v>1</c:v></c:pt></c:strCache></c:strRef></c:tx>"
            "<c:val><c:numLit><c:pt idx=\"3\"><c:v>9</c:v></c:pt></c:numLit></c:val></c:ser>"
            "</c:barChart><c:lineChart><c:ser><c:xVal><c:numLit><c:pt idx=\"1\"><c:v>b</c:v></c:pt>"
            "</c:numLit></c:xVal><c:yVal><c:numLit><c:pt idx=\"1\"><c:v>5</c:v></c:pt></c:numLit>"
            "</c:yVal></c:ser></c:lineChart></c:plotArea></c:chart>");
    EXPECT_EQ(SlideTextWalk::chart(*bars), (std::vector<std::string>{
                                               "Chart (barChart, lineChart): Sales 2024",
                                               "| category | Q1 | series |",
                                               "|---|---|---|",
                                               "| b |  | 5 |",
                                               "| 3 | 9 |  |",
                                           }));
    // A chart with no plot area still leaves a line, so the reader learns that something was
    // there.
    EXPECT_EQ(SlideTextWalk::chart(*xml("<c:chart/>")),
              std::vector<std::string>{"Chart (unknown)"});
}

TEST(SlideTextWalk, SmartArtAndTheme) {
    // Points of type "doc" and "parTrans" are left out; a point without a type is read like a
    // "node". Paragraph levels have no effect here: "Plan" at level 1 is a plain item like the
    // others.
    const auto data =
        xml("<dgm:dataModel><dgm:ptLst><dgm:pt type=\"doc\"><dgm:t>" + para("Document") +
            "</dgm:t></dgm:pt><dgm:pt><dgm:t>" + para("Plan", R"(<a:pPr lvl="1"/>)") + para("Do") +
            "</dgm:t></dgm:pt><dgm:pt type=\"node\"><dgm:t>" + para("Check") +
            "</dgm:t></dgm:pt><dgm:pt type=\"parTrans\"><dgm:t>" + para("skip") +
            "</dgm:t></dgm:pt><dgm:pt/></dgm:ptLst></dgm:dataModel>");
    EXPECT_EQ(SlideTextWalk::smartArt(*data->children()[0]),
              (std::vector<std::string>{"SmartArt:", "- Plan", "- Do", "- Check"}));

    HandDeck deck;
    // The theme is found in two steps, from the presentation to its slide master and from the
    // master to the theme, so both relationship lists are needed.
    deck.presentationRels = {{"rIdM", "slideMaster", "slideMasters/slideMaster1.xml"}};
    deck.part("ppt/slideMasters/_rels/slideMaster1.xml.rels",
              testing::relsXml({{"rId1", "theme", "../theme/theme1.xml"}}));
    deck.part("ppt/slideMasters/slideMaster1.xml",
              "<p:sldMaster" + std::string(testing::xmlns()) + "/>");
    // System colours prefer `lastClr` and fall back to `val` when it is empty, hence "#window".
    // Entries without a colour value are skipped, and so is the empty body font. The font "Late"
    // in a second font scheme must not fill that gap.
    deck.part("ppt/theme/theme1.xml",
              "<a:theme" + std::string(testing::xmlns()) +
                  "><a:themeElements><a:clrScheme name=\"x\">"
                  "<a:dk1><a:sysClr val=\"windowText\" lastClr=\"000000\"/></a:dk1>"
                  "<a:lt1><a:sysClr val=\"window\" lastClr=\"\"/></a:lt1>"
                  "<a:accent1><a:srgbClr val=\"4472c4\"/></a:accent1><a:empty/>"
                  "<a:accent2><a:srgbClr/></a:accent2></a:clrScheme>"
                  "<a:fontScheme><a:majorFont><a:latin typeface=\"Calibri Light\"/></a:majorFont>"
                  "<a:minorFont><a:latin typeface=\"\"/></a:minorFont></a:fontScheme>"
                  "<a:fontScheme><a:minorFont><a:latin typeface=\"Late\"/></a:minorFont>"
                  "</a:fontScheme></a:themeElements></a:theme>");
    const DeckText text = DeckText::read(deck.build());
    EXPECT_TRUE(text.slides.empty());
    EXPECT_EQ(text.theme,
              "## Theme\nColors: dk1 #000000, lt1 #window, accent1 #4472c4\n"
              "Headings font: Calibri Light");
    // With no slides the slide text is empty but still ends in a newline; the blank line before
    // the theme then gives the two leading newlines.
    EXPECT_EQ(text.markdown(),
              "\n\n## Theme\nColors: dk1 #000000, lt1 #window, accent1 #4472c4\n"
              "Headings font: Calibri Light\n");
}

TEST(SlideTextWalk, NotesChartsAndDiagramsThroughRelationships) {
    const std::string chartData = R"(http://schemas.openxmlformats.org/drawingml/2006/chart)";
    // Charts and diagrams hold just a relationship id, with their data in separate parts, whereas
    // the table is stored inside the frame itself. One chart points to a part that is never added
    // to the deck.
    const std::string tree =
        shape("", para("Body")) + frame(chartData, R"(<c:chart r:id="rIdChart"/>)") +
        frame(chartData, R"(<c:chart r:id="rIdGone"/>)") +
        frame("http://schemas.openxmlformats.org/drawingml/2006/diagram",
              R"(<dgm:relIds r:dm="rIdData"/>)") +
        frame("http://schemas.openxmlformats.org/drawingml/2006/table",
              "<a:tbl><a:tr><a:tc><a:txBody>" + para("Cell") + "</a:txBody></a:tc></a:tr></a:tbl>");
    HandDeck deck;
    deck.slide(slideXml(tree), {{"rIdChart", "chart", "../charts/chart1.xml"},
                                {"rIdGone", "chart", "../charts/missing.xml"},
                                {"rIdData", "diagramData", "../diagrams/data1.xml"},
                                {"rIdN", "notesSlide", "../notesSlides/notesSlide1.xml"}});
    deck.part("ppt/charts/chart1.xml",
              "<c:chartSpace" + std::string(testing::xmlns()) +
                  "><c:chart><c:plotArea><c:barChart/></c:plotArea></c:chart></c:chartSpace>");
    // The points sit directly under the model here, without the `ptLst` wrapper used in the
    // earlier SmartArt test, and are still found.
    deck.part("ppt/diagrams/data1.xml", "<dgm:dataModel" + std::string(testing::xmlns()) +
                                            "><dgm:pt><dgm:t>" + para("Step") +
                                            "</dgm:t></dgm:pt></dgm:dataModel>");
    // Notes come from the body placeholder; the slide image and slide number shapes must
    // contribute nothing.
    deck.part("ppt/notesSlides/notesSlide1.xml",
              "<p:notes" + std::string(testing::xmlns()) + "><p:cSld><p:spTree>" +
                  shape(R"(<p:ph type="sldImg"/>)", para("image")) +
                  shape(R"(<p:ph type="body" idx="1"/>)",
                        para("Say hello") + para("  ") + para("Then  ", R"(<a:pPr lvl="1"/>)")) +
                  shape(R"(<p:ph type="sldNum"/>)", para("3")) + "</p:spTree></p:cSld></p:notes>");
    const DeckText text = DeckText::read(deck.build());
    ASSERT_EQ(text.slides.size(), 1u);
    const DeckText::Slide& s = text.slides[0];
    // The chart with the missing part is counted although it adds no line, so counts and lines may
    // differ.
    EXPECT_EQ(s.charts, 2);
    EXPECT_EQ(s.smartArt, 1);
    EXPECT_EQ(s.tables, 1);
    EXPECT_EQ(s.lines, (std::vector<std::string>{"Body", "Chart (barChart)", "SmartArt:", "- Step",
                                                 "| Cell |", "|---|"}));
    // Notes follow the indent rule of slide text: blank paragraphs go, level 1 adds two spaces,
    // and trailing spaces are trimmed.
    EXPECT_EQ(s.notes, (std::vector<std::string>{"Say hello", "  Then"}));
}

TEST(SlideTextWalk, LimitsShowInTheLines) {
    // Slide 1 is over the per-part limit; slide 2 spends the rest of a small budget on its
    // relationships; slide 3 would fit on its own but comes after the budget ran out.
    const std::string small = slideXml(shape("", para("Fits")));
    HandDeck deck;
    // The text alone is as long as the per-part limit, so the markup around it is what pushes the
    // part over.
    deck.slide(slideXml(shape("", para(std::string(ZipArchive::maxPartBytes, 'x')))));
    deck.slide(small);
    deck.slide(small);
    // 3000 is the budget for everything read from this package. The walk holds on to the package,
    // so its calls all draw on the same budget.
    OOXMLPackage package(ZipArchive(deck.build()), 3000);
    SlideTextWalk walk(package);
    EXPECT_EQ(walk.slide(1, "ppt/slides/slide1.xml").lines,
              std::vector<std::string>{"[not read: this slide is too large]"});
    // Slide 2 is still readable, which shows that refusing the oversized slide did not use up the
    // shared budget.
    EXPECT_EQ(walk.slide(2, "ppt/slides/slide2.xml").lines, std::vector<std::string>{"Fits"});
    // Ends just because reading the same slide again is charged again; if repeated reads cost
    // nothing, this loop would never finish.
    while (!package.exhausted()) {
        walk.slide(2, "ppt/slides/slide2.xml");
    }
    const DeckText::Slide late = walk.slide(3, "ppt/slides/slide3.xml");
    EXPECT_EQ(late.lines,
              std::vector<std::string>{"[not read: the deck holds more than the app reads]"});
    // An unread slide keeps its number, so the reader can tell which one is missing from the text.
    EXPECT_EQ(late.number, 3);
    EXPECT_FALSE(late.title);
}

TEST(DeckTextRead, SlideListErrorsAndParts) {
    HandDeck deck;
    deck.slide(slideXml(shape("", para("first"))));
    deck.slide(slideXml(shape("", para("second"))));
    // The order in this list decides, not the part names: rId2 comes first, so "second" is slide
    // 1. The entry with an unknown relationship and the one with none are passed over without
    // using up a number, which leaves slides 1 and 2.
    deck.sldIdList = R"(<p:sldId id="256" r:id="rId2"/><p:sldId id="257" r:id="rIdNope"/>)"
                     R"(<p:sldId id="258"/><p:sldId id="259" r:id="rId1"/>)";
    const DeckText text = DeckText::read(deck.build());
    ASSERT_EQ(text.slides.size(), 2u);
    EXPECT_EQ(text.slides[0].number, 1);
    EXPECT_EQ(text.slides[0].lines, std::vector<std::string>{"second"});
    EXPECT_EQ(text.slides[1].number, 2);
    EXPECT_EQ(text.slides[1].lines, std::vector<std::string>{"first"});

    // A valid zip without a presentation is a `DeckError`; data that is no zip at all fails
    // earlier, with a `ZipError`.
    testing::ZipBuilder xlsx;
    xlsx.add("xl/workbook.xml", "<workbook/>");
    EXPECT_THROW(DeckText::read(xlsx.build()), DeckText::DeckError);
    try {
        // The std::string is taken as the file's bytes, not as a path.
        DeckText::read(std::string("just some text"));
        // Without this line the test would pass quietly if nothing were thrown.
        ADD_FAILURE();
    } catch (const ZipArchive::ZipError& e) {
        EXPECT_EQ(e.errorDescription(), "The file is not a zip archive.");
    }
    EXPECT_EQ(DeckText::DeckError::notADeck().errorDescription(),
              "The file is not a PowerPoint deck.");

    testing::TempFolder folder;
    const auto file = folder.path() / "deck.pptx";
    testing::writeFile(file, deck.build());
    // Reading from a file and from memory must give equal results, titles, lines and notes
    // included.
    EXPECT_EQ(DeckText::read(file), text);
    // `part` hands back the XML unchanged. It answers nullopt for a missing part and for a missing
    // file alike, whereas `read` throws for the missing file.
    EXPECT_EQ(DeckText::part("ppt/slides/slide1.xml", file), slideXml(shape("", para("first"))));
    EXPECT_EQ(DeckText::part("ppt/none.xml", file), std::nullopt);
    EXPECT_EQ(DeckText::part("ppt/slides/slide1.xml", folder.path() / "missing.pptx"),
              std::nullopt);
    EXPECT_THROW(DeckText::read(folder.path() / "missing.pptx"), std::filesystem::filesystem_error);
    // Neither a FIFO without a writer nor an endless device holds the reader up.
    const auto fifo = folder.path() / "deck-fifo.pptx";
    // Opening a FIFO for reading normally blocks until someone writes, so a reader that simply
    // opened it would hang the test run instead of failing.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The folder is the third odd case: it exists, yet it is not a regular file.
    for (const std::filesystem::path& odd :
         {fifo, std::filesystem::path("/dev/zero"), folder.path()}) {
        EXPECT_THROW(DeckText::read(odd), std::filesystem::filesystem_error) << odd;
        EXPECT_EQ(DeckText::part("ppt/presentation.xml", odd), std::nullopt) << odd;
    }
}

TEST(DeckTextTidy, DropsShortLinesAndCountsRepeats) {
    // Lines are trimmed first, including the control characters around é, and those with a single
    // character left are dropped. Length is counted in characters, so "é" goes although it takes
    // more than one byte, while "éé" stays. Only neighbours are merged: three "ab" in a row become
    // "ab ×3", and the "ab" after "cd" starts anew.
    EXPECT_EQ(
        DeckText::tidy({"•", " x ", "ab", "ab", "ab", "cd", "ab", "\x1Fé\x1C", "é ", "é ", "éé"}),
        (std::vector<std::string>{"ab ×3", "cd", "ab", "éé"}));
    EXPECT_TRUE(DeckText::tidy({}).empty());
}

// Builds a slide directly, without a package, so the output tests do not depend on the XML walk.
// Counts and the hidden flag keep their defaults until a test sets them.
DeckText::Slide slide(std::int64_t number, std::optional<std::string> title,
                      std::vector<std::string> lines, std::vector<std::string> notes = {}) {
    DeckText::Slide s;
    s.number = number;
    s.title = std::move(title);
    s.lines = std::move(lines);
    s.notes = std::move(notes);
    return s;
}

TEST(DeckTextMarkdown, SlidesRangesAndTheme) {
    DeckText deck;
    deck.slides = {slide(1, "Intro", {"Hello"}, {"Say hi"}), slide(2, std::nullopt, {"Second"})};
    EXPECT_EQ(deck.markdown(),
              "## Slide 1: Intro\nHello\n\nNotes:\nSay hi\n\n## Slide 2\nSecond\n");
    // Both ends of the range are included and refer to slide numbers. A range beyond the deck
    // gives a lone newline, not an error.
    EXPECT_EQ(deck.markdown(2, 2), "## Slide 2\nSecond\n");
    EXPECT_EQ(deck.markdown(5, 9), "\n");
    deck.theme = "## Theme\nColors: dk1 #000000";
    EXPECT_EQ(deck.markdown(),
              "## Slide 1: Intro\nHello\n\nNotes:\nSay hi\n\n## Slide 2\nSecond\n"
              "\n## Theme\nColors: dk1 #000000\n");
    // The theme is set at this point, yet a request for a range leaves it out; it belongs to the
    // whole deck's text.
    EXPECT_EQ(deck.markdown(1, 1), "## Slide 1: Intro\nHello\n\nNotes:\nSay hi\n");
}

TEST(DeckTextOutline, LabelsAndParts) {
    DeckText deck;
    // Over the label limit of 80 characters, to force a cut; the slide after it has exactly 80 and
    // must stay whole.
    const std::string hundred(100, 'w');
    // The image marker does not serve as a label, so the next line is taken, without its
    // indentation.
    DeckText::Slide busy = slide(4, std::nullopt, {"[image]", "  indented line"}, {"n"});
    busy.charts = 1;
    busy.tables = 2;
    busy.pictures = 3;
    DeckText::Slide art = slide(5, "Flow", {});
    art.smartArt = 2;
    art.pictures = 1;
    DeckText::Slide one = slide(6, "Single", {});
    one.smartArt = 1;
    one.tables = 1;
    one.charts = 3;
    // Slide 1 holds nothing but markers, so no line is left to serve as its label.
    deck.slides = {slide(1, std::nullopt, {"[image: a]", "[embedded object: ole]"}),
                   slide(2, std::nullopt, {hundred}),
                   slide(3, std::nullopt, {std::string(80, 'e')}),
                   busy,
                   art,
                   one};
    // A title stands as it is, while a borrowed line is quoted. The cut label is 79 letters plus
    // the ellipsis, 80 characters in total. Extras come in a fixed order: charts, tables,
    // SmartArt, pictures, notes. A count of one is written with an article, except for SmartArt,
    // and a count of zero is not mentioned.
    EXPECT_EQ(deck.outline(),
              "## Outline\n"
              "1. (no title)\n"
              "2. \"" +
                  std::string(79, 'w') +
                  "…\"\n"
                  "3. \"" +
                  std::string(80, 'e') +
                  "\"\n"
                  "4. \"indented line\" — a chart, 2 tables, 3 pictures, notes\n"
                  "5. Flow — 2 SmartArt diagrams, a picture\n"
                  "6. Single — 3 charts, a table, SmartArt\n");
    deck.theme = "## Theme";
    // The theme follows after a blank line, as in the Markdown text.
    EXPECT_TRUE(deck.outline().ends_with("SmartArt\n\n## Theme\n"));
    EXPECT_EQ(DeckText().outline(), "## Outline\n\n");
}

TEST(DeckTextPages, AllOrShownSlides) {
    DeckText deck;
    for (int i = 1; i <= 10; ++i) {
        deck.slides.push_back(slide(i, std::nullopt, {}));
    }
    // Indexes 2 and 6 are slides 3 and 7, which leaves 8 of the 10 slides visible.
    deck.slides[2].hidden = true;
    deck.slides[6].hidden = true;
    // Maps slide numbers, counted from 1, to page indexes, counted from 0. Ten pages match the
    // full slide count, so hidden slides have pages too.
    const auto all = deck.pages(10);
    // Stops the test here on failure, because the next lines dereference the optional.
    ASSERT_TRUE(all);
    for (int i = 1; i <= 10; ++i) {
        EXPECT_EQ(all->at(i), i - 1);
    }
    const auto shown = deck.pages(8);
    ASSERT_TRUE(shown);
    // Eight pages match the visible slides, so 3 and 7 have no entry and later pages move up:
    // slide 4 is page 2 and slide 8 is page 5.
    EXPECT_EQ(*shown, (std::map<std::int64_t, std::int64_t>{
                          {1, 0}, {2, 1}, {4, 2}, {5, 3}, {6, 4}, {8, 5}, {9, 6}, {10, 7}}));
    // Nine matches neither 10 nor 8, so no mapping is guessed.
    EXPECT_EQ(deck.pages(9), std::nullopt);
    EXPECT_EQ(deck.pages(0), std::nullopt);
    // An empty deck with no pages does match, 0 against 0, and gives an empty map instead of
    // nullopt.
    EXPECT_EQ(DeckText().pages(0), (std::map<std::int64_t, std::int64_t>{}));
}

}  // namespace
}  // namespace dorediz::agent
