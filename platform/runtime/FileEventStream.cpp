#include "platform/runtime/FileEventStream.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

#include "platform/runtime/MainThread.h"
#include "platform/system/Log.h"

namespace dorediz::platform {

namespace {

constexpr std::uint32_t watchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                                    IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK |
                                    IN_ONLYDIR | IN_DONT_FOLLOW;
// Reads per wake-up: a writer that never stops must not hold the main thread; the notifier
// fires again for the rest.
constexpr int readsPerWake = 16;

const Log& log() {
    static const Log instance("com.revudizer.dorediz", "file-events");
    return instance;
}

bool isFolder(const std::string& path, const dirent* entry) {
    if (entry->d_type == DT_DIR) {
        return true;
    }
    if (entry->d_type != DT_UNKNOWN) {
        return false;
    }
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::unique_ptr<FileEventStream> FileEventStream::open(std::string folder, Depth depth,
                                                       Clock::Duration latency, Handler handler,
                                                       Clock& clock, std::error_code* error) {
    MainThread::assertCurrent("FileEventStream");
    std::unique_ptr<FileEventStream> stream(
        new FileEventStream(std::move(folder), depth, latency, std::move(handler), clock));
    stream->fd_ = FileDescriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!stream->fd_.valid()) {
        if (error) {
            *error = std::error_code(errno, std::generic_category());
        }
        return nullptr;
    }
    // The folder itself may be reached through a link; nothing below it is.
    stream->rootWatch_ = ::inotify_add_watch(stream->fd_.get(), stream->folder_.c_str(),
                                             watchMask & ~IN_DONT_FOLLOW);
    if (stream->rootWatch_ < 0) {
        if (error) {
            *error = std::error_code(errno, std::generic_category());
        }
        return nullptr;
    }
    stream->watches_.emplace(stream->rootWatch_, stream->folder_);
    if (depth == Depth::tree) {
        stream->watchTree(stream->folder_, /*report=*/false);
        if (stream->held_) {
            // The limit was met already: the owner hears of it once the loop runs.
            stream->timer_ = MainTimer::after(
                Clock::Duration::zero(), [s = stream.get()] { s->deliver(); }, clock);
        }
    }
    stream->notifier_ =
        std::make_unique<QSocketNotifier>(stream->fd_.get(), QSocketNotifier::Read);
    QObject::connect(stream->notifier_.get(), &QSocketNotifier::activated,
                     [s = stream.get()] { s->readEvents(); });
    return stream;
}

FileEventStream::FileEventStream(std::string folder, Depth depth, Clock::Duration latency,
                                 Handler handler, Clock& clock)
    : folder_(std::move(folder)),
      depth_(depth),
      latency_(latency),
      handler_(std::move(handler)),
      clock_(clock) {}

FileEventStream::~FileEventStream() {
    // The notifier goes before the descriptor it listens to.
    notifier_.reset();
    timer_.cancel();
}

void FileEventStream::add(std::string path) {
    if (!pending_.paths.empty() && pending_.paths.back() == path) {
        return;
    }
    if (pending_.paths.size() >= maxBatchPaths) {
        pending_.mustRescan = true;
    } else {
        pending_.paths.push_back(std::move(path));
    }
    held_ = true;
}

void FileEventStream::readEvents() {
    alignas(inotify_event) char buffer[64 * 1024];
    bool overflowed = false;
    for (int round = 0; round < readsPerWake && !ended_; ++round) {
        const ssize_t got = ::read(fd_.get(), buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (at > got) {
                break;
            }
            if (event->mask & IN_Q_OVERFLOW) {
                pending_.mustRescan = true;
                held_ = true;
                overflowed = true;
                continue;
            }
            const auto watch = watches_.find(event->wd);
            if (watch == watches_.end()) {
                continue;  // a folder forgotten already
            }
            if (event->mask & IN_IGNORED) {
                watches_.erase(watch);
                if (event->wd == rootWatch_) {
                    end();
                }
                continue;
            }
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                if (event->wd == rootWatch_) {
                    add(folder_);
                    end();
                }
                // A folder below reports its own removal through its parent.
                continue;
            }
            std::string path = watch->second;
            if (event->len > 0) {
                path += '/';
                path.append(event->name, ::strnlen(event->name, event->len));
            }
            if (depth_ == Depth::tree && (event->mask & IN_ISDIR)) {
                if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
                    add(path);
                    watchTree(path, /*report=*/true);
                    continue;
                }
                if (event->mask & IN_MOVED_FROM) {
                    forgetTree(path);
                }
            }
            add(std::move(path));
        }
    }
    if (overflowed && depth_ == Depth::tree && !ended_) {
        // Folders made while events were lost are not watched yet.
        watchTree(folder_, /*report=*/false);
    }
    deliverWhenDue();
}

void FileEventStream::watchTree(const std::string& top, bool report) {
    std::vector<std::string> folders{top};
    while (!folders.empty()) {
        std::string folder = std::move(folders.back());
        folders.pop_back();
        const int wd = ::inotify_add_watch(
            fd_.get(), folder.c_str(), folder == folder_ ? watchMask & ~IN_DONT_FOLLOW : watchMask);
        if (wd < 0) {
            if (errno == ENOSPC) {
                pending_.mustRescan = true;
                held_ = true;
                if (!limitLogged_) {
                    limitLogged_ = true;
                    log().error(
                        "FileEventStream: the watch limit is reached; folders below {} are "
                        "not all watched",
                        folder_);
                }
                return;
            }
            continue;  // gone again, or not ours to read
        }
        watches_[wd] = folder;
        DIR* listing = ::opendir(folder.c_str());
        if (!listing) {
            continue;
        }
        while (const dirent* entry = ::readdir(listing)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
                continue;
            }
            std::string path = folder + '/' + entry->d_name;
            if (report) {
                add(path);
            }
            if (isFolder(path, entry)) {
                folders.push_back(std::move(path));
            }
        }
        ::closedir(listing);
    }
}

void FileEventStream::forgetTree(const std::string& top) {
    const std::string below = top + '/';
    for (auto it = watches_.begin(); it != watches_.end();) {
        if (it->first != rootWatch_ &&
            (it->second == top || it->second.compare(0, below.size(), below) == 0)) {
            ::inotify_rm_watch(fd_.get(), it->first);
            it = watches_.erase(it);
        } else {
            ++it;
        }
    }
}

void FileEventStream::end() {
    pending_.mustRescan = true;
    held_ = true;
    ended_ = true;
    watches_.clear();
    notifier_->setEnabled(false);
    fd_.reset();
}

void FileEventStream::deliverWhenDue() {
    // A window still open delivers at its end (resume()).
    if (held_ && !timer_.isPending()) {
        deliver();
    }
}

void FileEventStream::deliver() {
    if (!held_) {
        return;
    }
    Batch batch = std::move(pending_);
    pending_ = Batch{};
    held_ = false;
    // Until the window ends the kernel keeps the events: one read then, however many came.
    if (!ended_) {
        notifier_->setEnabled(false);
    }
    timer_ = MainTimer::after(
        latency_, [this] { resume(); }, clock_);
    // The handler may destroy the stream; nothing here is touched after it.
    const Handler handler = handler_;
    handler(batch);
}

void FileEventStream::resume() {
    if (ended_) {
        deliverWhenDue();
        return;
    }
    notifier_->setEnabled(true);
    readEvents();
}

}  // namespace dorediz::platform
