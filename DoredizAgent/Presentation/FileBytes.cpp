#include "DoredizAgent/Presentation/FileBytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/system/FileDescriptor.h"

namespace dorediz::agent {
namespace {

[[noreturn]] void fail(const std::filesystem::path& file, int error) {
    throw std::filesystem::filesystem_error("cannot read file", file,
                                            std::error_code(error, std::generic_category()));
}

}  // namespace

std::string readFileBytes(const std::filesystem::path& file) {
    // Non-blocking, so that opening a FIFO returns at once instead of waiting for a writer;
    // only regular files are read (a device such as /dev/zero would never end).
    const platform::FileDescriptor fd(
        ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        fail(file, errno);
    }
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
    std::string out;
    out.resize(info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0);
    std::size_t have = 0;
    // The file may shrink or grow while it is read: stop at its end, grow past the size.
    for (;;) {
        if (have == out.size()) {
            out.resize(out.size() + 65536);
        }
        const ssize_t n =
            ::pread(fd.get(), out.data() + have, out.size() - have, static_cast<off_t>(have));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(file, errno);
        }
        if (n == 0) {
            break;
        }
        have += static_cast<std::size_t>(n);
    }
    out.resize(have);
    return out;
}

}  // namespace dorediz::agent
