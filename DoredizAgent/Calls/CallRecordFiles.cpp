/*
 * Does the disk and timestamp work that keeps a call record whole across crashes. A folder move
 * tries a plain rename first; where that can't cross file systems, it copies the tree recursively,
 * syncing each file and folder, and renames the finished copy into place. Failures come back as
 * error codes, or as false with errno left set by the write. The two time functions are inverses
 * down to the millisecond.
 */
#include "DoredizAgent/Calls/CallRecordFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <vector>

#include <fmt/format.h>

#include "platform/system/AtomicFile.h"
#include "platform/system/FileDescriptor.h"
#include "platform/system/Iso8601.h"
#include "platform/system/Uuid.h"

namespace dorediz::agent::callrecord {
namespace fs = std::filesystem;

namespace {

std::error_code lastError() {
    // errno has to be read before another library call can change it. The callers build this value
    // in their return statement, before their locals are destroyed.
    return std::error_code(errno, std::generic_category());
}

std::error_code syncPath(const fs::path& path, int flags) {
    platform::FileDescriptor fd(::open(path.c_str(), flags | O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) {
        return lastError();
    }
    if (::fsync(fd.get()) != 0) {
        return lastError();
    }
    return {};
}

// Copies one regular file byte for byte and syncs it.
std::error_code copyFileSynced(const fs::path& from, const fs::path& to, mode_t mode) {
    platform::FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!in.valid()) {
        return lastError();
    }
    // O_EXCL refuses an existing target, so a copy never overwrites a file. The mask drops the
    // file type bits of st_mode and keeps the permission bits, from which the umask may still take
    // some.
    platform::FileDescriptor out(
        ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode & 07777));
    if (!out.valid()) {
        return lastError();
    }
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return lastError();
        }
        if (got == 0) {
            break;
        }
        if (!appendAll(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
            return lastError();
        }
    }
    if (::fsync(out.get()) != 0) {
        return lastError();
    }
    return {};
}

// Copies the folder `from` into the new folder `to`: folders, regular files and links as
// links; anything else (a socket, a fifo) is left out. Every file and folder is synced.
std::error_code copyTree(const fs::path& from, const fs::path& to) {
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0) {
        return lastError();
    }
    if (!S_ISDIR(info.st_mode)) {
        return std::make_error_code(std::errc::not_a_directory);
    }
    // Fails with EEXIST when `to` is already there, so two trees are never merged. The new folder
    // is 0700 whatever mode the source has.
    if (::mkdir(to.c_str(), 0700) != 0) {
        return lastError();
    }
    std::error_code error;
    fs::directory_iterator entries(from, error);
    if (error) {
        return error;
    }
    for (const fs::directory_entry& entry : entries) {
        const fs::path source = entry.path();
        const fs::path target = to / source.filename();
        struct stat child {};
        if (::lstat(source.c_str(), &child) != 0) {
            return lastError();
        }
        if (S_ISDIR(child.st_mode)) {
            error = copyTree(source, target);
        } else if (S_ISREG(child.st_mode)) {
            error = copyFileSynced(source, target, child.st_mode);
        } else if (S_ISLNK(child.st_mode)) {
            fs::copy_symlink(source, target, error);
        }
        if (error) {
            return error;
        }
    }
    // Comes last, once every entry exists, so that the synced folder holds all the new names.
    return syncPath(to, O_DIRECTORY);
}

}  // namespace

std::string formatMilliseconds(platform::Clock::WallTime time) {
    // Rounding down twice keeps the fraction between 0 and 999, also before 1970: -0.25 s gives
    // -250 ms, a whole second of -1 and 750 milliseconds. Truncating toward zero would give a
    // negative fraction there.
    const auto since = std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch());
    const auto whole = std::chrono::floor<std::chrono::seconds>(since);
    const auto milliseconds = (since - whole).count();
    std::string text = platform::formatInternetDateTime(
        platform::Clock::WallTime(std::chrono::duration_cast<platform::Clock::WallTime::duration>(whole)));
    // "...:ssZ" becomes "...:ss.mmmZ".
    text.insert(text.size() - 1, fmt::format(".{:03d}", milliseconds));
    return text;
}

std::optional<platform::Clock::WallTime> parseMilliseconds(std::string_view text) {
    constexpr std::size_t fractionAt = 19;
    if (text.size() < fractionAt + 4 || text[fractionAt] != '.') {
        return std::nullopt;
    }
    int milliseconds = 0;
    for (std::size_t i = fractionAt + 1; i < fractionAt + 4; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        milliseconds = milliseconds * 10 + (text[i] - '0');
    }
    // Cuts the fraction out so the plain parser can read the rest: "2025-03-04T10:15:30.250Z"
    // becomes "2025-03-04T10:15:30Z", and the 250 ms are added back at the end.
    std::string whole(text.substr(0, fractionAt));
    whole += text.substr(fractionAt + 4);
    const auto parsed = platform::parseInternetDateTime(whole);
    if (!parsed) {
        return std::nullopt;
    }
    return *parsed + std::chrono::milliseconds(milliseconds);
}

double roundedTo(double value, double per) {
    return std::round(value * per) / per;
}

bool isPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::error_code makeFolders(const fs::path& folder) {
    std::error_code error;
    if (fs::is_directory(folder, error)) {
        return {};
    }
    // The recursion ends at a folder that exists, at "/", which is its own parent, or at a
    // relative name without a parent.
    if (folder.has_parent_path() && folder.parent_path() != folder) {
        if (const auto parent = makeFolders(folder.parent_path())) {
            return parent;
        }
    }
    // EEXIST is let through since another process may have made the folder in between; the check
    // below then tells a folder from a file of that name.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return lastError();
    }
    if (!fs::is_directory(folder, error)) {
        return error ? error : std::make_error_code(std::errc::not_a_directory);
    }
    return {};
}

bool appendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

std::error_code copyPlainFile(const fs::path& from, const fs::path& to, std::size_t maxBytes) {
    std::error_code error;
    const auto bytes = platform::AtomicFile::readUnlinked(from, maxBytes, &error);
    if (!bytes) {
        return error ? error : std::make_error_code(std::errc::io_error);
    }
    return platform::AtomicFile::write(to, *bytes);
}

std::error_code moveFolder(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) {
        (void)syncPath(to.parent_path(), O_DIRECTORY);
        return {};
    }
    if (errno != EXDEV) {
        return lastError();
    }
    // Beside `to`, so the second rename stays within one file system and shows the folder complete
    // or not at all. The UUID keeps leftovers of earlier attempts from clashing.
    const fs::path incoming =
        to.parent_path() / (std::string(incomingPrefix) + platform::makeUuid());
    std::error_code ignored;
    if (const auto copied = copyTree(from, incoming)) {
        fs::remove_all(incoming, ignored);
        return copied;
    }
    if (::rename(incoming.c_str(), to.c_str()) != 0) {
        const auto failed = lastError();
        fs::remove_all(incoming, ignored);
        return failed;
    }
    (void)syncPath(to.parent_path(), O_DIRECTORY);
    // A failure here is ignored as the move has already succeeded; what is left of `from` is then
    // a duplicate.
    fs::remove_all(from, ignored);
    return {};
}

}  // namespace dorediz::agent::callrecord
