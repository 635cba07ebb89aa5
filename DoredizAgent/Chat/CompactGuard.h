#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Presentation/CanvasRender.h"

namespace dorediz::agent {

// Whether a "more compact" edit made any text smaller: the drawn text runs before and after
// the write are matched text to text (exactly after normalising, else by shared words), and
// a size counts as smaller only beyond 0.5 px.
struct CompactGuard {
    struct Shrink {
        std::string text;     // as drawn after the edit
        std::string element;  // after the edit
        std::optional<double> was;  // none: unmatched, at a size between the cue's sizes
        double now = 0;

        friend bool operator==(const Shrink&, const Shrink&) = default;
    };

    static constexpr double tolerance = 0.5;

    // The texts that became smaller, in the order of the after runs.
    static std::vector<Shrink> shrinks(const std::vector<CanvasRender::TextRun>& before,
                                       const std::vector<CanvasRender::TextRun>& after);
    // The refusal the model reads.
    static std::string refusal(const std::vector<Shrink>& shrinks,
                               const std::vector<CanvasRender::TextRun>& before);
    // One decimal at most, halves away from zero: 14, 13.5.
    static std::string px(double value);

    // Lower-cased pieces between characters that are not letters, marks or digits, joined by
    // single spaces ("Q3 — Revenue!" gives "q3 revenue").
    static std::string normalized(std::string_view text);
    // The before runs the text matches, exactly or by words; none for no match.
    static std::optional<std::vector<CanvasRender::TextRun>> matches(
        std::string_view text, const std::vector<CanvasRender::TextRun>& runs);
};

}  // namespace dorediz::agent
