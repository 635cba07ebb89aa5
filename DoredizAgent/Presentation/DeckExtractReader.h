#pragma once

#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "DoredizAgent/Presentation/Color.h"
#include "DoredizAgent/Presentation/DeckExtract.h"
#include "DoredizAgent/Presentation/OOXMLPackage.h"

namespace dorediz::agent {

// The placeholder shapes of one layout or master, found in one pass: the first shape (in
// document order) per "idx" and per "type" (no type counts as "body"). Every unplaced
// placeholder of a slide looks here instead of searching the whole part again.
class PlaceholderIndex {
  public:
    explicit PlaceholderIndex(const OOXML::Element& root);
    const OOXML::Element* byIdx(std::string_view idx) const;
    const OOXML::Element* byType(std::string_view type) const;

  private:
    std::unordered_map<std::string_view, const OOXML::Element*> byIdx_;
    std::unordered_map<std::string_view, const OOXML::Element*> byType_;
};

// Where a layout or master places a placeholder that the slide leaves unplaced.
struct Placeholders {
    const OOXML::Element* layout = nullptr;
    const OOXML::Element* master = nullptr;
    // Indexes of the two parts; when absent, xfrm() indexes the part for the one call.
    const PlaceholderIndex* layoutIndex = nullptr;
    const PlaceholderIndex* masterIndex = nullptr;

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

    // Layout and master trees kept between slides, in tree nodes (about 90 bytes each).
    // Beyond this the least recently used are dropped and parsed again, and charged again,
    // when a later slide needs them.
    static constexpr std::int64_t maxCachedNodes = 1000000;

  private:
    struct CachedPart {
        std::shared_ptr<const OOXML::Element> root;  // nullptr: missing or refused
        std::int64_t nodes = 0;
        std::uint64_t used = 0;  // the slide that used it last
        std::unique_ptr<PlaceholderIndex> places;
        std::list<std::string>::iterator age;  // its place in lru_, for trees held
    };

    std::shared_ptr<const OOXML::Element> shared(const std::optional<std::string>& path);
    const PlaceholderIndex* places(const std::optional<std::string>& path);
    const OOXMLPackage::Rels& sharedRels(const std::optional<std::string>& path);
    // The pictures a layout or master shows on the slides that use it.
    const std::vector<DeckExtract::Element>& templatePictures(const std::string& path);
    void evict();

    OOXMLPackage& package_;
    double scale_;
    std::map<std::string, Scheme, std::less<>> themes_;
    std::map<std::string, std::string> firstTheme_;
    std::map<std::string, CachedPart, std::less<>> parts_;
    std::int64_t cachedNodes_ = 0;
    std::list<std::string> lru_;  // held trees, least recently used first
    std::uint64_t slideStamp_ = 0;
    std::map<std::string, OOXMLPackage::Rels, std::less<>> rels_;
    std::map<std::string, std::vector<DeckExtract::Element>, std::less<>> pictures_;
};

}  // namespace dorediz::agent
