#include "DoredizAgent/Presentation/FileBytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/system/Beneath.h"
#include "platform/system/FileDescriptor.h"

namespace dorediz::agent {
namespace {

[[noreturn]] void fail(const std::filesystem::path& file, int error) {
    throw std::filesystem::filesystem_error("cannot read file", file,
                                            std::error_code(error, std::generic_category()));
}

// Non-blocking, so that opening a FIFO returns at once instead of waiting for a writer.
constexpr int readFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// Only regular files are read (a device such as /dev/zero would never end).
std::string readOpen(const platform::FileDescriptor& fd, const std::filesystem::path& file,
                     std::uint64_t maxBytes) {
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        fail(file, errno);
    }
    if (S_ISDIR(info.st_mode)) {
        fail(file, EISDIR);
    }
    if (!S_ISREG(info.st_mode)) {
        fail(file, EINVAL);
    }
    const std::uint64_t declared = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    if (declared > maxBytes) {
        fail(file, EFBIG);
    }
    std::string out;
    out.resize(static_cast<std::size_t>(declared));
    std::size_t have = 0;
    // Reads into out from have on; the number of bytes read, 0 at the end of the file.
    const auto readInto = [&](char* to, std::size_t room, std::size_t at) -> std::size_t {
        for (;;) {
            const ssize_t n = ::pread(fd.get(), to, room, static_cast<off_t>(at));
            if (n >= 0) {
                return static_cast<std::size_t>(n);
            }
            if (errno != EINTR) {
                fail(file, errno);
            }
        }
    };
    // The file may shrink or grow while it is read: stop at its end, grow past the size.
    while (have < out.size()) {
        const std::size_t n = readInto(out.data() + have, out.size() - have, have);
        if (n == 0) {
            out.resize(have);
            return out;
        }
        have += n;
    }
    // Full at the declared size: only a file that grew has more. Growth goes through a small
    // buffer, so the common case never reallocates the whole file.
    char more[65536];
    for (;;) {
        const std::size_t n = readInto(more, sizeof more, have);
        if (n == 0) {
            return out;
        }
        if (have + n > maxBytes) {
            fail(file, EFBIG);
        }
        out.append(more, n);
        have += n;
    }
}

}  // namespace

std::string readFileBytes(const std::filesystem::path& file) {
    return readFileBytes(file, UINT64_MAX);
}

std::string readFileBytes(const std::filesystem::path& file, std::uint64_t maxBytes) {
    const platform::FileDescriptor fd(::open(file.c_str(), readFlags));
    if (fd.get() < 0) {
        fail(file, errno);
    }
    return readOpen(fd, file, maxBytes);
}

std::string readFileBytesBeneath(const std::filesystem::path& root,
                                 const std::filesystem::path& file, std::uint64_t maxBytes) {
    std::error_code error;
    const platform::FileDescriptor fd = platform::Beneath::open(root, file, readFlags, error);
    if (!fd.valid()) {
        fail(file, error.value());
    }
    return readOpen(fd, file, maxBytes);
}

}  // namespace dorediz::agent
