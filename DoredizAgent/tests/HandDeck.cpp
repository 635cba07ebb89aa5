/*
 * Builds a .pptx in memory from strings of XML, so a test can give a deck exactly the shape it
 * needs. Calls to slide and part queue named contents in order; build then writes the package and
 * presentation parts, and the queue after them. Text goes in as given, with no escaping or
 * checking, so a deck can hold broken XML too.
 */
#include "DoredizAgent/tests/HandDeck.h"

#include "DoredizAgent/tests/ZipBuilder.h"

namespace dorediz::agent::testing {

std::string_view xmlns() {
    return R"( xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main")"
           R"( xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main")"
           R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")"
           R"( xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006")"
           R"( xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart")"
           R"( xmlns:dgm="http://schemas.openxmlformats.org/drawingml/2006/diagram")";
}

std::string relsXml(const std::vector<Rel>& rels) {
    std::string out =
        R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    for (const Rel& r : rels) {
        out += R"(<Relationship Id=")" + r.id +
               R"(" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/)" +
               r.kind + R"(" Target=")" + r.target + R"("/>)";
    }
    return out + "</Relationships>";
}

std::string slideXml(std::string_view tree, std::string_view rootAttributes,
                     std::string_view background, std::string_view after) {
    std::string out = "<p:sld";
    out.append(xmlns()).append(" ").append(rootAttributes).append("><p:cSld>");
    out.append(background).append("<p:spTree>").append(tree).append("</p:spTree></p:cSld>");
    out.append(after).append("</p:sld>");
    return out;
}

HandDeck& HandDeck::slide(std::string xml, std::vector<Rel> rels) {
    ++slides_;
    const std::string name = "ppt/slides/slide" + std::to_string(slides_) + ".xml";
    parts_.emplace_back(name, std::move(xml));
    // A slide without relationships gets no .rels part at all, rather than an empty one.
    if (!rels.empty()) {
        parts_.emplace_back("ppt/slides/_rels/slide" + std::to_string(slides_) + ".xml.rels",
                            relsXml(rels));
    }
    return *this;
}

HandDeck& HandDeck::part(std::string name, std::string content) {
    parts_.emplace_back(std::move(name), std::move(content));
    return *this;
}

std::string HandDeck::build() const {
    ZipBuilder zip;
    // A list set by the test replaces the generated one whole. The slides keep their relationships
    // rId1, rId2 and so on, so that list can name a slide twice or leave it out.
    std::string list = sldIdList;
    std::vector<Rel> rels = presentationRels;
    for (int i = 1; i <= slides_; ++i) {
        const std::string id = "rId" + std::to_string(i);
        if (sldIdList.empty()) {
            // Slide ids start at 256, the lowest the format allows: slide 1 gets id 256 and r:id
            // rId1.
            list += R"(<p:sldId id=")" + std::to_string(255 + i) + R"(" r:id=")" + id + R"("/>)";
        }
        // These follow the test's own presentationRels in one list, so an id such as rId1 there
        // would clash with a slide's.
        rels.push_back({id, "slide", "slides/slide" + std::to_string(i) + ".xml"});
    }
    zip.add("_rels/.rels", relsXml({{"rId1", "officeDocument", "ppt/presentation.xml"}}));
    zip.add("ppt/presentation.xml", "<p:presentation" + std::string(xmlns()) + ">" +
                                        presentationChildren + "<p:sldIdLst>" + list +
                                        "</p:sldIdLst></p:presentation>");
    zip.add("ppt/_rels/presentation.xml.rels", relsXml(rels));
    for (const auto& [name, content] : parts_) {
        zip.add(name, content);
    }
    return zip.build();
}

}  // namespace dorediz::agent::testing
