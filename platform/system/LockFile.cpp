/*
 * Takes and probes an flock on a file that also carries a record from its holder. take() opens,
 * checks, locks and only then writes, so a failed attempt leaves the holder's record intact.
 * heldElsewhere() probes through a descriptor of its own and then rules out locks held through
 * descriptors of this process. The lock lasts as long as the open file behind the descriptor,
 * which is why ownership of that descriptor is what take() hands over.
 */
#include "platform/system/LockFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace dorediz::platform {

LockFile::Taken LockFile::take(const std::filesystem::path& path, std::string_view record,
                               std::size_t recordLimit) {
    Taken out;
    int fd;
    do {
        // O_CLOEXEC matters for the lock itself: a program started from here would otherwise
        // inherit the descriptor and keep the lock after this process is gone.
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        out.problem = "the lock " + path.string() + " cannot be opened: " + std::strerror(errno);
        return out;
    }
    // Owns the descriptor from here on, so each early return closes it.
    FileDescriptor file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        out.problem = "the lock " + path.string() + " is not a file of this user";
        return out;
    }
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        if (errno != EWOULDBLOCK) {
            out.problem = "the lock " + path.string() + " cannot be taken: " + std::strerror(errno);
            return out;
        }
        out.held = true;
        std::vector<char> text(recordLimit);
        const ssize_t count = recordLimit == 0 ? 0 : ::pread(fd, text.data(), text.size(), 0);
        if (count > 0) {
            out.record.assign(text.data(), static_cast<std::size_t>(count));
        }
        return out;
    }
    // Emptied first because a shorter record would leave a tail: "47" over "123" would read "473".
    if (::ftruncate(fd, 0) == 0) {
        (void)!::pwrite(fd, record.data(), record.size(), 0);
    }
    out.file = std::move(file);
    return out;
}

std::optional<std::string> LockFile::heldElsewhere(const std::filesystem::path& path,
                                                   std::size_t recordLimit) {
    int fd;
    do {
        // O_NONBLOCK keeps the open from waiting when the path is a FIFO without a writer; fstat()
        // then turns it away.
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return std::nullopt;
    }
    const FileDescriptor file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    // A shared lock, so that two probes at the same moment do not take each other for a holder.
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        return std::nullopt;  // free; closing the descriptor lets it go again
    }
    if (errno != EWOULDBLOCK) {
        return std::nullopt;
    }
    // A descriptor this process holds the lock through takes it again at once; any other
    // descriptor of the file would take a free lock, which the probe above found taken.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const std::string name = entry.path().filename().string();
        char* end = nullptr;
        const long number = std::strtol(name.c_str(), &end, 10);
        struct stat other {};
        // Device and inode tell whether it is the same file, under whatever path it was opened.
        // The probe's own descriptor is passed over.
        if (end == name.c_str() || *end != '\0' || number == fd ||
            ::fstat(static_cast<int>(number), &other) != 0 || other.st_dev != info.st_dev ||
            other.st_ino != info.st_ino) {
            continue;
        }
        // An flock belongs to the open file, not the process: an inherited descriptor shares the
        // holder's and is granted the lock again, while a separately opened one is refused.
        if (::flock(static_cast<int>(number), LOCK_EX | LOCK_NB) == 0) {
            return std::nullopt;
        }
    }
    std::vector<char> text(recordLimit);
    const ssize_t count = recordLimit == 0 ? 0 : ::pread(fd, text.data(), text.size(), 0);
    // An empty string still means held: the record was empty or could not be read.
    return std::string(text.data(), count > 0 ? static_cast<std::size_t>(count) : 0);
}

}  // namespace dorediz::platform
