// libFuzzer target: any bytes as the slide, layout, master, theme and notes parts of a deck,
// through both readings and everything derived from them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "DoredizAgent/Presentation/DeckExtract.h"
#include "DoredizAgent/Presentation/DeckText.h"
#include "DoredizAgent/tests/HandDeck.h"

using dorediz::agent::DeckExtract;
using dorediz::agent::DeckText;
using dorediz::agent::testing::HandDeck;

// The same bytes serve as both slides, the layout, the master, the theme, the notes and the image,
// so one input can reach each of those readers, while the presentation part stays well formed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string part(reinterpret_cast<const char*>(data), size);
    HandDeck deck;
    deck.presentationChildren = R"(<p:sldSz cx="9144000" cy="5143500"/>)";
    deck.presentationRels = {{"rIdM", "slideMaster", "slideMasters/slideMaster1.xml"}};
    // The chart and diagram relationships point back at the first slide's own part, so the input
    // is also offered as chart and diagram data, and a part can lead to itself.
    const std::vector<dorediz::agent::testing::Rel> slideRels{
        {"rIdL", "slideLayout", "../slideLayouts/slideLayout1.xml"},
        {"rIdN", "notesSlide", "../notesSlides/notesSlide1.xml"},
        {"rIdC", "chart", "../slides/slide1.xml"},
        {"rIdD", "diagramData", "../slides/slide1.xml"},
        {"rId1", "image", "../media/image1.png"}};
    deck.slide(part, slideRels);
    // A second slide with identical bytes and relationships gives the comparison of the two
    // element lists below its twin.
    deck.slide(part, slideRels);
    deck.part("ppt/slideLayouts/slideLayout1.xml", part);
    deck.part("ppt/slideLayouts/_rels/slideLayout1.xml.rels",
              dorediz::agent::testing::relsXml(
                  {{"rId1", "slideMaster", "../slideMasters/slideMaster1.xml"}}));
    deck.part("ppt/slideMasters/slideMaster1.xml", part);
    deck.part("ppt/slideMasters/_rels/slideMaster1.xml.rels",
              dorediz::agent::testing::relsXml({{"rId1", "theme", "../theme/theme1.xml"}}));
    deck.part("ppt/theme/theme1.xml", part);
    deck.part("ppt/notesSlides/notesSlide1.xml", part);
    deck.part("ppt/media/image1.png", part);
    const std::string bytes = deck.build();

    const DeckText text = DeckText::read(bytes);
    // The count comes from the presentation part, not from the input, so even a slide whose bytes
    // are no XML must keep its place.
    if (text.slides.size() != 2) {
        __builtin_trap();
    }
    (void)text.markdown();
    (void)text.outline();
    (void)text.pages(1);

    const DeckExtract extract = DeckExtract::read(bytes);
    // Equal input must give equal elements, so nothing may carry over from reading the first slide
    // into the second.
    if (extract.slides.size() != 2 || !(extract.slides[0].elements == extract.slides[1].elements)) {
        __builtin_trap();
    }
    (void)extract.isFlattened();
    for (const auto& slide : extract.slides) {
        for (const auto& element : slide.elements) {
            (void)extract.picture("s" + std::to_string(slide.number) + "e" +
                                  std::to_string(element.id));
            // The inner loop also meets the element itself, so a box is measured against an
            // identical one too.
            for (const auto& other : slide.elements) {
                (void)element.box.gap(other.box);
            }
        }
    }
    return 0;
}
