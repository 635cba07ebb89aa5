#pragma once

// Plumbing shared by the shared-memory channels: opening a channel file safely, owning a
// mapping, single-word atomic access to header words, and wall-clock milliseconds.
//
// Every channel file is a fixed-size file in a private folder. Writers create it 0600;
// everyone refuses symbolic links, non-regular files and files owned by another user, so a
// channel can never be pointed at someone else's memory or at an arbitrary file.

#include <sys/types.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/system/FileDescriptor.h"

namespace dorediz::core::channel {

static_assert(std::endian::native == std::endian::little,
              "channel files are little-endian and accessed in place");

enum class OpenMode {
    readOnly,         // never creates
    readWrite,        // never creates
    readWriteCreate,  // creates with 0600 when missing
};

// An owned file descriptor.
using FileDescriptor = platform::FileDescriptor;

// An owned shared mapping of the start of a file.
//
// A file can be truncated by anyone who may write it, and touching a mapped page past the
// end of the file raises SIGBUS. Every mapping is therefore registered with a process-wide
// SIGBUS handler: a fault inside it replaces the whole mapping with zero pages and marks it
// faulted, so the access that faulted (and any after it) reads zeros or writes into private
// memory instead of ending the process. Owners check faulted() after each copy.
class Mapping {
  public:
    Mapping() = default;
    ~Mapping() { reset(); }
    Mapping(Mapping&& other) noexcept
        : base_(std::exchange(other.base_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          slot_(std::exchange(other.slot_, -1)) {}
    Mapping& operator=(Mapping&& other) noexcept;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    // Maps `size` bytes of `fd` shared; 0 on success, else the system error number.
    int map(int fd, std::size_t size, bool writable);
    void reset();

    std::uint8_t* base() const { return base_; }
    std::size_t size() const { return size_; }
    bool valid() const { return base_ != nullptr; }
    // True once an access hit a page the file no longer covers; the contents are then zeros.
    bool faulted() const;
    // Valid, not faulted, and the file behind `fd` still covers the whole mapping.
    bool intact(int fd) const;

  private:
    std::uint8_t* base_ = nullptr;
    std::size_t size_ = 0;
    int slot_ = -1;
};

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Puts the mappings' SIGBUS handler back in front, passing other faults to whatever handler
// is installed now. For code that installs SIGBUS handlers of its own after mapping files.
void guardMappingsAgainstTruncation();

// Opens a channel file with O_NOFOLLOW and O_CLOEXEC. The file must be a regular file owned
// by the effective user (else EPERM); a created or writable file is tightened to 0600.
// On failure the descriptor is invalid and `errorNumber` holds the reason.
FileDescriptor openChannelFile(const std::filesystem::path& path, OpenMode mode, int& errorNumber);

// Size of an open file, or -1.
off_t fileSize(int fd);
// Extends a file shorter than `size` to `size` bytes (never shrinks). 0 or the error number.
int extendFile(int fd, off_t size);
// Device and inode of an open file or of a path (following no link); false when unknown.
bool identityOf(int fd, FileIdentity& identity);
bool identityOf(const std::filesystem::path& path, FileIdentity& identity);

// Writes one byte at `offset` through the descriptor. Unlike a store through the mapping,
// this raises a write event (inotify IN_MODIFY) for processes watching the file.
bool writeByte(int fd, off_t offset, std::uint8_t value);

// Header words: one naturally aligned, lock-free access each, sequentially consistent.
static_assert(std::atomic_ref<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free);

inline std::uint32_t load32(const std::uint8_t* base, std::size_t offset) {
    return std::atomic_ref<std::uint32_t>(
               *reinterpret_cast<std::uint32_t*>(const_cast<std::uint8_t*>(base) + offset))
        .load();
}
inline void store32(std::uint8_t* base, std::size_t offset, std::uint32_t value) {
    std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(base + offset)).store(value);
}
inline std::uint64_t load64(const std::uint8_t* base, std::size_t offset) {
    return std::atomic_ref<std::uint64_t>(
               *reinterpret_cast<std::uint64_t*>(const_cast<std::uint8_t*>(base) + offset))
        .load();
}
inline void store64(std::uint8_t* base, std::size_t offset, std::uint64_t value) {
    std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(base + offset)).store(value);
}

// Wall-clock milliseconds since 1970, truncated; times before 1970 give 0.
inline std::uint64_t wallMilliseconds(std::chrono::system_clock::time_point time) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Wall-clock nanoseconds since 1970 (may be negative).
inline std::int64_t wallNanoseconds(std::chrono::system_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

// Nanoseconds from a stamp in milliseconds to `now`; negative when the stamp lies ahead.
// Saturates instead of overflowing on absurd stamps.
std::int64_t nanosecondsSince(std::uint64_t stampMs, std::chrono::system_clock::time_point now);

// Creates the channel's folder (and missing parents) private to the user.
std::error_code ensureChannelFolder(const std::filesystem::path& channelFile);

// What every channel writer does first: make the private folder, open or create the file,
// extend it to `size` (never shrinking it) and map `size` bytes read-write. Throws
// std::system_error for the folder, OverlayFrameChannelError openFailed or mapFailed else.
void openForWriting(const std::filesystem::path& path, std::size_t size, FileDescriptor& file,
                    Mapping& mapping);

}  // namespace dorediz::core::channel
