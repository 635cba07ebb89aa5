// Whole-item copies for snapshots, restores and added files. Nothing here follows a symbolic
// link below the source or writes through one at the destination: a link planted in "files"
// or a cue folder must not pull another of the user's files into the workspace or the page.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "DoredizAgent/Workspace/Workspace.h"
#include "platform/system/FileDescriptor.h"

namespace dorediz::agent {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void raise(const fs::path& path, int error) {
    throw fs::filesystem_error("workspace copy", path,
                               std::error_code(error, std::system_category()));
}

void copyFile(const fs::path& from, const fs::path& to, bool follow) {
    // O_NONBLOCK: a pipe that appeared in place of the file must not hang the open.
    platform::FileDescriptor in(::open(
        from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW)));
    if (in.get() < 0) {
        raise(from, errno);
    }
    struct stat info {};
    if (::fstat(in.get(), &info) != 0) {
        raise(from, errno);
    }
    if (!S_ISREG(info.st_mode)) {
        raise(from, EINVAL);
    }
    platform::FileDescriptor out(
        ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) {
        raise(to, errno);
    }
    std::array<char, 1 << 16> buffer;  // not cleared: every byte written is read first
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            raise(from, errno);
        }
        if (got == 0) {
            break;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out.get(), buffer.data() + done, got - done);
            if (put < 0) {
                if (errno == EINTR) {
                    continue;
                }
                raise(to, errno);
            }
            done += put;
        }
    }
}

void copyLink(const fs::path& from, const fs::path& to) {
    std::string target(4096, '\0');
    const ssize_t length = ::readlink(from.c_str(), target.data(), target.size());
    if (length < 0) {
        raise(from, errno);
    }
    if (static_cast<std::size_t>(length) >= target.size()) {
        raise(from, ENAMETOOLONG);
    }
    target.resize(static_cast<std::size_t>(length));
    if (::symlink(target.c_str(), to.c_str()) != 0) {
        raise(to, errno);
    }
}

std::vector<std::string> entries(const fs::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        raise(folder, errno);
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0) {
        raise(folder, error);
    }
    return names;
}

void copyAny(const fs::path& from, const fs::path& to, bool top, bool follow) {
    struct stat info {};
    if ((follow ? ::stat(from.c_str(), &info) : ::lstat(from.c_str(), &info)) != 0) {
        raise(from, errno);
    }
    if (S_ISLNK(info.st_mode)) {
        copyLink(from, to);
    } else if (S_ISREG(info.st_mode)) {
        copyFile(from, to, follow);
    } else if (S_ISDIR(info.st_mode)) {
        if (::mkdir(to.c_str(), 0700) != 0) {
            raise(to, errno);
        }
        for (const std::string& name : entries(from)) {
            copyAny(from / name, to / name, false, false);
        }
    } else if (top) {
        // Asked to copy a pipe, socket or device itself.
        raise(from, EINVAL);
    }
    // Special files below a copied folder are no content of it.
}

}  // namespace

std::vector<std::string> Workspace::folderNames(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    return names;
}

void Workspace::copyItem(const fs::path& from, const fs::path& to, bool followSource) {
    copyAny(from, to, true, followSource);
}

}  // namespace dorediz::agent
