/*
 * Changes cues in three ways: writeCue stores a whole cue, editCue replaces one passage of its
 * page, and setCue alters fields of its record. Each checks its arguments, takes a snapshot, runs
 * its main write through storing, and then does the smaller follow-up steps inside a try block
 * whose failures go to partialFailure. The undo token from the snapshot travels in the ToolEvent,
 * which is returned on success and also when only part of the change was stored.
 */
#include <cstdint>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Tools/ChatToolExecutor.h"
#include "DoredizAgent/Tools/ToolArguments.h"
#include "DoredizAgent/Workspace/CueScale.h"
#include "DoredizAgent/Workspace/LinkedEntryError.h"
#include "DoredizAgent/Workspace/WorkspaceError.h"

// Every argument is checked before the snapshot, so a refused call writes nothing. Once a
// change is stored, a later failure still hands back its event: the change stays on disk and
// the user must be able to take it back.

namespace dorediz::agent {

namespace {

// Used for x and y separately when neither the call nor a stored record gives the value, so a new
// cue without a position lands at 64,64.
constexpr std::int64_t newCueCorner = 64;

// Keeps the order in which setCue pushed the phrases, as in "renamed to Agenda, hidden, moved to
// 64,120".
std::string joined(const std::vector<std::string>& phrases) {
    std::string out;
    for (const std::string& phrase : phrases) {
        out += (out.empty() ? "" : ", ") + phrase;
    }
    return out;
}

// The first matching type wins, so the order of the casts matters: a LinkedEntryError keeps its
// own text even if it is a filesystem_error as well.
std::string failure(const std::exception& e) {
    if (const auto* w = dynamic_cast<const WorkspaceError*>(&e)) {
        return w->errorDescription();
    }
    // Names the linked entry, where the library's wording would not.
    if (dynamic_cast<const LinkedEntryError*>(&e)) {
        return e.what();
    }
    // Gives just the system's reason, such as "Permission denied", without the paths that what()
    // usually adds.
    if (const auto* f = dynamic_cast<const std::filesystem::filesystem_error*>(&e)) {
        return f->code().message();
    }
    return e.what();
}

// An error after something was stored: the event of what was stored comes with it.
ToolResult partialFailure(const std::exception& e, std::optional<ToolEvent> stored) {
    // Without a stored event this stays a plain error and the workspace is not marked as changed.
    ToolResult result = ToolResult::error(failure(e));
    if (stored) {
        result.events.push_back(std::move(*stored));
        result.workspaceChanged = true;
    }
    return result;
}

// What one cue holds on disk, to tell whether a failed write stored any of it.
struct CueOnDisk {
    std::optional<CueRecord> record;
    std::optional<std::string> html;
    std::optional<JSONValue> data;
    // Compares all three parts. Anything further that a main write stores for a cue must be added
    // as a member, or storing would take a partly stored change for none.
    bool operator==(const CueOnDisk&) const = default;
};

CueOnDisk onDisk(const Workspace& workspace, std::string_view id) {
    return {workspace.cue(id), workspace.cueHTML(id), workspace.cueData(id)};
}

// The main write of a tool on the cue `id`: its workspace refusals come before anything is
// written (no event); any other failure hands back the event only when part of the change
// reached the disk, so a write the disk refused whole (a folder that cannot be written) is
// never reported as done.
template <typename Write>
std::optional<ToolResult> storing(const Workspace& workspace, std::string_view id, Write write,
                                  const ToolEvent& event) {
    // Has to be read before the write, as it is the only basis for telling afterwards whether
    // anything was stored. An empty return means success; the callers return early on a value.
    const CueOnDisk before = onDisk(workspace, id);
    try {
        write();
    } catch (const WorkspaceError&) {
        // The callers run storing outside their own try blocks, so this leaves the handler as an
        // exception and is not turned into a partial failure.
        throw;
    } catch (const std::exception& e) {
        // The comparison is by value. If a new record reached the disk before the page failed, the
        // two states differ and the event is kept; if the disk still holds equal content, there is
        // nothing to undo and the event is dropped.
        const bool storedSome = !(onDisk(workspace, id) == before);
        return partialFailure(e, storedSome ? std::optional<ToolEvent>(event) : std::nullopt);
    }
    return std::nullopt;
}

ToolResult changed(std::string output, ToolEvent event) {
    return ToolResult(std::move(output), false, {std::move(event)}, {}, std::nullopt, true);
}

// The data argument, refused here when the workspace would refuse it later.
std::optional<JSONValue> checkedData(const ToolArguments& args) {
    // editCue and setCue write data only after their main write, so a wrong shape found that late
    // would leave half a change. writeCue calls parseData directly because validateCue receives
    // the data together with the record and page.
    std::optional<JSONValue> data = ChatToolExecutor::parseData(args.value("data"));
    if (data) {
        Workspace::validateData(*data);
    }
    return data;
}

}  // namespace

std::optional<JSONValue> ChatToolExecutor::parseData(const JSONValue* value) {
    if (value == nullptr || value->kind() == JSONValue::Kind::null) {
        // For editCue and setCue, none means that the stored data is left alone.
        return std::nullopt;
    }
    if (const std::string* text = value->string()) {
        const std::string_view trimmed = text::trimmed(*text);
        if (trimmed.empty()) {
            return std::nullopt;
        }
        // Only text that does not parse is refused here: "{a" throws, while "[1,2]" comes back as
        // an array for the later validation to judge.
        auto parsed = JSONValue::tryParse(trimmed);
        if (!parsed) {
            throw WorkspaceError::dataNotObject();
        }
        return parsed;
    }
    return *value;
}

std::optional<std::string> ChatToolExecutor::liveTask(const std::string* text) {
    if (text == nullptr) {
        return std::nullopt;
    }
    const std::string_view task = text::trimmed(*text);
    // A literal pair of quotes counts as empty too, so an argument of two quote characters with
    // spaces around them gives none. In setCue that result ends a live task.
    if (task.empty() || task == "\"\"" || task == "''") {
        return std::nullopt;
    }
    return std::string(task);
}

ToolResult ChatToolExecutor::writeCue(const JSONValue& arguments) const {
    const ToolArguments args(arguments);
    const std::string* id = args.text("id");
    if (id == nullptr) {
        return ToolResult::error(writeCueNeedsID);
    }
    if (!CueRecord::isValidID(*id)) {
        return ToolResult::error(WorkspaceError::invalidID(*id).errorDescription());
    }
    const std::string* html = args.text("html");
    if (html == nullptr || html->find_first_not_of(" \t") == std::string::npos) {
        return ToolResult::error(writeCueNeedsHTML);
    }
    const std::optional<JSONValue> data = parseData(args.value("data"));
    const std::optional<std::int64_t> x = args.whole("x");
    const std::optional<std::int64_t> y = args.whole("y");

    // Decides between a rewrite and an addition: it supplies the values the call leaves out, the
    // creation time and the verb in the event.
    const std::optional<CueRecord> stored = workspace.cue(*id);
    const auto now = workspace.now();
    const std::string* name = args.text("name");
    const std::string* summary = args.text("summary");
    const JSONValue* visibleArg = args.value("visible");
    const std::optional<bool> visible =
        visibleArg != nullptr ? visibleArg->boolean() : std::nullopt;
    // Plain flags: g++ 12 takes an optional read inside the try below for uninitialised.
    const bool visibleGiven = visible.has_value();
    const bool visibleWanted = visible.value_or(false);
    const std::string* source = args.text("source");

    // Each field takes the call's value first, then the stored one, then a default. With only y =
    // 50 given, a cue stored at 200,300 goes to 200,50 and a new one to 64,50. The live task is
    // the exception: it comes from this call alone, so a rewrite that omits it makes a cue that is
    // not live.
    CueRecord record(*id,
                     name     ? *name
                     : stored ? stored->name
                              : *id,
                     summary  ? *summary
                     : stored ? stored->summary
                              : std::string(),
                     x        ? *x
                     : stored ? stored->x
                              : newCueCorner,
                     y        ? *y
                     : stored ? stored->y
                              : newCueCorner,
                     visibleGiven ? visibleWanted
                     : stored     ? stored->visible
                                  : true,
                     source   ? std::optional<std::string>(*source)
                     : stored ? stored->source
                              : std::nullopt,
                     liveTask(args.text("live_task")), stored ? stored->createdAt : now, now);
    // A card of the slide on camera is shown by the slide state; its own flag stays.
    const bool card = workspace.slideHolds(*id);
    if (card) {
        // A new card's own flag starts as false even when the call asks for visible; that wish
        // goes to setOnCamera once the cue is stored.
        record.visible = stored ? stored->visible : false;
    }

    // Refused before the snapshot: a refused call must not push a real undo point out.
    Workspace::validateCue(record, *html, data);
    // For a new id this captures the state before the cue existed, so undoing the event removes
    // the cue.
    const UndoToken undo = workspace.snapshotCue(*id);
    // Built before the write so that it is at hand if the write fails halfway. storing only copies
    // it, which leaves it free to be moved into the final result.
    ToolEvent event(std::string(stored ? "Rewrote " : "Added ") + record.name, *id, undo, {});
    if (auto failed = storing(
            workspace, *id, [&] { workspace.writeCue(record, *html, data); }, event)) {
        return std::move(*failed);
    }
    try {
        // Runs after the main write, so the cue is already stored when its place on camera
        // changes. A call that gives no visible leaves the slide state as it is.
        if (card && visibleGiven) {
            workspace.setOnCamera(*id, visibleWanted);
        }
        std::string output = okResult(*id, longFixedAgendaNote);
        if (const auto reach = workspace.deckReach(*id)) {
            output += "\n" + *reach;
        }
        return changed(std::move(output), std::move(event));
    } catch (const std::exception& e) {
        return partialFailure(e, std::move(event));
    }
}

ToolResult ChatToolExecutor::editCue(const JSONValue& arguments) const {
    const ToolArguments args(arguments);
    const std::string* id = args.text("id");
    const std::optional<CueRecord> record = id != nullptr ? workspace.cue(*id) : std::nullopt;
    if (!record) {
        return ToolResult::error(
            WorkspaceError::cueNotFound(id != nullptr ? *id : "").errorDescription());
    }
    const std::string* old = args.text("old");
    const std::string* replacement = args.text("new");
    if (old == nullptr || replacement == nullptr) {
        return ToolResult::error(editCueNeedsOldAndNew);
    }
    const std::optional<JSONValue> data = checkedData(args);
    const std::string* summary = args.text("summary");

    // A missing or repeated text and a page that fails the checks are refused before the
    // snapshot.
    const std::string edited = workspace.editedCueHTML(record->id, *old, *replacement);
    const UndoToken undo = workspace.snapshotCue(record->id);
    ToolEvent event("Edited " + record->name, record->id, undo, {});
    if (auto failed = storing(
            workspace, record->id, [&] { workspace.writeCueHTML(record->id, edited); }, event)) {
        return std::move(*failed);
    }
    try {
        // The page is already stored at this point, so any failure in this block returns an error
        // together with the event that undoes the edit.
        if (data) {
            workspace.writeCueData(record->id, *data);
        }
        if (summary != nullptr && !summary->empty()) {
            // Read again so that the summary goes onto the record as it is after the writes above,
            // not onto the older copy. An empty summary is ignored here, whereas setCue stores
            // whatever text it is given.
            CueRecord now = workspace.cue(record->id).value_or(*record);
            now.summary = *summary;
            workspace.updateCue(now);
        }
        std::string output = okResult(record->id, std::nullopt);
        if (const auto reach = workspace.deckReach(record->id)) {
            output += "\n" + *reach;
        }
        return changed(std::move(output), std::move(event));
    } catch (const std::exception& e) {
        return partialFailure(e, std::move(event));
    }
}

ToolResult ChatToolExecutor::setCue(const JSONValue& arguments) const {
    const ToolArguments args(arguments);
    const std::string* id = args.text("id");
    const std::optional<CueRecord> stored = id != nullptr ? workspace.cue(*id) : std::nullopt;
    if (!stored) {
        return ToolResult::error(
            WorkspaceError::cueNotFound(id != nullptr ? *id : "").errorDescription());
    }
    // The changes below gather on this copy, and the disk stays untouched until storing. A check
    // that fails on the way can therefore simply return or throw.
    CueRecord record = *stored;
    // Becomes the text of the event. A new summary adds no phrase, so a call that changes nothing
    // else reads "Updated" and the name.
    std::vector<std::string> phrases;

    if (const std::string* name = args.text("name"); name != nullptr && *name != stored->name) {
        record.name = *name;
        phrases.push_back("renamed to " + *name);
    }
    if (const std::string* summary = args.text("summary")) {
        record.summary = *summary;
    }

    const bool card = workspace.slideHolds(record.id);
    // Holds the wish for a card until the record is written; the card's own stored flag is not
    // altered.
    std::optional<bool> slideChange;
    if (const JSONValue* v = args.value("visible")) {
        if (const std::optional<bool> visible = v->boolean()) {
            // Compared with what is on camera, not with the stored flag. A card whose flag is
            // false but which the slide shows now counts as shown, so visible = true changes
            // nothing.
            const bool shown = workspace.onCamera().count(record.id) > 0;
            if (*visible != shown) {
                phrases.push_back(*visible ? "shown" : "hidden");
                if (card) {
                    slideChange = *visible;
                } else {
                    record.visible = *visible;
                }
            }
        }
    }

    std::optional<std::int64_t> x = args.whole("x");
    std::optional<std::int64_t> y = args.whole("y");

    // A scale of 0 is treated as not given, and a cue without a stored scale counts as 1, so
    // asking for 1 there does nothing.
    if (const auto scale = args.number("scale");
        scale && *scale != 0 && *scale != stored->scale.value_or(1)) {
        const std::optional<std::string> html = workspace.cueHTML(record.id);
        if (!html) {
            return ToolResult::error(WorkspaceError::cueNotFound(record.id).errorDescription());
        }
        // The unchanged page is checked again because the new scale may make it unacceptable; this
        // throws before the snapshot.
        Workspace::validateHTML(*html, *scale);
        if (stored->width && stored->height) {
            // The new corner is worked out from the old position, size and scale, and fills only
            // the axes the call left out: with x = 100 given, x stays 100 and y comes from the
            // corner. A cue without a measured size keeps its position.
            const CueScale::Box box{double(stored->x), double(stored->y), double(*stored->width),
                                    double(*stored->height), stored->scale.value_or(1)};
            const auto [cornerX, cornerY] = CueScale::corner(box, *scale, std::nullopt);
            x = x.value_or(cornerX);
            y = y.value_or(cornerY);
        }
        // Scale 1 is stored as none, which is why comparisons of scales read a missing one as 1.
        record.scale = *scale == 1 ? std::nullopt : std::optional<double>(*scale);
        // The sizes belong to the old scale. Until new ones are stored, the version list calls
        // such a cue "size not measured".
        record.width.reset();
        record.height.reset();
        phrases.push_back("scaled to " + CueScale::text(*scale));
    }

    // A corner worked out from scaling passes through here too, so one call can report both
    // "scaled to" and "moved to". Coordinates equal to the stored ones add no phrase.
    if ((x && *x != stored->x) || (y && *y != stored->y)) {
        record.x = x.value_or(stored->x);
        record.y = y.value_or(stored->y);
        phrases.push_back(fmt::format("moved to {},{}", record.x, record.y));
    }

    if (const std::string* task = args.text("live_task")) {
        // Leaving the argument out keeps the task, while giving blank text ends it. Replacing one
        // task with another also reads "now live".
        std::optional<std::string> next = liveTask(task);
        if (next != stored->liveTask) {
            phrases.push_back(next ? "now live" : "no longer live");
            record.liveTask = std::move(next);
        }
    }

    const std::optional<JSONValue> data = checkedData(args);

    std::string output = "ok";
    // Refuses a live task while the cue has no stored data yet, before the snapshot.
    workspace.validateCueUpdate(record);
    const UndoToken undo = workspace.snapshotCue(record.id);
    // Reads phrases and record at the time of each call, so the events made after the data write
    // include "data updated" and the one passed to storing does not.
    const auto eventText = [&] {
        return phrases.empty() ? "Updated " + record.name : record.name + ": " + joined(phrases);
    };
    if (auto failed = storing(workspace, record.id, [&] { workspace.updateCue(record); },
                              ToolEvent(eventText(), record.id, undo, {}))) {
        return std::move(*failed);
    }
    try {
        if (slideChange) {
            workspace.setOnCamera(record.id, *slideChange);
            output += "\n" + record.name + " is " + (*slideChange ? "shown" : "hidden") +
                      " with the slide on camera until the next slide.";
        }
        // Only a task that this call set or changed brings the note; moving or renaming an agenda
        // that was already live does not.
        if (record.isLive() && record.liveTask != stored->liveTask) {
            if (const auto note = agendaNote(record.id, std::nullopt)) {
                output += "\n" + *note;
            }
        }
        if (data) {
            workspace.writeCueData(record.id, *data);
            // Added only once the data is stored, so the event of a failed data write does not
            // claim it.
            phrases.push_back("data updated");
        }
    } catch (const std::exception& e) {
        return partialFailure(e, ToolEvent(eventText(), record.id, undo, {}));
    }
    // Width and height need no comparison, as they change only along with the scale. Visibility is
    // left out, so a call that merely shows or hides the cue adds no line about decks.
    const bool recordChanged = record.name != stored->name || record.summary != stored->summary ||
                               record.x != stored->x || record.y != stored->y ||
                               record.liveTask != stored->liveTask ||
                               record.scale.value_or(1) != stored->scale.value_or(1);
    if (recordChanged || data) {
        if (const auto reach = workspace.deckReach(record.id)) {
            output += "\n" + *reach;
        }
    }
    return changed(std::move(output), ToolEvent(eventText(), record.id, undo, {}));
}

}  // namespace dorediz::agent
