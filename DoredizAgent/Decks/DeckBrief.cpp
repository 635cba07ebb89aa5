/*
 * Weighs text colours by the visible characters they carry and decides which ones count as
 * emphasis. commonColors ranks a whole slide, and its result fits the second argument of
 * emphasisColors, which looks at one element. That method compares colours with each other or with
 * the list through channelDistance. Nothing is kept between calls.
 */
#include "DoredizAgent/Decks/DeckBrief.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "DoredizAgent/Presentation/Color.h"
#include "DoredizAgent/Text/Unicode.h"

namespace dorediz::agent {
namespace {

// A gap of exactly this many levels already counts as distinct, since both tests use >=.
constexpr double distinctDistance = 48;

std::size_t visibleCharacters(const std::string& text) {
    return text::characterCount(text::trimmed(text));
}

}  // namespace

// Takes the largest single gap, not a sum: levels (200, 40, 40) against (160, 40, 90) give 50,
// from blue.
double DeckBrief::channelDistance(const std::string& a, const std::string& b) {
    // Whole channel levels: components are level / 255, and scaling their difference back
    // would put colours exactly 48 levels apart a rounding error below 48.
    const Color::RGB x = Color::rgb(a);
    const Color::RGB y = Color::rgb(b);
    const auto level = [](double c) { return std::round(c * 255); };
    return std::max({std::abs(level(x.red) - level(y.red)),
                     std::abs(level(x.green) - level(y.green)),
                     std::abs(level(x.blue) - level(y.blue))});
}

std::vector<std::string> DeckBrief::commonColors(const DeckExtract::Slide& slide) {
    std::map<std::string, std::size_t> totals;
    for (const DeckExtract::Element& element : slide.elements) {
        for (const DeckExtract::Paragraph& p : element.paragraphs()) {
            for (const DeckExtract::Run& run : p.runs) {
                // Runs without a colour add nothing; inherited colours weigh as much as set ones.
                if (run.color) {
                    totals[*run.color] += visibleCharacters(run.text);
                }
            }
        }
    }
    std::vector<std::pair<std::string, std::size_t>> ranked(totals.begin(), totals.end());
    // The map is in ascending text order already; a stable sort keeps it for equal totals.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> out;
    for (std::size_t i = 0; i < ranked.size() && i < 2; ++i) {
        out.push_back(ranked[i].first);
    }
    return out;
}

std::set<std::string> DeckBrief::emphasisColors(
    const std::vector<DeckExtract::Paragraph>& paragraphs, const std::vector<std::string>& common) {
    std::map<std::string, std::size_t> totals;
    std::set<std::string> explicitColors;
    for (const DeckExtract::Paragraph& p : paragraphs) {
        for (const DeckExtract::Run& run : p.runs) {
            if (!run.color || text::trimmed(run.text).empty()) {
                continue;
            }
            totals[*run.color] += visibleCharacters(run.text);
            // Inherited runs still help to choose the main colour, but a colour can be returned
            // only if some run sets it itself.
            if (!run.inherited) {
                explicitColors.insert(*run.color);
            }
        }
    }
    if (totals.empty()) {
        return {};
    }
    // Largest total; the map's order makes the smaller text win a tie.
    auto main = totals.begin();
    for (auto it = totals.begin(); it != totals.end(); ++it) {
        if (it->second > main->second) {
            main = it;
        }
    }
    std::set<std::string> out;
    // With several colours the common list is not consulted. The main colour is at distance 0 from
    // itself, so it never enters this result.
    if (totals.size() > 1) {
        for (const auto& [color, total] : totals) {
            if (explicitColors.contains(color) &&
                channelDistance(color, main->first) >= distinctDistance) {
                out.insert(color);
            }
        }
        return out;
    }
    // True for an empty list, so a single set colour then counts as emphasis. A colour that is
    // itself in the list is at distance 0 and fails.
    const bool standsOut = std::all_of(common.begin(), common.end(), [&](const std::string& c) {
        return channelDistance(main->first, c) >= distinctDistance;
    });
    if (standsOut && explicitColors.contains(main->first)) {
        out.insert(main->first);
    }
    return out;
}

}  // namespace dorediz::agent
