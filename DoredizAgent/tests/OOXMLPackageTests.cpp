#include "DoredizAgent/Presentation/OOXMLPackage.h"

#include <gtest/gtest.h>

#include "DoredizAgent/tests/ZipBuilder.h"

namespace dorediz::agent {
namespace {

using testing::ZipBuilder;
using Entry = OOXMLPackage::Rels::Entry;

constexpr std::int64_t budget64MiB = 67108864;
const std::string typeBase = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

std::string relsPart(const std::string& body) {
    return "<?xml version=\"1.0\"?><Relationships "
           "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
           body + "</Relationships>";
}

std::string rel(const std::string& id, const std::string& kind, const std::string& target,
                const std::string& more = "") {
    return "<Relationship Id=\"" + id + "\" Type=\"" + typeBase + kind + "\" Target=\"" + target +
           "\"" + more + "/>";
}

// An XML part of exactly n bytes.
std::string xmlOfSize(std::size_t n) {
    const std::string open = "<a>", close = "</a>";
    return open + std::string(n - open.size() - close.size(), ' ') + close;
}

TEST(OOXMLPackage, Normalize) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"ppt/slides/../media/image1.png", "ppt/media/image1.png"},
        {"ppt/slides/./x.xml", "ppt/slides/x.xml"},
        {"../x", "../x"},
        {"a//b/", "a/b"},
        {"../../x/../y", "../../y"},
        {"a/..", "."},
        {"", "."},
        {"/", "."},
        {"./././", "."},
        {"/abs/path", "abs/path"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OOXMLPackage::normalize(c.in), c.out) << c.in;
    }
}

TEST(OOXMLPackage, RelationshipTargets) {
    ZipBuilder b;
    b.add("ppt/slides/_rels/slide1.xml.rels",
          relsPart(rel("r1", "image", "../media/image2.png") + rel("r2", "x", "../../../x") +
                   rel("r3", "slideLayout", "/ppt/slideLayouts/slideLayout1.xml") +
                   rel("r4", "x", "//x") + rel("r5", "x", "/ppt/a/../b") +
                   rel("r6", "hyperlink", "https://example.com/", " TargetMode=\"External\"") +
                   "<Relationship Id=\"r7\" Target=\"no-type.xml\"/>" + "<Relationship Type=\"" +
                   typeBase + "x\" Target=\"no-id.xml\"/>" + "<Relationship Id=\"r8\" Type=\"" +
                   typeBase + "x\"/>" + "<Whatever Id=\"r9\" Type=\"" + typeBase +
                   "notesSlide\" Target=\"../n.xml\"/>" +
                   "<Relationship Id=\"r10\" Type=\"urn:ends-in-slash/\" Target=\"t.xml\"/>" +
                   rel("r11", "x", "../media/a b.png", " TargetMode=\"Internal\"")));
    b.add("_rels/.rels", relsPart(rel("p", "officeDocument", "ppt/presentation.xml")));
    b.add("ppt/_rels/presentation.xml.rels",
          relsPart(rel("m", "slideMaster", "slideMasters/slideMaster1.xml") +
                   rel("s", "slide", "./slides/slide1.xml")));
    OOXMLPackage package(ZipArchive(b.build()), budget64MiB);

    const auto slide = package.rels("ppt/slides/slide1.xml");
    const std::vector<std::tuple<std::string, std::string, std::string>> expected{
        {"r1", "image", "ppt/media/image2.png"},
        {"r2", "x", "../x"},
        {"r3", "slideLayout", "ppt/slideLayouts/slideLayout1.xml"},
        {"r4", "x", "x"},
        {"r5", "x", "ppt/a/../b"},
        {"r9", "notesSlide", "ppt/n.xml"},
        {"r10", "", "ppt/slides/t.xml"},
        {"r11", "x", "ppt/media/a b.png"},
    };
    ASSERT_EQ(slide.entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(slide.entries[i].id, std::get<0>(expected[i]));
        EXPECT_EQ(slide.entries[i].kind, std::get<1>(expected[i]));
        EXPECT_EQ(slide.entries[i].target, std::get<2>(expected[i]));
    }
    EXPECT_EQ(slide.first("slideLayout"), "ppt/slideLayouts/slideLayout1.xml");
    EXPECT_EQ(slide.first("x"), "../x");
    EXPECT_EQ(slide.first("theme"), std::nullopt);
    EXPECT_EQ(slide.target("r9"), "ppt/n.xml");
    EXPECT_EQ(slide.target("r6"), std::nullopt);

    const auto top = package.rels("");
    ASSERT_EQ(top.entries.size(), 1u);
    EXPECT_EQ(top.first("officeDocument"), "ppt/presentation.xml");
    const auto presentation = package.rels("ppt/presentation.xml");
    EXPECT_EQ(presentation.first("slideMaster"), "ppt/slideMasters/slideMaster1.xml");
    EXPECT_EQ(presentation.target("s"), "ppt/slides/slide1.xml");

    EXPECT_TRUE(package.rels("ppt/slides/slide2.xml").entries.empty());
}

