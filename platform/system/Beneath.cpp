/*
 * Opens and removes entries below a root folder while refusing links on the way. Beneath::open
 * first checks the path as text, then opens the root and resolves the rest from that descriptor,
 * by openat2 or by the component walk. PinnedFolders keeps parent folders open and hands out /proc
 * paths that go through those descriptors. Removal works from an open folder too and goes down the
 * tree one descriptor at a time.
 */
#include "platform/system/Beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <vector>

namespace dorediz::platform {

namespace fs = std::filesystem;

namespace {

// The components of `path` below `root`, or none when it does not lie there as written.
std::optional<std::vector<std::string>> below(const fs::path& root, const fs::path& path) {
    // Purely textual, the disk is not asked: below "/r", "/r/a/../b" becomes "b", while "/r/../x"
    // becomes "../x" and is refused. The root itself becomes "." and so an empty list, which
    // differs from no value.
    const fs::path relative = path.lexically_normal().lexically_relative(root.lexically_normal());
    if (relative.empty() || relative.is_absolute()) {
        return std::nullopt;
    }
    std::vector<std::string> parts;
    for (const fs::path& part : relative) {
        const std::string name = part.string();
        if (name == "..") {
            return std::nullopt;
        }
        if (!name.empty() && name != ".") {
            parts.push_back(name);
        }
    }
    return parts;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) {
        text += text.empty() ? part : "/" + part;
    }
    return text;
}

// Whether the kernel lacks openat2, learnt on the first call that says so.
std::atomic<bool>& noOpenat2() {
    // Relaxed order is enough, as the flag only goes from false to true and guards no other data.
    // Threads that race here at worst each make one needless call.
    static std::atomic<bool> lacking{false};
    return lacking;
}

// A component that would not open as a folder with O_NOFOLLOW: ELOOP when it is a link.
int refusalOf(int folder, const std::string& name, int error) {
    // The kernel may report ENOTDIR for a link where a folder was wanted, so the entry itself is
    // looked at. The first error comes in as an argument because fstatat can overwrite errno.
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
        return ELOOP;
    }
    return error;
}

// The fallback for openat2: each folder is opened relative to the one before, so renaming a folder
// already passed cannot redirect the rest. `parts` must not be empty, and `root` stays the
// caller's to close.
int walk(int root, const std::vector<std::string>& parts, int flags, mode_t mode) {
    FileDescriptor folder;
    int at = root;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const int next =
            ::openat(at, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            errno = refusalOf(at, parts[i], errno);
            return -1;
        }
        folder = FileDescriptor(next);
        at = folder.get();
    }
    // Only the last component gets the caller's flags, to which open() has added O_NOFOLLOW.
    const int fd = ::openat(at, parts.back().c_str(), flags, mode);
    if (fd < 0 && (errno == ENOTDIR || errno == ELOOP)) {
        errno = refusalOf(at, parts.back(), errno);
    }
    return fd;
}

}  // namespace

bool Beneath::isBelow(const fs::path& root, const fs::path& path) {
    const auto parts = below(root, path);
    return parts && !parts->empty();
}

FileDescriptor Beneath::open(const fs::path& root, const fs::path& path, int flags,
                             std::error_code& error, mode_t mode) {
    const auto parts = below(root, path);
    if (!parts) {
        error = std::make_error_code(std::errc::cross_device_link);
        return {};
    }
    flags |= O_NOFOLLOW | O_CLOEXEC;
    // No O_NOFOLLOW here, since the root may be reached through links. O_PATH needs no read
    // permission on the folder.
    FileDescriptor top(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!top.valid()) {
        error = {errno, std::system_category()};
        return {};
    }
    if (parts->empty()) {
        // The root itself is asked for: "." reopens the folder held by `top` with the caller's
        // flags, even if the root's path has come to name another one meanwhile.
        FileDescriptor self(::openat(top.get(), ".", flags & ~O_NOFOLLOW, mode));
        error = self.valid() ? std::error_code() : std::error_code(errno, std::system_category());
        return self;
    }
    int fd = -1;
    if (!noOpenat2().load(std::memory_order_relaxed)) {
        // Zeroed first, since openat2 checks its arguments more strictly than openat: unknown flag
        // bits, or a mode without O_CREAT or O_TMPFILE, fail with EINVAL.
        open_how how{};
        how.flags = static_cast<std::uint64_t>(flags);
        how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const std::string relative = joined(*parts);
        // EAGAIN means that a rename or mount elsewhere disturbed the lookup, not that the path is
        // refused, so it is tried again.
        do {
            fd = static_cast<int>(
                ::syscall(SYS_openat2, top.get(), relative.c_str(), &how, sizeof how));
        } while (fd < 0 && (errno == EAGAIN || errno == EINTR));
        if (fd < 0 && errno == ENOSYS) {
            noOpenat2().store(true, std::memory_order_relaxed);
        } else if (fd < 0 && errno == ENOTDIR) {
            // A link where a folder is wanted (O_DIRECTORY, or the middle of the path).
            fd = walk(top.get(), *parts, flags, mode);
        }
    }
    // Tests the flag again instead of using an else, so the very call that learns of the missing
    // openat2 still gets its answer from the walk.
    if (noOpenat2().load(std::memory_order_relaxed)) {
        fd = walk(top.get(), *parts, flags, mode);
    }
    if (fd < 0) {
        error = {errno, std::system_category()};
        return {};
    }
    error.clear();
    return FileDescriptor(fd);
}

