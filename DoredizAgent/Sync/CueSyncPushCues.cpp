// The push pass and its cue step: everything that differs from what the ledger says the
// library holds is offered, in a fixed order the library may rely on. A conflict lets the
// library's version win locally, with a snapshot so the local one stays undoable.
// The log first: Qt's headers define "emit", which Log has as a member.
#include "platform/system/Log.h"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <utility>

#include "DoredizAgent/Sync/CueSync.h"
#include "DoredizAgent/Sync/SyncItemError.h"
#include "DoredizAgent/Sync/SyncNumber.h"

namespace dorediz::agent {

using platform::CancelToken;
using platform::Task;

namespace {

const platform::Log& log() {
    static const platform::Log instance("com.revudizer.dorediz", "sync");
    return instance;
}

// Gives an empty text when the body is not a JSON object or has no string "message", so a failure
// can be reported whatever came back.
std::string answerMessage(const JSONValue& body) {
    const std::string* message = body.object() ? body.stringMember("message") : nullptr;
    return message ? *message : std::string();
}

// Built outside the coroutines: g++ 12 cannot keep an initializer list in a coroutine frame.
JSONValue::Object putRequest(const std::string& id, const std::string& who) {
    // Only the envelope: pushCue adds "cue", "data" and "stage" for the parts that differ.
    return JSONValue::Object{
        {"op", JSONValue("put")}, {"id", JSONValue(id)}, {"who", JSONValue(who)}};
}

// baseRev is the revision the ledger last recorded, which tells the library which version this
// client means to delete.
JSONValue::Object deleteRequest(const std::string& id, std::int64_t baseRev,
                                const std::string& who) {
    return JSONValue::Object{{"op", JSONValue("delete")},
                             {"id", JSONValue(id)},
                             {"baseRev", JSONValue(baseRev)},
                             {"who", JSONValue(who)}};
}

JSONValue dataBody(const std::optional<JSONValue>& data, std::int64_t baseRev) {
    // Data that is gone here is sent as an explicit null value, so its removal is offered like any
    // other change.
    return JSONValue(JSONValue::Object{{"value", data ? *data : JSONValue()},
                                       {"baseRev", JSONValue(baseRev)}});
}

JSONValue stageBody(const CueRecord& record) {
    // Holds the same three fields stageHash covers. Unlike the cue and data parts it carries no
    // baseRev.
    return JSONValue(JSONValue::Object{{"visible", JSONValue(record.visible)},
                                       {"x", JSONValue(record.x)},
                                       {"y", JSONValue(record.y)}});
}

std::exception_ptr unreadableRevision(const std::string& what) {
    // Returned rather than thrown, so the caller can report it and carry on with the other parts
    // of the same answer.
    return std::make_exception_ptr(SyncItemError(fmt::format(
        "The cue library answered for {} with a \"rev\" this app cannot read; it is asked "
        "again.",
        what)));
}

// The name a refused deletion names: the library's current name, else the id.
std::string deletedName(const JSONValue& body, const std::string& id) {
    // Each level is checked to be an object before it is read, because a refusal may come without
    // "current" or with a null cue.
    const JSONValue* current = body.object() ? body.member("current") : nullptr;
    const JSONValue* cue = current && current->object() ? current->member("cue") : nullptr;
    const std::string* name = cue && cue->object() ? cue->stringMember("name") : nullptr;
    return name ? *name : id;
}

// {exists, size, modification time in nanoseconds, inode} of a file, links not followed.
std::array<std::int64_t, 4> stampOf(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        // All zeros stand for a file that cannot be examined, so a data.json that appears or
        // vanishes changes the stamp just as an edit does. The inode tells a replaced file from
        // the old one even if size and time agree.
        return {0, 0, 0, 0};
    }
    return {1, static_cast<std::int64_t>(info.st_size),
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
            static_cast<std::int64_t>(info.st_ino)};
}

// A file must have been untouched for this long before its stamp is relied on, since a second edit
// of the same size could otherwise share the first one's time. With the clock at 10 s, a file
// modified at 7.9 s is settled and one modified at 8.5 s is not.
constexpr std::int64_t settledNanoseconds = 2'000'000'000;

const JSONValue* currentOf(const JSONValue& body) {
    return body.object() ? body.member("current") : nullptr;
}

}  // namespace

