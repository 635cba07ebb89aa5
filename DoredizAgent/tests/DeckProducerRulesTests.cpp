// Rules for decks as other producers write them: logos stored once per slide or placed on
// the layout, hidden slides and file-name descriptions in the plain reading, colours exactly
// 48 levels apart, fonts inherited from the theme, and damaged pictures.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "DoredizAgent/Presentation/Color.h"
#include "DoredizAgent/Presentation/DeckBrief.h"
#include "DoredizAgent/Presentation/DeckExtract.h"
#include "DoredizAgent/Presentation/DeckText.h"
#include "DoredizAgent/Presentation/PictureProbe.h"
#include "DoredizAgent/tests/HandDeck.h"

namespace dorediz::agent {
namespace {

using testing::HandDeck;
using testing::Rel;
using testing::slideXml;

// Encodes an image of one colour. Equal arguments give equal bytes, which the logo test needs when
// it stores the same picture under several names.
std::string png(QColor color, int w = 24, int h = 12) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// A picture at (x, y) of w x h on a deck 1920 EMU wide, where EMU are pixels.
std::string pic(std::string_view embed, int x, int y, int w, int h, std::string_view descr = "") {
    // The description goes into the XML attribute as it is, so callers escape it themselves; a
    // line break, for instance, is passed as &#10;.
    return R"(<p:pic><p:nvPicPr><p:cNvPr id="4" name="p" descr=")" + std::string(descr) +
           R"("/><p:cNvPicPr/><p:nvPr/></p:nvPicPr><p:blipFill><a:blip r:embed=")" +
           std::string(embed) + R"("/></p:blipFill><p:spPr><a:xfrm><a:off x=")" +
           std::to_string(x) + R"(" y=")" + std::to_string(y) + R"("/><a:ext cx=")" +
           std::to_string(w) + R"(" cy=")" + std::to_string(h) + R"("/></a:xfrm></p:spPr></p:pic>)";
}

// The text and ph are inserted as raw XML. With ph empty the shape is no placeholder, so its text
// is body text and not the slide's title.
std::string textShape(std::string_view text, std::string_view ph = "") {
    return "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"t\"/><p:cNvSpPr/><p:nvPr>" + std::string(ph) +
           "</p:nvPr></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/><a:p><a:r><a:t>" + std::string(text) +
           "</a:t></a:r></a:p></p:txBody></p:sp>";
}

// A layout and master pair; either may hold a picture of "ppt/media/brand.png".
void addTemplate(HandDeck& deck, std::string_view layoutTree, std::string_view masterTree,
                 std::string_view layoutAttributes = "") {
    // Both relationship files name brand.png even when neither tree shows it, so a picture has to
    // be placed in a tree to count. The caller adds the image part itself.
    const std::string ns(testing::xmlns());
    deck.part("ppt/slideLayouts/slideLayout1.xml",
              "<p:sldLayout" + ns + " " + std::string(layoutAttributes) + "><p:cSld><p:spTree>" +
                  std::string(layoutTree) + "</p:spTree></p:cSld></p:sldLayout>");
    deck.part("ppt/slideLayouts/_rels/slideLayout1.xml.rels",
              testing::relsXml({{"rId1", "slideMaster", "../slideMasters/slideMaster1.xml"},
                                {"rIdB", "image", "../media/brand.png"}}));
    deck.part("ppt/slideMasters/slideMaster1.xml", "<p:sldMaster" + ns + "><p:cSld><p:spTree>" +
                                                       std::string(masterTree) +
                                                       "</p:spTree></p:cSld></p:sldMaster>");
    deck.part("ppt/slideMasters/_rels/slideMaster1.xml.rels",
              testing::relsXml({{"rIdB", "image", "../media/brand.png"}}));
}

