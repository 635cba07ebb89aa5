// LibreOffice's pictures of slides in Chinese, Japanese or Korean show the words, not the
// boxes a font without those scripts draws for every character alike.
#include <gtest/gtest.h>

#include <QImage>

#include "DoredizAgent/Presentation/PPTXSlideRenderer.h"
#include "DoredizAgent/tests/LibreOfficeDecks.h"

namespace dorediz::agent {
namespace {

TEST(CJKSlidePictures, JapaneseTitlesAreDrawnInGlyphsNotBoxes) {
    testing::TempFolder folder;
    const auto deck = folder.path() / "jp.pptx";
    // Two slides alike but for the characters of their titles.
    const nlohmann::json description = {
        {"decks",
         {{{"path", deck.string()},
           {"slides", {{{"title", "売上高"}}, {{"title", "新市場"}}}}}}}};
    const std::string error = testing::writeDecksWithLibreOffice(description, folder.path());
    ASSERT_EQ(error, "");
    PPTXSlideRenderer renderer({{}, folder.path() / "work", std::chrono::milliseconds(60'000)});
    std::vector<QImage> pictures;
    for (const std::int64_t slide : {1, 2}) {
        SCOPED_TRACE(slide);
        const auto drawn = renderer.render(deck, slide);
        ASSERT_TRUE(drawn && drawn->picture());
        const std::string& png = drawn->picture()->png;
        pictures.push_back(QImage::fromData(reinterpret_cast<const uchar*>(png.data()),
                                            static_cast<int>(png.size()), "PNG"));
        ASSERT_FALSE(pictures.back().isNull());
    }
    EXPECT_FALSE(pictures[0] == pictures[1]) << "different titles drawn alike: boxes, not glyphs";
}

}  // namespace
}  // namespace dorediz::agent
