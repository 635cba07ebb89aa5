#include "overlay-host/Renderer/PageFolderWatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

namespace dorediz::overlay {

PageFolderWatch::PageFolderWatch(std::string folder, std::function<void()> changed,
                                 platform::Clock& clock)
    : folder_(std::move(folder)),
      changed_(std::move(changed)),
      queue_(queueLabel, platform::QueuePriority::utility, clock) {
    inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

PageFolderWatch::~PageFolderWatch() {
    Stop();
    if (inotify_ >= 0) {
        ::close(inotify_);
    }
    if (wake_ >= 0) {
        ::close(wake_);
    }
}

void PageFolderWatch::Start() {
    if (reader_.joinable() || inotify_ < 0 || wake_ < 0) {
        return;
    }
    // Armed before the reader runs, so a page loaded right after start is told of changes.
    arm(false);
    reader_ = std::thread([this] { readEvents(); });
}

void PageFolderWatch::Stop() {
    queue_.shutdown(platform::SerialQueue::Shutdown::drop);
    if (reader_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto ignored = ::write(wake_, &one, sizeof one);
        reader_.join();
    }
}

void PageFolderWatch::arm(bool announce) {
    const int watch =
        ::inotify_add_watch(inotify_, folder_.c_str(),
                            IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR | IN_DONT_FOLLOW);
    if (watch < 0) {
        queue_.after(std::chrono::seconds(1), [this] { arm(true); });
        return;
    }
    watch_ = watch;
    watching_ = true;
    // Armed late: the stamp may have changed while nobody watched.
    if (announce && changed_) {
        changed_();
    }
}

void PageFolderWatch::readEvents() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        const auto length = ::read(inotify_, buffer, sizeof buffer);
        if (length <= 0) {
            continue;
        }
        bool changed = false;
        bool lost = false;
        for (char* at = buffer; at < buffer + length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            at += sizeof(inotify_event) + event->len;
            if ((event->mask & IN_Q_OVERFLOW) != 0) {
                changed = true;
                continue;
            }
            if (event->wd != watch_.load()) {
                continue;  // a watch already given up
            }
            if ((event->mask & IN_MOVE_SELF) != 0) {
                // Still watching the folder under its new name: give it up (IN_IGNORED follows).
                ::inotify_rm_watch(inotify_, event->wd);
            }
            if ((event->mask & IN_IGNORED) != 0) {
                lost = true;
                continue;
            }
            if ((event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) != 0 && event->len > 0 &&
                std::strcmp(event->name, stampName) == 0) {
                changed = true;
            }
        }
        if (lost) {
            watch_ = -1;
            watching_ = false;
            queue_.after(std::chrono::seconds(1), [this] { arm(true); });
        }
        if (changed && changed_) {
            changed_();
        }
    }
}

}  // namespace dorediz::overlay