TEST(DeckExtractLogo, FoundByContentAndOnLayoutsAndMasters) {
    const std::string corner = "x";  // marks where the corner picture goes
    const std::string brand = pic("rIdB", 1760, 40, 120, 60);
    // Every slide gets this relationship, which leads to the layout and from there to the master;
    // without it no slide would reach the template's pictures.
    const Rel layoutRel{"rIdL", "slideLayout", "../slideLayouts/slideLayout1.xml"};
    struct Case {
        std::string name;
        int slides;
        // Per slide: its own picture's bytes (empty: none), stored as image<n>.png.
        std::function<std::string(int)> ownPicture;
        // The trees hold the shapes of the layout and the master; the two attribute strings go
        // into the root elements of the layout and of each slide.
        std::string layoutTree, masterTree, layoutAttributes, slideAttributes;
        // The media paths expected as logo, where empty means that no logo may be found.
        std::vector<std::string> logo;
    };
    const std::string blue = png(QColor(20, 40, 200));
    // A repeated corner picture counts as the logo from three slides on, judged by its bytes:
    // three files with equal bytes match, three shades made with 20 * n do not, and two slides are
    // too few. showMasterSp="0" on a slide hides the shapes of both layout and master, while on
    // the layout it hides just the master's. In the last case the slides' own red pictures equal
    // brand.png, so all count as one logo under the path image1.png.
    const std::vector<Case> cases{
        {"one file per slide with the same bytes",
         3,
         [&](int) { return blue; },
         "",
         "",
         "",
         "",
         {"ppt/media/image1.png"}},
        {"one file per slide with other bytes on each",
         3,
         [&](int n) { return png(QColor(20 * n, 40, 200)); },
         "",
         "",
         "",
         "",
         {}},
        {"the same bytes on two slides only", 2, [&](int) { return blue; }, "", "", "", "", {}},
        {"a picture on the layout of three slides",
         3,
         [](int) { return std::string(); },
         brand,
         "",
         "",
         "",
         {"ppt/media/brand.png"}},
        {"a picture on the master",
         3,
         [](int) { return std::string(); },
         "",
         brand,
         "",
         "",
         {"ppt/media/brand.png"}},
        {"slides that turn the template's shapes off",
         3,
         [](int) { return std::string(); },
         brand,
         brand,
         "",
         R"(showMasterSp="0")",
         {}},
        {"a layout that turns the master's shapes off",
         3,
         [](int) { return std::string(); },
         "",
         brand,
         R"(showMasterSp="0")",
         "",
         {}},
        // One logo, counted once per slide, named by the first picture met.
        {"the layout's logo stored again on each slide",
         3,
         [&](int) { return png(Qt::red); },
         brand,
         "",
         "",
         "",
         {"ppt/media/image1.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandDeck deck;
        // On this size the test picture spans x 1760 to 1880 and y 40 to 100, which is the top
        // right corner.
        deck.presentationChildren = R"(<p:sldSz cx="1920" cy="1080"/>)";
        addTemplate(deck, c.layoutTree, c.masterTree, c.layoutAttributes);
        // Red on purpose: the last case stores the same red image on the slides and relies on the
        // bytes being equal. The part is added in every case, also where nothing shows it.
        deck.part("ppt/media/brand.png", png(Qt::red));
        for (int n = 1; n <= c.slides; ++n) {
            std::vector<Rel> rels{layoutRel};
            std::string tree = textShape("Slide " + std::to_string(n));
            // An empty string from ownPicture means the slide has no picture of its own, so no
            // part, relationship or shape is added and just the template can supply a logo.
            if (const std::string bytes = c.ownPicture(n); !bytes.empty()) {
                const std::string name = "image" + std::to_string(n) + ".png";
                deck.part("ppt/media/" + name, bytes);
                rels.push_back({"rIdP", "image", "../media/" + name});
                // The same place and size on each slide, with a description that differs, so
                // neither the name nor the description can be what makes the pictures match.
                tree += pic("rIdP", 1760, 40, 120, 60, "image-1-" + std::to_string(n) + ".png");
            }
            deck.slide(slideXml(tree, c.slideAttributes), rels);
        }
        const DeckExtract extract = DeckExtract::read(deck.build());
        EXPECT_EQ(extract.logo, c.logo);
        // Template pictures are no elements of the slide.
        for (const auto& slide : extract.slides) {
            // Checked in all cases, because a template picture listed as an element would look
            // like content of every slide that uses the layout.
            for (const auto& e : slide.elements) {
                EXPECT_NE(e.picturePath(), "ppt/media/brand.png");
            }
        }
    }
}

TEST(DeckTextProducerRules, HiddenSlidesAreMarkedAndFileNamesAreNoDescriptions) {
    HandDeck deck;
    // The four slides combine the two conditions: with and without a title placeholder, shown and
    // hidden through show="0".
    deck.slide(slideXml(textShape("Intro", R"(<p:ph type="title"/>)")));
    deck.slide(slideXml(textShape("Backup", R"(<p:ph type="title"/>)") + textShape("Detail"),
                        R"(show="0")"));
    deck.slide(slideXml(textShape("No title here")));
    deck.slide(slideXml(textShape("Only a line"), R"(show="0")"));
    const DeckText text = DeckText::read(deck.build());
    // In the reading the hidden mark stands before the colon and the title. A slide without a
    // title placeholder gets a bare heading, and its text stays in the body.
    EXPECT_EQ(text.markdown(),
              "## Slide 1: Intro\n\n"
              "## Slide 2 (hidden in the file): Backup\nDetail\n\n"
              "## Slide 3\nNo title here\n\n"
              "## Slide 4 (hidden in the file)\nOnly a line\n");
    // In the outline the mark comes last, and a slide without a title is represented by its first
    // line in quotes.
    EXPECT_EQ(text.outline(),
              "## Outline\n1. Intro\n2. Backup (hidden in the file)\n3. \"No title here\"\n"
              "4. \"Only a line\" (hidden in the file)\n");

    // A description is dropped when it is a picture's file name, ignoring case and surrounding
    // blanks, or when its first line is one, even if real words follow on the next. A file
    // extension in the middle of a sentence does not count, and "Chart.svg" is kept as a
    // description.
    const struct {
        std::string descr;
        std::string line;
    } pictures[] = {
        {"image-1-1.png", "[image]"},
        {"preencoded.png", "[image]"},
        {"  IMG_0042.JPEG  ", "[image]"},
        {"Photo.jpg&#10;Team at the offsite", "[image]"},
        {"Team at the offsite", "[image: Team at the offsite]"},
        {"Logo in .png form", "[image: Logo in .png form]"},
        {"Chart.svg", "[image: Chart.svg]"},
    };
    for (const auto& p : pictures) {
        SCOPED_TRACE(p.descr);
        HandDeck one;
        one.slide(slideXml(pic("rIdP", 0, 0, 10, 10, p.descr)),
                  {{"rIdP", "image", "../media/p.png"}});
        EXPECT_EQ(DeckText::read(one.build()).slides.at(0).lines, std::vector<std::string>{p.line});
    }
}

TEST(DeckLookProducerRules, ColoursExactly48LevelsApartAreDistinct) {
    // Every pair of whole levels 48 apart, in each channel, counts as distinct; 47 apart
    // does not.
    const auto hex = [](int r, int g, int b) {
        // Levels are turned into fractions of 1 and back into hex, so the loop also depends on
        // each whole level surviving that trip unchanged.
        return "#" + Color::hex(r / 255.0, g / 255.0, b / 255.0);
    };
    // The last value is 207, since 207 + 48 is 255, the highest level. All starting levels are
    // tried because a difference of two fractions of 255 can round to just under 48 / 255 for some
    // of them and not for others.
    for (int v = 0; v + 48 <= 255; ++v) {
        SCOPED_TRACE(v);
        // Each tuple holds a colour, one 48 levels away and one 47 away. The second changes green
        // with red and blue fixed at 9; in the third all channels move by 48, but the near colour
        // moves blue alone.
        for (const auto& [a, b, near] :
             {std::tuple{hex(v, 0, 0), hex(v + 48, 0, 0), hex(v + 47, 0, 0)},
              std::tuple{hex(9, v, 9), hex(9, v + 48, 9), hex(9, v + 47, 9)},
              std::tuple{hex(v, v, v), hex(v + 48, v + 48, v + 48), hex(v, v, v + 47)}}) {
            EXPECT_GE(DeckBrief::channelDistance(a, b), 48);
            EXPECT_LT(DeckBrief::channelDistance(a, near), 48);
        }
    }
    // Through the look: the theme accent exactly 48 levels from the ink is taken.
    DeckExtract::Slide slide;
    // White is the slide's ground and the black run below supplies the ink that the accent is
    // measured against.
    slide.dominant = "#FFFFFF";
    DeckExtract::Run run;
    run.text = "Body text";
    run.color = "#000000";
    slide.elements.push_back({1, {}, std::vector<DeckExtract::Paragraph>{{{run}, 0}}});
    // The accent's red is hex 30, which is 48, against 0 in the ink. A strict comparison would
    // reject it and this expectation would fail.
    EXPECT_EQ(DeckExtract::lookOf({slide}, {{"accent1", "#300000"}}).accent, "#300000");
}

TEST(DeckLookProducerRules, RunsThatInheritTheThemeFontCountForIt) {
    // Builds a slide with one paragraph from pairs of text and font. A pair without a font stands
    // for a run that names none and so inherits the theme's.
    const auto slideOf = [](std::vector<std::pair<std::string, std::optional<std::string>>> runs) {
        DeckExtract::Slide slide;
        DeckExtract::Paragraph p;
        for (auto& [text, font] : runs) {
            DeckExtract::Run r;
            r.text = text;
            r.font = font;
            p.runs.push_back(r);
        }
        slide.elements.push_back({1, {}, std::vector<DeckExtract::Paragraph>{p}});
        return slide;
    };
    // Only the body font is given. "+mn-lt" refers to this minor font, whereas "+mj-lt" refers to
    // the major, or heading, font, which this theme leaves out.
    const std::map<std::string, std::string> theme{{"minorFont", "Body Sans"}};
    // Fonts are weighed by the amount of text set in them, not by the number of runs. In the first
    // case Arial has 5 characters against 27 inherited ones, so the theme's font wins; the third
    // case turns the weights round. A heading reference must never be returned as if it were a
    // font name, so the last case ends at the theme's body font.
    const struct {
        std::string name;
        DeckExtract::Slide slide;
        std::optional<std::string> font;
    } cases[] = {
        {"inherited text outweighs a named face",
         slideOf({{"short", "Arial"}, {"a much longer inherited run", std::nullopt}}), "Body Sans"},
        {"a reference to the theme's body font counts for it",
         slideOf({{"short", "Arial"}, {"a much longer run", "+mn-lt"}}), "Body Sans"},
        {"a named face that outweighs the inherited text",
         slideOf({{"a much longer named run", "Arial"}, {"short", std::nullopt}}), "Arial"},
        {"a heading font reference is no typeface", slideOf({{"title words", "+mj-lt"}}),
         "Body Sans"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DeckExtract::lookOf({c.slide}, theme).font, c.font);
    }
    // Without a theme font, inherited runs count for nothing.
    EXPECT_EQ(
        DeckExtract::lookOf({slideOf({{"short", "Arial"}, {"longer text", std::nullopt}})}, {})
            .font,
        "Arial");
}

TEST(DeckExtractModel, PictureOnlyLookup) {
    DeckExtract deck;
    DeckExtract::Slide slide;
    slide.number = 1;
    DeckExtract::Run run;
    run.text = "Words";
    // Element 1 is text and element 2 a picture, so the two lookups below can be told apart on the
    // same slide.
    slide.elements.push_back({1, {}, std::vector<DeckExtract::Paragraph>{{{run}, 0}}});
    slide.elements.push_back(
        {2, {1, 2, 3, 4}, DeckExtract::Element::Picture{"ppt/media/a.png", ""}});
    deck.slides.push_back(slide);
    // An id joins the slide number and the element number: s1e1 is element 1 of slide 1.
    EXPECT_TRUE(deck.picture("s1e1"));  // any element
    EXPECT_FALSE(deck.pictureElement("s1e1"));
    const auto found = deck.pictureElement("s1e2");
    ASSERT_TRUE(found);
    // The pair's first member is the slide's number, not the element's, which would be 2 here.
    EXPECT_EQ(found->first, 1);
    EXPECT_EQ(found->second.picturePath(), "ppt/media/a.png");
    // An element missing from a known slide and a slide missing from the deck both give no value.
    EXPECT_FALSE(deck.pictureElement("s1e3"));
    EXPECT_FALSE(deck.pictureElement("s2e2"));
}

TEST(PictureProbe, DamagedPicturesScoreNothingQuietly) {
    QImage image(64, 64, QImage::Format_ARGB32);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            // x * 4 and y * 4 reach at most 252, so no channel overflows. The changing pattern
            // keeps the encoded file large enough that the damage below falls inside the picture
            // data; a plain colour would shrink to very few bytes.
            image.setPixel(x, y, qRgba(x * 4, y * 4, (x * y) % 256, 255));
        }
    }
    const auto encoded = [&](const char* format) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, format);
        return bytes.toStdString();
    };
    const std::string whole = encoded("PNG");
    // The undamaged picture must pass first, otherwise the failures expected below would prove
    // nothing.
    ASSERT_TRUE(PictureProbe::probe(whole));
    std::string punched = whole;
    // Overwrites 40 bytes from the middle on and keeps the length, so the file looks complete but
    // its compressed data no longer decodes.
    for (std::size_t i = punched.size() / 2; i < punched.size() / 2 + 40; ++i) {
        punched[i] = 'Z';
    }
    std::string cut = whole.substr(0, whole.size() * 2 / 3);
    // A JPEG cut in half may still yield its upper rows, which is why it is checked for silence
    // and a valid lightness but is missing from the refusals at the end.
    std::string jpeg = encoded("JPG");
    jpeg.resize(jpeg.size() / 2);
    for (const std::string& bytes : {punched, cut, jpeg}) {
        ::testing::internal::CaptureStderr();
        // The probe runs between starting and reading the capture, so anything a decoder prints to
        // stderr is caught. Each capture has to be read before the next one starts.
        const auto probe = PictureProbe::probe(bytes);
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(printed, "");
        if (probe) {
            // A decoder may show what it could read of a cut picture; it must still say so
            // quietly.
            EXPECT_GE(probe->lightness, 0);
        }
    }
    ::testing::internal::CaptureStderr();
    // Both damaged PNGs must give no result at all, which is stricter than the loop above, where a
    // partial result would pass.
    EXPECT_FALSE(PictureProbe::probe(punched));
    EXPECT_FALSE(PictureProbe::probe(cut));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace dorediz::agent
