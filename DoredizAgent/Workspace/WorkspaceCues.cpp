// The cue store: one folder per cue under "cues" with "cue.json", "cue.html" and, for a live
// cue, "data.json" and "baseline.json".

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "DoredizAgent/Workspace/WorkspaceLock.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/Beneath.h"
#include "platform/system/FileDescriptor.h"
#include "platform/system/Uuid.h"

namespace dorediz::agent {

namespace fs = std::filesystem;

namespace {

// A cue is known by this record: a folder without a readable one is no cue to the code below. The
// writers here therefore put it down after the other documents.
constexpr const char* recordName = "cue.json";
constexpr const char* htmlName = "cue.html";
constexpr const char* dataName = "data.json";
// The data as last set by writeCue or writeCueData. Progress writes leave it alone, so it can be
// compared with data.json and copied back.
constexpr const char* baselineName = "baseline.json";

// Both ends are allowed: an x of -5 becomes 0, and an x equal to canvasWidth stays. The cue's own
// width and height play no part.
CueRecord clamped(CueRecord record) {
    record.x = std::clamp<std::int64_t>(record.x, 0, Workspace::canvasWidth);
    record.y = std::clamp<std::int64_t>(record.y, 0, Workspace::canvasHeight);
    return record;
}

// Empty text is not a number, so the end of "agenda-" does not pass for a copy number.
bool allDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// ---- Reads

std::optional<CueRecord> Workspace::cue(std::string_view id) const {
    // The id becomes part of a path, so it is checked before the path is built. A malformed id
    // reads the same as a missing cue.
    if (!CueRecord::isValidID(id)) {
        return std::nullopt;
    }
    const auto raw = readDocument(root_, cueFolderURL(id) / recordName);
    return raw ? decodeRecord(*raw) : std::nullopt;
}

std::vector<CueRecord> Workspace::cues() const {
    std::vector<CueRecord> out;
    // Going through cue() leaves out any folder whose name is not an id or whose record does not
    // decode, without failing the whole list.
    for (const std::string& name : folderNames(root_, cuesURL())) {
        if (auto record = cue(name)) {
            out.push_back(std::move(*record));
        }
    }
    sortByCreation(out);
    return out;
}

// The id breaks ties between equal creation times, so the order does not depend on how the folders
// were listed.
void Workspace::sortByCreation(std::vector<CueRecord>& records) {
    std::stable_sort(records.begin(), records.end(), [](const CueRecord& a, const CueRecord& b) {
        return a.createdAt != b.createdAt ? a.createdAt < b.createdAt : a.id < b.id;
    });
}

// Reads cue.html without looking at the record. Callers that need a real cue call existing first.
std::optional<std::string> Workspace::cueHTML(std::string_view id) const {
    if (!CueRecord::isValidID(id)) {
        return std::nullopt;
    }
    return readText(root_, cueFolderURL(id) / htmlName);
}

std::optional<JSONValue> Workspace::cueData(std::string_view id) const {
    if (!CueRecord::isValidID(id)) {
        return std::nullopt;
    }
    const auto raw = readDocument(root_, cueFolderURL(id) / dataName);
    return raw ? decodeData(*raw) : std::nullopt;
}

std::optional<JSONValue> Workspace::cueBaseline(std::string_view id) const {
    if (!CueRecord::isValidID(id)) {
        return std::nullopt;
    }
    const auto raw = readDocument(root_, cueFolderURL(id) / baselineName);
    return raw ? decodeData(*raw) : std::nullopt;
}

// Compares decoded values, not bytes. Without a baseline there is nothing to measure against, so
// the answer is false; with a baseline but missing or unreadable data it is true.
bool Workspace::cueHasProgress(std::string_view id) const {
    const auto baseline = cueBaseline(id);
    if (!baseline) {
        return false;
    }
    const auto data = cueData(id);
    return !data || !(*data == *baseline);
}

// ---- Writes

void Workspace::writeRecord(const CueRecord& record) const {
    // The folder is created if absent, so called alone this would leave a cue made of a record
    // only. Callers first confirm the cue or write its other documents.
    const fs::path folder = cueFolderURL(record.id);
    JSONValue::Object json = *record.json().object();
    // This takes the path of the record about to be replaced, so it has to run before the write
    // below.
    keepUnheldDates(json, folder / recordName);
    createFolder(root_, folder);
    writeDocument(root_, folder / recordName, encodeRecord(JSONValue(std::move(json))));
}

// Turns a missing cue into an exception. Some callers drop the result and use it purely as an
// existence check.
CueRecord Workspace::existing(std::string_view id) const {
    auto record = cue(id);
    if (!record) {
        throw WorkspaceError::cueNotFound(std::string(id));
    }
    return std::move(*record);
}

// Throws on the first broken rule, before writeCue touches the disk. Data is optional for a plain
// cue but is checked whenever given; a live cue must have it.
void Workspace::validateCue(const CueRecord& record, std::string_view html,
                            const std::optional<JSONValue>& data) {
    if (!CueRecord::isValidID(record.id)) {
        throw WorkspaceError::invalidID(record.id);
    }
    validateHTML(html, record.id, record.scale.value_or(1));
    if (data) {
        validateData(*data);
    } else if (record.isLive()) {
        throw WorkspaceError::liveNeedsData();
    }
}

// A new cue is built aside by makeCue and appears complete. An existing one is updated document by
// document, so a failure part way leaves the earlier documents new and the record old.
void Workspace::writeCue(const CueRecord& record, std::string_view html,
                         const std::optional<JSONValue>& data) const {
    validateCue(record, html, data);
    const fs::path folder = cueFolderURL(record.id);
    createFolder(root_, cuesURL());
    // The status check only picks the likely route. If another writer creates the folder in
    // between, makeCue returns false and the write continues below as an edit.
    if (!entryStatus(root_, folder) && makeCue(record, html, data)) {
        return;
    }
    // An existing cue: each document is replaced atomically on its own.
    createFolder(root_, folder);
    writeDocument(root_, folder / htmlName, html);
    // Without data both files are removed, so a cue that stops being live does not keep its old
    // values.
    if (data) {
        // Encoded once for both files: directly after this write, data and baseline are equal and
        // cueHasProgress is false.
        const std::string document = encodeData(*data);
        writeDocument(root_, folder / dataName, document);
        writeDocument(root_, folder / baselineName, document);
    } else {
        (void)removeEntry(root_, folder / dataName);
        (void)removeEntry(root_, folder / baselineName);
    }
    // Any size in the caller's record is dropped, because it need not match the new html;
    // recordSize fills it in later. The dates are taken from the caller as they are.
    CueRecord stored = clamped(record);
    stored.width.reset();
    stored.height.reset();
    writeRecord(stored);
}

// Returns true once the cue is in place and false if its folder was already taken; any other
// failure throws. Expects validated input and an existing "cues" folder.
bool Workspace::makeCue(const CueRecord& record, std::string_view html,
                        const std::optional<JSONValue>& data) const {
    std::error_code error;
    const platform::FileDescriptor cues =
        platform::Beneath::open(root_, cuesURL(), O_RDONLY | O_DIRECTORY, error);
    // The staging folder is made, opened and renamed relative to this descriptor, so those steps
    // act on one directory even if the path comes to name another.
    if (!cues.valid()) {
        throw fs::filesystem_error("workspace write", cuesURL(), error);
    }
    // Held with a shared flock until the rename, so the sweep at opening tells a writer a
    // kill stopped from a live one.
    std::string staging;
    // The lock lasts as long as this descriptor is open, so it must stay in this scope until after
    // the rename.
    platform::FileDescriptor held;
    // A name clash is retried with a fresh suffix: attempts 0 to 7 may loop and attempt 8 throws,
    // which makes nine tries. Once a folder is made, the loop either ends or throws.
    for (int attempt = 0; !held.valid(); ++attempt) {
        staging = std::string(newCuePrefix) + record.id + "-" + platform::makeUuid().substr(0, 8);
        if (::mkdirat(cues.get(), staging.c_str(), 0700) != 0) {
            if (errno == EEXIST && attempt < 8) {
                continue;
            }
            throw fs::filesystem_error("workspace write", cuesURL() / staging,
                                       std::error_code(errno, std::system_category()));
        }
        // O_NOFOLLOW makes the open fail if the name has become a link.
        held = platform::FileDescriptor(
            ::openat(cues.get(), staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!held.valid() || ::flock(held.get(), LOCK_SH) != 0) {
            // Saved first, because the cleanup may overwrite errno.
            const int failure = errno;
            (void)removeEntry(root_, cuesURL() / staging);
            throw fs::filesystem_error("workspace write", cuesURL() / staging,
                                       std::error_code(failure, std::system_category()));
        }
    }
    // The result is ignored so that the failure that led here is the one reported.
    const auto discard = [&] { (void)removeEntry(root_, cuesURL() / staging); };
    CueRecord stored = clamped(record);
    stored.width.reset();
    stored.height.reset();
    const std::string encoded = encodeRecord(stored);
    // The file list below holds views, so both encoded strings need names that outlive the write.
    const std::string document = data ? encodeData(*data) : std::string();
    // Paths are built from the held descriptor and not from the staging name, so the files go into
    // the very folder that is locked.
    const auto in = [&](const char* name) { return fs::path(platform::Beneath::pinned(held, name)); };
    std::vector<std::pair<fs::path, std::string_view>> files{{in(htmlName), html}};
    if (data) {
        files.emplace_back(in(dataName), document);
        files.emplace_back(in(baselineName), document);
    }
    files.emplace_back(in(recordName), encoded);
    if (const std::error_code failure = platform::AtomicFile::write(files)) {
        discard();
        throw fs::filesystem_error("workspace write", cueFolderURL(record.id) / htmlName, failure);
    }
    // Whole into place, or not at all: a cue made meanwhile by another writer is kept, and
    // this write goes to it as an edit.
    int moved = ::renameat2(cues.get(), staging.c_str(), cues.get(), record.id.c_str(),
                            RENAME_NOREPLACE);
    // EINVAL means the file system does not support the flag, ENOSYS that the kernel lacks the
    // call. Other errors go straight to the check below.
    if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without no-replace renames: a folder is never renamed over one that
        // holds anything.
        moved = ::renameat(cues.get(), staging.c_str(), cues.get(), record.id.c_str());
    }
    if (moved != 0) {
        const int failure = errno;
        discard();
        // Both codes say the id is taken: the no-replace rename gives EEXIST, and a plain rename
        // onto a filled folder may give either.
        if (failure == EEXIST || failure == ENOTEMPTY) {
            return false;
        }
        throw fs::filesystem_error("workspace write", cueFolderURL(record.id),
                                   std::error_code(failure, std::system_category()));
    }
    // Makes the rename itself durable. The cue is already visible here, so an exception from this
    // point does not mean it is absent.
    if (::fsync(cues.get()) != 0) {
        throw fs::filesystem_error("workspace write", cuesURL(),
                                   std::error_code(errno, std::system_category()));
    }
    return true;
}

// An update carries no data of its own, so a record marked live is checked against the data
// already on disk.
void Workspace::validateCueUpdate(const CueRecord& record) const {
    existing(record.id);
    if (record.isLive() && !cueData(record.id)) {
        throw WorkspaceError::liveNeedsData();
    }
}

// Replaces the record alone and leaves html and data as they are. Unlike writeCue it keeps the
// size in the record, and it sets updatedAt itself.
void Workspace::updateCue(const CueRecord& record) const {
    validateCueUpdate(record);
    CueRecord stored = clamped(record);
    stored.updatedAt = now();
    writeRecord(stored);
}

// An absent x or y keeps the stored position; given values are clamped later by updateCue. A cue
// without html is reported as not found.
void Workspace::setScale(std::string_view id, double scale, std::optional<std::int64_t> x,
                         std::optional<std::int64_t> y) const {
    CueRecord record = existing(id);
    const auto html = cueHTML(id);
    if (!html) {
        throw WorkspaceError::cueNotFound(std::string(id));
    }
    // The stored html is checked at the new scale before anything is written, so a refused scale
    // leaves the cue unchanged.
    validateHTML(*html, scale);
    // Scale 1 is stored as no value, which is what value_or(1) elsewhere reads back.
    record.scale = scale == 1 ? std::nullopt : std::optional<double>(scale);
    if (x) {
        record.x = *x;
    }
    if (y) {
        record.y = *y;
    }
    // The recorded size was measured at the earlier scale.
    record.width.reset();
    record.height.reset();
    updateCue(record);
}

void Workspace::writeCueHTML(std::string_view id, std::string_view html) const {
    CueRecord record = existing(id);
    validateHTML(html, id, record.scale.value_or(1));
    storeHTML(std::move(record), html);
}

// Does no validation: both callers have checked the html against the cue's scale by now.
void Workspace::storeHTML(CueRecord record, std::string_view html) const {
    writeDocument(root_, cueFolderURL(record.id) / htmlName, html);
    record.updatedAt = now();
    writeRecord(record);
}

// The edit is worked out and validated in full before the first write, so a refused edit changes
// nothing.
void Workspace::editCueHTML(std::string_view id, std::string_view old,
                            std::string_view replacement) const {
    const std::string edited = editedCueHTML(id, old, replacement);
    storeHTML(existing(id), edited);
}

// Returns the result without storing it. The old text must occur exactly once; zero and several
// matches give different errors.
std::string Workspace::editedCueHTML(std::string_view id, std::string_view old,
                                     std::string_view replacement) const {
    const CueRecord record = existing(id);
    const auto html = cueHTML(id);
    if (!html) {
        throw WorkspaceError::cueNotFound(std::string(id));
    }
    // Empty text matches at every position and would never move the search below forward, so the
    // loop would not end.
    if (old.empty()) {
        throw WorkspaceError::editNotFound();
    }
    std::int64_t count = 0;
    std::size_t first = std::string::npos;
    // Matches are counted without overlap: "aa" in "aaaa" is found at 0 and 2, a count of 2.
    // Counting goes on past the second match because the error reports the total.
    for (std::size_t at = html->find(old); at != std::string::npos;
         at = html->find(old, at + old.size())) {
        if (count++ == 0) {
            first = at;
        }
    }
    if (count == 0) {
        throw WorkspaceError::editNotFound();
    }
    if (count > 1) {
        throw WorkspaceError::editAmbiguous(count);
    }
    std::string edited = *html;
    edited.replace(first, old.size(), replacement);
    // The whole result is checked, since a small replacement can still take the html past a limit.
    validateHTML(edited, id, record.scale.value_or(1));
    return edited;
}

// With both keepIn and unsynced the files go through AtomicFile directly and stored can be filled.
// In any other combination keepIn, spares and stored have no effect.
void Workspace::storeData(CueRecord record, const JSONValue& data, bool baseline,
                          std::vector<fs::path>* unsynced, const fs::path* keepIn,
                          std::vector<fs::path> spares, StoredProgress* stored) const {
    validateData(data);
    const fs::path folder = cueFolderURL(record.id);
    const std::string document = encodeData(data);
    record.updatedAt = now();
    const std::string encoded = encodeRecord(record);
    // Data comes first and the record last, with the baseline between them if present. The front
    // and back lookups in placed depend on that order.
    std::vector<std::pair<fs::path, std::string_view>> files{{folder / dataName, document}};
    if (baseline) {
        files.emplace_back(folder / baselineName, document);
    }
    files.emplace_back(folder / recordName, encoded);
    if (keepIn && unsynced) {
        std::vector<struct stat> placed;
        if (auto error = platform::AtomicFile::write(files, *unsynced, *keepIn, std::move(spares),
                                                     0600, stored ? &placed : nullptr)) {
            throw fs::filesystem_error("workspace write", files.front().first, error);
        }
        if (stored) {
            // Decoded from the bytes written, so they equal what a read gives.
            stored->data = decodeData(document);
            stored->record = decodeRecord(encoded);
            stored->dataFile = placed.front();
            stored->recordFile = placed.back();
        }
        return;
    }
    writeDocuments(root_, files, unsynced);
}

void Workspace::writeCueData(std::string_view id, const JSONValue& data) const {
    // Replacing the baseline too makes this data the new starting point for resetCueData.
    storeData(existing(id), data, true);
}

void Workspace::writeCueProgress(std::string_view id, const JSONValue& data) const {
    // The baseline stays, so the progress can be detected and undone.
    storeData(existing(id), data, false);
}

void Workspace::writeCueProgress(std::string_view id, const JSONValue& data,
                                 std::vector<fs::path>& unsynced) const {
    storeData(existing(id), data, false, &unsynced);
}

// Does nothing without a baseline or when the data already equals it, so updatedAt moves only on a
// real reset. Missing or unreadable data is restored from the baseline.
void Workspace::resetCueData(std::string_view id) const {
    CueRecord record = existing(id);
    const auto baseline = cueBaseline(id);
    if (!baseline) {
        return;
    }
    if (const auto data = cueData(id); data && *data == *baseline) {
        return;
    }
    writeDocument(root_, cueFolderURL(id) / dataName, encodeData(*baseline));
    record.updatedAt = now();
    writeRecord(record);
}

void Workspace::deleteCue(std::string_view id) const {
    // Fails early for a missing cue without taking the lock; validateDeletion repeats the check
    // under it.
    existing(id);
    // Whether a deck holds the cue and its removal are one step against every deck writer.
    const WorkspaceLock hold(root_);
    validateDeletion(id);
    // Through descriptors: a "cues" swapped for a link since the check is not followed.
    if (const std::error_code error = removeEntry(root_, cueFolderURL(id))) {
        throw fs::filesystem_error("workspace delete", cueFolderURL(id), error);
    }
}

void Workspace::validateDeletion(std::string_view id) const {
    existing(id);
    std::vector<std::string> names;
    for (const Deck& d : decks(id)) {
        names.push_back(d.name);
    }
    if (!names.empty()) {
        // Sorted by name so the message does not depend on deck creation dates.
        std::sort(names.begin(), names.end());
        throw WorkspaceError::cueInUse(std::string(id), std::move(names));
    }
}

// Tries "-2", "-3" and so on until an id is free in the caller's set, among the cues and in
// history. Any trailing number is dropped first, so "launch-2024" copies as "launch-2" if that is
// free.
std::string Workspace::copyID(std::string_view id, const std::set<std::string>& avoiding) const {
    std::string_view base = id;
    // A trailing "-" and digits is a copy number already: "agenda-2" copies as "agenda-3".
    if (const std::size_t dash = id.rfind('-');
        dash != std::string_view::npos && allDigits(id.substr(dash + 1)) && dash > 0) {
        base = id.substr(0, dash);
    }
    // Saved versions in history are named by a number, "-" and the cue id.
    std::set<std::string> saved;
    for (const std::string& name : folderNames(root_, historyURL())) {
        // The first dash ends the version number, as the id may hold dashes itself: "12-agenda-2"
        // yields "agenda-2".
        const std::size_t dash = name.find('-');
        if (dash != std::string::npos && allDigits(std::string_view(name).substr(0, dash))) {
            saved.insert(name.substr(dash + 1));
        }
    }
    for (std::uint64_t n = 2;; ++n) {
        const std::string suffix = "-" + std::to_string(n);
        // The suffix counts toward the 48 characters an id may have: "-2" leaves 46 for the stem
        // and "-10" leaves 45.
        const std::size_t room = 48 > suffix.size() ? 48 - suffix.size() : 0;
        std::string_view stem = text::prefixCharacters(base, room);
        // Cutting may leave a hyphen at the end, which would double up with the one in the suffix.
        while (!stem.empty() && stem.back() == '-') {
            stem.remove_suffix(1);
        }
        std::string candidate = std::string(stem) + suffix;
        if (!avoiding.count(candidate) && !cue(candidate) && !saved.count(candidate)) {
            return candidate;
        }
    }
}

void Workspace::recordSize(std::string_view id, std::int64_t width,
                           std::int64_t height) const noexcept {
    try {
        // A cheap way out before taking the lock. The record to change is read again under it.
        if (!cue(id)) {
            return;
        }
        // Read and written back as one step: a cue removed meanwhile is not brought back as a
        // record alone.
        const WorkspaceLock hold(root_);
        auto record = cue(id);
        if (!record) {
            return;
        }
        // updatedAt is left alone: a measured size is not an edit.
        record->width = width;
        record->height = height;
        writeRecord(*record);
    } catch (...) {
        // A size is only a hint for layout checks; the next render records it again.
    }
}

}  // namespace dorediz::agent
