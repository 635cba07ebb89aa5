#include "overlay-host/Renderer/PageFolderWatch.h"

#include <sys/inotify.h>

#include <utility>

namespace dorediz::overlay {

PageFolderWatch::PageFolderWatch(std::string folder, std::function<void()> changed,
                                 platform::Clock& clock)
    : folder_(std::move(folder)),
      changed_(std::move(changed)),
      queue_(queueLabel, platform::QueuePriority::utility, clock) {}

PageFolderWatch::~PageFolderWatch() {
    Stop();
}

void PageFolderWatch::Start() {
    if (events_.running() || !events_.valid()) {
        return;
    }
    // Armed before events are read, so a page loaded right after start is told of changes.
    arm(false);
    events_.Start([this](const std::vector<InotifyThread::Event>& events) { readEvents(events); });
}

void PageFolderWatch::Stop() {
    queue_.shutdown(platform::SerialQueue::Shutdown::drop);
    events_.Stop();
}

void PageFolderWatch::arm(bool announce) {
    const int watch =
        ::inotify_add_watch(events_.descriptor(), folder_.c_str(),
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

void PageFolderWatch::readEvents(const std::vector<InotifyThread::Event>& events) {
    bool changed = false;
    bool lost = false;
    for (const auto& event : events) {
        if ((event.mask & IN_Q_OVERFLOW) != 0) {
            changed = true;
            continue;
        }
        if (event.watch != watch_.load()) {
            continue;  // a watch already given up
        }
        if ((event.mask & IN_MOVE_SELF) != 0) {
            // Still watching the folder under its new name: give it up (IN_IGNORED follows).
            ::inotify_rm_watch(events_.descriptor(), event.watch);
        }
        if ((event.mask & IN_IGNORED) != 0) {
            lost = true;
        } else if ((event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) != 0 && event.name == stampName) {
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

}  // namespace dorediz::overlay
