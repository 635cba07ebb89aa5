// Real .pptx files written by LibreOffice Impress, read through the archive, XML and
// package readers.
#include <gtest/gtest.h>

#include <set>

#include "DoredizAgent/Presentation/OOXMLPackage.h"
#include "DoredizAgent/tests/LibreOfficeDecks.h"

namespace dorediz::agent {
namespace {

namespace ns = OOXML::ns;
using OOXML::Element;

// 64 × 1024 × 1024 bytes, handed to the package reader as its reading budget. The listing test
// ends by checking that the walk through the whole deck did not exhaust it.
constexpr std::int64_t budget64MiB = 67108864;

// Shares one deck between the tests of the suite. The folder, path and error are static because
// gtest builds a new fixture object for each test, while the deck is written once.
class LibreOfficeDeck : public ::testing::Test {
  protected:
    // Runs LibreOffice once, before the first test. The outcome is kept in the error string, where
    // empty means success, and SetUp turns anything else into a failure.
    static void SetUpTestSuite() {
        folder = new testing::TempFolder();
        deckPath = folder->path() / "features.pptx";
        // The listing test checks these five slides by position, so a slide that is moved, added
        // or removed here changes its expected titles, hidden flag, table, notes and media as
        // well.
        const nlohmann::json description = {
            {"decks",
             {{{"path", deckPath.string()},
               {"masters", 2},
               {"slides",
                {{{"title", "Quarterly plan"},
                  {"body", {"Grow the café network", "Hire 3 engineers"}},
                  {"notes", "Open with the customer story."}},
                 {{"title", "Backup numbers"}, {"body", {"Only if asked"}}, {"hidden", true}},
                 {{"title", "The team"},
                  {"picture", {{"width", 64}, {"height", 48}, {"rgb", {20, 120, 220}}}}},
                 {{"title", "Budget"}, {"table", {{"Item", "Q1", "Q2"}, {"Travel", "10", "12"}}}},
                 {{"title", "Thank you"}, {"notes", "Second notes page"}}}}}}}};
        error = testing::writeDecksWithLibreOffice(description, folder->path());
    }
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }
    // A fatal failure in SetUp keeps gtest from running the test body, so a failed conversion
    // shows its own message and not a later error about an unreadable file.
    void SetUp() override { ASSERT_EQ(error, "") << "LibreOffice could not write the test deck"; }

    // Joins the drawing text pieces under an element with a bar, so two paragraphs read as "Grow
    // the café network|Hire 3 engineers". The bar goes between text pieces, not paragraphs: a
    // paragraph split into two pieces would show one too.
    static std::string text(const Element& e) {
        std::string out;
        for (const Element* t : e.all({ns::drawing, "t"})) {
            if (!out.empty()) {
                out += '|';
            }
            out += t->text();
        }
        return out;
    }

