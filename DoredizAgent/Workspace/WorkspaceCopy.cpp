// Whole-item copies for snapshots, restores and added files. Nothing here follows a symbolic
// link below the source or writes through one at the destination: a link planted in "files"
// or a cue folder must not pull another of the user's files into the workspace or the page.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "DoredizAgent/Workspace/Workspace.h"
#include "platform/system/Beneath.h"
#include "platform/system/FileDescriptor.h"

namespace dorediz::agent {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void raise(const fs::path& path, int error) {
    throw fs::filesystem_error("workspace copy", path,
                               std::error_code(error, std::system_category()));
}

// Whether the two open files hold the same bytes from where they stand to their ends.
bool sameBytes(int a, int b) {
    std::array<char, 1 << 14> left;
    std::array<char, 1 << 14> right;
    for (;;) {
        const ssize_t got = ::read(a, left.data(), left.size());
        if (got < 0) {
            return false;
        }
        for (ssize_t matched = 0; matched < got;) {
            const ssize_t other = ::read(b, right.data(), static_cast<std::size_t>(got - matched));
            if (other <= 0 ||
                std::memcmp(left.data() + matched, right.data(), static_cast<std::size_t>(other)) != 0) {
                return false;
            }
            matched += other;
        }
        if (got == 0) {
            char extra = 0;
            return ::read(b, &extra, 1) == 0;
        }
    }
}

// Makes `to` a second name of `earlier` when that is a plain file with the same bytes as the
// open source; false (the source rewound) when it is not or the link cannot be made.
bool linkSame(int in, const struct stat& info, const fs::path& earlier, const fs::path& to) {
    platform::FileDescriptor twin(
        ::open(earlier.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    struct stat twinInfo {};
    bool linked = false;
    if (twin.get() >= 0 && ::fstat(twin.get(), &twinInfo) == 0 && S_ISREG(twinInfo.st_mode) &&
        twinInfo.st_size == info.st_size && sameBytes(in, twin.get())) {
        // Through the descriptor: the file compared is the file linked, whatever the name
        // points at by now.
        const std::string self = "/proc/self/fd/" + std::to_string(twin.get());
        linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0;
    }
    if (!linked && ::lseek(in, 0, SEEK_SET) != 0) {
        raise(to, errno);
    }
    return linked;
}

void copyFile(const fs::path& from, const fs::path& to, bool follow,
              const fs::path* earlier = nullptr) {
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
    if (earlier && linkSame(in.get(), info, *earlier, to)) {
        return;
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

// `earlier`: the folder whose same-named plain files the top folder's files may share.
void copyAny(const fs::path& from, const fs::path& to, bool top, bool follow,
             const fs::path* earlier = nullptr, const std::vector<std::string>* leaving = nullptr,
             bool made = false) {
    struct stat info {};
    if ((follow ? ::stat(from.c_str(), &info) : ::lstat(from.c_str(), &info)) != 0) {
        raise(from, errno);
    }
    if (S_ISLNK(info.st_mode)) {
        copyLink(from, to);
    } else if (S_ISREG(info.st_mode)) {
        copyFile(from, to, follow, top ? nullptr : earlier);
    } else if (S_ISDIR(info.st_mode)) {
        if (!made && ::mkdir(to.c_str(), 0700) != 0) {
            raise(to, errno);
        }
        for (const std::string& name : entries(from)) {
            if (top && leaving &&
                std::find(leaving->begin(), leaving->end(), name) != leaving->end()) {
                continue;
            }
            if (top && earlier) {
                const fs::path twin = *earlier / name;
                copyAny(from / name, to / name, false, false, &twin);
            } else {
                copyAny(from / name, to / name, false, false);
            }
        }
    } else if (top) {
        // Asked to copy a pipe, socket or device itself.
        raise(from, EINVAL);
    }
    // Special files below a copied folder are no content of it.
}

}  // namespace

std::vector<std::string> Workspace::folderNames(const fs::path& folder) {
    // Straight from the folder: a path object per entry costs more than the listing.
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    ::closedir(dir);
    return names;
}

void Workspace::copyItem(const fs::path& from, const fs::path& to, bool followSource) {
    copyAny(from, to, true, followSource);
}

void Workspace::copyItemSharing(const fs::path& from, const fs::path& to, const fs::path& earlier,
                                const std::vector<std::string>& leaving, bool made) {
    copyAny(from, to, true, false, earlier.empty() ? nullptr : &earlier, &leaving, made);
}

namespace {

// The copy's ends as paths through their folders opened beneath the root (a `from` outside
// it, a file the user picked, as it is), held open while the copy runs.
struct PinnedCopy {
    PinnedCopy(const fs::path& root, const fs::path& from, const fs::path& to) : folders(root) {
        std::error_code error;
        this->to = folders.pin(to, error);
        if (error) {
            raise(to, error.value());
        }
        inside = Workspace::isBelow(root, from);
        this->from = inside ? folders.pin(from, error) : from.string();
        if (error) {
            raise(from, error.value());
        }
    }
    // A folder itself, as a path through it opened beneath the root.
    std::string folder(const fs::path& root, const fs::path& path) {
        std::error_code error;
        held.push_back(platform::Beneath::open(root, path, O_PATH | O_DIRECTORY, error));
        if (error) {
            raise(path, error.value());
        }
        return fs::path(platform::Beneath::pinned(held.back(), "")).parent_path().string();
    }

    platform::PinnedFolders folders;
    std::vector<platform::FileDescriptor> held;
    std::string from;
    std::string to;
    bool inside = false;
};

}  // namespace

void Workspace::copyItem(const fs::path& root, const fs::path& from, const fs::path& to,
                         bool followSource) {
    PinnedCopy pinned(root, from, to);
    // Inside the workspace a link is never followed, not even one the caller names.
    copyAny(pinned.from, pinned.to, true, followSource && !pinned.inside);
}

void Workspace::copyItemSharing(const fs::path& root, const fs::path& from, const fs::path& to,
                                const fs::path& earlier, const std::vector<std::string>& leaving,
                                bool made) {
    PinnedCopy pinned(root, from, to);
    if (earlier.empty()) {
        copyAny(pinned.from, pinned.to, true, false, nullptr, &leaving, made);
        return;
    }
    const fs::path twins = pinned.folder(root, earlier);
    copyAny(pinned.from, pinned.to, true, false, &twins, &leaving, made);
}

}  // namespace dorediz::agent