// Lists the cue folders and reads their records. The ids include cues whose record does not read,
// so pushCueDeletions does not take them for deleted, while only readable ones are offered. An
// empty optional means the list is unknown, which is different from an empty list.
std::optional<CueSync::LocalCues> CueSync::localCues() {
    namespace fs = std::filesystem;
    LocalCues out;
    std::set<std::string> unreadable;
    std::error_code error;
    // A "cues" that is a link is not listed (its folders are no cues here), and so not taken
    // for a workspace whose cues were all deleted.
    if (Workspace::isLink(workspace_.root(), workspace_.cuesURL())) {
        error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    }
    // With an error already set the iterator is the end one and the loop is skipped; a listing
    // that fails midway also ends the loop with the error set, so a partial list is never
    // returned.
    fs::directory_iterator it =
        error ? fs::directory_iterator() : fs::directory_iterator(workspace_.cuesURL(), error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const std::string id = it->path().filename().string();
        std::error_code statError;
        // The status calls do not follow links, so a link to a folder is not a cue. The existence
        // test needs only an entry called cue.json, readable or not.
        if (!CueRecord::isValidID(id) ||
            !fs::is_directory(fs::symlink_status(it->path(), statError)) ||
            !fs::exists(fs::symlink_status(it->path() / "cue.json", statError))) {
            continue;
        }
        out.ids.push_back(id);
        if (std::optional<CueRecord> record = workspace_.cue(id)) {
            out.readable.push_back(std::move(*record));
        } else {
            unreadable.insert(id);
        }
    }
    if (error) {
        // Without the list every cue would look deleted here; none is deleted this pass.
        log().error("CueSync: the cues folder could not be listed ({}); no cue is synced",
                    error.message());
        // Reported once when the listing starts to fail, not on every pass; a listing that works
        // clears the flag.
        if (!cuesUnlisted_) {
            cuesUnlisted_ = true;
            report(std::make_exception_ptr(SyncItemError(
                "The cues folder could not be read, so no cue is synced until it reads again.")));
        }
        return std::nullopt;
    }
    cuesUnlisted_ = false;
    for (const std::string& id : unreadable) {
        // The insert succeeds only the first time, so a damaged record is logged and reported
        // once, not on each pass.
        if (unreadableCues_.insert(id).second) {
            log().error(
                "CueSync: the record of cue {} does not read; it is neither sent nor deleted", id);
            report(std::make_exception_ptr(SyncItemError(fmt::format(
                "The cue {} could not be read (its cue.json is damaged or unreadable), so it is "
                "neither sent to the cue library nor deleted there until it reads again.",
                id))));
        }
    }
    // Forgets cues that read again or are gone, so that later damage to the same cue is reported
    // anew.
    std::erase_if(unreadableCues_, [&](const std::string& id) { return !unreadable.count(id); });
    // The id breaks ties between equal creation times, so the order of the pushes does not depend
    // on how the file system lists the folders.
    std::stable_sort(
        out.readable.begin(), out.readable.end(), [](const CueRecord& a, const CueRecord& b) {
            return a.createdAt != b.createdAt ? a.createdAt < b.createdAt : a.id < b.id;
        });
    return out;
}

