#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/system/FileDescriptor.h"

namespace dorediz::platform {

// Opening what lies below a root folder without following a symbolic link at any level below
// it, so a link planted inside (a folder that points elsewhere, in the middle of a path or at
// its end) never lets a read, write or listing reach outside. The root itself may be reached
// through links. openat2 with RESOLVE_BENEATH|RESOLVE_NO_SYMLINKS where the kernel has it,
// else a walk that opens each component with O_NOFOLLOW.
struct Beneath {
    // `path` opened with `flags` (O_NOFOLLOW and O_CLOEXEC added; `mode` for O_CREAT).
    // `path` must be `root` or lie below it as written (EXDEV otherwise, ".." included);
    // a link at any level below the root fails with ELOOP. Invalid on failure, the reason
    // in `error`.
    static FileDescriptor open(const std::filesystem::path& root, const std::filesystem::path& path,
                               int flags, std::error_code& error, mode_t mode = 0);
    // The folder holding `path`, opened as O_PATH by open(); `path` must lie strictly below
    // the root.
    static FileDescriptor openParent(const std::filesystem::path& root,
                                     const std::filesystem::path& path, std::error_code& error);
    // A path that names `name` inside the folder open as `folder` whatever its path is now
    // ("/proc/self/fd/N/name"): for calls that take paths, while `folder` stays open.
    static std::string pinned(const FileDescriptor& folder, const std::string& name);
    // Whether `path` lies below `root` as written.
    static bool isBelow(const std::filesystem::path& root, const std::filesystem::path& path);
    // Removes `name` from the folder open as `folder`, and for a folder all it holds, each
    // level opened without following a link: a link is removed, never what it points at.
    // 0 when nothing of it is left (it was not there either), else the first errno; deeper
    // than 64 levels is ELOOP.
    static int removeAt(int folder, const std::string& name);
};

// The folders of several paths below one root, each opened once by Beneath::openParent and
// held open, so calls that take paths (platform::AtomicFile) work inside the folders opened
// whatever is renamed or linked meanwhile.
class PinnedFolders {
  public:
    explicit PinnedFolders(std::filesystem::path root) : root_(std::move(root)) {}

    // `path` in its pinned form; empty, with the reason in `error`, when its folder does not
    // open beneath the root.
    std::string pin(const std::filesystem::path& path, std::error_code& error);
    // The folder's own path for a pinned folder ("/proc/self/fd/N"); others as they are.
    std::filesystem::path real(const std::filesystem::path& folder) const;

  private:
    std::filesystem::path root_;
    std::vector<std::filesystem::path> folders_;
    std::vector<FileDescriptor> open_;
};

}  // namespace dorediz::platform
