/*
 * Maps ids to paths, codes documents as text, and reads and writes them inside the workspace
 * folder. The overloads that take a root work through folder descriptors opened beneath it, so a
 * path is resolved by what was opened and a link below the root is refused. Writes report failure
 * by throwing, while reads give nothing. prepare() builds the folders before it clears leftovers
 * and writes the default style and theme. Changes to the state document go through one
 * process-wide lock.
 */
#include "DoredizAgent/Workspace/Workspace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>

#include "DoredizAgent/Text/Utf8.h"
#include "DoredizAgent/Workspace/LinkedEntryError.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/Beneath.h"
#include "platform/system/FileDescriptor.h"
#include "platform/system/Folders.h"
#include "platform/system/Iso8601.h"

namespace dorediz::agent {

namespace fs = std::filesystem;

namespace {

// Guards every read-modify-write of "state.json" in this process; the app is its only writer.
std::mutex& stateLock() {
    // One mutex serves all Workspace objects. It is not recursive, so code that runs while it is
    // held must not call writeState or updateState.
    static std::mutex lock;
    return lock;
}

[[noreturn]] void raise(const char* what, const fs::path& path, std::error_code error) {
    throw fs::filesystem_error(what, path, error);
}

}  // namespace

fs::path Workspace::defaultRoot() {
    return platform::Folders::workspace();
}

// The id becomes a path component, so it is checked before any path is built from it.
fs::path Workspace::cueFolderURL(std::string_view id) const {
    if (!CueRecord::isValidID(id)) {
        throw WorkspaceError::invalidID(std::string(id));
    }
    return cuesURL() / std::string(id);
}

fs::path Workspace::deckFileURL(std::string_view id) const {
    if (!CueRecord::isValidID(id)) {
        throw WorkspaceError::invalidDeckID(std::string(id));
    }
    return decksURL() / (std::string(id) + ".json");
}

// ---- Document coding

namespace {

// The text of the clock's first or last whole second, where dates it cannot hold are read.
bool isClockEdge(std::string_view text) {
    // The two edges are parsed once and kept. The text itself is parsed without clamping, so a
    // date the clock cannot hold is not an edge here, only one that equals the first or last
    // second.
    static const auto first = platform::parseInternetDateTimeClamped("1000-01-01T00:00:00Z");
    static const auto last = platform::parseInternetDateTimeClamped("9999-12-31T23:59:59Z");
    const auto date = platform::parseInternetDateTime(text);
    return date && (date == first || date == last);
}

}  // namespace

std::string Workspace::encodeRecord(const CueRecord& record) {
    return encodeRecord(record.json());
}

// A value "a/b" is written as "a\/b", which JSON parsers read back as the same string.
std::string Workspace::encodeRecord(const JSONValue& record) {
    // "/" only ever occurs inside strings of printed JSON, so escaping every one is exact.
    const std::string plain = record.text(true);
    std::string out;
    out.reserve(plain.size() + 8);
    for (char c : plain) {
        if (c == '/') {
            out += "\\/";
        } else {
            out += c;
        }
    }
    out += '\n';
    return out;
}

std::optional<CueRecord> Workspace::decodeRecord(std::string_view json) {
    auto value = JSONValue::tryParse(json);
    return value ? CueRecord::fromJSON(*value) : std::nullopt;
}

// Puts back the stored text of a date that was clamped on reading, so that saving a record does
// not replace it with the clock's edge. It reads the file at stored, so it has to run before that
// file is overwritten.
void Workspace::keepUnheldDates(JSONValue::Object& document, const fs::path& stored) const {
    // Only a date at the clock's first or last second can stand for one it cannot hold, so
    // every other write reads nothing more.
    const auto atAnEdge = [&](const char* key) {
        const auto found = document.find(key);
        const std::string* text = found != document.end() ? found->second.string() : nullptr;
        return text && isClockEdge(*text);
    };
    if (!atAnEdge("createdAt") && !atAnEdge("updatedAt")) {
        return;
    }
    const auto raw = readDocument(root_, stored);
    const auto before = raw ? decodeData(*raw) : std::nullopt;
    if (!before) {
        return;
    }
    for (const char* key : {"createdAt", "updatedAt"}) {
        const std::string* was = before->stringMember(key);
        const auto now = document.find(key);
        // A stored date that parses without clamping lost nothing when it was read, so the
        // document's own value stands.
        if (!was || now == document.end() || !now->second.string() ||
            platform::parseInternetDateTime(*was)) {
            continue;
        }
        // Equal after clamping means the date was not changed since it was read. If the stored
        // year is 0900 and the document holds the clock's first second, the old text returns; a
        // date newly set to something else differs and is kept.
        const auto read = platform::parseInternetDateTimeClamped(*was);
        if (read && read == platform::parseInternetDateTimeClamped(*now->second.string())) {
            now->second = *was;
        }
    }
}

std::string Workspace::encodeState(const State& state) {
    return state.json().text(true) + "\n";
}

// An empty string means the value could not be printed; printed text ends in a newline, so the two
// cannot be confused.
std::string Workspace::encodeData(const JSONValue& value) {
    auto text = value.print(true);
    return text ? *text + "\n" : std::string();
}

std::optional<JSONValue> Workspace::decodeData(std::string_view text) {
    return JSONValue::tryParse(text);
}

// ---- File helpers

std::optional<std::string> Workspace::readDocument(const fs::path& path) {
    // A document that is a link (to /etc/shadow, say) is not the user's document: it reads
    // as absent, and is never composed into the page or printed.
    return platform::AtomicFile::readUnlinked(path, maxDocumentBytes);
}

// symlink_status looks at the entry itself and not at its target, so a dangling link is reported
// too. A path that cannot be examined is reported as no link.
bool Workspace::isLink(const fs::path& path) {
    std::error_code error;
    return fs::is_symlink(fs::symlink_status(path, error));
}

// Bytes that are not valid UTF-8 give the same answer as a document that is absent.
std::optional<std::string> Workspace::readText(const fs::path& path) {
    auto bytes = readDocument(path);
    if (!bytes || !text::isValidUtf8(*bytes)) {
        return std::nullopt;
    }
    return bytes;
}

void Workspace::writeDocument(const fs::path& path, std::string_view contents) {
    if (auto error = platform::AtomicFile::write(path, contents)) {
        raise("workspace write", path, error);
    }
}

void Workspace::writeDocuments(const std::vector<std::pair<fs::path, std::string_view>>& files,
                               std::vector<fs::path>* unsynced) {
    // With unsynced given, the folders are passed back for the caller to sync later.
    if (auto error = unsynced ? platform::AtomicFile::write(files, *unsynced)
                              : platform::AtomicFile::write(files)) {
        raise("workspace write", files.empty() ? fs::path() : files.front().first, error);
    }
}

// Climbs from the folder to the nearest existing directory, then creates what was missing from the
// outside in. For /a/b/c with only /a present, missing holds c then b, and the reverse loop makes
// b before c. fs::status follows links, so a link to a directory is accepted on this way.
void Workspace::createFolder(const fs::path& folder) {
    const fs::path target = folder.lexically_normal();
    std::vector<fs::path> missing;
    for (fs::path at = target; !at.empty(); at = at.parent_path()) {
        std::error_code error;
        const auto status = fs::status(at, error);
        if (fs::is_directory(status)) {
            break;
        }
        // Something other than a directory stands in the way, and no folder could be made below
        // it.
        if (fs::exists(status)) {
            raise("workspace folder", at, std::make_error_code(std::errc::not_a_directory));
        }
        missing.push_back(at);
        if (at == at.parent_path() || !at.has_relative_path()) {
            break;
        }
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // EEXIST is accepted when the entry is a directory, because another process may have
        // created it since the climb. Mode 0700 gives access to the owner only.
        if (::mkdir(it->c_str(), 0700) != 0 && !(errno == EEXIST && fs::is_directory(*it))) {
            raise("workspace folder", *it, {errno, std::system_category()});
        }
    }
}

// ---- File helpers below the root

namespace {

[[noreturn]] void raiseCode(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::system_category()));
}

