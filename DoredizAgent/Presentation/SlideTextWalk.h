#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "DoredizAgent/Presentation/DeckText.h"
#include "DoredizAgent/Presentation/OOXMLPackage.h"

namespace dorediz::agent {

// Turns slide parts of one package into their plain reading, and the presentation's theme
// into its summary. Every part read draws on the package's budget.
class SlideTextWalk {
  public:
    explicit SlideTextWalk(OOXMLPackage& package) : package_(package) {}

    DeckText::Slide slide(std::int64_t number, std::string_view part);
    void walk(const OOXML::Element& tree, const OOXMLPackage::Rels& rels,
              std::vector<std::string>& lines, DeckText::Slide& slide);
    std::optional<std::string> theme(const OOXMLPackage::Rels& presentationRels);

    // The slide parts the presentation lists, in order; entries whose relationship is
    // missing are skipped.
    static std::vector<std::string> slideParts(const OOXML::Element& presentation,
                                               const OOXMLPackage::Rels& rels);

    static std::vector<std::string> paragraphLines(const OOXML::Element& txBody);
    static std::vector<std::string> table(const OOXML::Element& tbl);
    static std::vector<std::string> chart(const OOXML::Element& chartRoot);
    static std::vector<std::string> smartArt(const OOXML::Element& dataRoot);

  private:
    // The root of a part the relationships name, when it exists in the archive.
    std::shared_ptr<const OOXML::Element> related(const OOXMLPackage::Rels& rels,
                                                  std::optional<std::string_view> id);
    OOXMLPackage& package_;
    // The media of the slide being walked, for the once-each check.
    std::unordered_set<std::string> mediaSeen_;
};

}  // namespace dorediz::agent
