/*
 * Joins the agenda notes of the cues on camera into one text, a "name: note" line for each, in
 * order of cue id.
 */
#include <algorithm>

#include "DoredizAgent/Tools/ChatToolExecutor.h"

namespace dorediz::agent {

std::optional<std::string> ChatToolExecutor::agendaLines() const {
    const std::set<std::string> shown = workspace.onCamera();
    std::vector<CueRecord> records = workspace.cues();
    std::erase_if(records, [&](const CueRecord& r) { return shown.count(r.id) == 0; });
    std::stable_sort(records.begin(), records.end(),
                     [](const CueRecord& a, const CueRecord& b) { return a.id < b.id; });
    std::string out;
    for (const CueRecord& record : records) {
        // Cues without a note add no line, and a text with no lines is returned as no value, not
        // as an empty string.
        if (const auto note = agendaNote(record.id, shortFixedAgendaNote)) {
            out += out.empty() ? "" : "\n";
            out += record.name + ": " + *note;
        }
    }
    return out.empty() ? std::nullopt : std::optional<std::string>(std::move(out));
}

}  // namespace dorediz::agent