// Works on the text of both paths alone; the disk is not consulted and links are not resolved.
std::string relativeTo(const fs::path& root, const fs::path& path) {
    return path.lexically_normal().lexically_relative(root.lexically_normal()).string();
}

// The first entry on the way from the root to `path` (itself included) that is a symbolic
// link, relative to the root; none when there is none (or the way does not open).
std::optional<fs::path> firstLink(const fs::path& root, const fs::path& path) {
    // O_PATH gives a handle for looking up names without needing read permission on the folder.
    // Each name is then examined relative to the folder opened before it. For root /w and path
    // /w/cues/agenda/data.json, where agenda is a link, the result is "cues/agenda".
    platform::FileDescriptor at(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    fs::path reached;
    for (const fs::path& part : fs::path(relativeTo(root, path))) {
        const std::string name = part.string();
        if (!at.valid() || name.empty() || name == "." || name == "..") {
            return std::nullopt;
        }
        reached /= name;
        struct stat info {};
        if (::fstatat(at.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            return std::nullopt;
        }
        if (S_ISLNK(info.st_mode)) {
            return reached;
        }
        // A regular file fails to open as a directory here. That is harmless for the last name,
        // since the loop ends, and stops the walk on the next pass for any earlier one.
        at = platform::FileDescriptor(
            ::openat(at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return std::nullopt;
}

// A write below the root refused with `error`: told by the link's name when a link was why.
[[noreturn]] void raiseBelow(const char* what, const fs::path& root, const fs::path& path,
                             std::error_code error) {
    // The walk happens after the refusal and serves only the message. If the link is gone by then,
    // the plain error with the same code is thrown instead.
    if (error == std::errc::too_many_symbolic_link_levels) {
        if (const auto link = firstLink(root, path)) {
            throw LinkedEntryError(what, link->string(), path);
        }
    }
    throw fs::filesystem_error(what, path, error);
}

}  // namespace

bool Workspace::isBelow(const fs::path& root, const fs::path& path) {
    return platform::Beneath::isBelow(root, path);
}

std::optional<std::string> Workspace::readDocument(const fs::path& root, const fs::path& path) {
    std::error_code error;
    // O_NONBLOCK keeps a named pipe without a writer from hanging the open, and O_NOCTTY keeps a
    // terminal device from becoming the controlling terminal.
    const platform::FileDescriptor file =
        platform::Beneath::open(root, path, O_RDONLY | O_NONBLOCK | O_NOCTTY, error);
    if (!file.valid()) {
        return std::nullopt;
    }
    return platform::AtomicFile::readOpen(file.get(), maxDocumentBytes);
}

std::optional<std::string> Workspace::readText(const fs::path& root, const fs::path& path) {
    auto bytes = readDocument(root, path);
    if (!bytes || !text::isValidUtf8(*bytes)) {
        return std::nullopt;
    }
    return bytes;
}

void Workspace::writeDocument(const fs::path& root, const fs::path& path,
                              std::string_view contents) {
    writeDocuments(root, {{path, contents}});
}

void Workspace::writeDocuments(const fs::path& root,
                               const std::vector<std::pair<fs::path, std::string_view>>& files,
                               std::vector<fs::path>* unsynced) {
    // Each file goes into the folder opened beneath the root, whatever its path leads to.
    platform::PinnedFolders folders(root);
    // These paths lead through descriptors that folders holds, so folders has to stay alive until
    // the writing and syncing below are done.
    std::vector<std::string> pinned;
    pinned.reserve(files.size());
    std::vector<std::pair<fs::path, std::string_view>> through;
    for (const auto& [path, contents] : files) {
        std::error_code error;
        // The loop pins every file before the write call below, so a refused path throws while no
        // contents of this batch have been written.
        pinned.push_back(folders.pin(path, error));
        if (error) {
            raiseBelow("workspace write", root, path, error);
        }
        through.emplace_back(pinned.back(), contents);
    }
    std::vector<fs::path> written;
    // written receives the folders that still need a sync, named by their pinned paths.
    if (auto error = platform::AtomicFile::write(through, written)) {
        raise("workspace write", files.empty() ? fs::path() : files.front().first, error);
    }
    if (unsynced) {
        for (const fs::path& folder : written) {
            // A pinned path means nothing once folders is gone, so the caller gets the real one.
            // The list may already hold folders from earlier calls, and each is added only once.
            fs::path real = folders.real(folder);
            if (std::find(unsynced->begin(), unsynced->end(), real) == unsynced->end()) {
                unsynced->push_back(std::move(real));
            }
        }
    } else if (auto error = platform::AtomicFile::syncFolders(written)) {
        // No caller took over the syncing, so it is done before returning, and a failure is
        // reported as a failed write.
        raise("workspace write", files.front().first, error);
    }
}

void Workspace::createFolder(const fs::path& root, const fs::path& folder) {
    // The root itself is made by the other overload, which follows links; only the names below the
    // root are held to the stricter rule.
    createFolder(root);
    // The root counts as not below itself, and it exists by now, so that case is done. Any other
    // folder outside the root is refused with EXDEV.
    if (!isBelow(root, folder)) {
        if (folder.lexically_normal() == root.lexically_normal()) {
            return;
        }
        raiseCode("workspace folder", folder, EXDEV);
    }
    platform::FileDescriptor at(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!at.valid()) {
        raiseCode("workspace folder", root, errno);
    }
    fs::path reached = root;
    for (const fs::path& part :
         folder.lexically_normal().lexically_relative(root.lexically_normal())) {
        const std::string name = part.string();
        if (name.empty() || name == ".") {
            continue;
        }
        reached /= name;
        // Opens one name inside the folder reached so far. O_NOFOLLOW together with O_DIRECTORY
        // makes a link fail to open instead of leading elsewhere.
        const auto next = [&] {
            return platform::FileDescriptor(
                ::openat(at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        };
        platform::FileDescriptor opened = next();
        if (!opened.valid() && errno == ENOENT) {
            // EEXIST means someone else created the entry in between. The second open then decides
            // whether it is a real folder, so a link or file placed there still fails.
            if (::mkdirat(at.get(), name.c_str(), 0700) != 0 && errno != EEXIST) {
                raiseCode("workspace folder", reached, errno);
            }
            opened = next();
        }
        if (!opened.valid()) {
            // errno is saved first because fstatat may overwrite it. The extra look is needed
            // because Linux reports a link opened with these flags as ENOTDIR, the same as for an
            // ordinary file.
            const int failure = errno;
            struct stat info {};
            const bool link = ::fstatat(at.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                              S_ISLNK(info.st_mode);
            if (link) {
                throw LinkedEntryError("workspace folder", relativeTo(root, reached), reached);
            }
            raiseCode("workspace folder", reached, failure);
        }
        // The next name is looked up in this descriptor, so renaming a parent meanwhile does not
        // redirect the walk.
        at = std::move(opened);
    }
}

// A folder that cannot be opened gives the same empty list as one without entries.
std::vector<std::string> Workspace::folderNames(const fs::path& root, const fs::path& folder) {
    std::error_code error;
    const platform::FileDescriptor opened =
        platform::Beneath::open(root, folder, O_PATH | O_DIRECTORY, error);
    if (!opened.valid()) {
        return {};
    }
    // Listed through the folder opened, whatever its path leads to by now.
    return folderNames(fs::path(platform::Beneath::pinned(opened, "")).parent_path());
}

// Describes the entry itself, so a link is reported as a link. Only the root is examined with
// stat, which follows, because the root may be reached through one. Paths outside the root give
// nothing.
std::optional<struct stat> Workspace::entryStatus(const fs::path& root, const fs::path& path) {
    struct stat info {};
    if (!isBelow(root, path)) {
        if (path.lexically_normal() == root.lexically_normal() &&
            ::stat(root.c_str(), &info) == 0) {
            return info;
        }
        return std::nullopt;
    }
    std::error_code error;
    const platform::FileDescriptor folder = platform::Beneath::openParent(root, path, error);
    if (!folder.valid() ||
        ::fstatat(folder.get(), path.filename().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    return info;
}

// Returns the failure instead of throwing. The parent is opened beneath the root first, and only
// the last name is handed to the removal, so a link among the parent folders cannot lead it
// elsewhere.
std::error_code Workspace::removeEntry(const fs::path& root, const fs::path& path) {
    std::error_code error;
    const platform::FileDescriptor folder = platform::Beneath::openParent(root, path, error);
    if (!folder.valid()) {
        return error;
    }
    const int removed = platform::Beneath::removeAt(folder.get(), path.lexically_normal().filename().string());
    return removed == 0 ? std::error_code() : std::error_code(removed, std::system_category());
}

// True when the entry is a link or when a link on the way to it stopped its parent from opening. A
// path outside the root, or one that is absent, gives false.
bool Workspace::isLink(const fs::path& root, const fs::path& path) {
    if (!isBelow(root, path)) {
        return false;
    }
    std::error_code error;
    const platform::FileDescriptor folder = platform::Beneath::openParent(root, path, error);
    if (!folder.valid()) {
        return error == std::errc::too_many_symbolic_link_levels;
    }
    struct stat info {};
    return ::fstatat(folder.get(), path.filename().c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISLNK(info.st_mode);
}

// ---- Preparation and state

void Workspace::prepare() const {
    // The folders come first because the steps after them list and write inside them. Folders that
    // already exist are accepted, so this can run again on a workspace in use.
    for (const fs::path& folder : {cuesURL(), filesURL(), decksURL(), historyURL()}) {
        createFolder(root_, folder);
    }
    removeAbandonedTemporaries();
    std::error_code error;
    // symlink_status makes a dangling link count as present, so the default is not written where
    // the user has placed one. An existing style or theme keeps its contents.
    if (!fs::exists(fs::symlink_status(styleURL(), error))) {
        writeDocument(root_, styleURL(), defaultStyleMD);
    }
    if (!fs::exists(fs::symlink_status(themeURL(), error))) {
        writeDocument(root_, themeURL(), "");
    }
}

void Workspace::removeAbandonedTemporaries() const {
    // A minute is far longer than any write holds a temporary; the lock tells the rest.
    const auto before = now() - std::chrono::minutes(1);
    // lstat does not follow the last name, so a cue or history folder that is a link is passed
    // over and nothing is deleted at its target.
    const auto isFolder = [](const fs::path& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    };
    // prepare() does not create "sync", so it may be absent; the isFolder check below then skips
    // it.
    std::vector<fs::path> folders{root_, decksURL(), filesURL(), root_ / "sync"};
    // Cues and snapshots have folders of their own, so the names one level down are added too.
    for (const fs::path& parent : {cuesURL(), historyURL()}) {
        for (const std::string& name : folderNames(root_, parent)) {
            folders.push_back(parent / name);
        }
    }
    for (const fs::path& folder : folders) {
        if (isFolder(folder)) {
            platform::AtomicFile::removeAbandoned(folder, before);
        }
    }
    for (const fs::path& folder : {cuesURL(), filesURL()}) {
        removeAbandonedRestores(folder, before);
    }
}

// A missing document, text that is not JSON and a key of the wrong type all read as the default
// state. No lock is taken here, which lets updateState call this while it holds the lock.
Workspace::State Workspace::state() const {
    auto text = readDocument(root_, stateURL());
    if (!text) {
        return State{};
    }
    auto value = JSONValue::tryParse(*text);
    if (!value) {
        return State{};
    }
    return State::fromJSON(*value).value_or(State{});
}

// Replaces the whole document. A change based on an earlier state() could undo one made in
// between; updateState keeps the read and the write together for that.
void Workspace::writeState(const State& state) const {
    std::lock_guard<std::mutex> hold(stateLock());
    writeDocument(root_, stateURL(), encodeState(state));
}

// The lock is held while change runs, so change must only edit the state it is given; calling
// updateState or writeState from it would deadlock. If change throws, the lock is released and
// nothing is written.
Workspace::State Workspace::updateState(const std::function<void(State&)>& change) const {
    std::lock_guard<std::mutex> hold(stateLock());
    State current = state();
    change(current);
    writeDocument(root_, stateURL(), encodeState(current));
    return current;
}

// ---- Paths and messages

bool Workspace::isAppOwned(std::string_view relativePath) {
    // Splits at both kinds of slash and drops empty parts, so "/history//x" and "history\x" both
    // start with "history". The loop runs one step past the end to close the last part.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= relativePath.size(); ++i) {
        if (i == relativePath.size() || relativePath[i] == '/' || relativePath[i] == '\\') {
            if (i > start) {
                parts.push_back(relativePath.substr(start, i - start));
            }
            start = i + 1;
        }
    }
    // No parts means the path names the workspace root itself, which counts as the app's.
    if (parts.empty()) {
        return true;
    }
    // A leading dot in any part is enough, which also covers "." and "..", so a path that climbs
    // out with ".." is the app's as well.
    for (std::string_view part : parts) {
        if (part.front() == '.' || part.find(".sb-") != std::string_view::npos) {
            return true;
        }
    }
    if (parts.front() == "history" || parts.front() == "sync") {
        return true;
    }
    // The names below are reserved only at the top level: "state.json" is the app's,
    // "files/state.json" is not.
    if (parts.size() != 1) {
        return false;
    }
    const std::string_view name = parts.front();
    if (name == "state.json" || name == "conversation.jsonl") {
        return true;
    }
    // The lines of the log that did not read, kept beside it when it was rewritten.
    constexpr std::string_view unread = "conversation.jsonl.unread-";
    // At least one digit and nothing else has to follow the prefix: "conversation.jsonl.unread-12"
    // matches, while the bare prefix or one ending in "12a" does not.
    return name.size() > unread.size() && name.starts_with(unread) &&
           name.find_first_not_of("0123456789", unread.size()) == std::string_view::npos;
}

// One item gives "a", two give "a and b", three give "a, b and c".
std::string Workspace::listed(const std::vector<std::string>& items) {
    if (items.empty()) {
        return {};
    }
    std::string out = items.front();
    for (std::size_t i = 1; i < items.size(); ++i) {
        out += i + 1 == items.size() ? " and " : ", ";
        out += items[i];
    }
    return out;
}

// ---- State document

JSONValue WorkspaceState::json() const {
    // All four keys are written even at their defaults, though fromJSON does not require them.
    JSONValue::Object o;
    o["historyAnchor"] = historyAnchor;
    o["composeVersion"] = composeVersion;
    o["watcherNotes"] = watcherNotes;
    o["callOpen"] = callOpen;
    return JSONValue(std::move(o));
}

// A missing or null key keeps its default, so documents with fewer keys still read. A key of the
// wrong type rejects the whole document, and state() then falls back to the defaults for all
// fields.
std::optional<WorkspaceState> WorkspaceState::fromJSON(const JSONValue& value) {
    if (!value.object()) {
        return std::nullopt;
    }
    WorkspaceState out;
    auto present = [&](const char* key) -> const JSONValue* {
        const JSONValue* v = value.member(key);
        return v && !v->isNull() ? v : nullptr;
    };
    if (const JSONValue* v = present("historyAnchor")) {
        // A number with a fraction is not a whole integer and is rejected, not rounded.
        auto n = v->wholeInteger();
        if (!n) {
            return std::nullopt;
        }
        out.historyAnchor = *n;
    }
    if (const JSONValue* v = present("composeVersion")) {
        auto n = v->wholeInteger();
        if (!n) {
            return std::nullopt;
        }
        out.composeVersion = *n;
    }
    if (const JSONValue* v = present("watcherNotes")) {
        if (!v->string()) {
            return std::nullopt;
        }
        out.watcherNotes = *v->string();
    }
    if (const JSONValue* v = present("callOpen")) {
        if (!v->boolean()) {
            return std::nullopt;
        }
        out.callOpen = *v->boolean();
    }
    return out;
}

}  // namespace dorediz::agent
