// The readers on decks shaped to hang or flood them, and on damaged decks: every case ends
// with a result, and the result says which slides and parts could not be read.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QBuffer>
#include <QImage>

#include <filesystem>
#include <fstream>
#include <functional>

#include "DoredizAgent/Presentation/Color.h"
#include "DoredizAgent/Presentation/DeckBrief.h"
#include "DoredizAgent/Presentation/DeckExtract.h"
#include "DoredizAgent/Presentation/DeckExtractReader.h"
#include "DoredizAgent/Presentation/DeckText.h"
#include "DoredizAgent/Presentation/FileBytes.h"
#include "DoredizAgent/Presentation/OOXML.h"
#include "DoredizAgent/Presentation/OOXMLPackage.h"
#include "DoredizAgent/Presentation/PictureProbe.h"
#include "DoredizAgent/Presentation/SlideTextWalk.h"
#include "DoredizAgent/Presentation/ZipArchive.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "DoredizAgent/tests/HandDeck.h"
#include "DoredizAgent/tests/HostileDecks.h"
#include "DoredizAgent/tests/LibreOfficeDecks.h"
#include "DoredizAgent/tests/ZipBuilder.h"
#include "platform/runtime/CancelToken.h"

namespace dorediz::agent {
namespace {

using testing::HandDeck;
using testing::slideXml;
namespace hostile = testing::hostile;

// What DeckText gives as the single line of a slide it refused for size or for the reading's
// budget. A damaged slide has no line at all; there the fault alone tells.
const std::string tooLargeLine = "[not read: this slide is too large]";
const std::string budgetLine = "[not read: the deck holds more than the app reads]";

// The text is put in unescaped, so it must not hold markup characters. The empty spPr leaves the
// shape without a position of its own.
std::string textShape(std::string_view text) {
    return "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"t\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr>"
           "<p:spPr/><p:txBody><a:bodyPr/><a:p><a:r><a:t>" +
           std::string(text) + "</a:t></a:r></a:p></p:txBody></p:sp>";
}

// The name HandDeck gives its nth slide, counted from 1, whereas the slides vector of a result
// counts from 0: slidePath(7) belongs to slides[6].
std::string slidePath(int n) {
    return "ppt/slides/slide" + std::to_string(n) + ".xml";
}

// Both ends are included, and a first above last gives an empty list. numbers(3, 160000) holds
// 159998 entries.
std::vector<std::int64_t> numbers(std::int64_t first, std::int64_t last) {
    std::vector<std::int64_t> out;
    for (std::int64_t n = first; n <= last; ++n) {
        out.push_back(n);
    }
    return out;
}

// Slides that each hold `elements` empty elements: under the per-part node limit, but
// together more than a reading builds.
std::string nodeHungrySlides(int slides, std::size_t elements) {
    // At four bytes an element, 650,000 of them take 2.6 million bytes, so seven such slides run
    // out of nodes long before they run out of XML bytes.
    std::string filler;
    for (std::size_t i = 0; i < elements; ++i) {
        filler += "<a/>";
    }
    HandDeck deck;
    for (int i = 0; i < slides; ++i) {
        deck.slide(slideXml(filler));
    }
    return deck.build();
}

// Slides of 15 MiB of white space each: few nodes, but more bytes than the XML budget.
std::string byteHungrySlides(int slides) {
    // The blanks follow the shape inside the shape tree, so the text stands before them. Four
    // slides come to 60 MiB and still fit; the fifth would bring the sum to 75 MiB.
    const std::string filler(15u << 20, ' ');
    HandDeck deck;
    for (int i = 0; i < slides; ++i) {
        deck.slide(slideXml(textShape("Slide " + std::to_string(i + 1)) + filler));
    }
    return deck.build();
}

// Each deck goes through both readers, the one for text and the one for elements. The slides they
// could not read must agree, while the lists of faulty parts may differ, since a layout can fail
// for the element reader alone. The decks come from functions, so they are built one at a time and
// the large ones are never all in memory together.
TEST(HostileDecks, EveryReaderFinishesAndReportsWhatItCouldNotRead) {
    struct Case {
        std::string name;
        std::function<std::string()> make;
        std::size_t slides;
        std::vector<std::int64_t> unread;  // the same for both readers
        std::vector<FaultyPart> textFaults;
        std::vector<FaultyPart> extractFaults;
        std::function<void(const DeckText&, const DeckExtract&)> check;
    };
    const std::vector<Case> cases{
        {"one element with 1.5 million attributes",
         [] { return hostile::manyAttributes(1500000); },
         2,
         {1},
         {{slidePath(1), PartFault::tooLarge}},
         {{slidePath(1), PartFault::tooLarge}},
         [](const DeckText& text, const DeckExtract& extract) {
             // The refusal stays with its slide: the line stands in for the text, and the slide
             // after it is read as usual.
             EXPECT_EQ(text.slides[0].lines, std::vector<std::string>{tooLargeLine});
             EXPECT_EQ(text.slides[0].fault, SlideFault::tooLarge);
             EXPECT_EQ(text.slides[1].lines, std::vector<std::string>{"Fine"});
             EXPECT_TRUE(extract.slides[0].elements.empty());
             EXPECT_EQ(extract.slides[1].elements.at(0).paragraphs().at(0).text(), "Fine");
         }},
        {"one element with 100,000 attributes is read whole",
         [] { return hostile::manyAttributes(100000); },
         2,
         {},
         {},
         {},
         [](const DeckText& text, const DeckExtract& extract) {
             EXPECT_EQ(text.slides[0].lines, std::vector<std::string>{"Hello"});
             EXPECT_EQ(extract.slides[0].elements.at(0).paragraphs().at(0).text(), "Hello");
         }},
        {"160,000 slide relationships, two of them to real slides",
         [] { return hostile::manySlideRelationships(160000); },
         160000,
         numbers(3, 160000),
         {},
         {},
         [](const DeckText& text, const DeckExtract& extract) {
             // A slide that is listed but has no part keeps its place in the result and is marked
             // missing. It counts as unread, yet it is no faulty part, so both fault lists of this
             // case stay empty.
             EXPECT_EQ(text.slides[1].lines, std::vector<std::string>{"Two"});
             EXPECT_EQ(text.slides[2].fault, SlideFault::missing);
             EXPECT_EQ(extract.slides[0].elements.at(0).paragraphs().at(0).text(), "One");
             EXPECT_EQ(extract.slides.back().fault, SlideFault::missing);
         }},
        {"80,000 pictures, each through its own relationship",
         [] { return hostile::manyPictures(80000); },
         1,
         {},
         {},
         {},
         [](const DeckText& text, const DeckExtract& extract) {
             // The text reading folds equal picture lines into one with a count but still keeps
             // every media path, in order. The last path shows that the last relationship was
             // resolved to its own picture.
             EXPECT_EQ(text.slides[0].pictures, 80000);
             EXPECT_EQ(text.slides[0].media.size(), 80000u);
             EXPECT_EQ(text.slides[0].media.back(), "ppt/media/i80000.png");
             EXPECT_EQ(text.slides[0].lines, std::vector<std::string>{"[image] ×80000"});
             ASSERT_EQ(extract.slides[0].elements.size(), 80000u);
             EXPECT_EQ(extract.slides[0].elements.back().picturePath(), "ppt/media/i80000.png");
         }},
        {"2,000 unplaced placeholders over a layout of 100,000 shapes",
         [] { return hostile::unplacedPlaceholders(2000, 100000); },
         1,
         {},
         {},
         {},
         [](const DeckText& text, const DeckExtract& extract) {
             // A search through the layout for each placeholder would visit 2,000 times 100,000
             // shapes, 200 million in all. The box checked on the first and last element is the
             // layout's, since the slide's own shapes have no place.
             EXPECT_EQ(text.slides[0].lines.size(), 2000u);
             const auto& elements = extract.slides[0].elements;
             ASSERT_EQ(elements.size(), 2000u);
             for (const auto& e : {elements.front(), elements.back()}) {
                 EXPECT_EQ(e.box, (DeckExtract::Box{100, 200, 300, 400}));
             }
         }},
        {"4 layouts of 4 million empty elements each",
         [] { return hostile::heavyLayouts(4, 4000000); },
         4,
         {},
         {},
         {{"ppt/slideLayouts/slideLayout1.xml", PartFault::tooLarge},
          {"ppt/slideLayouts/slideLayout2.xml", PartFault::tooLarge},
          {"ppt/slideLayouts/slideLayout3.xml", PartFault::tooLarge},
          {"ppt/slideLayouts/slideLayout4.xml", PartFault::tooLarge}},
         [](const DeckText& text, const DeckExtract& extract) {
             // A layout that is too large costs the slide no text, so no slide counts as unread.
             // The text reading reports no layout faults at all.
             EXPECT_EQ(text.slides[3].lines, std::vector<std::string>{"Slide 4"});
             EXPECT_EQ(extract.slides[3].elements.at(0).paragraphs().at(0).text(), "Slide 4");
         }},
        {"5 slides of 3.3 million empty elements each",
         [] { return hostile::heavySlides(5, 3300000); },
         6,
         numbers(1, 5),
         {{slidePath(1), PartFault::tooLarge},
          {slidePath(2), PartFault::tooLarge},
          {slidePath(3), PartFault::tooLarge},
          {slidePath(4), PartFault::tooLarge},
          {slidePath(5), PartFault::tooLarge}},
         {{slidePath(1), PartFault::tooLarge},
          {slidePath(2), PartFault::tooLarge},
          {slidePath(3), PartFault::tooLarge},
          {slidePath(4), PartFault::tooLarge},
          {slidePath(5), PartFault::tooLarge}},
         [](const DeckText& text, const DeckExtract& extract) {
             // A refused part is charged at most the limit for one part, not its full size. Five
             // of them therefore leave enough of the total for the sixth slide, which is read
             // normally.
             EXPECT_EQ(text.slides[4].lines, std::vector<std::string>{tooLargeLine});
             EXPECT_EQ(text.slides[5].lines, std::vector<std::string>{"Last"});
             EXPECT_EQ(extract.slides[4].fault, SlideFault::tooLarge);
             EXPECT_EQ(extract.slides[5].elements.size(), 1u);
         }},
        {"7 slides of 650,000 elements: more nodes than a reading builds",
         [] { return nodeHungrySlides(7, 650000); },
         7,
         {7},
         {{slidePath(7), PartFault::overBudget}},
         {{slidePath(7), PartFault::overBudget}},
         [](const DeckText& text, const DeckExtract& extract) {
             // Each of these slides is within the limit for one part; the sum is what ends the
             // reading. Six come to 3.9 million elements and fit, the seventh would make 4.55
             // million.
             EXPECT_EQ(text.slides[6].lines, std::vector<std::string>{budgetLine});
             EXPECT_EQ(text.slides[5].fault, SlideFault::none);
             EXPECT_EQ(extract.slides[6].fault, SlideFault::overBudget);
         }},
        {"5 slides of 15 MiB: more XML bytes than a reading parses",
         [] { return byteHungrySlides(5); },
         5,
         {5},
         {{slidePath(5), PartFault::overBudget}},
         {{slidePath(5), PartFault::overBudget}},
         [](const DeckText& text, const DeckExtract& extract) {
             EXPECT_EQ(text.slides[3].lines, std::vector<std::string>{"Slide 4"});
             EXPECT_EQ(text.slides[4].lines, std::vector<std::string>{budgetLine});
             EXPECT_EQ(extract.slides[4].fault, SlideFault::overBudget);
         }},
        {"notes shapes and chart series nested 80 deep",
         [] { return hostile::nestedShapes(80, 600000, 200000); },
         1,
         {},
         {},
         {},
         [](const DeckText& text, const DeckExtract& extract) {
             // The outermost shape holds all the text; nested ones are not read again.
             ASSERT_EQ(text.slides[0].notes.size(), 1u);
             // Collecting the text again at each of the 80 levels would give 48 million
             // characters; the notes must hold the 600,000 once.
             EXPECT_EQ(text.slides[0].notes[0], std::string(600000, 'x'));
             EXPECT_EQ(text.slides[0].charts, 1);
             EXPECT_EQ(text.slides[0].lines.at(0), "Chart (unknown)");
             EXPECT_EQ(extract.slides[0].notes, "");  // the text sits outside runs
         }},
        {"a hole punched into the second slide's data",
         [] { return hostile::punchedHole(); },
         3,
         {2},
         {{slidePath(2), PartFault::damaged}},
         {{slidePath(2), PartFault::damaged}},
         [](const DeckText& text, const DeckExtract& extract) {
             // Damage gives no placeholder line, unlike a slide refused for its size, and the
             // slide after the hole is still read.
             EXPECT_TRUE(text.slides[1].lines.empty());
             EXPECT_EQ(text.slides[1].fault, SlideFault::damaged);
             EXPECT_EQ(text.slides[2].lines, std::vector<std::string>{"Three"});
             EXPECT_EQ(extract.slides[1].fault, SlideFault::damaged);
             EXPECT_EQ(extract.slides[2].elements.size(), 1u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = c.make();
        const DeckText text = DeckText::read(bytes);
        const DeckExtract extract = DeckExtract::read(bytes);
        // The counts are asserted before check runs, because the checks index into the slides
        // directly.
        ASSERT_EQ(text.slides.size(), c.slides);
        ASSERT_EQ(extract.slides.size(), c.slides);
        EXPECT_EQ(text.unreadSlides(), c.unread);
        EXPECT_EQ(extract.unreadSlides(), c.unread);
        EXPECT_EQ(text.faults, c.textFaults);
        EXPECT_EQ(extract.faults, c.extractFaults);
        c.check(text, extract);
    }
}

TEST(HostileDecks, LayoutsDroppedToBoundMemoryAreReadAgainWhenNeeded) {
    // Two layouts of 600,000 nodes: together over what the reader keeps between slides.
    ASSERT_LT(600000, DeckExtract::Reader::maxCachedNodes);
    // Together the two assertions keep the test meaningful: the bound must hold one layout but not
    // both. If it grew past both, nothing would be dropped and the boxes below would prove
    // nothing.
    ASSERT_GT(1200000, DeckExtract::Reader::maxCachedNodes);
    std::string filler;
    for (int i = 0; i < 600000; ++i) {
        filler += "<a/>";
    }
    HandDeck deck;
    // With this slide size the boxes come back in the numbers the layouts give, so layout 1 means
    // x = 100 and layout 2 means x = 200.
    deck.presentationChildren = R"(<p:sldSz cx="1920" cy="1080"/>)";
    for (int n : {1, 2}) {
        deck.part("ppt/slideLayouts/slideLayout" + std::to_string(n) + ".xml",
                  "<p:sldLayout" + std::string(testing::xmlns()) + "><p:cSld><p:spTree>" + filler +
                      R"(<p:sp><p:nvSpPr><p:nvPr><p:ph type="body"/></p:nvPr></p:nvSpPr>)"
                      R"(<p:spPr><a:xfrm><a:off x=")" +
                      std::to_string(n * 100) +
                      R"(" y="0"/><a:ext cx="10" cy="10"/></a:xfrm></p:spPr></p:sp>)"
                      "</p:spTree></p:cSld></p:sldLayout>");
    }
    // The shape has no position of its own, so its box must come from the body placeholder of
    // whichever layout the slide uses.
    const std::string body =
        R"(<p:sp><p:nvSpPr><p:cNvPr id="2" name="b"/><p:cNvSpPr/><p:nvPr><p:ph type="body"/>)"
        R"(</p:nvPr></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/><a:p><a:r><a:t>Text</a:t></a:r>)"
        "</a:p></p:txBody></p:sp>";
    // The third slide returns to layout 1 after layout 2 has been read, when both no longer fit. A
    // reader that lost the dropped layout, or mixed the two up, would give that slide a wrong box.
    // The fourth uses the same layout as the slide before it.
    for (int n : {1, 2, 1, 1}) {
        deck.slide(slideXml(body), {{"rIdL", "slideLayout",
                                     "../slideLayouts/slideLayout" + std::to_string(n) + ".xml"}});
    }
    const DeckExtract extract = DeckExtract::read(deck.build());
    ASSERT_EQ(extract.slides.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(extract.slides[i].elements.size(), 1u);
        EXPECT_EQ(extract.slides[i].elements[0].box.x, i == 1 ? 200 : 100);
    }
    EXPECT_TRUE(extract.faults.empty());
}

TEST(HostileDecks, ACancelledReadingStopsWithCancelledError) {
    HandDeck deck;
    deck.slide(slideXml(textShape("One")));
    const std::string bytes = deck.build();
    platform::CancelSource source;
    // A token that is not cancelled changes nothing, so the exceptions below come from the
    // cancellation and not from the deck.
    EXPECT_NO_THROW(DeckText::read(bytes, source.token()));
    source.cancel();
    EXPECT_THROW(DeckText::read(bytes, source.token()), platform::CancelledError);
    EXPECT_THROW(DeckExtract::read(bytes, source.token()), platform::CancelledError);

    // Cancelled between two slides, both walks stop at the next one.
    HandDeck two;
    two.slide(slideXml(textShape("One")));
    two.slide(slideXml(textShape("Two")));
    const std::string twoBytes = two.build();
    platform::CancelSource later;
    // The walk and the reader are built by hand here, because a whole reading offers no point
    // between two slides at which to cancel. Each package gets the token before its first slide is
    // read.
    OOXMLPackage textPackage(ZipArchive(twoBytes), DeckText::maxXMLBytes);
    textPackage.setCancel(later.token());
    SlideTextWalk walk(textPackage);
    EXPECT_EQ(walk.slide(1, slidePath(1)).lines, std::vector<std::string>{"One"});
    OOXMLPackage extractPackage(ZipArchive(twoBytes), DeckText::maxXMLBytes);
    extractPackage.setCancel(later.token());
    DeckExtract::Reader reader(extractPackage, 1);
    EXPECT_EQ(reader.slide(1, slidePath(1)).elements.size(), 1u);
    later.cancel();
    EXPECT_THROW(walk.slide(2, slidePath(2)), platform::CancelledError);
    EXPECT_THROW(reader.slide(2, slidePath(2)), platform::CancelledError);
    // The package checks the token by itself too. It throws rather than returning null, so a
    // cancelled reading cannot pass for a deck with a damaged part.
    EXPECT_THROW(textPackage.xml(slidePath(2)), platform::CancelledError);
}

TEST(HostileDecks, FilesOverTheImportLimitAreRefusedBeforeTheyAreRead) {
    testing::TempFolder folder;
    const auto big = folder.path() / "big.pptx";
    // The temporary stream is closed at the end of this statement, so the byte is written before
    // the file is resized.
    std::ofstream(big).put('x');
    // Sparse: the disk holds nothing, and a reader that tried would need 300 MiB.
    std::filesystem::resize_file(big, DeckText::maxFileBytes + 1);
    // All three ways in must fail with the same error code. Anything other than a filesystem_error
    // leaves the loop and fails the test.
    for (const auto& read : std::vector<std::function<void()>>{
             [&] { DeckText::read(big); }, [&] { DeckExtract::read(big); },
             [&] { readFileBytes(big, DeckText::maxFileBytes); }}) {
        try {
            read();
            ADD_FAILURE() << "read a file over the limit";
        } catch (const std::filesystem::filesystem_error& e) {
            EXPECT_EQ(e.code().value(), EFBIG);
        }
    }
    // Looking up a single part reports the oversized file as an empty result, not with an
    // exception as the full readings do.
    EXPECT_FALSE(DeckText::part("ppt/presentation.xml", big));

    // At the limit (and below) the bytes come back whole.
    const auto small = folder.path() / "small.bin";
    std::ofstream(small) << "0123456789";
    // The limit is inclusive: ten bytes pass with a limit of 10 and are refused with a limit of 9.
    EXPECT_EQ(readFileBytes(small, 10), "0123456789");
    EXPECT_THROW(readFileBytes(small, 9), std::filesystem::filesystem_error);
}

TEST(ReadFaults, NumberRanges) {
    const struct {
        std::vector<std::int64_t> numbers;
        std::string text;
    } cases[] = {{{}, ""}, {{4}, "4"}, {{4, 5, 6}, "4–6"}, {{2, 4, 5, 6, 9}, "2, 4–6, 9"}};
    // Neighbouring numbers join into a range with an en dash. In 2, 4, 5, 6, 9 the 2 and the 9
    // stand alone and 4 to 6 becomes one range. The lists here are ascending and without repeats.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(numberRanges(c.numbers), c.text);
    }
}

TEST(OOXMLNodeBudget, ElementsAttributesAndDeclarationsEachCostOne) {
    const std::string xml =
        R"(<a xmlns:p="urn:p" x="1" p:y="2"><b/><!-- <c d="e"/> --><![CDATA[<f g="h">]]></a>)";
    // a, its declaration and two attributes, b: 5 nodes.
    std::int64_t nodes = 5;
    // The second argument goes in as the nodes still allowed and comes back as what is left. Using
    // up the last one is no error. The tags inside the comment and the CDATA section look like
    // elements and attributes but cost nothing.
    EXPECT_TRUE(OOXML::parse(xml, nodes));
    EXPECT_EQ(nodes, 0);
    // A document over its allowance takes all of it: after the exception 0 is left, even when 4
    // were allowed.
    for (std::int64_t allowed : {4, 0}) {
        SCOPED_TRACE(allowed);
        nodes = allowed;
        EXPECT_THROW(OOXML::parse(xml, nodes), OOXML::NodeBudgetError);
        EXPECT_EQ(nodes, 0);
    }
    // A long document with few nodes is counted ahead of parsing, and passes.
    const std::string spacious =
        "<a x=\"" + std::string(400, '=') + "\">" + std::string(400, '=') + "<b/><?pi <c/>?></a>";
    // The element a, its attribute x and the element b are the three nodes. The 800 equals signs
    // in the value and the text, and the tag inside the processing instruction, must not be
    // counted as more.
    nodes = 3;
    EXPECT_TRUE(OOXML::parse(spacious, nodes));
    EXPECT_EQ(nodes, 0);
    // Two prefixes bound to one URI spell one key twice among many attributes: the later
    // value wins, found through the hashed check.
    std::string many = R"(<a xmlns:p="urn:u" xmlns:q="urn:u" p:k="first")";
    // Fifty fillers and two spellings of k make 52 written attributes, of which 51 remain. The two
    // namespace declarations are not among the attributes returned.
    for (int i = 0; i < 50; ++i) {
        many += " a" + std::to_string(i) + "=\"v\"";
    }
    many += R"( q:k="second"/>)";
    const auto root = OOXML::parse(many);
    EXPECT_EQ(root->attribute("urn:u", "k"), "second");
    EXPECT_EQ(root->attributes().size(), 51u);
}

TEST(OOXMLNodeBudget, ThePackageChargesPartsAndTheWholeReading) {
    // The root adds one to the children, so this part has exactly one node more than a part may
    // have.
    std::string big = "<r>";
    for (std::int64_t i = 0; i < OOXMLPackage::maxPartNodes; ++i) {
        big += "<a/>";
    }
    big += "</r>";
    testing::ZipBuilder zip;
    zip.add("big.xml", big);
    zip.add("small.xml", "<r><a/><a/></r>");
    zip.add("broken.xml", "<r><a></r>");
    {
        // The byte budget of 1 GiB is out of reach here, so node counts alone decide. A part over
        // its own limit does not end the reading: the small part after it is still parsed, and an
        // absent part returns null without being listed as a fault.
        OOXMLPackage package(ZipArchive(zip.build()), 1 << 30);
        EXPECT_FALSE(package.xml("big.xml"));  // one node over the part's limit
        EXPECT_TRUE(package.tooLarge().contains("big.xml"));
        EXPECT_FALSE(package.exhausted());
        ASSERT_TRUE(package.xml("small.xml"));
        EXPECT_EQ(package.lastNodes(), 3);
        EXPECT_FALSE(package.xml("broken.xml"));
        EXPECT_FALSE(package.xml("absent.xml"));
        EXPECT_EQ(package.faults(), (std::vector<FaultyPart>{{"big.xml", PartFault::tooLarge},
                                                             {"broken.xml", PartFault::damaged}}));
    }
    {
        // The third argument sets the node total for the whole reading. With 5 nodes the first use
        // of the small part takes 3 and leaves 2, and the second needs 3 again. That is a fault of
        // the budget, not of the part, so the set of too large parts stays empty.
        OOXMLPackage package(ZipArchive(zip.build()), 1 << 30, 5);
        ASSERT_TRUE(package.xml("small.xml"));
        EXPECT_EQ(package.remainingNodes(), 2);
        EXPECT_FALSE(package.xml("small.xml"));  // 3 nodes, 2 left
        EXPECT_TRUE(package.exhausted());
        EXPECT_EQ(package.fault("small.xml"), PartFault::overBudget);
        EXPECT_TRUE(package.tooLarge().empty());
    }
}

TEST(OOXMLPackageReuse, APartUsedAgainIsChargedAgainButNotParsedAgain) {
    std::string big = "<r>";
    for (std::int64_t i = 0; i < OOXMLPackage::maxPartNodes; ++i) {
        big += "<a/>";
    }
    big += "</r>";
    const std::string small = "<r><a/><a/></r>";
    testing::ZipBuilder zip;
    zip.add("big.xml", big);
    zip.add("small.xml", small);
    zip.add("broken.xml", "<r><a></r>");
    const auto size = static_cast<std::int64_t>(small.size());
    // The total is chosen so that the large part can be paid for once but not twice after the
    // smaller ones.
    OOXMLPackage package(ZipArchive(zip.build()), 1 << 30, 2 * OOXMLPackage::maxPartNodes + 10);
    const std::int64_t bytes = package.remainingBudget();
    const std::int64_t nodes = package.remainingNodes();

    auto first = package.xml("small.xml");
    ASSERT_TRUE(first);
    auto again = package.xml("small.xml");
    EXPECT_EQ(again, first);  // the same tree, not a second parse
    EXPECT_EQ(package.lastNodes(), 3);
    // The second use costs as much as the first, in bytes and in nodes, although nothing is
    // parsed. Budgets thus depend on what a deck asks for, not on which trees happen to be kept.
    EXPECT_EQ(package.remainingBudget(), bytes - 2 * size);
    EXPECT_EQ(package.remainingNodes(), nodes - 6);
    // Asked for twice, the tree is kept for later uses though no caller holds it.
    const OOXML::Element* tree = first.get();
    // The weak pointer shows that the tree itself lives on. Comparing addresses alone could be
    // fooled by a new tree placed where a freed one had been.
    const std::weak_ptr<const OOXML::Element> held = first;
    first.reset();
    again.reset();
    EXPECT_FALSE(held.expired());
    EXPECT_EQ(package.xml("small.xml").get(), tree);
    EXPECT_EQ(package.remainingNodes(), nodes - 9);
    EXPECT_EQ(package.parses(), 1);

    // Failures come back as they were, charged each time, reported once.
    EXPECT_FALSE(package.xml("broken.xml"));
    EXPECT_FALSE(package.xml("broken.xml"));
    EXPECT_FALSE(package.xml("big.xml"));  // one node over the part's limit
    // Three uses of the small part cost 9 nodes, two of the broken one 2 each, and the large one
    // the full limit for a part. Of twice that limit plus 10, the limit less 3 is left, so a
    // second use of the large part falls 3 nodes short.
    EXPECT_EQ(package.remainingNodes(), nodes - 9 - 2 * 2 - OOXMLPackage::maxPartNodes);
    EXPECT_EQ(package.parses(), 3);
    EXPECT_EQ(package.faults(), (std::vector<FaultyPart>{{"broken.xml", PartFault::damaged},
                                                         {"big.xml", PartFault::tooLarge}}));
    // A second use of the large part finds too few nodes left for it: the budget ends there,
    // as a second parse would have found.
    EXPECT_FALSE(package.xml("big.xml"));
    EXPECT_TRUE(package.exhausted());
    EXPECT_EQ(package.remainingNodes(), 0);
    // Once the budget has ended, a part whose tree is still kept is refused as well.
    EXPECT_FALSE(package.xml("small.xml"));
    EXPECT_EQ(package.parses(), 3);
}

TEST(OOXMLPackageReuse, TreesOfPartsAskedForAgainAreKeptWithinTheirBound) {
    // Parts of 200,001 nodes: two fit what the package keeps, three do not.
    ASSERT_GE(OOXMLPackage::maxKeptNodes, 400002);
    ASSERT_LT(OOXMLPackage::maxKeptNodes, 600003);
    std::string filler;
    for (int i = 0; i < 200000; ++i) {
        filler += "<a/>";
    }
    testing::ZipBuilder zip;
    for (const char* name : {"a.xml", "b.xml", "c.xml"}) {
        zip.add(name, "<r>" + filler + "</r>");
    }
    OOXMLPackage package(ZipArchive(zip.build()), 1 << 30);
    // The returned pointer is dropped at once, so a tree outlives the call just when the package
    // itself keeps it.
    const auto use = [&](const char* name) { return package.xml(name) != nullptr; };
    // Used once and dropped: nothing is kept, the next use parses again.
    EXPECT_TRUE(use("a.xml"));
    EXPECT_TRUE(use("a.xml"));
    EXPECT_EQ(package.parses(), 2);
    EXPECT_TRUE(use("a.xml"));  // kept since its second use
    EXPECT_EQ(package.parses(), 2);
    // Both parts are parsed on their first and on their second use and kept from then on, which
    // adds four parses to the two of a.xml.
    for (const char* name : {"b.xml", "b.xml", "c.xml", "c.xml"}) {
        EXPECT_TRUE(use(name));
    }
    EXPECT_EQ(package.parses(), 6);
    // Keeping c dropped a, the least recently used; b and c stay.
    EXPECT_TRUE(use("b.xml"));
    EXPECT_TRUE(use("c.xml"));
    EXPECT_EQ(package.parses(), 6);
    EXPECT_TRUE(use("a.xml"));
    EXPECT_EQ(package.parses(), 7);
    EXPECT_TRUE(package.faults().empty());
}

// A slide list that names one slide 150,000 times reads each copy the same way as long as
// the budgets allow, and every copy counts against them as a separate slide would.
TEST(HostileDecks, ASlideListedManyTimesIsReadAsOftenAsTheBudgetsAllow) {
    const std::string bytes = hostile::repeatedSlide(150000);
    // What the slide list costs, and what one copy: its relationships, the slide, its notes;
    // in nodes and in bytes of XML.
    std::int64_t fixedNodes = 0, fixedBytes = 0, copyNodes = 0, copyBytes = 0;
    {
        // The reader gets a copy of the bytes, as the same deck is read again below. The
        // references in the table add two parts to the fixed cost and three to the cost of one
        // copy.
        OOXMLPackage package(ZipArchive(std::string(bytes)), 1 << 30);
        const struct {
            const char* part;
            std::int64_t& nodes;
            std::int64_t& bytes;
        } parts[] = {
            {"ppt/presentation.xml", fixedNodes, fixedBytes},
            {"ppt/_rels/presentation.xml.rels", fixedNodes, fixedBytes},
            {"ppt/slides/_rels/slide1.xml.rels", copyNodes, copyBytes},
            {"ppt/slides/slide1.xml", copyNodes, copyBytes},
            {"ppt/notesSlides/notesSlide1.xml", copyNodes, copyBytes},
        };
        for (const auto& p : parts) {
            ASSERT_TRUE(package.xml(p.part)) << p.part;
            p.nodes += package.lastNodes();
            p.bytes += package.zip().size(p.part).value_or(0);
        }
    }
    const DeckText text = DeckText::read(bytes);
    const DeckExtract extract = DeckExtract::read(bytes);
    ASSERT_EQ(text.slides.size(), 150000u);
    ASSERT_EQ(extract.slides.size(), 150000u);
    const auto unread = text.unreadSlides();
    ASSERT_FALSE(unread.empty());
    // Unread slides must be one unbroken run up to the end, so the number before the first of them
    // is how many copies were read. Both readers have to stop at the same copy.
    const std::int64_t read = unread.front() - 1;
    EXPECT_EQ(unread, numbers(read + 1, 150000));
    EXPECT_EQ(extract.unreadSlides(), unread);
    // Whichever budget ends first; the last copy read may lack its notes.
    const std::int64_t copies = std::min((OOXMLPackage::maxNodes - fixedNodes) / copyNodes,
                                         (DeckText::maxXMLBytes - fixedBytes) / copyBytes);
    EXPECT_GE(read, copies);
    EXPECT_LE(read, copies + 1);
    // The last copy read is checked for its text alone, since its notes may be the part that no
    // longer fitted. The first copy and one halfway must have theirs.
    EXPECT_EQ(text.slides[static_cast<std::size_t>(read - 1)].lines,
              std::vector<std::string>{"Again"});
    for (const std::int64_t n : {std::int64_t{1}, read / 2}) {
        SCOPED_TRACE(n);
        const auto i = static_cast<std::size_t>(n - 1);
        EXPECT_EQ(text.slides[i].lines, std::vector<std::string>{"Again"});
        EXPECT_EQ(text.slides[i].notes, std::vector<std::string>{"Say it again."});
        EXPECT_EQ(extract.slides[i].elements.at(0).paragraphs().at(0).text(), "Again");
        EXPECT_EQ(extract.slides[i].notes, "Say it again.");
    }
    EXPECT_EQ(text.slides.back().lines, std::vector<std::string>{budgetLine});
    EXPECT_EQ(extract.slides.back().fault, SlideFault::overBudget);
}

TEST(HostileDecks, TheSlideCountIsWhatAReadingGivesFromTheSlideListAlone) {
    testing::TempFolder folder;
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"one slide listed 2,000 times", hostile::repeatedSlide(2000)},
        {"2,000 listed, two there", hostile::manySlideRelationships(2000)},
        {"a damaged slide", hostile::punchedHole()},
        {"three plain slides", HandDeck()
                                   .slide(slideXml(textShape("One")))
                                   .slide(slideXml(textShape("Two")))
                                   .slide(slideXml(textShape("Three")))
                                   .build()},
    };
    for (const auto& c : cases) {
        // All cases use one file name, each deck replacing the one before. Missing and damaged
        // slides count like the rest, because both numbers follow the slide list and not what
        // could be read.
        SCOPED_TRACE(c.name);
        const auto file = folder.path() / "deck.pptx";
        testing::writeFile(file, c.bytes);
        EXPECT_EQ(DeckText::slideCount(file), DeckText::read(c.bytes).slides.size());
    }
    testing::writeFile(folder.path() / "no.pptx", "not a zip");
    // A file that is no zip throws instead of counting as a deck with zero slides.
    EXPECT_THROW(DeckText::slideCount(folder.path() / "no.pptx"), ZipArchive::ZipError);
}

