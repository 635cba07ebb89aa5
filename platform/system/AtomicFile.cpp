#include "platform/system/AtomicFile.h"

#include <aio.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <random>
#include <utility>

#include "platform/system/FileDescriptor.h"

namespace dorediz::platform {

namespace fs = std::filesystem;

namespace {

std::error_code lastError() {
    return {errno, std::system_category()};
}

constexpr std::string_view temporaryInfix = ".tmp-";
constexpr std::size_t suffixLength = 10;

std::string randomSuffix() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix(suffixLength, '0');
    for (char& c : suffix) {
        c = alphabet[generator() % (sizeof(alphabet) - 1)];
    }
    return suffix;
}

bool writeAll(int fd, std::string_view contents) {
    while (!contents.empty()) {
        const ssize_t written = ::write(fd, contents.data(), contents.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        contents.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

namespace {

// Takes the shared hold every writer keeps on its temporary until the rename, so a sweep
// never takes a live write's temporary for abandoned. A sweep removes a name only while it
// holds the file alone: false when it did so before this hold was had (the name no longer
// holds the file), for the caller to make another.
bool holdTemporary(int fd, const fs::path& temporary) {
    struct stat mine {};
    struct stat named {};
    return ::flock(fd, LOCK_SH) == 0 && ::fstat(fd, &mine) == 0 &&
           ::lstat(temporary.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
           mine.st_ino == named.st_ino;
}

// A spare renamed to a fresh temporary name beside `path` and opened, its old length in
// `length`, or -1 (the spare removed) when it is not a plain file of this user that nothing
// else names. It is overwritten rather than emptied first: freeing its blocks to take new
// ones costs as much as the sync, more where freed blocks are discarded at once. It is held
// before it takes the temporary's name, so no sweep can have it.
int takeSpare(const fs::path& spare, const fs::path& folder, const fs::path& path,
              fs::path& temporary, off_t& length) {
    FileDescriptor file(
        ::open(spare.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (file.get() < 0 || ::flock(file.get(), LOCK_SH) != 0 || ::fstat(file.get(), &info) != 0 ||
        !S_ISREG(info.st_mode) || info.st_nlink != 1 || info.st_uid != ::geteuid()) {
        ::unlink(spare.c_str());
        return -1;
    }
    temporary =
        folder / ("." + path.filename().string() + std::string(temporaryInfix) + randomSuffix());
    // RENAME_NOREPLACE: a temporary name someone holds is never taken over.
    if (::renameat2(AT_FDCWD, spare.c_str(), AT_FDCWD, temporary.c_str(), RENAME_NOREPLACE) != 0) {
        ::unlink(spare.c_str());
        return -1;
    }
    // What was renamed must be what was opened.
    struct stat named {};
    if (::lstat(temporary.c_str(), &named) != 0 || named.st_dev != info.st_dev ||
        named.st_ino != info.st_ino) {
        ::unlink(temporary.c_str());
        return -1;
    }
    length = info.st_size;
    return file.release();
}

// A temporary beside `path` holding `contents`, its write-back started, or the error. The
// file stays open in `file` for the caller to sync. Spares, from the back, go before a new file.
std::error_code stage(const fs::path& path, std::string_view contents, mode_t mode,
                      fs::path& temporary, FileDescriptor& file,
                      std::vector<fs::path>* spares = nullptr) {
    if (path.filename().empty()) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    int fd = -1;
    off_t old = 0;  // what a spare held
    while (spares && !spares->empty() && fd < 0) {
        fd = takeSpare(spares->back(), folder, path, temporary, old);
        spares->pop_back();
    }
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = folder /
                    ("." + path.filename().string() + std::string(temporaryInfix) + randomSuffix());
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) {
            return lastError();
        }
        if (fd >= 0 && !holdTemporary(fd, temporary)) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        return lastError();
    }
    file = FileDescriptor(fd);
    // The umask must not widen or narrow what the caller asked for.
    if (::fchmod(file.get(), mode) != 0 || !writeAll(file.get(), contents) ||
        (old > static_cast<off_t>(contents.size()) &&
         ::ftruncate(file.get(), static_cast<off_t>(contents.size())) != 0)) {
        const std::error_code error = lastError();
        ::unlink(temporary.c_str());
        return error;
    }
    // Only a hint: the writes of all the files go out together, the sync below waits for them.
    ::sync_file_range(file.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    return {};
}

// Waits until the staged files are on disk. All but the last are synced on the C library's
// I/O threads while this thread syncs the last: the file system then commits them together
// instead of one after another. The first failure, after all of them ended.
std::error_code syncAll(const std::vector<FileDescriptor>& files) {
    if (files.empty()) {
        return {};
    }
    // A descriptor that is not open (a folder that did not open) is skipped: the caller has
    // that failure.
    std::error_code first;
    const auto failed = [&first](std::error_code error) {
        if (!first) {
            first = error;
        }
    };
    std::vector<aiocb> requests(files.size() - 1);
    std::vector<bool> queued(requests.size(), false);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        requests[i] = aiocb{};
        if (files[i].get() < 0) {
            continue;
        }
        requests[i].aio_fildes = files[i].get();
        requests[i].aio_sigevent.sigev_notify = SIGEV_NONE;
        if (::aio_fsync(O_SYNC, &requests[i]) == 0) {
            queued[i] = true;
        } else if (::fsync(files[i].get()) != 0) {
            failed(lastError());
        }
    }
    if (files.back().get() >= 0 && ::fsync(files.back().get()) != 0) {
        failed(lastError());
    }
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (!queued[i]) {
            continue;
        }
        int status = 0;
        while ((status = ::aio_error(&requests[i])) == EINPROGRESS) {
            const aiocb* const list[] = {&requests[i]};
            ::aio_suspend(list, 1, nullptr);
        }
        if (::aio_return(&requests[i]) != 0) {
            failed({status, std::system_category()});
        }
    }
    return first;
}

}  // namespace

std::error_code AtomicFile::write(const fs::path& path, std::string_view contents, mode_t mode) {
    return write(std::vector<std::pair<fs::path, std::string_view>>{{path, contents}}, mode);
}

std::error_code AtomicFile::write(const std::vector<std::pair<fs::path, std::string_view>>& files,
                                  mode_t mode) {
    std::vector<fs::path> folders;
    if (const auto error = write(files, folders, mode)) {
        return error;
    }
    // The new contents are in place; only durability is in doubt on an error here.
    return syncFolders(folders);
}

std::error_code AtomicFile::syncFolders(const std::vector<fs::path>& folders) {
    std::error_code first;
    std::vector<FileDescriptor> directories;
    directories.reserve(folders.size());
    for (const fs::path& folder : folders) {
        directories.emplace_back(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (directories.back().get() < 0 && !first) {
            first = lastError();
        }
    }
    // All of them at once: each waits for the disk, not for the others.
    if (const auto error = syncAll(directories); error && !first) {
        first = error;
    }
    return first;
}

std::error_code AtomicFile::write(const std::vector<std::pair<fs::path, std::string_view>>& files,
                                  std::vector<fs::path>& unsynced, mode_t mode) {
    return replace(files, unsynced, nullptr, {}, mode, nullptr);
}

std::error_code AtomicFile::write(const std::vector<std::pair<fs::path, std::string_view>>& files,
                                  std::vector<fs::path>& unsynced, const fs::path& keepIn,
                                  std::vector<fs::path> spares, mode_t mode,
                                  std::vector<struct stat>* placed) {
    return replace(files, unsynced, &keepIn, std::move(spares), mode, placed);
}

std::error_code AtomicFile::replace(const std::vector<std::pair<fs::path, std::string_view>>& files,
                                    std::vector<fs::path>& unsynced, const fs::path* keepIn,
                                    std::vector<fs::path> spares, mode_t mode,
                                    std::vector<struct stat>* placed) {
    // Whatever happens, no spare is left where it was.
    struct Leftovers {
        std::vector<fs::path>& spares;
        ~Leftovers() {
            for (const fs::path& spare : spares) {
                ::unlink(spare.c_str());
            }
        }
    } leftovers{spares};
    std::reverse(spares.begin(), spares.end());  // taken from the back, in the given order
    std::vector<fs::path> temporaries;
    std::vector<FileDescriptor> staged;
    const auto removeStaged = [&](std::size_t from) {
        for (std::size_t i = from; i < temporaries.size(); ++i) {
            ::unlink(temporaries[i].c_str());
        }
    };
    for (const auto& [path, contents] : files) {
        fs::path temporary;
        FileDescriptor file;
        if (const auto error = stage(path, contents, mode, temporary, file, &spares)) {
            removeStaged(0);
            return error;
        }
        temporaries.push_back(std::move(temporary));
        staged.push_back(std::move(file));
    }
    // Those not taken go now: their names may be ones the kept files take.
    for (const fs::path& spare : std::exchange(spares, {})) {
        ::unlink(spare.c_str());
    }
    // Every temporary is on disk before any of them takes its name.
    std::error_code synced = syncAll(staged);
    // What each temporary is, to tell afterwards whether the name still holds it. The files
    // stay open, and so held, until they have their names.
    std::vector<struct stat> made(files.size());
    for (std::size_t i = 0; i < staged.size() && !synced && placed; ++i) {
        if (::fstat(staged[i].get(), &made[i]) != 0) {
            made[i] = {};
        }
    }
    if (synced) {
        removeStaged(0);
        return synced;
    }
    // Per file, the second name its replaced version took (empty for none).
    std::vector<fs::path> kept(files.size());
    const auto unkeep = [&](std::size_t from) {
        for (std::size_t i = from; i < kept.size(); ++i) {
            if (!kept[i].empty()) {
                ::unlink(kept[i].c_str());
            }
        }
    };
    if (keepIn) {
        for (std::size_t i = 0; i < files.size(); ++i) {
            const fs::path& path = files[i].first;
            // The name itself, never what a link points at: the link is what is replaced.
            struct stat info {};
            if (::lstat(path.c_str(), &info) != 0) {
                if (errno == ENOENT) {
                    continue;
                }
            } else if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
                continue;  // a folder or a special file: the rename refuses or replaces it
            } else {
                fs::path keep = *keepIn / path.filename();
                if (::linkat(AT_FDCWD, path.c_str(), AT_FDCWD, keep.c_str(), 0) == 0) {
                    kept[i] = std::move(keep);
                    continue;
                }
            }
            const std::error_code error = lastError();
            unkeep(0);
            removeStaged(0);
            return error;
        }
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        const fs::path& path = files[i].first;
        if (::rename(temporaries[i].c_str(), path.c_str()) != 0) {
            const std::error_code error = lastError();
            unkeep(i);
            removeStaged(i);
            return error;
        }
        fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
        if (std::find(unsynced.begin(), unsynced.end(), folder) == unsynced.end()) {
            unsynced.push_back(std::move(folder));
        }
    }
    if (placed) {
        // The rename stamped a new change time: the name is looked at again, and only the
        // file this write made, unchanged since, is reported.
        placed->assign(files.size(), {});
        for (std::size_t i = 0; i < files.size(); ++i) {
            struct stat now {};
            if (made[i].st_ino != 0 && ::lstat(files[i].first.c_str(), &now) == 0 &&
                now.st_dev == made[i].st_dev && now.st_ino == made[i].st_ino &&
                now.st_size == made[i].st_size && now.st_mtim.tv_sec == made[i].st_mtim.tv_sec &&
                now.st_mtim.tv_nsec == made[i].st_mtim.tv_nsec) {
                (*placed)[i] = now;
            }
        }
    }
    return {};
}

bool AtomicFile::isTemporaryName(std::string_view name) {
    const std::size_t infix = name.rfind(temporaryInfix);
    return name.size() > 1 && name.front() == '.' && infix != std::string_view::npos && infix > 1 &&
           name.size() - infix - temporaryInfix.size() == suffixLength &&
           std::all_of(name.end() - suffixLength, name.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

std::size_t AtomicFile::removeAbandoned(const fs::path& folder,
                                        std::chrono::system_clock::time_point changedBefore) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        return 0;
    }
    const int at = ::dirfd(dir);
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!isTemporaryName(name)) {
            continue;
        }
        struct stat named {};
        if (::fstatat(at, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(named.st_mode) || named.st_uid != ::geteuid()) {
            continue;
        }
        const auto changed = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(named.st_mtim.tv_sec) +
                std::chrono::nanoseconds(named.st_mtim.tv_nsec)));
        if (changed >= changedBefore) {
            continue;
        }
        FileDescriptor file(
            ::openat(at, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened {};
        // A writer holds its temporary until the rename; one nobody holds was left by a
        // writer that died.
        if (file.get() < 0 || ::fstat(file.get(), &opened) != 0 || opened.st_ino != named.st_ino ||
            opened.st_dev != named.st_dev || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
            continue;
        }
        struct stat still {};
        if (::fstatat(at, entry->d_name, &still, AT_SYMLINK_NOFOLLOW) == 0 &&
            still.st_ino == opened.st_ino && still.st_dev == opened.st_dev &&
            ::unlinkat(at, entry->d_name, 0) == 0) {
            ++removed;
        }
    }
    ::closedir(dir);
    return removed;
}

std::optional<std::string> AtomicFile::read(const fs::path& path, std::size_t maxBytes,
                                            std::error_code* error) {
    return readWith(path, maxBytes, error, 0);
}

std::optional<std::string> AtomicFile::readUnlinked(const fs::path& path, std::size_t maxBytes,
                                                    std::error_code* error) {
    return readWith(path, maxBytes, error, O_NOFOLLOW);
}

std::optional<std::string> AtomicFile::readWith(const fs::path& path, std::size_t maxBytes,
                                                std::error_code* error, int openFlags) {
    auto fail = [&](std::error_code code) -> std::optional<std::string> {
        if (error) {
            *error = code;
        }
        return std::nullopt;
    };
    FileDescriptor file(
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | openFlags));
    if (file.get() < 0) {
        return fail(lastError());
    }
    return readOpen(file.get(), maxBytes, error);
}

std::optional<std::string> AtomicFile::readOpen(int fd, std::size_t maxBytes,
                                                std::error_code* error) {
    auto fail = [&](std::error_code code) -> std::optional<std::string> {
        if (error) {
            *error = code;
        }
        return std::nullopt;
    };
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return fail(lastError());
    }
    if (!S_ISREG(info.st_mode)) {
        return fail(std::make_error_code(std::errc::invalid_argument));
    }
    if (static_cast<std::uint64_t>(info.st_size) > maxBytes) {
        return fail(std::make_error_code(std::errc::file_too_large));
    }
    std::string contents;
    contents.resize(static_cast<std::size_t>(info.st_size));
    std::size_t filled = 0;
    const auto readInto = [&](char* into, std::size_t room) {
        ssize_t got = 0;
        do {
            got = ::read(fd, into, room);
        } while (got < 0 && errno == EINTR);
        return got;
    };
    // Read past the expected end to notice a file that grew beyond the limit: into a small
    // probe first, so the usual end of file costs no larger (zero-filled) buffer.
    for (;;) {
        const bool atEnd = filled == contents.size();
        char probe[512];
        const ssize_t got = atEnd ? readInto(probe, sizeof probe)
                                  : readInto(contents.data() + filled, contents.size() - filled);
        if (got < 0) {
            return fail(lastError());
        }
        if (got == 0) {
            break;
        }
        const auto count = static_cast<std::size_t>(got);
        if (!atEnd) {
            filled += count;
            continue;
        }
        if (count > maxBytes - filled) {
            return fail(std::make_error_code(std::errc::file_too_large));
        }
        contents.append(probe, count);
        filled += count;
        contents.resize(filled + std::min<std::size_t>(maxBytes - filled, 65536));
    }
    if (filled > maxBytes) {
        return fail(std::make_error_code(std::errc::file_too_large));
    }
    contents.resize(filled);
    if (error) {
        error->clear();
    }
    return contents;
}

}  // namespace dorediz::platform
