#include "overlay-host/Renderer/InotifyThread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace dorediz::overlay {

InotifyThread::InotifyThread() {
    inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

InotifyThread::~InotifyThread() {
    Stop();
    if (inotify_ >= 0) {
        ::close(inotify_);
    }
    if (wake_ >= 0) {
        ::close(wake_);
    }
}

void InotifyThread::Start(Handler handler) {
    if (reader_.joinable() || !valid()) {
        return;
    }
    reader_ = std::thread([this, handler = std::move(handler)] { readEvents(handler); });
}

void InotifyThread::Stop() {
    if (reader_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto ignored = ::write(wake_, &one, sizeof one);
        reader_.join();
    }
}

void InotifyThread::readEvents(const Handler& handler) {
    alignas(inotify_event) char buffer[4096];
    std::vector<Event> events;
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
        events.clear();
        for (char* at = buffer; at < buffer + length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            events.push_back({event->wd, event->mask, event->len > 0 ? event->name : ""});
            at += sizeof(inotify_event) + event->len;
        }
        handler(events);
    }
}

}  // namespace dorediz::overlay