TEST(OOXMLPackage, RepeatedIdReplacesInPlace) {
    ZipBuilder b;
    b.add("ppt/_rels/presentation.xml.rels",
          relsPart(rel("a", "slide", "slides/slide1.xml") + rel("b", "theme", "theme/t.xml") +
                   rel("a", "slideMaster", "slideMasters/m.xml")));
    OOXMLPackage package(ZipArchive(b.build()), budget64MiB);
    const auto r = package.rels("ppt/presentation.xml");
    ASSERT_EQ(r.entries.size(), 2u);
    EXPECT_EQ(r.entries[0].id, "a");
    EXPECT_EQ(r.entries[0].kind, "slideMaster");
    EXPECT_EQ(r.entries[0].target, "ppt/slideMasters/m.xml");
    EXPECT_EQ(r.entries[1].id, "b");
    EXPECT_EQ(r.first("slide"), std::nullopt);
}

// Long lists are indexed and short ones searched; both read and answer by the same rules,
// whatever the order of the lookups, and every reading of a part is charged again.
TEST(OOXMLPackage, LongAndShortRelationshipListsAnswerAlike) {
    for (const std::size_t filler : {std::size_t{0}, std::size_t{3}, std::size_t{40}}) {
        SCOPED_TRACE(filler);
        std::string body = rel("a", "slide", "slides/slide1.xml");
        for (std::size_t i = 0; i < filler; ++i) {
            body += rel("f" + std::to_string(i), "image", "media/f" + std::to_string(i) + ".png");
        }
        body += rel("b", "theme", "theme/t.xml") + rel("a", "slideMaster", "slideMasters/m.xml") +
                rel("c", "slide", "./slides/slide2.xml");
        ZipBuilder builder;
        builder.add("ppt/_rels/presentation.xml.rels", relsPart(body));
        OOXMLPackage package(ZipArchive(builder.build()), budget64MiB);

        const std::int64_t before = package.remainingBudget();
        const auto r = package.rels("ppt/presentation.xml");
        const auto again = package.rels("ppt/presentation.xml");
        EXPECT_EQ(before - package.remainingBudget(),
                  2 * package.zip().size("ppt/_rels/presentation.xml.rels").value_or(0));

        ASSERT_EQ(r.entries.size(), filler + 3);
        EXPECT_EQ(r.entries.front().id, "a");
        EXPECT_EQ(r.entries.front().kind, "slideMaster");
        EXPECT_EQ(r.entries.back().id, "c");
        EXPECT_EQ(r.first("slide"), "ppt/slides/slide2.xml");
        EXPECT_EQ(r.first("slideMaster"), "ppt/slideMasters/m.xml");
        EXPECT_EQ(r.first("image"), filler ? std::optional<std::string>("ppt/media/f0.png")
                                           : std::nullopt);
        EXPECT_EQ(r.first("notesSlide"), std::nullopt);
        for (const auto* reading : {&r, &again}) {
            EXPECT_EQ(reading->target("c"), "ppt/slides/slide2.xml");
            EXPECT_EQ(reading->target("a"), "ppt/slideMasters/m.xml");
            EXPECT_EQ(reading->target("a"), "ppt/slideMasters/m.xml");
            EXPECT_EQ(reading->target("b"), "ppt/theme/t.xml");
            EXPECT_EQ(reading->target("zz"), std::nullopt);
            for (std::size_t i = filler; i-- > 0;) {
                EXPECT_EQ(reading->target("f" + std::to_string(i)),
                          "ppt/media/f" + std::to_string(i) + ".png");
            }
        }
    }
}

