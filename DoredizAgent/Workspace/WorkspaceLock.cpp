#include "DoredizAgent/Workspace/WorkspaceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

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

// Tries again and again, from a millisecond apart to 50 ms apart, until `wait` has passed.
// A waiter on another process's lock: this wait is the machine's own time, not the app's
// clock. 0 if taken, else errno.
int lockWithin(int fd, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return errno;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return EWOULDBLOCK;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

int openLock(const std::filesystem::path& root) {
    int fd;
    do {
        fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

WorkspaceLock::WorkspaceLock(const std::filesystem::path& root, std::chrono::milliseconds wait) {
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
    if (const int error = lockWithin(fd, wait)) {
        ::close(fd);
        if (error == EWOULDBLOCK) {
            throw std::filesystem::filesystem_error(
                wait.count() > 0 && wait.count() % 1000 == 0
                    ? fmt::format("another program kept the workspace locked for {} s", wait.count() / 1000)
                    : fmt::format("another program kept the workspace locked for {} ms", wait.count()),
                root, std::make_error_code(std::errc::device_or_resource_busy));
        }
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
