#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Text/JSONValue.h"

namespace dorediz::agent {

// A Google Slides presentation's structure: its title, its slides in order, which are
// skipped, and the Google Sheets charts linked into each.
struct GoogleSlidesDeck {
    // A chart linked from a Sheets spreadsheet into a slide.
    struct LinkedChart {
        std::int64_t slide = 0;  // 1-based, skipped slides counted
        std::string spreadsheetID;
        std::int64_t chartID = 0;
        std::optional<std::string> title;  // trimmed; never blank

        // {"slide", "spreadsheetID", "chartID", "title"}; "title" left out when absent.
        JSONValue json() const;
        // Nothing when a member is missing, mistyped or out of range.
        static std::optional<LinkedChart> fromJSON(const JSONValue& value);

        friend bool operator==(const LinkedChart&, const LinkedChart&) = default;
    };

    struct Slide {
        std::string objectID;  // empty when the answer had none
        bool skipped = false;
        std::vector<LinkedChart> charts;

        friend bool operator==(const Slide&, const Slide&) = default;
    };

    // Group nesting walked for linked charts; deeper charts are not found.
    static constexpr int maxDepth = 32;

    std::string title;
    std::vector<Slide> slides;
    std::vector<LinkedChart> linkedCharts;   // slide by slide, each in walk order
    std::vector<std::string> spreadsheetIDs;  // distinct, in order of first appearance

    GoogleSlidesDeck() = default;
    // Derives linkedCharts and spreadsheetIDs from the slides.
    GoogleSlidesDeck(std::string title, std::vector<Slide> slides);

    // A Slides presentation answer; GoogleAPIError::badResponse("slides") unless it is an
    // object with a "slides" array.
    static GoogleSlidesDeck fromJSON(std::string_view bytes);

    friend bool operator==(const GoogleSlidesDeck&, const GoogleSlidesDeck&) = default;
};

}  // namespace dorediz::agent