// One pass: style, cues, decks, slide, cue deletions, files. A step that throws skips the ones
// after it, so a 502 on the second cue leaves decks and files for a later pass, but what the first
// cue achieved is still saved. After every suspension alive is checked before a member is touched,
// since the object may be gone by then.
Task<void> CueSync::push(CancelToken cancel) {
    const platform::Lifetime::Guard alive = lifetime_.guard();
    std::vector<SyncChange> changes;
    std::exception_ptr failure;
    try {
        co_await pushStyle(changes, cancel);
        if (!alive) {
            throw platform::CancelledError();
        }
        // The cues are what the folders hold, not what reads: a record that does not read
        // now is neither sent nor deleted, or one damaged file would delete it everywhere.
        const std::optional<LocalCues> local = localCues();
        // If the folder could not be listed no cue is offered, yet style, decks, slide and files
        // still go ahead.
        const std::vector<CueRecord> cues = local ? local->readable : std::vector<CueRecord>{};
        for (const CueRecord& record : cues) {
            co_await pushCue(record, changes, cancel);
            if (!alive) {
                throw platform::CancelledError();
            }
        }
        co_await pushDecks(changes, cancel);
        if (!alive) {
            throw platform::CancelledError();
        }
        co_await pushSlide(cancel);
        if (!alive) {
            throw platform::CancelledError();
        }
        // Without a list of ids every ledger entry would count as deleted, so the step is left out
        // entirely.
        if (local) {
            co_await pushCueDeletions(local->ids, changes, cancel);
        }
        if (!alive) {
            throw platform::CancelledError();
        }
        co_await pushFiles(changes, cancel);
    } catch (...) {
        // Held instead of passed on, because the ledger must be saved, applied changes announced
        // and the file wake armed even when a step failed. It is rethrown last.
        failure = std::current_exception();
    }
    if (!alive) {
        throw platform::CancelledError();
    }
    saveLedger();
    if (wrote_) {
        // Cleared before the callback, so a write that sets it again during the call is kept for
        // the next pass.
        wrote_ = false;
        if (onApplied) {
            onApplied(changes);
        }
    }
    armFileWake();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Offers one cue, sending only the parts whose hash differs from the ledger. It first tries to
// stop without reading HTML or data, then stops if this exact content was refused before. The
// record is taken by value because it must outlive the suspension in send.
Task<void> CueSync::pushCue(CueRecord record, std::vector<SyncChange>& changes,
                            CancelToken cancel) {
    const platform::Lifetime::Guard alive = lifetime_.guard();
    const std::string id = record.id;
    const auto known = ledger_.cues.find(id);
    // A copy, because the ledger may change while the request is under way; it is written back
    // only after a 200 or a 422.
    SyncLedger::Cue entry = known == ledger_.cues.end() ? SyncLedger::Cue{} : known->second;
    const std::string stageH = stageHash(record.visible, record.x, record.y);
    // Unchanged files since the hashes were made, and the ledger already holds those hashes:
    // nothing to send, nothing to read.
    std::optional<std::array<std::array<std::int64_t, 4>, 4>> stamps;
    {
        const auto folder = workspace_.cueFolderURL(id);
        // Taken before the HTML and data are read: if one of those is written in between, the memo
        // holds the older stamp and the next pass reads again.
        stamps = std::array<std::array<std::int64_t, 4>, 4>{
            stampOf(folder / "cue.json"), stampOf(folder / "cue.html"),
            stampOf(folder / "data.json"), stampOf(folder / "baseline.json")};
        const auto memo = cueStamps_.find(id);
        // All four files must be untouched and the ledger must still hold the hashes made from
        // them. A ledger changed by other means therefore defeats the shortcut, as does a moved or
        // hidden cue.
        if (memo != cueStamps_.end() && memo->second.files == *stamps && entry.cue &&
            entry.stage && entry.cue->hash == memo->second.cueHash &&
            (entry.data ? entry.data->hash : std::string("none")) == memo->second.dataHash &&
            entry.stage->hash == stageH) {
            co_return;
        }
    }
    const std::optional<std::string> html = workspace_.cueHTML(id);
    // Without its HTML the cue cannot be hashed, so it is left alone and its ledger entry stays as
    // it was.
    if (!html) {
        co_return;
    }
    const std::string cueH = cueHash(record, *html);
    const std::optional<JSONValue> data = dataDocument(id);
    const std::string dataH = dataHash(data);
    {
        const Date stamp = now ? now() : clock_->now();
        const std::int64_t recordedAt =
            std::chrono::duration_cast<std::chrono::nanoseconds>(stamp.time_since_epoch()).count();
        bool settled = true;
        // One recent file is enough to reject the memo. A missing file has time 0 and so counts as
        // settled.
        for (const auto& file : *stamps) {
            settled = settled && file[2] < recordedAt - settledNanoseconds;
        }
        if (settled) {
            cueStamps_[id] = CueStamp{*stamps, cueH, dataH};
        } else {
            // Drops the older memo too, so the next pass reads the files again rather than relying
            // on a fresh stamp.
            cueStamps_.erase(id);
        }
    }
    const std::string whole = cueH + "|" + dataH + "|" + stageH;
    // The same content would only be refused again. A change to any of the three hashes makes the
    // strings differ and the cue is offered once more.
    if (entry.refused == whole) {
        co_return;
    }
    JSONValue::Object request = putRequest(id, who ? who(SyncSubject::cue(id)) : "user");
    bool any = false;
    if (!entry.cue || entry.cue->hash != cueH) {
        JSONValue part = cuePart(record, *html);
        JSONValue::Object body = *part.object();
        // Added after the hash was made, so createdAt and baseRev are sent but never make a cue
        // look edited.
        body.insert_or_assign("createdAt", JSONValue(isoText(record.createdAt)));
        // 0 says the ledger knows no revision of this part.
        body.insert_or_assign("baseRev", JSONValue(entry.cue ? entry.cue->rev : 0));
        request.insert_or_assign("cue", JSONValue(std::move(body)));
        any = true;
    }
    // A missing ledger part reads as "none", so a cue that never had data sends no data part,
    // while data removed here differs from its old digest and is sent as null.
    if ((entry.data ? entry.data->hash : std::string("none")) != dataH) {
        request.insert_or_assign("data", dataBody(data, entry.data ? entry.data->rev : 0));
        any = true;
    }
    if (!entry.stage || entry.stage->hash != stageH) {
        request.insert_or_assign("stage", stageBody(record));
        any = true;
    }
    if (!any) {
        co_return;
    }
    const CueSyncTransport::Answer answer = co_await send(std::move(request), cancel);
    if (!alive) {
        throw platform::CancelledError();
    }
    if (answer.status == 200) {
        // The hashes computed before the request are stored, not fresh ones: an edit made while it
        // was under way still differs on the next pass. The three arrays must keep the same order.
        const std::string hashes[] = {cueH, dataH, stageH};
        const char* keys[] = {"cue", "data", "stage"};
        std::optional<SyncLedger::Part>* parts[] = {&entry.cue, &entry.data, &entry.stage};
        for (int i = 0; i < 3; ++i) {
            const JSONValue* value = answer.body.object() ? answer.body.member(keys[i]) : nullptr;
            // A part the answer does not mention keeps its ledger entry.
            if (!value || !value->object()) {
                continue;
            }
            const SyncNumber rev = SyncNumber::of(*value, "rev");
            if (rev.bad()) {
                // Left as it was: the part is offered again and its conflict settles it.
                report(unreadableRevision(record.name));
            } else if (rev.ok()) {
                *parts[i] = SyncLedger::Part{rev.value, hashes[i]};
            }
        }
        entry.refused.reset();
        ledger_.cues[id] = entry;
    } else if (answer.status == 422) {
        // Remembers the refused content without touching the part hashes, so the ledger still
        // describes what the library really holds.
        entry.refused = whole;
        ledger_.cues[id] = entry;
        report(std::make_exception_ptr(
            CueSyncError::refused(record.name, answerMessage(answer.body))));
    } else if (answer.status == 409) {
        // The library's current version replaces the local one; no retry is made in this pass.
        settle(id, currentOf(answer.body), changes);
    } else {
        // Any other status is taken as trouble with the library rather than with this cue, and
        // ends the pass through push.
        throw CueSyncError::http(answer.status, answerMessage(answer.body));
    }
}

// Asks the library to delete each cue the ledger knows but the folders no longer hold. localIDs
// must include unreadable cues, as localCues provides.
Task<void> CueSync::pushCueDeletions(std::vector<std::string> localIDs,
                                     std::vector<SyncChange>& changes, CancelToken cancel) {
    const platform::Lifetime::Guard alive = lifetime_.guard();
    const std::set<std::string> local(localIDs.begin(), localIDs.end());
    // Collected first, because erasing entries and settling conflicts change the map that is being
    // walked.
    std::vector<std::string> gone;
    for (const auto& [id, entry] : ledger_.cues) {
        if (!local.count(id)) {
            gone.push_back(id);
        }
    }
    for (const std::string& id : gone) {
        // Looked up again, since an earlier turn of the loop may have suspended and the entry may
        // have gone meanwhile.
        const auto known = ledger_.cues.find(id);
        if (known == ledger_.cues.end()) {
            continue;
        }
        // With no cue part there is no recorded revision to delete, so the entry is dropped
        // without a request.
        if (!known->second.cue) {
            ledger_.cues.erase(known);
            continue;
        }
        JSONValue::Object request =
            deleteRequest(id, known->second.cue->rev, who ? who(SyncSubject::cue(id)) : "user");
        const CueSyncTransport::Answer answer = co_await send(std::move(request), cancel);
        if (!alive) {
            throw platform::CancelledError();
        }
        if (answer.status == 200) {
            ledger_.cues.erase(id);
        } else if (answer.status == 409) {
            // The cue changed in the library after this client last saw it, so the library's
            // version is applied here instead of the deletion.
            settle(id, currentOf(answer.body), changes);
        } else if (answer.status == 422) {
            // The library keeps the cue, so its version is applied locally before the refusal is
            // reported.
            settle(id, currentOf(answer.body), changes);
            report(std::make_exception_ptr(CueSyncError::refused(
                "deleting " + deletedName(answer.body, id), answerMessage(answer.body))));
        } else {
            throw CueSyncError::http(answer.status, answerMessage(answer.body));
        }
    }
}

void CueSync::settle(const std::string& id, const JSONValue* current,
                     std::vector<SyncChange>& changes) noexcept {
    // Nothing to apply when the answer brought no current version; the ledger is left alone.
    if (!current || !current->object() || current->object()->empty()) {
        return;
    }
    try {
        const JSONValue* cue = current->member("cue");
        const JSONValue* stage = current->member("stage");
        // A JSON null counts as absent, so that neither applyCue nor applyStage is handed one.
        if (stage && stage->isNull()) {
            stage = nullptr;
        }
        if (cue && !cue->isNull()) {
            // Forced, because the local version differs by definition in a conflict and must still
            // give way. The cue goes first, then its data and stage.
            applyCue(*cue, stage, /*force=*/true, changes);
        }
        if (const JSONValue* data = current->member("data"); data && !data->isNull()) {
            applyData(*data, /*force=*/true, changes);
        }
        if (stage) {
            applyStage(id, *stage, /*force=*/true, changes);
        }
    } catch (...) {
        // The appliers report their own failures; what is left is allocation. The same
        // request is made again on the next pass.
    }
}

}  // namespace dorediz::agent
