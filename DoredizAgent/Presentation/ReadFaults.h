#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DoredizAgent/Presentation/OOXMLPackage.h"

namespace dorediz::agent {

// Why a slide of a reading is empty or incomplete.
enum class SlideFault {
    none,
    missing,     // the slide list names a part the archive does not hold
    damaged,     // its part does not decompress or is not well-formed XML
    tooLarge,    // its part alone is over the per-part limits
    overBudget,  // the reading's budget ran out before or while it was read
};

// The slide's fault from what the package recorded about its part.
SlideFault slideFault(const OOXMLPackage& package, std::string_view part);

// "4", "4–6" or "2, 4–6, 9" for ascending slide numbers (runs joined with an en dash).
std::string numberRanges(const std::vector<std::int64_t>& numbers);

// "slide 4 could not be read whole", "slides 4–6 could not be read whole"; empty for none.
std::string unreadPhrase(const std::vector<std::int64_t>& slides);
// The same as a sentence for whoever reads the text: "Slides 4–6 could not be read whole (a
// part of the file is damaged, missing or too large): what they hold may be missing here.";
// empty for none.
std::string unreadNote(const std::vector<std::int64_t>& slides);

}  // namespace dorediz::agent