    static inline testing::TempFolder* folder = nullptr;
    static inline std::filesystem::path deckPath;
    static inline std::string error;
};

TEST_F(LibreOfficeDeck, EveryMemberReadsAndChecksOut) {
    const ZipArchive zip(testing::readFile(deckPath));
    // Keeps the loop below from passing on an archive that lists next to nothing.
    ASSERT_GT(zip.names().size(), 20u);
    for (const std::string& name : zip.names()) {
        SCOPED_TRACE(name);
        const std::string bytes = zip.read(name);
        // Compares the number of bytes unpacked with the size the archive states for the same
        // member.
        EXPECT_EQ(static_cast<std::int64_t>(bytes.size()), zip.size(name));
        // Relationship parts are XML too, although their names end in .rels. Other members, such
        // as the PNG, are only checked for size.
        if (name.ends_with(".xml") || name.ends_with(".rels")) {
            EXPECT_NO_THROW(OOXML::parse(bytes));
        }
    }
}

TEST_F(LibreOfficeDeck, ListsSlidesLayoutsMastersNotesAndMedia) {
    OOXMLPackage package(ZipArchive(testing::readFile(deckPath)), budget64MiB);
    // The empty path asks for the relationships of the package itself, which is where a reader
    // starts: they lead to the presentation part, whose name is not fixed by the format.
    const auto office = package.rels("").first("officeDocument");
    ASSERT_EQ(office, "ppt/presentation.xml");
    const auto presentation = package.xml(*office);
    ASSERT_NE(presentation, nullptr);
    ASSERT_TRUE(presentation->is({ns::presentation, "presentation"}));
    const auto presentationRels = package.rels(*office);

    std::vector<std::string> masters;
    // The list holds relationship ids, not file names. Each id is resolved through the
    // relationships of presentation.xml, and the order of the list is the order compared below.
    for (const Element* m : presentation->path({{ns::presentation, "sldMasterIdLst"}})
                                ->children({ns::presentation, "sldMasterId"})) {
        const auto id = m->attribute(ns::relationships, "id");
        ASSERT_TRUE(id);
        // An id without a target becomes "?", which then shows up in the comparison of the whole
        // list.
        masters.push_back(presentationRels.target(*id).value_or("?"));
    }
    EXPECT_EQ(masters, (std::vector<std::string>{"ppt/slideMasters/slideMaster1.xml",
                                                 "ppt/slideMasters/slideMaster2.xml"}));

    struct Slide {
        std::string path, layout, master, notes, media, titles, body;
        bool hidden = false;
        bool table = false;
    };
    std::vector<Slide> slides;
    // Slide order comes from this list and not from the numbers in the slide file names.
    for (const Element* s : presentation->path({{ns::presentation, "sldIdLst"}})
                                ->children({ns::presentation, "sldId"})) {
        Slide slide;
        // A missing id or target ends as an empty path, which the null check on the slide's XML is
        // there to stop.
        slide.path = presentationRels.target(s->attribute(ns::relationships, "id").value_or(""))
                         .value_or("");
        const auto xml = package.xml(slide.path);
        ASSERT_NE(xml, nullptr) << slide.path;
        // A slide is hidden only when show is "0". Without the attribute it counts as shown.
        slide.hidden = xml->attribute("show") == std::optional<std::string_view>("0");
        slide.table = xml->first({ns::drawing, "tbl"}) != nullptr;
        for (const Element* sp : xml->all({ns::presentation, "sp"})) {
            // Shapes that are no placeholders have no such element and add to neither title nor
            // body.
            const Element* ph = sp->first({ns::presentation, "ph"});
            if (ph && ph->attribute("type") == std::optional<std::string_view>("title")) {
                // A placeholder without a type is the content placeholder, so its text counts as
                // the body. Placeholders of another type are left out.
                slide.titles += text(*sp);
            } else if (ph && !ph->attribute("type")) {
                slide.body += text(*sp);
            }
        }
        const auto rels = package.rels(slide.path);
        // A slide names its layout and the layout names its master, so the master takes two steps
        // through two relationship parts.
        slide.layout = rels.first("slideLayout").value_or("");
        EXPECT_NE(package.xml(slide.layout), nullptr);
        slide.master = package.rels(slide.layout).first("slideMaster").value_or("");
        if (const auto notes = rels.first("notesSlide")) {
            const auto notesXml = package.xml(*notes);
            ASSERT_NE(notesXml, nullptr);
            // Takes in all text on the notes page. The checks below therefore search in it and do
            // not compare the whole string.
            slide.notes = text(*notesXml);
        }
        if (const Element* pic = xml->first({ns::presentation, "pic"})) {
            const Element* blip = pic->first({ns::drawing, "blip"});
            ASSERT_NE(blip, nullptr);
            // The picture names its image by a relationship id, valid only within the
            // relationships of this slide.
            slide.media =
                rels.target(blip->attribute(ns::relationships, "embed").value_or("")).value_or("");
            const std::string png = package.zip().read(slide.media);
            EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
            EXPECT_EQ(pic->path({{ns::presentation, "nvPicPr"}, {ns::presentation, "cNvPr"}})
                          ->attribute("descr"),
                      "test picture");
        }
        slides.push_back(slide);
    }

    // Must be fatal, since the checks below index the slides and the titles up to the fifth.
    ASSERT_EQ(slides.size(), 5u);
    const std::vector<std::string> titles{"Quarterly plan", "Backup numbers", "The team", "Budget",
                                          "Thank you"};
    for (std::size_t i = 0; i < slides.size(); ++i) {
        SCOPED_TRACE(slides[i].path);
        EXPECT_EQ(slides[i].titles, titles[i]);
        // Compares in both directions: the second slide must be hidden and the other four must not
        // be. The table check on the fourth slide works the same way.
        EXPECT_EQ(slides[i].hidden, i == 1);
        EXPECT_EQ(slides[i].table, i == 3);
        EXPECT_TRUE(slides[i].layout.starts_with("ppt/slideLayouts/slideLayout"));
        // The deck's slides take turns on the two masters.
        EXPECT_EQ(slides[i].master, masters[i % 2]);
    }
    EXPECT_NE(slides[0].notes.find("Open with the customer story."), std::string::npos);
    EXPECT_NE(slides[4].notes.find("Second notes page"), std::string::npos);
    EXPECT_EQ(slides[1].notes, "");
    EXPECT_TRUE(slides[2].media.starts_with("ppt/media/"));
    EXPECT_EQ(slides[0].media, "");

    EXPECT_EQ(slides[0].body, "Grow the café network|Hire 3 engineers");
    EXPECT_EQ(slides[1].body, "Only if asked");
    const auto table = package.xml(slides[3].path);
    // Cells come out in row order, so a whole row can be found as one joined string.
    EXPECT_NE(text(*table->first({ns::drawing, "tbl"})).find("Travel|10|12"), std::string::npos);

    // A master's theme, found through its relationships.
    EXPECT_TRUE(package.rels(masters[0]).first("theme").value_or("").starts_with("ppt/theme/"));
    EXPECT_FALSE(package.exhausted());
    EXPECT_TRUE(package.tooLarge().empty());
}

}  // namespace
}  // namespace dorediz::agent
