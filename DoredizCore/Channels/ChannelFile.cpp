#include "DoredizCore/Channels/ChannelFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <cerrno>
#include <limits>
#include <mutex>

#include "DoredizCore/Channels/OverlayFrameChannel.h"
#include "platform/system/Folders.h"

namespace dorediz::core::channel {

namespace {

// The registered mappings, read lock-free by the signal handler. A slot is claimed by a
// `claimed` flag, published by storing `base`, and released by storing base 0 before the
// range is unmapped.
struct FaultSlot {
    std::atomic<bool> claimed{false};
    std::atomic<std::uintptr_t> base{0};
    std::atomic<std::size_t> size{0};
    std::atomic<int> protection{0};
    std::atomic<bool> faulted{false};
};
constexpr int faultSlotCount = 512;
FaultSlot faultSlots[faultSlotCount];

struct sigaction previousBusAction {};
std::mutex installMutex;

void onBusError(int signal, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    // Only the kernel's own faults (not a SIGBUS someone sent) can be on our pages.
    for (FaultSlot& slot : faultSlots) {
        if (info->si_code <= 0) {
            break;
        }
        const std::uintptr_t base = slot.base.load();
        if (base == 0) {
            continue;
        }
        const std::size_t size = slot.size.load();
        if (address < base || address - base >= size) {
            continue;
        }
        // Zero pages over the whole range: the faulting access is retried and succeeds.
        void* replaced = ::mmap(reinterpret_cast<void*>(base), size, slot.protection.load(),
                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (replaced != MAP_FAILED) {
            slot.faulted.store(true);
            return;
        }
        break;
    }
    // Not one of ours: whatever handled SIGBUS before takes it, as if it had been delivered
    // to it (a one-shot handler finds the default action in place, as it expects).
    if ((previousBusAction.sa_flags & SA_RESETHAND) != 0) {
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        ::sigaction(SIGBUS, &fallback, nullptr);
    }
    if ((previousBusAction.sa_flags & SA_SIGINFO) != 0 && previousBusAction.sa_sigaction) {
        previousBusAction.sa_sigaction(signal, info, context);
        return;
    }
    if (previousBusAction.sa_handler != SIG_DFL && previousBusAction.sa_handler != SIG_IGN &&
        previousBusAction.sa_handler != nullptr) {
        previousBusAction.sa_handler(signal);
        return;
    }
    // Default action: the retried access faults again and ends the process as it would have.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGBUS, &fallback, nullptr);
}

// Installs the handler, also again when someone replaced it after the last mapping (the
// handler then passes faults outside our mappings on to the newer one).
void ensureBusHandler() {
    std::lock_guard lock(installMutex);
    struct sigaction current {};
    if (::sigaction(SIGBUS, nullptr, &current) != 0) {
        return;
    }
    if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == onBusError) {
        return;
    }
    struct sigaction action {};
    action.sa_sigaction = onBusError;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    previousBusAction = current;
    ::sigaction(SIGBUS, &action, nullptr);
}

int claimSlot(std::uint8_t* base, std::size_t size, int protection) {
    for (int index = 0; index < faultSlotCount; ++index) {
        FaultSlot& slot = faultSlots[index];
        if (slot.claimed.load() || slot.claimed.exchange(true)) {
            continue;
        }
        slot.faulted.store(false);
        slot.size.store(size);
        slot.protection.store(protection);
        slot.base.store(reinterpret_cast<std::uintptr_t>(base));
        return index;
    }
    return -1;
}

}  // namespace

void guardMappingsAgainstTruncation() {
    ensureBusHandler();
}

Mapping& Mapping::operator=(Mapping&& other) noexcept {
    if (this != &other) {
        reset();
        base_ = std::exchange(other.base_, nullptr);
        size_ = std::exchange(other.size_, 0);
        slot_ = std::exchange(other.slot_, -1);
    }
    return *this;
}

int Mapping::map(int fd, std::size_t size, bool writable) {
    reset();
    ensureBusHandler();
    const int protection = writable ? (PROT_READ | PROT_WRITE) : PROT_READ;
    void* base = ::mmap(nullptr, size, protection, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        return errno;
    }
    const int slot = claimSlot(static_cast<std::uint8_t*>(base), size, protection);
    if (slot < 0) {
        // Unguarded mappings are not handed out.
        ::munmap(base, size);
        return EMFILE;
    }
    base_ = static_cast<std::uint8_t*>(base);
    size_ = size;
    slot_ = slot;
    return 0;
}

void Mapping::reset() {
    if (base_ != nullptr) {
        if (slot_ >= 0) {
            faultSlots[slot_].base.store(0);
        }
        ::munmap(base_, size_);
        if (slot_ >= 0) {
            faultSlots[slot_].claimed.store(false);
            slot_ = -1;
        }
        base_ = nullptr;
        size_ = 0;
    }
}

bool Mapping::faulted() const {
    return slot_ >= 0 && faultSlots[slot_].faulted.load();
}

bool Mapping::intact(int fd) const {
    if (!valid() || faulted()) {
        return false;
    }
    const off_t size = fileSize(fd);
    return size >= 0 && static_cast<std::size_t>(size) >= size_;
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
    // The runtime folder itself is taken only as it is (ensurePrivate checks it).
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
