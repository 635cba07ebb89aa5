#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorediz::agent::testing {

// The namespace declarations hand-written parts use: p, a, r, mc, c, dgm.
std::string_view xmlns();

// One relationship; kind is the last piece of its type URI, target as written.
struct Rel {
    std::string id;
    std::string kind;
    std::string target;
};
std::string relsXml(const std::vector<Rel>& rels);

// A slide part: root attributes, the children of cSld before spTree (a background), the
// shape tree's children and what follows cSld (a colour-map override).
std::string slideXml(std::string_view tree, std::string_view rootAttributes = "",
                     std::string_view background = "", std::string_view after = "");

// A .pptx assembled from hand-written parts, for cases LibreOffice does not write. Slide n
// is "ppt/slides/slide<n>.xml", listed as "rId<n>" in the presentation.
class HandDeck {
  public:
    HandDeck& slide(std::string xml, std::vector<Rel> rels = {});
    HandDeck& part(std::string name, std::string content);

    std::string presentationChildren;   // written before sldIdLst (sldSz and the like)
    std::vector<Rel> presentationRels;  // besides the slides
    std::string sldIdList;              // replaces the generated slide list when not empty

    std::string build() const;

  private:
    std::vector<std::pair<std::string, std::string>> parts_;
    int slides_ = 0;
};

}  // namespace dorediz::agent::testing
