// watch-limit LIMIT ROOT: the workspace watcher over ROOT with at most LIMIT inotify watches.
// Enters a user namespace of its own first, where the per-user watch limit can be set without
// touching the machine's. Prints "called N" after the start and after each step; exits 77 when
// the namespace or the limit cannot be had.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <QCoreApplication>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "dorediz/OverlayPage/WorkspaceWatcher.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/system/Clock.h"

namespace {

bool writeFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

bool limitWatches(const std::string& limit) {
    const std::string uid = std::to_string(::getuid());
    const std::string gid = std::to_string(::getgid());
    return ::unshare(CLONE_NEWUSER) == 0 && writeFile("/proc/self/setgroups", "deny") &&
           writeFile("/proc/self/uid_map", "0 " + uid + " 1") &&
           writeFile("/proc/self/gid_map", "0 " + gid + " 1") &&
           writeFile("/proc/sys/user/max_inotify_watches", limit);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        return 2;
    }
    // Before anything starts a thread: unshare needs a single-threaded process.
    if (!limitWatches(argv[1])) {
        std::perror("watch-limit: no user namespace with a watch limit");
        return 77;
    }
    QCoreApplication app(argc, argv);
    const std::filesystem::path root = argv[2];
    dorediz::platform::ManualClock clock;
    int calls = 0;
    dorediz::overlay::WorkspaceWatcher watcher(root, [&] { ++calls; }, clock);
    const auto step = [&] {
        dorediz::platform::testing::settle();
        clock.advance(dorediz::overlay::WorkspaceWatcher::latency);
        dorediz::platform::testing::settle();
        std::printf("called %d\n", calls);
        std::fflush(stdout);
    };
    step();
    // A hidden folder is the app's own and would call nothing; it cannot be watched, so its
    // batch is a rescan. (The root is always watched; folders below may not be.)
    std::filesystem::create_directories(root / ".later");
    dorediz::platform::testing::spinUntil([&] { return calls > 1; });
    step();
    std::filesystem::create_directories(root / ".later-still");
    dorediz::platform::testing::spinUntil([&] { return calls > 2; });
    step();
    return watcher.isWatching() ? 0 : 1;
}