FileDescriptor Beneath::openParent(const fs::path& root, const fs::path& path,
                                   std::error_code& error) {
    // Strictly below: the root's own parent lies outside it. For "/r/a" the parent is the root,
    // which open() handles as an empty list of parts.
    if (!isBelow(root, path)) {
        error = std::make_error_code(std::errc::cross_device_link);
        return {};
    }
    return open(root, path.lexically_normal().parent_path(), O_PATH | O_DIRECTORY, error);
}

std::string Beneath::pinned(const FileDescriptor& folder, const std::string& name) {
    return "/proc/self/fd/" + std::to_string(folder.get()) + "/" + name;
}

std::string PinnedFolders::pin(const fs::path& path, std::error_code& error) {
    const fs::path folder = path.lexically_normal().parent_path();
    std::size_t at = 0;
    // Compares normalized folders, so "/r/b/x" and "/r/a/../b/y" share one descriptor.
    while (at < folders_.size() && folders_[at] != folder) {
        ++at;
    }
    if (at == folders_.size()) {
        FileDescriptor opened = Beneath::openParent(root_, path, error);
        if (!opened.valid()) {
            return {};
        }
        // folders_ and open_ run in step, index for index, so both grow together and only after a
        // successful open. A folder that failed is not remembered and is tried anew next time.
        folders_.push_back(folder);
        open_.push_back(std::move(opened));
    }
    error.clear();
    return Beneath::pinned(open_[at], path.filename().string());
}

fs::path PinnedFolders::real(const fs::path& folder) const {
    for (std::size_t i = 0; i < open_.size(); ++i) {
        // With an empty name the pinned form ends in a slash, as in "/proc/self/fd/7/";
        // parent_path takes it off. The match is by text, and no link is read.
        if (folder == fs::path(Beneath::pinned(open_[i], "")).parent_path()) {
            return folders_[i];
        }
    }
    return folder;
}

namespace {

// Tries a plain unlink first, which also removes a link without touching its target. Only EISDIR
// or EPERM, the answers for a folder, lead on to the descent; an entry already gone counts as
// removed.
int removeBelow(int folder, const std::string& name, int depth) {
    if (::unlinkat(folder, name.c_str(), 0) == 0) {
        return 0;
    }
    if (errno != EISDIR && errno != EPERM) {
        return errno == ENOENT ? 0 : errno;
    }
    // Each level keeps its folder open during the recursion, so this also bounds the descriptors
    // held at once to about 64.
    if (depth >= 64) {
        return ELOOP;
    }
    const FileDescriptor opened(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened.valid()) {
        return errno;
    }
    std::vector<std::string> names;
    {
        // closedir closes the descriptor given to fdopendir, so the listing gets a duplicate and
        // `opened` stays usable for the removals.
        const int listing = ::fcntl(opened.get(), F_DUPFD_CLOEXEC, 0);
        DIR* dir = listing < 0 ? nullptr : ::fdopendir(listing);
        if (!dir) {
            const int error = errno;
            if (listing >= 0) {
                ::close(listing);
            }
            return error;
        }
        // All names are gathered before anything is removed, so the removals cannot disturb the
        // listing.
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view entryName = entry->d_name;
            if (entryName != "." && entryName != "..") {
                names.emplace_back(entryName);
            }
        }
        ::closedir(dir);
    }
    // Everything that can go goes; the first failure is told.
    int first = 0;
    for (const std::string& inner : names) {
        if (const int error = removeBelow(opened.get(), inner, depth + 1); error != 0 && first == 0) {
            first = error;
        }
    }
    // The folder still holds something, and trying to remove it would only hide the real reason
    // behind ENOTEMPTY.
    if (first != 0) {
        return first;
    }
    return ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : errno;
}

}  // namespace

int Beneath::removeAt(int folder, const std::string& name) {
    return removeBelow(folder, name, 0);
}

}  // namespace dorediz::platform
