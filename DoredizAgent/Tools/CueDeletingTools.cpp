/*
 * Lists, deletes and restores cues by way of workspace snapshots. Both handlers snapshot the cue
 * just before they change it and return the token inside the result's event, which is how the
 * change can be taken back. restoreCue works in two modes: without a version it answers the
 * numbered list, with one it restores that entry. Each call reads workspace.versions afresh, so a
 * number refers to the history as it stands at that call.
 */
#include <fmt/format.h>

#include "DoredizAgent/Text/DateFormat.h"
#include "DoredizAgent/Tools/ChatToolExecutor.h"
#include "DoredizAgent/Tools/ToolArguments.h"
#include "DoredizAgent/Workspace/WorkspaceError.h"

// Workspace errors thrown here (a cue on a deck, an expired snapshot) and file-system
// failures become error results in execute. Refusals come before the snapshot, so a refused
// call leaves the history as it was.

namespace dorediz::agent {

namespace {

// Nothing is sorted here: "newest first" rests on the order workspace.versions returns. Numbering
// starts at 1 in that same order, and restoreCue depends on it when it turns a number back into an
// index.
std::string versionList(std::string_view id, const std::vector<Workspace::CueVersion>& versions) {
    std::string out = "Earlier versions of " + std::string(id) +
                      ", newest first. Each is the cue as it was until the time shown:";
    std::int64_t number = 0;
    for (const Workspace::CueVersion& version : versions) {
        // A time that cannot be formatted leaves the text after "until" blank; the row stays, so
        // the numbers after it do not shift.
        const std::string until =
            text::formatDate(version.replacedAt, "MMM d HH:mm:ss", /*zoneId=*/"").value_or("");
        out += fmt::format("\n{}. until {}", ++number, until);
        if (!version.token.existed) {
            out += ": did not exist yet";
            continue;
        }
        // Still listed under its number, because restoreCue can pick it and then uses the id in
        // place of the name.
        if (!version.record) {
            out += ": its record does not read";
            continue;
        }
        const CueRecord& r = *version.record;
        // Both sides must be known. A 320 by 180 cue at 64,64 reads "320×180 at 64,64, visible"
        // and then its summary.
        const std::string size = r.width && r.height
                                     ? fmt::format("{}\u00d7{}", *r.width, *r.height)
                                     : std::string("size not measured");
        out += fmt::format(": {} at {},{}, {} \u00b7 {}", size, r.x, r.y,
                           r.visible ? "visible" : "hidden", r.summary);
    }
    return out;
}

}  // namespace

ToolResult ChatToolExecutor::deleteCue(const JSONValue& arguments) const {
    const std::string* id = ToolArguments(arguments).text("id");
    const std::optional<CueRecord> record = id != nullptr ? workspace.cue(*id) : std::nullopt;
    if (!record) {
        return ToolResult::error(
            WorkspaceError::cueNotFound(id != nullptr ? *id : "").errorDescription());
    }
    // Refused while a deck uses the cue.
    workspace.validateDeletion(record->id);
    // The snapshot has to precede the deletion, since it holds the state to return to. The record
    // is a copy, so its name and id still serve the event afterwards.
    UndoToken undo = workspace.snapshotCue(record->id);
    workspace.deleteCue(record->id);
    return ToolResult("ok", false, {ToolEvent("Deleted " + record->name, record->id, undo, {})},
                      {}, std::nullopt, true);
}

ToolResult ChatToolExecutor::restoreCue(const JSONValue& arguments) const {
    const ToolArguments args(arguments);
    const std::string* given = args.text("id");
    // Only the form of the id is checked. A deleted cue has no record to find but may still have
    // versions to restore.
    if (given == nullptr || !CueRecord::isValidID(*given)) {
        return ToolResult::error(
            WorkspaceError::cueNotFound(given != nullptr ? *given : "").errorDescription());
    }
    const std::string& id = *given;
    const std::optional<std::int64_t> version = args.whole("version");
    const std::vector<Workspace::CueVersion> versions = workspace.versions(id);
    if (versions.empty()) {
        return ToolResult::error("No earlier version of '" + id + "' is saved.");
    }
    if (!version) {
        return ToolResult::text(versionList(id, versions));
    }
    const auto count = static_cast<std::int64_t>(versions.size());
    // Checked before the cast to an unsigned index, where 0 would wrap round to a huge number.
    // With 3 versions, 1 to 3 pass and 3 reads index 2.
    if (*version < 1 || *version > count) {
        return ToolResult::error(fmt::format("Version {} does not exist; '{}' has {} saved version{}.",
                                             *version, id, count, count == 1 ? "" : "s"));
    }
    const Workspace::CueVersion& chosen = versions[static_cast<std::size_t>(*version - 1)];
    if (!workspace.canRestore(chosen.token)) {
        throw WorkspaceError::snapshotExpired();
    }
    // The state before the restore, so that the restore itself can be taken back.
    UndoToken undo = workspace.snapshotCue(id, chosen.token.id);
    workspace.restore(chosen.token);

    std::string event;
    if (chosen.token.existed) {
        event = "Restored " + (chosen.record ? chosen.record->name : id) + " to its earlier version";
    } else {
        const std::optional<CueRecord> now = workspace.cue(id);
        event = "Removed " + (now ? now->name : id) + ", as before it was added";
    }
    std::string output = "ok";
    if (const auto reach = workspace.deckReach(id)) {
        output += "\n" + *reach;
    }
    return ToolResult(std::move(output), false, {ToolEvent(std::move(event), id, undo, {})}, {},
                      std::nullopt, true);
}

}  // namespace dorediz::agent