TEST(HostileDecks, ImportDeckRefusesADeckListingTooManySlidesBeforeReadingThem) {
    // One slide listed 150,000 times: read slide by slide, the import spends about a minute of
    // CPU before the count refuses it. Under a ceiling of 20 CPU seconds it must finish, with
    // the refusal.
    testing::TempFolder folder;
    const auto ws = folder.path() / "ws";
    Workspace(ws).prepare();
    const auto deck = folder.path() / "huge.pptx";
    testing::writeFile(deck, hostile::repeatedSlide(150000));
    const auto errors = folder.path() / "errors.txt";
    // The import runs as a program of its own so that the CPU limit applies to it and not to the
    // tests. Past 20 seconds the system would end it with a signal, and neither the exit status
    // nor the message below would match.
    const int status = testing::runProgram(
        {"/usr/bin/prlimit", "--cpu=20", std::string(DOREDIZ_TEST_BINARY_DIR) + "/bin/import-deck",
         ws.string(), deck.string()},
        {}, {}, folder.path() / "out.txt", errors);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(testing::readFile(errors),
              "import-deck: huge.pptx has 150000 slides; a deck holds at most 150.\n");
    EXPECT_TRUE(Workspace(ws).files().empty()) << "the copy is taken back";
}

TEST(OOXMLPackageRels, IndexedLookupsKeepTheirOrderRules) {
    testing::ZipBuilder zip;
    zip.add("ppt/_rels/p.xml.rels",
            testing::relsXml({{"a", "slide", "s1.xml"},
                              {"b", "theme", "t1.xml"},
                              {"a", "theme", "t0.xml"},  // replaces "a" where it stands
                              {"c", "slide", "s2.xml"}}));
    OOXMLPackage package(ZipArchive(zip.build()), 1 << 20);
    const auto rels = package.rels("ppt/p.xml");
    // The later "a" takes the place of the first one, so the entries stand as a, b, c. The first
    // theme is then t0.xml, ahead of t1.xml of "b", and the first slide is s2.xml, as s1.xml is
    // gone. Targets come back resolved against the folder of the part.
    ASSERT_EQ(rels.entries.size(), 3u);
    EXPECT_EQ(rels.target("a"), "ppt/t0.xml");
    EXPECT_EQ(rels.first("theme"), "ppt/t0.xml");
    EXPECT_EQ(rels.first("slide"), "ppt/s2.xml");
    EXPECT_EQ(rels.target("z"), std::nullopt);
    // Entries added by hand are still found.
    OOXMLPackage::Rels copy = rels;
    // The entries can be changed after the lookup index was built, so a lookup must not rely on
    // that index alone.
    copy.entries.push_back({"d", "notesSlide", "ppt/n.xml"});
    EXPECT_EQ(copy.target("d"), "ppt/n.xml");
    EXPECT_EQ(copy.first("notesSlide"), "ppt/n.xml");
}

}  // namespace
}  // namespace dorediz::agent

