/*
 * Keeps decoded cue files in two maps, records and data, each value beside the stamp of the file
 * it came from. A single read goes through one template that compares stamps, decodes when they
 * differ and decides whether the result may be kept. Listing all cues uses the same record map and
 * then prunes both maps, while a write by this process replaces the entries directly.
 */
#include "DoredizAgent/Live/CueReads.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/system/FileDescriptor.h"

namespace dorediz::agent {

namespace {

std::optional<CueReads::Stamp> stampOf(const struct stat& info) {
    // Inode 0 counts as no status, which is what a zeroed struct that was never filled in holds.
    if (info.st_ino == 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return CueReads::Stamp{static_cast<unsigned long long>(info.st_dev),
                           static_cast<unsigned long long>(info.st_ino),
                           static_cast<long long>(info.st_size), info.st_mtim, info.st_ctim};
}

// A regular file's stamp; nothing for a link, a missing file or anything else.
std::optional<CueReads::Stamp> stampOf(const std::filesystem::path& path) {
    struct stat info {};
    // lstat describes a link itself, not its target, so a link fails the regular file test.
    if (::lstat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return stampOf(info);
}

long long nanoseconds(const timespec& t) {
    return static_cast<long long>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool same(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The file system's clock, not an interval: file times are stamped from it.
timespec fileClockNow() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

}  // namespace

bool CueReads::Stamp::operator==(const Stamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           same(modified, other.modified) && same(changed, other.changed);
}

// Stamps are taken on both sides of the read, and the value is kept only if they agree. An empty
// result is kept as well, so a file that gave no value is not decoded again until its stamp
// changes.
template <class T, class Read>
std::optional<T> CueReads::through(std::map<std::string, Entry<T>>& entries,
                                   const std::string& id, const std::filesystem::path& path,
                                   Read read) {
    const auto before = stampOf(path);
    auto found = entries.find(id);
    if (before && found != entries.end() && found->second.stamp == *before) {
        return found->second.value;
    }
    // Taken before reading, so a slow read cannot make a recent change look old.
    const timespec readAt = fileClockNow();
    std::optional<T> value = read();
    const auto after = stampOf(path);
    // With the 100 ms margin, a file changed at 10.00 s and read at 10.05 s is not kept, but one
    // read at 10.20 s is. The change time is used because programs can set the modification time
    // themselves.
    const bool settled = before && after && *before == *after &&
                         nanoseconds(after->changed) + settleNanoseconds < nanoseconds(readAt);
    if (settled) {
        entries.insert_or_assign(id, Entry<T>{*after, value});
    } else if (found != entries.end()) {
        // The old entry no longer matches what was read, so it goes.
        entries.erase(found);
    }
    return value;
}

std::optional<CueRecord> CueReads::cue(const std::string& id) {
    // The id becomes part of a path, so it is checked before any file is touched.
    if (!CueRecord::isValidID(id)) {
        return std::nullopt;
    }
    return through(records_, id, workspace_.cueFolderURL(id) / "cue.json",
                   [&] { return workspace_.cue(id); });
}

std::optional<JSONValue> CueReads::cueData(const std::string& id) {
    if (!CueRecord::isValidID(id)) {
        return std::nullopt;
    }
    return through(data_, id, workspace_.cueFolderURL(id) / "data.json",
                   [&] { return workspace_.cueData(id); });
}

std::vector<CueRecord> CueReads::cues(const std::function<bool(const CueRecord&)>& keep) {
    std::vector<CueRecord> out;
    const std::filesystem::path folder = workspace_.cuesURL();
    // Remembered records are looked at from the folder: a short path for each of them.
    const platform::FileDescriptor cuesFolder(
        ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::vector<std::string> listed = Workspace::folderNames(workspace_.root(), folder);
    for (const std::string& name : listed) {
        std::optional<CueRecord> record;
        const auto found = records_.find(name);
        struct stat info {};
        // When the folder could not be opened or the stamp differs, the full read below takes
        // over.
        if (found != records_.end() && cuesFolder.valid() &&
            ::fstatat(cuesFolder.get(), (name + "/cue.json").c_str(), &info,
                      AT_SYMLINK_NOFOLLOW) == 0 &&
            stampOf(info) == std::optional<Stamp>(found->second.stamp)) {
            record = found->second.value;
        } else {
            record = cue(name);
        }
        if (record && (!keep || keep(*record))) {
            // The record is a local copy, so moving from it leaves the map intact.
            out.push_back(std::move(*record));
        }
    }
    // Cues that are gone are forgotten, so the memory follows the workspace.
    std::sort(listed.begin(), listed.end());
    const auto gone = [&](const auto& entry) {
        return !std::binary_search(listed.begin(), listed.end(), entry.first);
    };
    std::erase_if(records_, gone);
    std::erase_if(data_, gone);
    Workspace::sortByCreation(out);
    return out;
}

template <class T>
void CueReads::remember(std::map<std::string, Entry<T>>& entries, const std::string& id,
                        const struct stat& file, const std::optional<T>& value) {
    const auto stamp = stampOf(file);
    // Without a stamp or a value the older entry is dropped too, since it describes the file
    // before the write.
    if (stamp && value) {
        entries.insert_or_assign(id, Entry<T>{*stamp, value});
    } else {
        entries.erase(id);
    }
}

void CueReads::wrote(const std::string& id, const Workspace::StoredProgress& stored) {
    remember(records_, id, stored.recordFile, stored.record);
    remember(data_, id, stored.dataFile, stored.data);
}

void CueReads::clear() {
    records_.clear();
    data_.clear();
}

}  // namespace dorediz::agent
