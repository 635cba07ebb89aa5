#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace dorediz::platform {

// Whole-file replacement that readers in other processes see as old or new, never partial.
struct AtomicFile {
    // Writes to a fresh temporary name in the same folder (".NAME.tmp-" and 10 random
    // letters and digits, O_EXCL|O_NOFOLLOW, `mode`), fsyncs it, renames it over `path` and
    // fsyncs the folder. The folder must exist. On failure the temporary file is removed and
    // `path` is untouched. The writer holds a shared flock on its temporary from its making
    // until its rename, so removeAbandoned can tell a live write from a dead one.
    static std::error_code write(const std::filesystem::path& path, std::string_view contents,
                                 mode_t mode = 0600);
    // The same for several files: all are written and synced before the first rename, and
    // each folder is synced once after the last. A failure before the renames changes
    // nothing; a failed rename leaves the files before it replaced.
    static std::error_code write(
        const std::vector<std::pair<std::filesystem::path, std::string_view>>& files,
        mode_t mode = 0600);
    // The same, except that the folders are left unsynced: each one renamed into is added to
    // `unsynced` (once), for the caller to make many writes durable with one syncFolders. The
    // files themselves are synced before their renames, so a crash still leaves old or new.
    static std::error_code write(
        const std::vector<std::pair<std::filesystem::path, std::string_view>>& files,
        std::vector<std::filesystem::path>& unsynced, mode_t mode = 0600);
    // The same, except that each file's current version, when it is a plain file or a link,
    // first takes a second name under its own name in `keepIn` (on the same file system):
    // the replaced bytes stay there without a copy. All of those names are made after the
    // new files are synced and before the first rename; a failure to make one removes the
    // ones made and changes nothing else. A missing file leaves nothing in `keepIn`. A failed
    // rename removes the names kept for it and the files after it, which stay as they were.
    // `spares` are files the caller is done with, on the same file system: each is either
    // taken as a temporary, when it is a plain file of this user with no other name, or
    // removed. A file system without a journal makes a new file dearer the more were removed
    // lately, so reusing them keeps a steady stream of writes cheap. With `placed`, a
    // successful write puts there, per file, its status just after the renames when the name
    // still holds the file written; st_ino is 0 where it could not be told.
    static std::error_code write(
        const std::vector<std::pair<std::filesystem::path, std::string_view>>& files,
        std::vector<std::filesystem::path>& unsynced, const std::filesystem::path& keepIn,
        std::vector<std::filesystem::path> spares = {}, mode_t mode = 0600,
        std::vector<struct stat>* placed = nullptr);
    // Removes from `folder` the temporaries of writes that ended without their rename (a
    // process killed while writing): plain files of this user named as write's temporaries,
    // last changed before `changedBefore`, that no writer holds. Never follows a link;
    // the number removed. A folder that does not open removes nothing.
    static std::size_t removeAbandoned(const std::filesystem::path& folder,
                                       std::chrono::system_clock::time_point changedBefore);
    // Whether a folder entry's name is one write gives its temporaries.
    static bool isTemporaryName(std::string_view name);

    // Makes the renames into `folders` durable; the first failure, after trying them all.
    static std::error_code syncFolders(const std::vector<std::filesystem::path>& folders);

    // Reads a whole regular file of at most `maxBytes`. No value when it is missing
    // (ENOENT), not a regular file, larger (EFBIG) or unreadable; the reason goes to `error`.
    static std::optional<std::string> read(const std::filesystem::path& path, std::size_t maxBytes,
                                           std::error_code* error = nullptr);
    // The same, except that a symbolic link in place of the file is never followed: it
    // reads as nothing with ELOOP.
    static std::optional<std::string> readUnlinked(const std::filesystem::path& path,
                                                   std::size_t maxBytes,
                                                   std::error_code* error = nullptr);

    // The same for a file already open for reading.
    static std::optional<std::string> readOpen(int fd, std::size_t maxBytes,
                                               std::error_code* error = nullptr);

  private:
    static std::error_code replace(
        const std::vector<std::pair<std::filesystem::path, std::string_view>>& files,
        std::vector<std::filesystem::path>& unsynced, const std::filesystem::path* keepIn,
        std::vector<std::filesystem::path> spares, mode_t mode, std::vector<struct stat>* placed);
    static std::optional<std::string> readWith(const std::filesystem::path& path,
                                               std::size_t maxBytes, std::error_code* error,
                                               int openFlags);
};

}  // namespace dorediz::platform
