// Undo snapshots under "history": one folder per snapshot, named by a millisecond number and
// what it holds ("<n>-<cue>", "<n>-deck.<deck>", "<n>-file.<name>", "<n>.style"), at most
// historyLimit entries.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "DoredizAgent/Workspace/Workspace.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/FileDescriptor.h"

namespace dorediz::agent {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view deckInfix = "-deck.";
constexpr std::string_view styleSuffix = ".style";
// Cue and deck ids hold no ".", so no cue or deck snapshot name ends like a file's.
constexpr std::string_view fileInfix = "-file.";

// Snapshot numbering, creation, pruning and restores in this process go one at a time: two
// snapshots read from the same folder would otherwise get one number and one name, and the
// second would delete the first's folder before filling its own.
std::mutex& historyLock() {
    static std::mutex lock;
    return lock;
}

bool allDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The number a snapshot name's front part spells, when all of it is digits and it fits.
std::optional<std::int64_t> snapshotNumber(std::string_view front) {
    if (!allDigits(front)) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(front.data(), front.data() + front.size(), value);
    if (error != std::errc() || end != front.data() + front.size()) {
        return std::nullopt;
    }
    return value;
}

platform::Clock::WallTime momentOf(std::int64_t millis) {
    return platform::Clock::WallTime(
        std::chrono::duration_cast<platform::Clock::WallTime::duration>(
            std::chrono::milliseconds(millis)));
}

// Each of these is false, does nothing or throws when a folder on the way below the root is
// a symbolic link: a linked "history" or cue folder is never read, removed nor written through.
bool isFolder(const fs::path& root, const fs::path& path) {
    const auto info = Workspace::entryStatus(root, path);
    return info && S_ISDIR(info->st_mode);
}

bool present(const fs::path& root, const fs::path& path) {
    return Workspace::entryStatus(root, path).has_value();
}

// The entry itself: a link is removed, never what it points at.
void removeQuietly(const fs::path& root, const fs::path& path) {
    (void)Workspace::removeEntry(root, path);
}

// A restore copies the snapshot into "item" of a hidden folder beside its target, then renames
// it over the target. The folder is held with a shared flock from its making to the end of the
// restore, so the sweep at opening tells a restore a kill interrupted from a live one.
constexpr std::string_view restorePrefix = ".restore-";

class RestoreStaging {
  public:
    RestoreStaging(const fs::path& root, const fs::path& parent, const std::string& tokenID)
        : root_(root), folder_(parent / (std::string(restorePrefix) + tokenID)) {
        removeQuietly(root_, folder_);
        Workspace::createFolder(root_, folder_);
        held_ = platform::FileDescriptor(
            ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!held_.valid() || ::flock(held_.get(), LOCK_SH) != 0) {
            const int error = errno;
            removeQuietly(root_, folder_);
            throw fs::filesystem_error("workspace restore", folder_,
                                       std::error_code(error, std::generic_category()));
        }
    }
    ~RestoreStaging() { removeQuietly(root_, folder_); }
    RestoreStaging(const RestoreStaging&) = delete;
    RestoreStaging& operator=(const RestoreStaging&) = delete;

    fs::path item() const { return folder_ / "item"; }

  private:
    fs::path root_;
    fs::path folder_;
    platform::FileDescriptor held_;
};

// The text of a file the snapshot holds; a failure to read throws.
std::string readOrThrow(const fs::path& root, const fs::path& path) {
    auto bytes = Workspace::readDocument(root, path);
    if (!bytes) {
        throw fs::filesystem_error("workspace restore", path,
                                   std::make_error_code(std::errc::io_error));
    }
    return std::move(*bytes);
}

std::string checkedTheme(std::string theme) {
    try {
        Workspace::brandDeclarations(theme);
        return theme;
    } catch (const WorkspaceError&) {
        return Workspace::migratedTheme(theme);
    }
}

// The name of the newest snapshot of cue `id` among the history names, if any.
std::optional<std::string> newestCueSnapshot(const std::vector<std::string>& names,
                                             std::string_view id) {
    std::optional<std::string> best;
    std::int64_t bestNumber = -1;
    for (const std::string& name : names) {
        const std::string_view view = name;
        if (view.size() <= id.size() + 1 || view.substr(view.size() - id.size()) != id ||
            view[view.size() - id.size() - 1] != '-') {
            continue;
        }
        const auto number = snapshotNumber(view.substr(0, view.size() - id.size() - 1));
        if (number && *number > bestNumber) {
            bestNumber = *number;
            best = name;
        }
    }
    return best;
}

}  // namespace

