/*
 * Gives channel tests a temporary folder, a raw view of a file's bytes and a clock conversion. The
 * folder lives as long as its object, and names joined to it with the slash operator become paths
 * inside it. A mapping opens an existing file and shares its pages, so values stored through it
 * are visible to other mappings of that file, including those of other processes. Setup failures
 * abort the process instead of returning an error.
 */
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace dorediz::core::testing {

// A fresh private folder on tmpfs when there is one (channel files are 66 MB), removed
// with its contents at the end of the test.
class ChannelTestFolder {
  public:
    ChannelTestFolder() {
        std::filesystem::path root = "/dev/shm";
        if (!std::filesystem::is_directory(root)) {
            root = std::filesystem::temp_directory_path();
        }
        std::string pattern = (root / "dorediz-channel-test-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so after this call the string holds the
        // real folder name.
        if (!::mkdtemp(pattern.data())) {
            std::abort();
        }
        path_ = pattern;
    }
    ~ChannelTestFolder() {
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the same folder a second time, while the other object still uses it.
    ChannelTestFolder(const ChannelTestFolder&) = delete;
    ChannelTestFolder& operator=(const ChannelTestFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// The first bytes of a file mapped read-write, to inspect or corrupt a channel by hand.
class RawMapping {
  public:
    RawMapping(const std::filesystem::path& path, std::size_t size) : size_(size) {
        fd_ = ::open(path.c_str(), O_RDWR);
        if (fd_ < 0) {
            std::abort();
        }
        void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        if (base == MAP_FAILED) {
            std::abort();
        }
        base_ = static_cast<std::uint8_t*>(base);
    }
    ~RawMapping() {
        ::munmap(base_, size_);
        ::close(fd_);
    }
    RawMapping(const RawMapping&) = delete;
    RawMapping& operator=(const RawMapping&) = delete;

    std::uint8_t* data() const { return base_; }
    // Copying bytes lets the offset be unaligned; the caller keeps offset + 4 within the mapped
    // size.
    std::uint32_t u32(std::size_t offset) const {
        std::uint32_t value;
        std::memcpy(&value, base_ + offset, 4);
        return value;
    }
    std::uint64_t u64(std::size_t offset) const {
        std::uint64_t value;
        std::memcpy(&value, base_ + offset, 8);
        return value;
    }
    void setU32(std::size_t offset, std::uint32_t value) { std::memcpy(base_ + offset, &value, 4); }
    void setU64(std::size_t offset, std::uint64_t value) { std::memcpy(base_ + offset, &value, 8); }

  private:
    int fd_ = -1;
    std::uint8_t* base_ = nullptr;
    std::size_t size_ = 0;
};

// Counts from the system clock's epoch: 1500 gives the moment 1.5 seconds after it.
inline std::chrono::system_clock::time_point wallFromMs(std::uint64_t ms) {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}

}  // namespace dorediz::core::testing
