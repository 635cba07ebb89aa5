/*
 * Decides which cues carry an agenda note and adds such notes to tool answers. agendaNote makes
 * the choice for one cue; okResult appends its note after a successful change, and agendaLines
 * gathers the notes of the cues on camera. The caller supplies the wording for cues that are not
 * live, so the same rule serves both a long and a short form.
 */
#include <algorithm>
#include <cctype>
#include <vector>

#include "DoredizAgent/Tools/ChatToolExecutor.h"

namespace dorediz::agent {

namespace {

// "agenda" in any case; no other letter lower-cases into those six.
bool mentionsAgenda(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes of non-ASCII names can be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text.find("agenda") != std::string::npos;
}

}  // namespace

std::optional<std::string> ChatToolExecutor::agendaNote(
    std::string_view cueID, std::optional<std::string_view> fixedNote) const {
    const std::optional<CueRecord> record = workspace.cue(cueID);
    if (!record || (!mentionsAgenda(record->id) && !mentionsAgenda(record->name))) {
        return std::nullopt;
    }
    // A deck's card follows its slides, not the call.
    if (!workspace.decks(cueID).empty()) {
        return std::nullopt;
    }
    // A live cue gets the live note even when the caller passed a fixed one; without a fixed note,
    // other cues get none.
    if (record->isLive()) {
        return std::string(liveAgendaNote);
    }
    return fixedNote ? std::optional<std::string>(*fixedNote) : std::nullopt;
}

std::string ChatToolExecutor::okResult(std::string_view cueID,
                                       std::optional<std::string_view> fixedNote) const {
    std::string out = "ok";
    if (const std::optional<std::string> html = workspace.cueHTML(cueID)) {
        const std::string theme = workspace.themeCSS();
        const std::string base = workspace.styleBase();
        const std::string preset =
            services.presetCSS ? services.presetCSS(base).value_or("") : std::string();
        const auto ink = CanvasRender::effectiveInk(theme, preset);
        const auto shadow = CanvasRender::effectiveTextShadow(theme, preset);
        // At most one drawing note is added: the shadow check runs only when the painted surface
        // check found nothing.
        auto note = CanvasRender::paintedSurfaceNote(*html, ink);
        if (!note) {
            note = CanvasRender::lightSurfaceShadowNote(*html, shadow);
        }
        if (note) {
            out += "\n" + *note;
        }
    }
    if (const auto note = agendaNote(cueID, fixedNote)) {
        out += "\n" + *note;
    }
    return out;
}

std::optional<std::string> ChatToolExecutor::agendaLines() const {
    const std::set<std::string> shown = workspace.onCamera();
    std::vector<CueRecord> records;
    for (CueRecord& record : workspace.cues()) {
        if (shown.count(record.id) > 0) {
            records.push_back(std::move(record));
        }
    }
    // Sorting by id keeps the line order independent of the order in which the workspace lists its
    // cues.
    std::stable_sort(records.begin(), records.end(),
                     [](const CueRecord& a, const CueRecord& b) { return a.id < b.id; });
    std::string lines;
    for (const CueRecord& record : records) {
        if (const auto note = agendaNote(record.id, shortFixedAgendaNote)) {
            if (!lines.empty()) {
                lines += '\n';
            }
            lines += record.name + ": " + *note;
        }
    }
    return lines.empty() ? std::nullopt : std::optional<std::string>(std::move(lines));
}

}  // namespace dorediz::agent
