#include "overlay-host/Renderer/InputDoorbell.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <utility>
#include <vector>

#include "overlay-host/Records/OverlayHostPaths.h"
#include "overlay-host/Renderer/OverlayMainLoop.h"
#include "overlay-host/Renderer/OverlayRendererSession.h"

namespace dorediz::overlay {

InputDoorbell::InputDoorbell(std::string path, std::function<void(bool)> handler,
                             platform::Clock& clock)
    : path_(std::move(path)),
      handler_(std::move(handler)),
      queue_(queueLabel, platform::QueuePriority::userInteractive, clock) {}

InputDoorbell::~InputDoorbell() {
    Stop();
}

void InputDoorbell::Start() {
    if (events_.running() || !events_.valid()) {
        return;
    }
    events_.Start([this](const std::vector<InotifyThread::Event>& events) { readEvents(events); });
    queue_.async([this] { arm(); });
}

void InputDoorbell::Stop() {
    events_.Stop();
    queue_.shutdown(platform::SerialQueue::Shutdown::drop);
}

void InputDoorbell::arm() {
    struct stat status {};
    watch_ =
        ::inotify_add_watch(events_.descriptor(), path_.c_str(),
                            IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW);
    if (watch_ < 0 || ::stat(path_.c_str(), &status) != 0) {
        if (watch_ >= 0) {
            ::inotify_rm_watch(events_.descriptor(), watch_);
            watch_ = -1;
        }
        watching_ = false;
        queue_.after(std::chrono::seconds(1), [this] { arm(); });
        return;
    }
    device_ = status.st_dev;
    inode_ = status.st_ino;
    watching_ = true;
}

void InputDoorbell::handle(int wd, std::uint32_t mask) {
    if (watch_ < 0 || wd != watch_) {
        return;  // an event of a watch already given up
    }
    bool replaced = (mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0;
    if (!replaced && (mask & IN_ATTRIB) != 0) {
        // A rename over the path only changes the old file's link count: compare the inode.
        struct stat status {};
        replaced = ::stat(path_.c_str(), &status) != 0 || status.st_dev != device_ ||
                   status.st_ino != inode_;
    }
    if (replaced) {
        ::inotify_rm_watch(events_.descriptor(), watch_);
        watch_ = -1;
        watching_ = false;
        handler_(true);
        queue_.after(std::chrono::seconds(1), [this] { arm(); });
        return;
    }
    handler_(false);
}

void InputDoorbell::readEvents(const std::vector<InotifyThread::Event>& events) {
    // One handler call per read and watch: a burst of rings needs only one drain.
    std::vector<std::pair<int, std::uint32_t>> masks;
    for (const auto& event : events) {
        if (masks.empty() || masks.back().first != event.watch) {
            masks.emplace_back(event.watch, 0);
        }
        masks.back().second |= event.mask;
    }
    for (const auto& [wd, mask] : masks) {
        queue_.async([this, wd = wd, mask = mask] { handle(wd, mask); });
    }
}

std::unique_ptr<InputDoorbell> WatchInputDoorbell(const std::string& channel,
                                                  OverlayRendererSession& session,
                                                  OverlayMainLoop& loop, platform::Clock& clock) {
    auto doorbell = std::make_unique<InputDoorbell>(
        ChannelDirectory(channel) + "/overlay.input",
        [&session, &loop](bool replaced) {
            if (!replaced && !session.drainPending().exchange(true)) {
                loop.Post([&session] { session.DrainInputNow(); });
            }
        },
        clock);
    doorbell->Start();
    return doorbell;
}

}  // namespace dorediz::overlay
