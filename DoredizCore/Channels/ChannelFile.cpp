#include "DoredizCore/Channels/ChannelFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "DoredizCore/Channels/OverlayFrameChannel.h"
#include "platform/system/Folders.h"

namespace dorediz::core::channel {

Mapping& Mapping::operator=(Mapping&& other) noexcept {
    if (this != &other) {
        reset();
        base_ = std::exchange(other.base_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

int Mapping::map(int fd, std::size_t size, bool writable) {
    reset();
    const int protection = writable ? (PROT_READ | PROT_WRITE) : PROT_READ;
    void* base = ::mmap(nullptr, size, protection, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        return errno;
    }
    base_ = static_cast<std::uint8_t*>(base);
    size_ = size;
    return 0;
}

void Mapping::reset() {
    if (base_ != nullptr) {
        ::munmap(base_, size_);
        base_ = nullptr;
        size_ = 0;
    }
}

FileDescriptor openChannelFile(const std::filesystem::path& path, OpenMode mode, int& errorNumber) {
    int flags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
    switch (mode) {
        case OpenMode::readOnly:
            flags |= O_RDONLY;
            break;
        case OpenMode::readWrite:
            flags |= O_RDWR;
            break;
        case OpenMode::readWriteCreate:
            flags |= O_RDWR | O_CREAT;
            break;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        errorNumber = errno;
        return {};
    }
    FileDescriptor file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        errorNumber = errno;
        return {};
    }
    if (!S_ISREG(info.st_mode)) {
        errorNumber = EINVAL;
        return {};
    }
    if (info.st_uid != ::geteuid()) {
        errorNumber = EPERM;
        return {};
    }
    if (mode != OpenMode::readOnly && (info.st_mode & 0177) != 0) {
        // A file left readable by others (an older build, a careless tool) is made private.
        if (::fchmod(fd, 0600) != 0) {
            errorNumber = errno;
            return {};
        }
    }
    errorNumber = 0;
    return file;
}

off_t fileSize(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return -1;
    }
    return info.st_size;
}

int extendFile(int fd, off_t size) {
    const off_t current = fileSize(fd);
    if (current >= size) {
        return 0;
    }
    if (::ftruncate(fd, size) != 0) {
        return errno;
    }
    return 0;
}

bool identityOf(int fd, FileIdentity& identity) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return false;
    }
    identity = {info.st_dev, info.st_ino};
    return true;
}

bool identityOf(const std::filesystem::path& path, FileIdentity& identity) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return false;
    }
    identity = {info.st_dev, info.st_ino};
    return true;
}

bool writeByte(int fd, off_t offset, std::uint8_t value) {
    ssize_t written;
    do {
        written = ::pwrite(fd, &value, 1, offset);
    } while (written < 0 && errno == EINTR);
    return written == 1;
}

std::int64_t nanosecondsSince(std::uint64_t stampMs, std::chrono::system_clock::time_point now) {
    constexpr std::uint64_t maxMs =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1'000'000);
    if (stampMs > maxMs) {
        return std::numeric_limits<std::int64_t>::min();
    }
    const std::int64_t stampNs = static_cast<std::int64_t>(stampMs) * 1'000'000;
    const std::int64_t nowNs = wallNanoseconds(now);
    // Both lie within ±2^63, so the difference only overflows for stamps far in the past of
    // a negative `now`; saturate rather than wrap.
    std::int64_t difference;
    if (__builtin_sub_overflow(nowNs, stampNs, &difference)) {
        return nowNs < stampNs ? std::numeric_limits<std::int64_t>::min()
                               : std::numeric_limits<std::int64_t>::max();
    }
    return difference;
}

std::error_code ensureChannelFolder(const std::filesystem::path& channelFile) {
    const auto folder = channelFile.parent_path();
    if (folder.empty()) {
        return {};
    }
    return platform::Folders::ensurePrivate(folder);
}

void openForWriting(const std::filesystem::path& path, std::size_t size, FileDescriptor& file,
                    Mapping& mapping) {
    if (const auto error = ensureChannelFolder(path)) {
        throw std::system_error(error, "channel folder " + path.parent_path().string());
    }
    int errorNumber = 0;
    file = openChannelFile(path, OpenMode::readWriteCreate, errorNumber);
    if (!file.valid()) {
        throw OverlayFrameChannelError(OverlayFrameChannelError::Kind::openFailed, errorNumber);
    }
    if (const int error = extendFile(file.get(), static_cast<off_t>(size))) {
        throw OverlayFrameChannelError(OverlayFrameChannelError::Kind::openFailed, error);
    }
    if (const int error = mapping.map(file.get(), size, true)) {
        throw OverlayFrameChannelError(OverlayFrameChannelError::Kind::mapFailed, error);
    }
}

}  // namespace dorediz::core::channel
