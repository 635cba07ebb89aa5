/*
 * Builds the name tag's stored record and its card markup from the same name and optional second
 * line. The two functions share only the fixed id: the summary in the record is plain text, while
 * the markup escapes both values.
 */
#include "DoredizAgent/Calls/NameTagCue.h"

#include "DoredizAgent/Text/HTML.h"

namespace dorediz::agent::NameTagCue {

CueRecord record(std::string_view name, const std::optional<std::string>& line,
                 const std::optional<CueRecord>& existing, CueRecord::Date now) {
    std::string summary = "Name tag: " + std::string(name);
    if (line) {
        summary += ", " + *line;
    }
    if (existing) {
        // Starting from a copy keeps everything else the stored record holds, such as a changed
        // position.
        CueRecord updated = *existing;
        updated.summary = std::move(summary);
        updated.updatedAt = now;
        return updated;
    }
    return CueRecord(std::string(id), "Name tag", std::move(summary), x, y, /*visible=*/true,
                     /*source=*/std::nullopt, /*liveTask=*/std::nullopt, now, now);
}

std::string html(std::string_view name, const std::optional<std::string>& line) {
    // An absent or empty line gives no label element, so the column gets no blank second row.
    const std::string label =
        line && !line->empty() ? "<div class=\"label\">" + text::htmlEscaped(*line) + "</div>" : "";
    return "<div class=\"card pill enter name-tag\">\n  <style>\n    #cue-" + std::string(id) +
           " .lines { display: flex; flex-direction: column; gap: 3px; }\n  </style>\n  <div "
           "class=\"lines\">\n    <div class=\"title\">" +
           text::htmlEscaped(name) + "</div>\n    " + label + "\n  </div>\n</div>";
}

}  // namespace dorediz::agent::NameTagCue