// ---- Numbering and pruning

std::int64_t Workspace::nextSnapshotMillis() const {
    return nextSnapshotMillis(folderNames(root_, historyURL()));
}

std::int64_t Workspace::nextSnapshotMillis(const std::vector<std::string>& names) const {
    const std::int64_t current =
        std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
    std::int64_t newest = 0;
    for (const std::string& name : names) {
        const std::size_t run =
            std::find_if(name.begin(), name.end(), [](char c) { return c < '0' || c > '9'; }) -
            name.begin();
        if (auto n = snapshotNumber(std::string_view(name).substr(0, run))) {
            newest = std::max(newest, *n);
        }
    }
    return newest < current ? current : newest + 1;
}

void Workspace::pruneHistory(const std::optional<std::string>& keeping) const {
    pruneHistory(keeping, folderNames(root_, historyURL()));
}

bool Workspace::recycleOldest(const std::vector<std::string>& names, const fs::path& folder,
                              std::vector<fs::path>& spares) const {
    if (names.size() < historyLimit) {
        return false;
    }
    const std::string oldest = *std::min_element(names.begin(), names.end());
    const fs::path from = historyURL() / oldest;
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        ::rename(from.c_str(), folder.c_str()) != 0) {
        return false;
    }
    // What took the name may not be what was looked at: only a plain folder is filled.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        spares.clear();
        removeQuietly(root_, folder);
        createFolder(root_, folder);
        return true;
    }
    const std::vector<fs::path> wanted(spares.begin(), spares.end());
    spares.clear();
    for (const std::string& entry : folderNames(root_, folder)) {
        const fs::path path = folder / entry;
        if (std::find(wanted.begin(), wanted.end(), path) != wanted.end() &&
            ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            spares.push_back(path);
        } else {
            removeQuietly(root_, path);
        }
    }
    if (folderNames(root_, folder).size() != spares.size()) {
        spares.clear();
        removeQuietly(root_, folder);
        createFolder(root_, folder);
    }
    return true;
}

void Workspace::pruneHistory(const std::optional<std::string>& keeping,
                             std::vector<std::string> names) const {
    std::sort(names.begin(), names.end());
    if (names.size() <= historyLimit) {
        return;
    }
    const std::size_t excess = names.size() - historyLimit;
    if (keeping) {
        std::erase(names, *keeping);
    }
    for (std::size_t i = 0; i < excess && i < names.size(); ++i) {
        removeQuietly(root_, historyURL() / names[i]);
    }
}

// ---- Taking snapshots

UndoToken Workspace::snapshotCue(std::string_view id,
                                 const std::optional<std::string>& keeping) const {
    const fs::path cueFolder = cueFolderURL(id);
    std::lock_guard<std::mutex> hold(historyLock());
    createFolder(root_, historyURL());
    std::vector<std::string> names = folderNames(root_, historyURL());
    const std::string name = std::to_string(nextSnapshotMillis(names)) + "-" + std::string(id);
    const fs::path folder = historyURL() / name;
    // A record that does not read is still the user's cue: it is kept, not taken for none
    // (restoring an empty snapshot would delete the folder).
    const bool existed = present(root_, cueFolder / "cue.json");
    removeQuietly(root_, folder);
    if (existed) {
        try {
            // Most files of a cue stay as they were since its last snapshot: those share
            // that snapshot's copy instead of taking one more.
            if (const auto earlier = newestCueSnapshot(names, id)) {
                copyItemSharing(root_, cueFolder, folder, historyURL() / *earlier);
            } else {
                copyItem(root_, cueFolder, folder);
            }
        } catch (...) {
            removeQuietly(root_, folder);
            throw;
        }
    } else {
        createFolder(root_, folder);
    }
    std::erase(names, name);
    names.push_back(name);
    pruneHistory(keeping, std::move(names));
    return UndoToken{name, std::string(id), std::nullopt, existed, false};
}

