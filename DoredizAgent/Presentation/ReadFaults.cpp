/*
 * Maps what a package recorded about a slide's part to a fault, and words lists of unread slides
 * for people. The texts build on one another, from numberRanges to unreadPhrase to unreadNote, and
 * an empty list gives an empty string at each stage.
 */
#include "DoredizAgent/Presentation/ReadFaults.h"

namespace dorediz::agent {

SlideFault slideFault(const OOXMLPackage& package, std::string_view part) {
    if (const auto fault = package.fault(part)) {
        switch (*fault) {
            case PartFault::damaged:
                return SlideFault::damaged;
            case PartFault::tooLarge:
                return SlideFault::tooLarge;
            case PartFault::overBudget:
                return SlideFault::overBudget;
        }
    }
    // Asked only when no fault is recorded, so a recorded fault wins over a missing part.
    if (!package.zip().contains(part)) {
        return SlideFault::missing;
    }
    return SlideFault::none;
}

// For 2, 4, 5, 6, 9 the inner loop moves j from the 4 to the 6, giving "2, 4–6, 9". Repeated
// numbers are not merged: 4, 4 gives "4, 4".
std::string numberRanges(const std::vector<std::int64_t>& numbers) {
    std::string out;
    for (std::size_t i = 0; i < numbers.size();) {
        std::size_t j = i;
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) {
            ++j;
        }
        if (!out.empty()) {
            out += ", ";
        }
        out += std::to_string(numbers[i]);
        if (j > i) {
            out += "–" + std::to_string(numbers[j]);
        }
        i = j + 1;
    }
    return out;
}

std::string unreadPhrase(const std::vector<std::int64_t>& slides) {
    if (slides.empty()) {
        return {};
    }
    return (slides.size() == 1 ? "slide " : "slides ") + numberRanges(slides) +
           " could not be read whole";
}

std::string unreadNote(const std::vector<std::int64_t>& slides) {
    std::string out = unreadPhrase(slides);
    if (out.empty()) {
        return out;
    }
    // The phrase starts with "slide", so this only capitalises it.
    out[0] = 'S';
    return out + " (a part of the file is damaged, missing or too large): what " +
           (slides.size() == 1 ? "it holds" : "they hold") + " may be missing here.";
}

}  // namespace dorediz::agent
