#include "overlay-host/Renderer/InputDoorbell.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
      queue_(queueLabel, platform::QueuePriority::userInteractive, clock) {
    inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

InputDoorbell::~InputDoorbell() {
    Stop();
    if (inotify_ >= 0) {
        ::close(inotify_);
    }
    if (wake_ >= 0) {
        ::close(wake_);
    }
}

void InputDoorbell::Start() {
    if (reader_.joinable() || inotify_ < 0 || wake_ < 0) {
        return;
    }
    reader_ = std::thread([this] { readEvents(); });
    queue_.async([this] { arm(); });
}

void InputDoorbell::Stop() {
    if (reader_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto ignored = ::write(wake_, &one, sizeof one);
        reader_.join();
    }
    queue_.shutdown(platform::SerialQueue::Shutdown::drop);
}

void InputDoorbell::arm() {
    struct stat status {};
    watch_ =
        ::inotify_add_watch(inotify_, path_.c_str(),
                            IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW);
    if (watch_ < 0 || ::stat(path_.c_str(), &status) != 0) {
        if (watch_ >= 0) {
            ::inotify_rm_watch(inotify_, watch_);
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
        ::inotify_rm_watch(inotify_, watch_);
        watch_ = -1;
        watching_ = false;
        handler_(true);
        queue_.after(std::chrono::seconds(1), [this] { arm(); });
        return;
    }
    handler_(false);
}

void InputDoorbell::readEvents() {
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
        // One handler call per read and watch: a burst of rings needs only one drain.
        std::vector<std::pair<int, std::uint32_t>> masks;
        for (char* at = buffer; at < buffer + length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if (masks.empty() || masks.back().first != event->wd) {
                masks.emplace_back(event->wd, 0);
            }
            masks.back().second |= event->mask;
            at += sizeof(inotify_event) + event->len;
        }
        for (const auto& [wd, mask] : masks) {
            queue_.async([this, wd = wd, mask = mask] { handle(wd, mask); });
        }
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
