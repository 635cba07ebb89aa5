#include "platform/system/AtomicFile.h"

#include <aio.h>
#include <fcntl.h>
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

std::string randomSuffix() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix(10, '0');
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

// A spare renamed to a fresh temporary name beside `path` and opened, its old length in
// `length`, or -1 (the spare removed) when it is not a plain file of this user that nothing
// else names. It is overwritten rather than emptied first: freeing its blocks to take new
// ones costs as much as the sync, more where freed blocks are discarded at once.
int takeSpare(const fs::path& spare, const fs::path& folder, const fs::path& path,
              fs::path& temporary, off_t& length) {
    temporary = folder / ("." + path.filename().string() + ".tmp-" + randomSuffix());
    // RENAME_NOREPLACE: a temporary name someone holds is never taken over.
    if (::renameat2(AT_FDCWD, spare.c_str(), AT_FDCWD, temporary.c_str(), RENAME_NOREPLACE) != 0) {
        ::unlink(spare.c_str());
        return -1;
    }
    FileDescriptor file(
        ::open(temporary.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_nlink != 1 || info.st_uid != ::geteuid()) {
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
        temporary = folder / ("." + path.filename().string() + ".tmp-" + randomSuffix());
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) {
            return lastError();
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
    // What each temporary is, to tell afterwards whether the name still holds it.
    std::vector<struct stat> made(files.size());
    for (std::size_t i = 0; i < staged.size() && !synced; ++i) {
        if (placed && ::fstat(staged[i].get(), &made[i]) != 0) {
            made[i] = {};
        }
        if (::close(staged[i].release()) != 0) {
            synced = lastError();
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
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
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
            got = ::read(file.get(), into, room);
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