TEST(OOXMLPackage, MalformedRelationshipsAreEmpty) {
    ZipBuilder b;
    b.add("ppt/_rels/presentation.xml.rels", "<Relationships><Relationship Id=");
    OOXMLPackage package(ZipArchive(b.build()), budget64MiB);
    EXPECT_TRUE(package.rels("ppt/presentation.xml").entries.empty());
}

TEST(OOXMLPackage, PerPartLimit) {
    ZipBuilder b;
    b.add("exact.xml", xmlOfSize(ZipArchive::maxPartBytes));
    b.add("over.xml", xmlOfSize(ZipArchive::maxPartBytes + 1));
    OOXMLPackage package(ZipArchive(b.build()), budget64MiB);

    EXPECT_NE(package.xml("exact.xml"), nullptr);
    EXPECT_EQ(package.xml("over.xml"), nullptr);
    EXPECT_EQ(package.tooLarge(), (std::set<std::string, std::less<>>{"over.xml"}));
    EXPECT_FALSE(package.exhausted());
    EXPECT_EQ(package.remainingBudget(), budget64MiB - ZipArchive::maxPartBytes);
    EXPECT_EQ(package.xml("absent.xml"), nullptr);
    EXPECT_EQ(package.remainingBudget(), budget64MiB - ZipArchive::maxPartBytes);
}

TEST(OOXMLPackage, Budget) {
    ZipBuilder b;
    b.add("big.xml", xmlOfSize(1001));
    b.add("fits.xml", xmlOfSize(1000));
    b.add("one.xml", "<a/>");
    OOXMLPackage package(ZipArchive(b.build()), 1000);

    EXPECT_EQ(package.xml("big.xml"), nullptr);
    EXPECT_TRUE(package.exhausted());
    EXPECT_EQ(package.remainingBudget(), 1000);
    EXPECT_NE(package.xml("fits.xml"), nullptr);
    EXPECT_EQ(package.remainingBudget(), 0);
    EXPECT_TRUE(package.exhausted());
    EXPECT_EQ(package.xml("one.xml"), nullptr);
    EXPECT_TRUE(package.tooLarge().empty());
}

TEST(OOXMLPackage, FailedPartsStillCountAgainstTheBudget) {
    ZipBuilder b;
    auto& broken = b.add("broken.xml", xmlOfSize(500));
    broken.stored = ZipBuilder::deflate(xmlOfSize(500)).substr(0, 10);
    b.add("malformed.xml", "<a><b></a>" + std::string(290, ' '));
    b.add("_rels/.rels", xmlOfSize(100));
    OOXMLPackage package(ZipArchive(b.build()), 10000);

    EXPECT_EQ(package.xml("broken.xml"), nullptr);
    EXPECT_EQ(package.remainingBudget(), 9500);
    EXPECT_EQ(package.xml("malformed.xml"), nullptr);
    EXPECT_EQ(package.remainingBudget(), 9200);
    EXPECT_TRUE(package.rels("").entries.empty());
    EXPECT_EQ(package.remainingBudget(), 9100);
    EXPECT_FALSE(package.exhausted());
}

TEST(OOXMLPackage, ZipBombOfSlidesStopsAtTheBudget) {
    // Every slide points at the same 16 MiB of deflated XML: four fit into the budget, the
    // rest are refused from the directory's sizes without being decoded.
    const std::string kernel = xmlOfSize(ZipArchive::maxPartBytes);
    ZipBuilder b;
    b.add("ppt/slides/slide1.xml", kernel).stored = ZipBuilder::deflate(kernel, 9);
    for (int i = 2; i <= 20000; ++i) {
        b.add("ppt/slides/slide" + std::to_string(i) + ".xml", "").sameAs = 0;
    }
    OOXMLPackage package(ZipArchive(b.build()), budget64MiB);
    int parsed = 0;
    for (int i = 1; i <= 20000; ++i) {
        if (package.xml("ppt/slides/slide" + std::to_string(i) + ".xml")) {
            ++parsed;
        }
    }
    EXPECT_EQ(parsed, 4);
    EXPECT_TRUE(package.exhausted());
    EXPECT_EQ(package.remainingBudget(), 0);
}

}  // namespace
}  // namespace dorediz::agent
