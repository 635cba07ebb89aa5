/*
 * Copies every zip member into a new archive, swapping the chosen slides' XML for an unclosed tag.
 */
#include "DoredizAgent/tests/DamagedDeck.h"

#include "DoredizAgent/Presentation/ZipArchive.h"
#include "DoredizAgent/tests/ZipBuilder.h"

namespace dorediz::agent::testing {

std::string withDamagedSlides(std::string_view pptx, const std::set<int>& slides) {
    const ZipArchive archive{std::string(pptx)};
    ZipBuilder out;
    for (const std::string& name : archive.names()) {
        std::string content = archive.read(name);
        // A number that matches no member name is ignored, so an empty set damages nothing.
        for (const int n : slides) {
            if (name == "ppt/slides/slide" + std::to_string(n) + ".xml") {
                content = "<p:sld><p:cSld><broken";
            }
        }
        out.add(name, std::move(content));
    }
    return out.build();
}

}  // namespace dorediz::agent::testing
