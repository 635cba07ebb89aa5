// Applying the library's cue items, data items and stage entries, and collecting the pass's
// notices. A remote id is checked before anything reaches the disk, and a write that fails
// holds its item back so that the next answer brings it again.
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "DoredizAgent/Sync/CueSync.h"
#include "DoredizAgent/Sync/SyncItemError.h"
#include "DoredizAgent/Sync/SyncNumber.h"

namespace dorediz::agent {

namespace {

std::optional<std::string> stringOf(const JSONValue& object, std::string_view key) {
    if (const std::string* s = object.stringMember(key)) {
        return *s;
    }
    return std::nullopt;
}

bool isTrue(const JSONValue& object, std::string_view key) {
    const JSONValue* member = object.member(key);
    return member && member->boolean() == true;
}

bool hasNotice(const std::vector<SyncChange>& changes, const std::string& cueID) {
    return std::any_of(changes.begin(), changes.end(),
                       [&](const SyncChange& c) { return c.cueID == cueID; });
}

std::exception_ptr outOfRange(std::string_view what, std::string_view key) {
    return std::make_exception_ptr(SyncItemError(fmt::format(
        "The cue library sent {} with a \"{}\" this app cannot read; it was left out.", what,
        key)));
}

}  // namespace

void CueSync::note(SyncChange change, std::vector<SyncChange>& changes) {
    auto same = std::find_if(changes.begin(), changes.end(), [&](const SyncChange& c) {
        return c.cueID && change.cueID && *c.cueID == *change.cueID;
    });
    if (same == changes.end()) {
        same = std::find_if(changes.begin(), changes.end(), [&](const SyncChange& c) {
            return c.deckID && change.deckID && *c.deckID == *change.deckID;
        });
    }
    if (same == changes.end()) {
        changes.push_back(std::move(change));
    } else if (change.kind == SyncChange::Kind::removed) {
        same->kind = SyncChange::Kind::removed;
    } else if (same->kind == SyncChange::Kind::shown || same->kind == SyncChange::Kind::hidden) {
        same->kind = change.kind;
    }
}

bool CueSync::applyCue(const JSONValue& item, const JSONValue* stage, bool force,
                       std::vector<SyncChange>& changes) {
    const std::string* idText = item.stringMember("id");
    const SyncNumber rev = SyncNumber::of(item, "rev");
    if (!item.object() || !idText || rev.state == SyncNumber::State::missing) {
        return true;
    }
    const std::string id = *idText;
    // Before any file operation, the snapshot included: "a/../../x" must name no path.
    if (!CueRecord::isValidID(id)) {
        report(std::make_exception_ptr(WorkspaceError::invalidID(id)));
        return true;
    }
    if (rev.bad()) {
        report(outOfRange("the cue " + id, "rev"));
        return true;
    }
    const auto known = ledger_.cues.find(id);
    const SyncLedger::Cue entry = known == ledger_.cues.end() ? SyncLedger::Cue{} : known->second;
    if (!force && entry.cue && entry.cue->rev >= rev.value) {
        return true;
    }
    const std::optional<CueRecord> local = workspace_.cue(id);
    const std::optional<std::string> localHTML =
        local ? workspace_.cueHTML(id) : std::optional<std::string>();
    if (!force && local && localHTML) {
        const bool unedited = entry.cue && entry.cue->hash == cueHash(*local, *localHTML);
        if (!unedited && entry.refused != cueWholeHash(*local, *localHTML)) {
            return false;
        }
    }
    const SyncAuthor author(item.member("author"));

    if (isTrue(item, "deleted")) {
        if (local) {
            std::optional<UndoToken> token;
            try {
                token = workspace_.snapshotCue(id);
            } catch (...) {
                // Never deleted without a way back; the next answer tries again.
                report(std::current_exception());
                return false;
            }
            bool deleted = true;
            try {
                workspace_.deleteCue(id);
            } catch (const WorkspaceError&) {
                // A deck still uses it: the cue stays, and as it is no longer in the ledger
                // the next push offers it to the library as new.
                deleted = false;
            } catch (...) {
                report(std::current_exception());
                return false;
            }
            if (deleted) {
                wrote_ = true;
                note(SyncChange{SyncChange::Kind::removed, id, local->name, token, author,
                                std::nullopt},
                     changes);
            }
        }
        ledger_.cues.erase(id);
        return true;
    }

    const std::string* html = item.stringMember("html");
    if (!html) {
        return true;
    }
    CueRecord record;
    record.id = id;
    record.name = stringOf(item, "name").value_or(id);
    record.summary = stringOf(item, "summary").value_or("");
    std::int64_t stageRev = 0;
    if (local) {
        // A cue item never moves a cue that is already here.
        record.x = local->x;
        record.y = local->y;
        record.visible = local->visible;
    } else if (stage && stage->object() && stage->member("visible") &&
               stage->member("visible")->boolean()) {
        const SyncNumber x = SyncNumber::of(*stage, "x");
        const SyncNumber y = SyncNumber::of(*stage, "y");
        const SyncNumber r = SyncNumber::of(*stage, "rev");
        for (const auto& [number, key] : {std::pair{x, "x"}, {y, "y"}, {r, "rev"}}) {
            if (number.bad()) {
                report(outOfRange("the position of " + id, key));
                return true;
            }
        }
        record.visible = *stage->member("visible")->boolean();
        record.x = x.or_(0);
        record.y = y.or_(0);
        stageRev = r.or_(0);
    } else {
        record.x = 60;
        record.y = 60;
        record.visible = false;
        if (stage && stage->object()) {
            const SyncNumber r = SyncNumber::of(*stage, "rev");
            if (r.bad()) {
                report(outOfRange("the position of " + id, "rev"));
                return true;
            }
            stageRev = r.or_(0);
        }
    }
    record.source = stringOf(item, "source");
    record.liveTask = stringOf(item, "task");
    if (const JSONValue* scale = item.member("scale"); scale && scale->number() &&
                                                       *scale->number() != 1.0) {
        record.scale = *scale->number();
    }
    if (local && local->scale == record.scale) {
        record.width = local->width;
        record.height = local->height;
    }
    const Date stamp = now ? now() : clock_->now();
    const std::string* created = item.stringMember("createdAt");
    record.createdAt = (created ? isoDate(*created) : std::nullopt).value_or(stamp);
    record.updatedAt = stamp;

    std::optional<UndoToken> token;
    try {
        token = workspace_.snapshotCue(id);
    } catch (...) {
        // The change still lands; only its notice has no undo.
    }
    try {
        workspace_.applySynced(record, *html);
    } catch (...) {
        report(std::current_exception());
        return false;
    }
    wrote_ = true;
    SyncLedger::Cue& stored = ledger_.cues[id];
    stored.cue = SyncLedger::Part{rev.value, cueHash(record, *html)};
    stored.refused.reset();
    if (!local) {
        // The position as received, before the workspace clamps it: a clamped cue is then
        // pushed back with the position it really has.
        stored.stage = SyncLedger::Part{stageRev, stageHash(record.visible, record.x, record.y)};
        if (!stored.data) {
            stored.data = SyncLedger::Part{0, "none"};
        }
    }
    note(SyncChange{local ? SyncChange::Kind::changed : SyncChange::Kind::added, id, record.name,
                    token, author, std::nullopt},
         changes);
    return true;
}

bool CueSync::applyData(const JSONValue& item, bool force, std::vector<SyncChange>& changes) {
    const std::string* idText = item.stringMember("id");
    const SyncNumber rev = SyncNumber::of(item, "rev");
    if (!item.object() || !idText || rev.state == SyncNumber::State::missing ||
        !CueRecord::isValidID(*idText)) {
        return true;
    }
    const std::string id = *idText;
    const std::optional<CueRecord> record = workspace_.cue(id);
    if (!record) {
        return true;
    }
    if (rev.bad()) {
        report(outOfRange("the data of " + id, "rev"));
        return true;
    }
    const auto known = ledger_.cues.find(id);
    const SyncLedger::Cue entry = known == ledger_.cues.end() ? SyncLedger::Cue{} : known->second;
    if (!force && entry.data && entry.data->rev >= rev.value) {
        return true;
    }
    if (!force) {
        // The baseline, not the live data: a live cue's progress during a call is no edit.
        const std::string ledgerHash = entry.data ? entry.data->hash : std::string("none");
        if (dataHash(dataDocument(id)) != ledgerHash) {
            const std::optional<std::string> html = workspace_.cueHTML(id);
            if (!html || entry.refused != cueWholeHash(*record, *html)) {
                return false;
            }
        }
    }
    std::optional<JSONValue> value;
    if (const JSONValue* v = item.member("value")) {
        value = *v;
    }
    std::optional<UndoToken> token;
    if (!hasNotice(changes, id)) {
        try {
            token = workspace_.snapshotCue(id);
        } catch (...) {
        }
    }
    try {
        workspace_.applySyncedData(id, value);
    } catch (...) {
        report(std::current_exception());
        return false;
    }
    wrote_ = true;
    SyncLedger::Cue& stored = ledger_.cues[id];
    stored.data = SyncLedger::Part{rev.value, dataHash(value)};
    stored.refused.reset();
    note(SyncChange{SyncChange::Kind::changed, id, record->name, token,
                    SyncAuthor(item.member("author")), std::nullopt},
         changes);
    return true;
}

bool CueSync::applyStage(const std::string& id, const JSONValue& stage, bool force,
                         std::vector<SyncChange>& changes) {
    const SyncNumber rev = SyncNumber::of(stage, "rev");
    if (!stage.object() || rev.state == SyncNumber::State::missing ||
        !CueRecord::isValidID(id)) {
        return true;
    }
    const std::optional<CueRecord> record = workspace_.cue(id);
    const std::optional<std::string> html =
        record ? workspace_.cueHTML(id) : std::optional<std::string>();
    if (!record || !html) {
        return true;
    }
    const SyncNumber x = SyncNumber::of(stage, "x");
    const SyncNumber y = SyncNumber::of(stage, "y");
    for (const auto& [number, key] : {std::pair{rev, "rev"}, {x, "x"}, {y, "y"}}) {
        if (number.bad()) {
            report(outOfRange("the position of " + id, key));
            return true;
        }
    }
    const auto known = ledger_.cues.find(id);
    const SyncLedger::Cue entry = known == ledger_.cues.end() ? SyncLedger::Cue{} : known->second;
    if (!force && entry.stage && entry.stage->rev >= rev.value) {
        return true;
    }
    if (!force) {
        // A cue never synced has no stage part: its position waits until the cue is pushed.
        const bool unedited =
            entry.stage && entry.stage->hash == stageHash(record->visible, record->x, record->y);
        if (!unedited && entry.refused != cueWholeHash(*record, *html)) {
            return false;
        }
    }
    CueRecord moved = *record;
    if (const JSONValue* visible = stage.member("visible"); visible && visible->boolean()) {
        moved.visible = *visible->boolean();
    }
    moved.x = x.or_(record->x);
    moved.y = y.or_(record->y);
    std::optional<UndoToken> token;
    if (!hasNotice(changes, id)) {
        try {
            token = workspace_.snapshotCue(id);
        } catch (...) {
        }
    }
    try {
        workspace_.applySynced(moved, *html);
    } catch (...) {
        report(std::current_exception());
        return false;
    }
    wrote_ = true;
    SyncLedger::Cue& stored = ledger_.cues[id];
    stored.stage = SyncLedger::Part{rev.value, stageHash(moved.visible, moved.x, moved.y)};
    stored.refused.reset();
    if (moved.visible != record->visible) {
        note(SyncChange{moved.visible ? SyncChange::Kind::shown : SyncChange::Kind::hidden, id,
                        record->name, token, SyncAuthor(stage.member("author")), std::nullopt},
             changes);
    }
    return true;
}

}  // namespace dorediz::agent