namespace dorediz::agent {
namespace {

// The placeholder a layout gives a shape, found the slow way: every shape of the part, each
// with the first "ph" below it, searched in document order.
const OOXML::Element* slowMatch(const OOXML::Element& root, std::optional<std::string_view> idx,
                                std::string_view type) {
    // A shape and its "ph" are kept as a pair, since a shape nested in another can make both lead
    // to the same "ph". Shapes without one are left out.
    std::vector<std::pair<const OOXML::Element*, const OOXML::Element*>> candidates;
    for (const OOXML::Element* sp : root.all({OOXML::ns::presentation, "sp"})) {
        if (const OOXML::Element* ph = sp->first({OOXML::ns::presentation, "ph"})) {
            candidates.emplace_back(sp, ph);
        }
    }
    // An idx that matches wins over the type, even when the types differ. The type is tried when
    // no idx was given or none matched.
    if (idx) {
        for (const auto& [sp, ph] : candidates) {
            if (ph->attribute("idx") == idx) {
                return sp;
            }
        }
    }
    for (const auto& [sp, ph] : candidates) {
        // A placeholder without a type counts as body, so it can answer a query for "body".
        if (ph->attribute("type").value_or("body") == type) {
            return sp;
        }
    }
    return nullptr;
}

TEST(PlaceholderIndex, FindsWhatASearchOfEveryShapeFinds) {
    // The first and third share idx 1 with different types, and the second has no type. In the
    // flat layout the query for idx 1 and "pic" must thus give the title shape, while idx 3 and
    // "pic" finds no idx and falls back to the picture shape.
    const std::string ph1 = R"(<p:nvSpPr><p:nvPr><p:ph type="title" idx="1"/></p:nvPr></p:nvSpPr>)";
    const std::string ph2 = R"(<p:nvSpPr><p:nvPr><p:ph idx="2"/></p:nvPr></p:nvSpPr>)";
    const std::string ph3 = R"(<p:nvSpPr><p:nvPr><p:ph type="pic" idx="1"/></p:nvPr></p:nvSpPr>)";
    const struct {
        std::string name;
        std::string tree;
    } layouts[] = {
        {"flat shapes, a repeated idx, a shape without placeholder",
         "<p:sp>" + ph1 + "</p:sp><p:sp/><p:sp>" + ph2 + "</p:sp><p:sp>" + ph3 + "</p:sp>"},
        {"shapes in groups", "<p:grpSp><p:sp>" + ph2 + "</p:sp><p:grpSp><p:sp>" + ph1 +
                                 "</p:sp></p:grpSp></p:grpSp><p:sp>" + ph3 + "</p:sp>"},
        {"a shape inside a shape shares its first placeholder",
         "<p:sp><p:sp>" + ph3 + "</p:sp>" + ph1 + "</p:sp><p:sp>" + ph2 + "</p:sp>"},
        {"a nested shape without placeholder before its parent's",
         "<p:sp><p:sp/>" + ph2 + "</p:sp><p:sp>" + ph1 + "</p:sp>"},
        {"no shapes", "<p:cxnSp/>"},
    };
    const std::vector<std::pair<std::optional<std::string_view>, std::string_view>> queries{
        {"1", "body"}, {"2", "title"}, {"3", "pic"},           {std::nullopt, "body"},
        {"9", "obj"},  {"1", "pic"},   {std::nullopt, "title"}};
    // In the third layout the outer shape's first placeholder is the nested picture one, so the
    // title placeholder behind it belongs to no shape, and a query for "title" must find nothing
    // in either search.
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        const auto root =
            OOXML::parse("<p:sldLayout" + std::string(testing::xmlns()) + "><p:cSld><p:spTree>" +
                         layout.tree + "</p:spTree></p:cSld></p:sldLayout>");
        const PlaceholderIndex index(*root);
        for (const auto& [idx, type] : queries) {
            SCOPED_TRACE(std::string(idx.value_or("-")) + " " + std::string(type));
            // The same order as in the slow search: idx first, then type. Pointers are compared,
            // so both must find the very same element of the tree, not just an equal one, or both
            // find none.
            const OOXML::Element* fast = idx ? index.byIdx(*idx) : nullptr;
            if (!fast) {
                fast = index.byType(type);
            }
            EXPECT_EQ(fast, slowMatch(*root, idx, type));
        }
    }
}

}  // namespace
}  // namespace dorediz::agent
