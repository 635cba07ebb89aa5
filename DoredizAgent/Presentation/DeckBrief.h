#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Presentation/DeckExtract.h"
#include "DoredizAgent/Presentation/DeckText.h"

namespace dorediz::agent {

// The Markdown brief of a presentation that a model reads instead of the file: per slide the
// text in reading order with emphasis and underlining marked, font sizes, icons beside their
// lines, pictures with size and place, tables and charts, notes. Pure; any thread.
struct DeckBrief {
    struct Line {
        std::string text;
        std::optional<std::int64_t> px;
        bool operator==(const Line&) const = default;
    };
    // One text block of a slide: an element's non-empty paragraphs (a badge and its label
    // joined into one).
    struct Block {
        std::int64_t id = 0;
        DeckExtract::Box box;
        std::vector<Line> lines;
        bool operator==(const Block&) const = default;
    };

    // `file` is the display name; `text` the plain reading, when at hand.
    static std::string markdown(const DeckExtract& deck, std::string_view file,
                                const DeckText* text);
    // The slide's blocks in reading order.
    static std::vector<Block> blocks(const DeckExtract::Slide& slide);
    // A paragraph's text with "[[…]]" for emphasis colours and "__…__" for underlining.
    static std::string line(const DeckExtract::Paragraph& paragraph,
                            const std::set<std::string>& emphasis);
    // "sNeM" of the first picture element with that path.
    static std::optional<std::string> ref(std::string_view path, const DeckExtract& deck);

    // The (at most two) colours that carry most characters on the slide, most first, equal
    // counts in ascending text order.
    static std::vector<std::string> commonColors(const DeckExtract::Slide& slide);
    // The colours of one text element that stand out from its main colour, or, for an
    // element of one colour, from the slide's common colours; only explicitly set colours.
    static std::set<std::string> emphasisColors(
        const std::vector<DeckExtract::Paragraph>& paragraphs,
        const std::vector<std::string>& common);
    // The largest red, green or blue difference, times 255.
    static double channelDistance(const std::string& a, const std::string& b);
};

}  // namespace dorediz::agent
