/*
 * Turns one tool call from the model into a checked change to the workspace, or into a line for
 * the log. A call is routed by its name; the two changing tools first look up a live cue, then
 * check their arguments, take an undo snapshot and write, in that order, so a call refused by the
 * checks leaves no snapshot behind. Exceptions on the way are turned into error results, which
 * lets the model correct itself in its next step.
 */
#include "DoredizAgent/Live/WatcherToolExecutor.h"

#include <exception>
#include <string>
#include <variant>

#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Workspace/WorkspaceError.h"

namespace dorediz::agent {

namespace {

ToolResult noCue(std::string_view id) {
    return ToolResult::error(WorkspaceError::cueNotFound(std::string(id)).errorDescription());
}

// The event pairs the text with the undo token, which Watcher::tick() copies into the log entry.
// The final true reports a changed workspace, where note() passes false.
ToolResult changed(std::string text, std::string cueID, UndoToken undo) {
    return ToolResult("ok", false, {ToolEvent(std::move(text), std::move(cueID), std::move(undo),
                                              std::nullopt)},
                      {}, std::nullopt, true);
}

// The live cue a change is about, or the error result that refuses it.
std::variant<CueRecord, ToolResult> liveCue(const Workspace& workspace,
                                            const JSONValue& arguments) {
    const auto* object = arguments.object();
    if (!object || object->empty()) {
        return noCue("");
    }
    const std::string* id = arguments.stringMember("id");
    if (!id) {
        return noCue("");
    }
    // The id comes from the model, so its form is checked before the workspace looks it up.
    if (!CueRecord::isValidID(*id)) {
        return noCue(*id);
    }
    auto record = workspace.cue(*id);
    if (!record) {
        return noCue(*id);
    }
    if (!record->isLive()) {
        return ToolResult::error("'" + *id + "' is not a live cue.");
    }
    return std::move(*record);
}

std::string describe(const std::exception& error) {
    return error.what();
}

}  // namespace

std::optional<JSONValue> WatcherToolExecutor::parseData(const JSONValue* value) {
    if (!value || value->isNull()) {
        return std::nullopt;
    }
    // Models may send the data as JSON text instead of JSON: the string "{\"score\": 2}" becomes
    // an object with score 2. Whether the parsed value is acceptable is not decided here;
    // updateData() passes it to validateData().
    if (const std::string* text = value->string()) {
        const std::string_view trimmed = text::trimmed(*text);
        if (trimmed.empty()) {
            return std::nullopt;
        }
        auto parsed = JSONValue::tryParse(trimmed);
        if (!parsed) {
            throw WorkspaceError::dataNotObject();
        }
        return parsed;
    }
    return *value;
}

ToolResult WatcherToolExecutor::execute(const FunctionCall& call) const {
    try {
        if (call.name == "update_data") {
            return updateData(call.arguments);
        }
        if (call.name == "edit_cue") {
            return editCue(call.arguments);
        }
        if (call.name == "note") {
            return note(call.arguments);
        }
        return ToolResult::error("Unknown tool '" + call.name + "'.");
    } catch (const std::exception& error) {
        return ToolResult::error(describe(error));
    }
}

ToolResult WatcherToolExecutor::updateData(const JSONValue& arguments) const {
    auto found = liveCue(workspace, arguments);
    if (auto* refused = std::get_if<ToolResult>(&found)) {
        return std::move(*refused);
    }
    // Refers into found, which therefore has to stay in place until the end of the method.
    const CueRecord& record = std::get<CueRecord>(found);
    std::optional<JSONValue> data;
    try {
        data = parseData(arguments.member("data"));
    } catch (const WorkspaceError& error) {
        return ToolResult::error(error.errorDescription());
    }
    if (!data) {
        return ToolResult::error("update_data needs data.");
    }
    // Refused before the snapshot: a model retrying a refused write must not push the real
    // undo points out of the history.
    Workspace::validateData(*data);
    UndoToken undo = workspace.snapshotCue(record.id);
    workspace.writeCueProgress(record.id, *data);
    return changed("Updated " + record.name, record.id, std::move(undo));
}

ToolResult WatcherToolExecutor::editCue(const JSONValue& arguments) const {
    auto found = liveCue(workspace, arguments);
    if (auto* refused = std::get_if<ToolResult>(&found)) {
        return std::move(*refused);
    }
    const CueRecord& record = std::get<CueRecord>(found);
    const std::string* old = arguments.stringMember("old");
    const std::string* replacement = arguments.stringMember("new");
    if (!old || !replacement) {
        return ToolResult::error("edit_cue needs old and new.");
    }
    // The new HTML is worked out before the snapshot, so if the replacement is refused with an
    // exception, no undo point is used up.
    const std::string edited = workspace.editedCueHTML(record.id, *old, *replacement);
    UndoToken undo = workspace.snapshotCue(record.id);
    workspace.writeCueHTML(record.id, edited);
    return changed("Edited " + record.name, record.id, std::move(undo));
}

ToolResult WatcherToolExecutor::note(const JSONValue& arguments) {
    const auto* object = arguments.object();
    const std::string* text = object ? arguments.stringMember("text") : nullptr;
    if (!text || text->empty()) {
        return ToolResult::error("note needs text.");
    }
    std::optional<std::string> cueID;
    // The id is optional and passed on as given. Watcher::tick() compares it with the ids of
    // changed cues to decide whether the note replaces a change's text.
    if (const std::string* id = arguments.stringMember("cue_id")) {
        cueID = *id;
    }
    return ToolResult("ok", false, {ToolEvent(*text, std::move(cueID), std::nullopt, std::nullopt)},
                      {}, std::nullopt, false);
}

}  // namespace dorediz::agent
