/*
 * Copies a file's bytes into a fresh folder and deletes that folder when the value goes. Both path
 * forms open the file and pass the descriptor on to the third form, so what is checked there is
 * the very file that is copied. Ownership of the folder moves with the value, and an empty folder
 * path marks a value that owns nothing.
 */
#include "DoredizAgent/Presentation/PrivateCopy.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/system/AppTemp.h"
#include "platform/system/Beneath.h"
#include "platform/system/FileDescriptor.h"

namespace dorediz::agent {
namespace {

// Reads at its own offset, so the copy starts at byte 0 and the caller's file position stays where
// it was. A write may take only part of the buffer; the inner loop goes on from put until all of
// got is out.
bool copyAll(int from, int to) {
    std::vector<char> buffer(1u << 20);
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(from, buffer.data(), buffer.size(), at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        for (ssize_t put = 0; put < got;) {
            const ssize_t wrote = ::write(to, buffer.data() + put, static_cast<std::size_t>(got - put));
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) return false;
            put += wrote;
        }
        at += got;
    }
}

}  // namespace

std::optional<PrivateCopy> PrivateCopy::beneath(const std::filesystem::path& root,
                                                const std::filesystem::path& path) {
    std::error_code error;
    const platform::FileDescriptor file = platform::Beneath::open(root, path, O_RDONLY, error);
    if (!file.valid()) return std::nullopt;
    return of(file.get(), path.filename().string());
}

std::optional<PrivateCopy> PrivateCopy::of(const std::filesystem::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    const platform::FileDescriptor file(fd);
    if (!file.valid()) return std::nullopt;
    return of(file.get(), path.filename().string());
}

std::optional<PrivateCopy> PrivateCopy::of(int file, const std::string& name) {
    struct stat info {};
    // The name must be a single path component: a slash or ".." would lead out of the job folder.
    if (::fstat(file, &info) != 0 || !S_ISREG(info.st_mode) || name.empty() || name == "." ||
        name == ".." || name.find('/') != std::string::npos) {
        return std::nullopt;
    }
    const auto temp = platform::AppTemp::folder();
    if (!temp) return std::nullopt;
    std::string pattern = (*temp / "job-XXXXXX").string();
    // mkdtemp replaces the Xs in place, so pattern holds the real folder from here on.
    if (!::mkdtemp(pattern.data())) return std::nullopt;
    // Built before the file is created, so that the failure return below deletes the new folder
    // through the destructor.
    PrivateCopy copy(pattern, std::filesystem::path(pattern) / name);
    const platform::FileDescriptor out(::open(copy.file_.c_str(),
                                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                              0600));
    if (!out.valid() || !copyAll(file, out.get())) return std::nullopt;
    return copy;
}

PrivateCopy::PrivateCopy(PrivateCopy&& other) noexcept
    : folder_(std::exchange(other.folder_, {})), file_(std::exchange(other.file_, {})) {}

PrivateCopy& PrivateCopy::operator=(PrivateCopy&& other) noexcept {
    if (this != &other) {
        // The folder held so far would otherwise stay on disk. On self-assignment this would
        // delete the value's own folder, hence the test above.
        remove();
        folder_ = std::exchange(other.folder_, {});
        file_ = std::exchange(other.file_, {});
    }
    return *this;
}

PrivateCopy::~PrivateCopy() {
    remove();
}

void PrivateCopy::remove() noexcept {
    if (folder_.empty()) return;
    std::error_code ignored;
    // Errors are dropped because this runs in the destructor and must not throw.
    std::filesystem::remove_all(folder_, ignored);
    folder_.clear();
}

}  // namespace dorediz::agent