UndoToken Workspace::snapshotAndWriteCueProgress(std::string_view id, const JSONValue& data,
                                                 std::vector<fs::path>& unsynced,
                                                 StoredProgress* stored) const {
    validateData(data);
    CueRecord record = existing(id);
    const fs::path cueFolder = cueFolderURL(id);
    // The two files the write replaces; everything else is copied or shared as by snapshotCue.
    const std::vector<std::string> replaced{"data.json", "cue.json"};
    std::lock_guard<std::mutex> hold(historyLock());
    createFolder(root_, historyURL());
    std::vector<std::string> names = folderNames(root_, historyURL());
    const std::string name = std::to_string(nextSnapshotMillis(names)) + "-" + std::string(id);
    const fs::path folder = historyURL() / name;
    removeQuietly(root_, folder);
    std::vector<fs::path> spares;
    try {
        auto earlier = newestCueSnapshot(names, id);
        std::vector<std::string> left = names;
        for (const std::string& file : replaced) {
            spares.push_back(folder / file);
        }
        const bool made = recycleOldest(names, folder, spares);
        if (!made) {
            spares.clear();
        }
        if (made) {
            std::sort(left.begin(), left.end());
            if (earlier == left.front()) {
                earlier.reset();  // emptied: nothing of it is left to share
            }
            names.erase(std::find(names.begin(), names.end(), left.front()));
        }
        copyItemSharing(root_, cueFolder, folder, earlier ? historyURL() / *earlier : fs::path(),
                        replaced, made);
    } catch (...) {
        removeQuietly(root_, folder);
        throw;
    }
    try {
        storeData(std::move(record), data, false, &unsynced, &folder, std::move(spares), stored);
    } catch (...) {
        // A file not replaced must not stay a second name of the live one (which an editor may
        // change in place) nor be missing: it is copied, so the snapshot is whole.
        try {
            for (const std::string& file : replaced) {
                struct stat live {};
                struct stat kept {};
                const bool isLive = ::lstat((cueFolder / file).c_str(), &live) == 0;
                const bool isKept = ::lstat((folder / file).c_str(), &kept) == 0;
                if (isLive && (!isKept || (live.st_dev == kept.st_dev && live.st_ino == kept.st_ino))) {
                    removeQuietly(root_, folder / file);
                    copyItem(root_, cueFolder / file, folder / file);
                }
            }
        } catch (...) {
            removeQuietly(root_, folder);
        }
        throw;
    }
    std::erase(names, name);
    names.push_back(name);
    pruneHistory(std::nullopt, std::move(names));
    return UndoToken{name, std::string(id), std::nullopt, true, false};
}

// One item's snapshot folder, "<millis><infix><id>", holding a copy of `source` as `stored`
// when it exists; the folder's name and whether the item existed.
std::pair<std::string, bool> Workspace::snapshotItem(
    const fs::path& source, std::string_view infix, std::string_view id, const char* stored,
    const std::optional<std::string>& keeping) const {
    std::lock_guard<std::mutex> hold(historyLock());
    createFolder(root_, historyURL());
    const std::string name =
        std::to_string(nextSnapshotMillis()) + std::string(infix) + std::string(id);
    const fs::path folder = historyURL() / name;
    const bool existed = present(root_, source);
    removeQuietly(root_, folder);
    createFolder(root_, folder);
    if (existed) {
        try {
            copyItem(root_, source, folder / stored);
        } catch (...) {
            removeQuietly(root_, folder);
            throw;
        }
    }
    pruneHistory(keeping);
    return {name, existed};
}

UndoToken Workspace::snapshotDeck(std::string_view id,
                                  const std::optional<std::string>& keeping) const {
    auto [name, existed] = snapshotItem(deckFileURL(id), deckInfix, id, "deck.json", keeping);
    return UndoToken{name, "", std::string(id), existed, false};
}

UndoToken Workspace::snapshotStyle(const std::optional<std::string>& keeping) const {
    std::lock_guard<std::mutex> hold(historyLock());
    createFolder(root_, historyURL());
    const std::string name = std::to_string(nextSnapshotMillis()) + std::string(styleSuffix);
    const fs::path folder = historyURL() / name;
    createFolder(root_, folder);
    writeDocument(root_, folder / "style.md", styleMD());
    writeDocument(root_, folder / "theme.css", themeCSS());
    pruneHistory(keeping);
    return UndoToken::styleSnapshot(name);
}

UndoToken Workspace::snapshotFile(std::string_view name,
                                  const std::optional<std::string>& keeping) const {
    if (!isSafeFileName(name)) {
        throw WorkspaceError::invalidFileName(std::string(name));
    }
    auto [folderName, existed] =
        snapshotItem(filesURL() / std::string(name), fileInfix, name, "file", keeping);
    UndoToken token{folderName, "", std::nullopt, existed, false};
    token.file = std::string(name);
    return token;
}

// ---- Restorability

