#pragma once

#include <set>
#include <string>
#include <vector>

#include "DoredizAgent/Presentation/DeckExtract.h"

namespace dorediz::agent {

// The colour rules of the deck brief that the deck's look also uses.
struct DeckBrief {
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
