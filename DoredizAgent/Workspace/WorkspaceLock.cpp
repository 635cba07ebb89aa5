#include "DoredizAgent/Workspace/WorkspaceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "DoredizAgent/Workspace/Workspace.h"

namespace dorediz::agent {
namespace {

struct Held {
    dev_t device;
    ino_t inode;
    int fd;
    int depth;
};

// The locks this thread holds, told apart by the folder itself, so two spellings of one root
// never make a thread wait for itself.
std::vector<Held>& held() {
    thread_local std::vector<Held> locks;
    return locks;
}

[[noreturn]] void fail(const std::filesystem::path& path, int error) {
    throw std::filesystem::filesystem_error("workspace lock", path,
                                            std::error_code(error, std::generic_category()));
}

int openLock(const std::filesystem::path& root) {
    int fd;
    do {
        fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

WorkspaceLock::WorkspaceLock(const std::filesystem::path& root) {
    int fd = openLock(root);
    if (fd < 0 && errno == ENOENT) {
        Workspace::createFolder(root);
        fd = openLock(root);
    }
    if (fd < 0) fail(root, errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode)) {
        const int error = errno ? errno : EINVAL;
        ::close(fd);
        fail(root, error);
    }
    device_ = info.st_dev;
    inode_ = info.st_ino;
    auto& locks = held();
    const auto mine = std::find_if(locks.begin(), locks.end(), [&](const Held& h) {
        return h.device == device_ && h.inode == inode_;
    });
    if (mine != locks.end()) {
        ::close(fd);
        ++mine->depth;
        return;
    }
    int taken;
    do {
        taken = ::flock(fd, LOCK_EX);
    } while (taken != 0 && errno == EINTR);
    if (taken != 0) {
        const int error = errno;
        ::close(fd);
        fail(root, error);
    }
    locks.push_back(Held{device_, inode_, fd, 1});
}

WorkspaceLock::~WorkspaceLock() {
    auto& locks = held();
    const auto mine = std::find_if(locks.begin(), locks.end(), [&](const Held& h) {
        return h.device == device_ && h.inode == inode_;
    });
    if (mine == locks.end() || --mine->depth > 0) return;
    ::close(mine->fd);  // lets the flock go
    locks.erase(mine);
}

}  // namespace dorediz::agent