std::set<std::string> Workspace::snapshotIDs() const {
    std::set<std::string> out;
    for (const std::string& name : folderNames(root_, historyURL())) {
        if (name.front() != '.' && isFolder(root_, historyURL() / name)) {
            out.insert(name);
        }
    }
    return out;
}

bool Workspace::isSafeSnapshotID(std::string_view id) {
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
           id.find('\\') == std::string_view::npos && id.find('\0') == std::string_view::npos;
}

fs::path Workspace::snapshotFolder(const UndoToken& token) const {
    return historyURL() / token.id;
}

bool Workspace::canRestore(const UndoToken& token) const {
    if (!isSafeSnapshotID(token.id)) {
        return false;
    }
    // The token must name a snapshot of the thing it says, by a valid id: restoring deletes
    // the cue folder or deck file the token names, so an empty cue id (the whole "cues"
    // folder), "../x" or a token pointing at another thing's snapshot must never get that far.
    const std::string_view id = token.id;
    const fs::path folder = snapshotFolder(token);
    if (token.isStyle()) {
        return id.size() > styleSuffix.size() && id.ends_with(styleSuffix) &&
               snapshotNumber(id.substr(0, id.size() - styleSuffix.size())) &&
               present(root_, folder / "style.md");
    }
    std::string key;
    std::string suffix;
    if (token.isFile()) {
        if (!isSafeFileName(*token.file) || !token.cueID.empty()) {
            return false;
        }
        key = "file";
        suffix = std::string(fileInfix) + *token.file;
    } else if (token.isDeck()) {
        if (!CueRecord::isValidID(*token.deckID) || !token.cueID.empty()) {
            return false;
        }
        key = "deck.json";
        suffix = std::string(deckInfix) + *token.deckID;
    } else {
        if (!CueRecord::isValidID(token.cueID)) {
            return false;
        }
        key = "cue.json";
        suffix = "-" + token.cueID;
    }
    if (id.size() <= suffix.size() || !id.ends_with(suffix) ||
        !snapshotNumber(id.substr(0, id.size() - suffix.size()))) {
        return false;
    }
    // An empty snapshot says the thing did not exist; one with content says it did. A token
    // that claims otherwise would delete what its snapshot holds.
    return token.existed ? present(root_, folder / key)
                         : isFolder(root_, folder) && !present(root_, folder / key);
}

// ---- Restore and withdraw

void Workspace::restore(const UndoToken& token) const {
    std::lock_guard<std::mutex> hold(historyLock());
    restoreUnlocked(token);
}

void Workspace::restoreUnlocked(const UndoToken& token) const {
    if (!canRestore(token)) {
        throw WorkspaceError::snapshotExpired();
    }
    const fs::path folder = snapshotFolder(token);
    if (token.isStyle()) {
        const auto markdown = readText(root_, folder / "style.md");
        if (!markdown) {
            throw WorkspaceError::snapshotExpired();
        }
        const std::string theme = checkedTheme(readText(root_, folder / "theme.css").value_or(""));
        createFolder(root_);
        writeDocument(root_, styleURL(), *markdown);
        writeDocument(root_, themeURL(), theme);
        return;
    }
    if (token.isDeck()) {
        const std::string& id = *token.deckID;
        const fs::path deckFile = deckFileURL(id);
        const auto before = deck(id);
        if (token.existed) {
            const std::string bytes = readOrThrow(root_, folder / "deck.json");
            createFolder(root_, decksURL());
            writeDocument(root_, deckFile, bytes);
        } else {
            removeQuietly(root_, deckFile);
        }
        takeSlideOffIfMoved(id, before);
        return;
    }
    if (token.isFile()) {
        const fs::path entry = filesURL() / *token.file;
        if (!token.existed) {
            removeQuietly(root_, entry);
            return;
        }
        createFolder(root_, filesURL());
        // Beside it under a hidden name first, then renamed over it in one step.
        const RestoreStaging staging(root_, filesURL(), token.id);
        copyItem(root_, folder / "file", staging.item());
        if (isFolder(root_, entry) || isFolder(root_, staging.item())) {
            removeQuietly(root_, entry);
        }
        std::error_code error;
        fs::rename(staging.item(), entry, error);
        if (error) {
            throw fs::filesystem_error("workspace restore", entry, error);
        }
        return;
    }
    const fs::path cueFolder = cueFolderURL(token.cueID);
    if (!token.existed) {
        removeQuietly(root_, cueFolder);
        return;
    }
    createFolder(root_, cuesURL());
    // Copied beside the cue under a hidden name first, so a failed copy leaves the cue as it
    // was instead of half restored.
    const RestoreStaging staging(root_, cuesURL(), token.id);
    copyItem(root_, folder, staging.item());
    removeQuietly(root_, cueFolder);
    std::error_code error;
    fs::rename(staging.item(), cueFolder, error);
    if (error) {
        throw fs::filesystem_error("workspace restore", cueFolder, error);
    }
}

