/*
 * Answers read_cue with a cue's record, data and page as one labelled text. readCue gathers the
 * parts from the workspace, sets the visible flag on its own copy to what is on camera, and hands
 * them to render, which reads nothing but its arguments. Nothing is written to the workspace.
 */
#include <fmt/format.h>

#include "DoredizAgent/Tools/ChatToolExecutor.h"
#include "DoredizAgent/Tools/ToolArguments.h"
#include "DoredizAgent/Workspace/WorkspaceError.h"

namespace dorediz::agent {

// The page comes last and unescaped, so it may span many lines; readCue can still add a blank line
// and an agenda note after it. The source and live_task lines are left out when the cue has none.
std::string ChatToolExecutor::render(const CueRecord& record,
                                     const std::optional<std::string>& html,
                                     const std::optional<JSONValue>& data) {
    std::string out = "id: " + record.id + "\nname: " + record.name +
                      "\nsummary: " + record.summary +
                      fmt::format("\nposition: {},{}", record.x, record.y) +
                      "\nvisible: " + (record.visible ? "true" : "false");
    if (record.source && !record.source->empty()) {
        out += "\nsource: " + *record.source;
    }
    if (record.isLive()) {
        out += "\nlive_task: " + *record.liveTask;
    }
    out += "\ndata: ";
    // Absent data and data that does not print both read "(none)".
    const std::optional<std::string> printed = data ? data->print(/*pretty=*/true) : std::nullopt;
    out += printed ? *printed : "(none)";
    out += "\nhtml:\n";
    out += html.value_or("");
    return out;
}

ToolResult ChatToolExecutor::readCue(const JSONValue& arguments) const {
    const std::string* id = ToolArguments(arguments).text("id");
    std::optional<CueRecord> record = id != nullptr ? workspace.cue(*id) : std::nullopt;
    if (!record) {
        return ToolResult::error(
            WorkspaceError::cueNotFound(id != nullptr ? *id : "").errorDescription());
    }
    // What the camera shows now, whatever the stored flag says (a card of the slide on camera).
    record->visible = workspace.onCamera().count(record->id) > 0;
    std::string text = render(*record, workspace.cueHTML(record->id), workspace.cueData(record->id));
    if (const auto note = agendaNote(record->id, shortFixedAgendaNote)) {
        text += "\n\n" + *note;
    }
    return ToolResult::text(std::move(text));
}

}  // namespace dorediz::agent
