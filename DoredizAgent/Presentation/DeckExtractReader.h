#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Presentation/Color.h"
#include "DoredizAgent/Presentation/DeckExtract.h"
#include "DoredizAgent/Presentation/OOXMLPackage.h"

namespace dorediz::agent {

// Where a layout or master places a placeholder that the slide leaves unplaced.
struct Placeholders {
    const OOXML::Element* layout = nullptr;
    const OOXML::Element* master = nullptr;

    // The spPr/xfrm of the layout's, else the master's, matching placeholder.
    const OOXML::Element* xfrm(const OOXML::Element& ph) const;
};

// Reads slide parts of one package into DeckExtract slides. Layouts, masters and their
// relationships are parsed once per package and charged to its budget once: decks of many
// slides on one heavy template would otherwise spend the budget on the same parts again and
// again, and later slides would come back empty.
class DeckExtract::Reader {
  public:
    using Scheme = Colors::Scheme;

    // A group's placement: a point (x, y) inside lands at (ox + sx * x, oy + sy * y), in EMU.
    struct Transform {
        double ox = 0;
        double oy = 0;
        double sx = 1;
        double sy = 1;
    };
    struct Panel {
        std::string color;
        std::int64_t area = 0;
    };

    Reader(OOXMLPackage& package, double scale) : package_(package), scale_(scale) {}

    DeckExtract::Slide slide(std::int64_t number, std::string_view part);
    Scheme scheme(std::string_view master);
    // The colours of the first master scheme read, plus "minorFont".
    const std::map<std::string, std::string>& firstTheme() const { return firstTheme_; }

    void walk(const OOXML::Element& tree, const OOXMLPackage::Rels& rels,
              const Transform& transform, const Colors& colors, const Placeholders& places,
              std::vector<DeckExtract::Element>& elements, std::int64_t& counter,
              std::vector<Panel>& panels) const;
    std::optional<DeckExtract::Box> box(const OOXML::Element* xfrm,
                                        const Transform& transform) const;

    static std::vector<DeckExtract::Paragraph> paragraphs(const OOXML::Element& txBody,
                                                          const Colors& colors, double scale,
                                                          std::string_view style);
    static std::optional<std::string> background(const OOXML::Element* root, const Colors& colors);
    static std::string alt(std::string_view description);

  private:
    std::shared_ptr<const OOXML::Element> shared(const std::optional<std::string>& path);
    const OOXMLPackage::Rels& sharedRels(const std::optional<std::string>& path);

    OOXMLPackage& package_;
    double scale_;
    std::map<std::string, Scheme, std::less<>> themes_;
    std::map<std::string, std::string> firstTheme_;
    std::map<std::string, std::shared_ptr<const OOXML::Element>, std::less<>> parts_;
    std::map<std::string, OOXMLPackage::Rels, std::less<>> rels_;
};

}  // namespace dorediz::agent