void Workspace::removeAbandonedRestores(const fs::path& folder,
                                        platform::Clock::WallTime changedBefore) const {
    const bool inCues = folder == cuesURL();
    for (const std::string& name : folderNames(root_, folder)) {
        if (!std::string_view(name).starts_with(restorePrefix) &&
            !(inCues && std::string_view(name).starts_with(newCuePrefix))) {
            continue;
        }
        const fs::path path = folder / name;
        const auto named = entryStatus(root_, path);
        // Staging folders, and the plain files older versions staged a file's restore in.
        if (!named || !(S_ISDIR(named->st_mode) || S_ISREG(named->st_mode)) ||
            named->st_uid != ::geteuid()) {
            continue;
        }
        const auto changed = platform::Clock::WallTime(
            std::chrono::duration_cast<platform::Clock::WallTime::duration>(
                std::chrono::seconds(named->st_mtim.tv_sec) +
                std::chrono::nanoseconds(named->st_mtim.tv_nsec)));
        if (changed >= changedBefore) {
            continue;
        }
        const platform::FileDescriptor held(
            ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened {};
        // A live restore holds its folder until it is done; one nobody holds was killed.
        if (!held.valid() || ::fstat(held.get(), &opened) != 0 || opened.st_ino != named->st_ino ||
            opened.st_dev != named->st_dev || ::flock(held.get(), LOCK_EX | LOCK_NB) != 0) {
            continue;
        }
        removeQuietly(root_, path);
    }
}

void Workspace::withdraw(const UndoToken& token) const {
    std::lock_guard<std::mutex> hold(historyLock());
    restoreUnlocked(token);
    removeQuietly(root_, snapshotFolder(token));
}

// ---- Listing versions

std::vector<Workspace::CueVersion> Workspace::versions(std::string_view of) const {
    std::vector<CueVersion> out;
    if (!CueRecord::isValidID(of)) {
        return out;
    }
    const std::string suffix = "-" + std::string(of);
    // A snapshot being taken, or an old one refilled under a new name, is read whole or not
    // at all.
    std::lock_guard<std::mutex> hold(historyLock());
    for (const std::string& name : folderNames(root_, historyURL())) {
        if (name.size() <= suffix.size() || !std::string_view(name).ends_with(suffix)) {
            continue;
        }
        const auto number =
            snapshotNumber(std::string_view(name).substr(0, name.size() - suffix.size()));
        if (!number) {
            continue;
        }
        const fs::path recordFile = historyURL() / name / "cue.json";
        const auto raw = readDocument(root_, recordFile);
        auto record = raw ? decodeRecord(*raw) : std::nullopt;
        UndoToken token{name, std::string(of), std::nullopt, present(root_, recordFile), false};
        out.push_back(CueVersion{std::move(token), momentOf(*number), std::move(record)});
    }
    std::stable_sort(out.begin(), out.end(), [](const CueVersion& a, const CueVersion& b) {
        return a.replacedAt > b.replacedAt;
    });
    return out;
}

std::vector<Workspace::StyleVersion> Workspace::styleVersions() const {
    std::vector<StyleVersion> out;
    std::lock_guard<std::mutex> hold(historyLock());
    for (const std::string& name : folderNames(root_, historyURL())) {
        const std::string_view view(name);
        if (view.size() <= styleSuffix.size() || !view.ends_with(styleSuffix)) {
            continue;
        }
        const auto number = snapshotNumber(view.substr(0, view.size() - styleSuffix.size()));
        if (!number) {
            continue;
        }
        const auto markdown = readText(root_, historyURL() / name / "style.md");
        if (!markdown) {
            continue;
        }
        std::string theme =
            checkedTheme(readText(root_, historyURL() / name / "theme.css").value_or(""));
        out.push_back(StyleVersion{UndoToken::styleSnapshot(name), momentOf(*number),
                                   styleBase(*markdown).value_or("glass"), std::move(theme)});
    }
    std::stable_sort(out.begin(), out.end(), [](const StyleVersion& a, const StyleVersion& b) {
        return a.replacedAt > b.replacedAt;
    });
    return out;
}

}  // namespace dorediz::agent
