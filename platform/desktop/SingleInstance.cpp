#include "platform/desktop/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/system/Folders.h"
#include "platform/system/Log.h"

namespace dorediz::platform {

namespace {

using Clock = std::chrono::steady_clock;

Log& logger() {
    static Log log("com.revudizer.dorediz", "instance");
    return log;
}

void setError(std::string* error, std::string text) {
    if (error) {
        *error = std::move(text);
    }
}

std::filesystem::path folderOf(const SingleInstance::Options& options) {
    return options.folder.empty() ? Folders::runtime() : options.folder;
}

std::error_code ensureFolder(const std::filesystem::path& folder) {
    // The runtime folder is refused unless it is already private (ensurePrivate checks it).
    return Folders::ensurePrivate(folder);
}

bool socketAddress(const std::filesystem::path& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

std::optional<uid_t> peerUser(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof credentials) {
        return std::nullopt;
    }
    return credentials.uid;
}

// Waits until `fd` is ready for `events` or the deadline passes; false on time-out or error.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready > 0) {
            return (entry.revents & (events | POLLHUP | POLLERR)) != 0;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

// Reads exactly `size` bytes before the deadline.
bool readAll(int fd, char* into, std::size_t size, Clock::time_point deadline) {
    std::size_t done = 0;
    while (done < size) {
        if (!waitFor(fd, POLLIN, deadline)) {
            return false;
        }
        const ssize_t got = ::recv(fd, into + done, size - done, MSG_DONTWAIT);
        if (got == 0) {
            return false;
        }
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool writeAll(int fd, const char* from, std::size_t size, Clock::time_point deadline) {
    std::size_t done = 0;
    while (done < size) {
        if (!waitFor(fd, POLLOUT, deadline)) {
            return false;
        }
        const ssize_t sent = ::send(fd, from + done, size - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(sent);
    }
    return true;
}

void answer(int fd, char word, Clock::time_point deadline) {
    writeAll(fd, &word, 1, deadline);
}

}  // namespace

SingleInstance::SingleInstance(Options options, FileDescriptor lock, FileDescriptor listener)
    : options_(std::move(options)),
      folder_(folderOf(options_)),
      lock_(std::move(lock)),
      listener_(std::move(listener)) {}

SingleInstance::~SingleInstance() {
    stop();
}

std::unique_ptr<SingleInstance> SingleInstance::becomePrimary(const Options& options,
                                                              std::string* error) {
    const std::filesystem::path folder = folderOf(options);
    if (const std::error_code failed = ensureFolder(folder)) {
        setError(error, "the runtime folder " + folder.string() + " is unusable: " + failed.message());
        return nullptr;
    }
    const std::filesystem::path socketPath = folder / socketName;
    sockaddr_un address{};
    if (!socketAddress(socketPath, address)) {
        setError(error, "the instance socket's path is too long");
        return nullptr;
    }
    const std::filesystem::path lockPath = folder / lockName;
    FileDescriptor lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock.valid()) {
        setError(error, "the instance lock cannot be opened: " + std::string(std::strerror(errno)));
        return nullptr;
    }
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return nullptr;  // another process is the primary
        }
        setError(error, "the instance lock cannot be taken: " + std::string(std::strerror(errno)));
        return nullptr;
    }

    // Holding the lock, any socket file there is a dead primary's.
    ::unlink(socketPath.c_str());
    FileDescriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener.valid() ||
        ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(socketPath.c_str(), 0600) != 0 || ::listen(listener.get(), 8) != 0) {
        setError(error, "the instance socket cannot listen: " + std::string(std::strerror(errno)));
        ::unlink(socketPath.c_str());
        return nullptr;
    }
    Options kept = options;
    kept.folder = folder;
    return std::unique_ptr<SingleInstance>(
        new SingleInstance(std::move(kept), std::move(lock), std::move(listener)));
}

SingleInstance::HandOff SingleInstance::handOff(const Options& options, std::string_view url) {
    if (url.size() > maxURLBytes) {
        return HandOff::refused;
    }
    sockaddr_un address{};
    if (!socketAddress(folderOf(options) / socketName, address)) {
        return HandOff::failed;
    }
    FileDescriptor peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!peer.valid()) {
        return HandOff::failed;
    }
    if (::connect(peer.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return errno == ENOENT || errno == ECONNREFUSED ? HandOff::noPrimary : HandOff::failed;
    }
    if (peerUser(peer.get()) != options.owner) {
        logger().error("The instance socket belongs to another user; nothing was handed over");
        return HandOff::failed;
    }
    const auto deadline = Clock::now() + options.peerLimit;
    const auto size = static_cast<std::uint32_t>(url.size());
    const std::array<char, 4> prefix{static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                                     static_cast<char>(size >> 8), static_cast<char>(size)};
    // A primary that refuses the peer answers at once and may close before taking the rest,
    // so a write that fails still leaves its answer to be read.
    const bool sent = writeAll(peer.get(), prefix.data(), prefix.size(), deadline) &&
                      writeAll(peer.get(), url.data(), url.size(), deadline);
    char word = 0;
    if (!readAll(peer.get(), &word, 1, deadline)) {
        return HandOff::failed;
    }
    if (!sent) {
        return word == refused ? HandOff::refused : HandOff::failed;
    }
    if (word == taken) {
        return HandOff::taken;
    }
    return word == refused ? HandOff::refused : HandOff::failed;
}

void SingleInstance::start(Receiver receiver) {
    if (thread_.joinable() || !listener_.valid()) {
        return;
    }
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        logger().error("The instance listener cannot start: {}", std::strerror(errno));
        return;
    }
    wakeRead_ = FileDescriptor(pipe[0]);
    wakeWrite_ = FileDescriptor(pipe[1]);
    receiver_ = std::move(receiver);
    thread_ = std::thread([this] { run(); });
}

void SingleInstance::stop() {
    stopping_ = true;
    if (thread_.joinable()) {
        const char wake = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(wakeWrite_.get(), &wake, 1);
        thread_.join();
    }
    if (listener_.valid()) {
        // Still holding the lock: the socket file is ours to remove.
        ::unlink((folder_ / socketName).c_str());
        listener_.reset();
    }
    lock_.reset();
}

void SingleInstance::run() {
    while (!stopping_) {
        std::array<pollfd, 2> entries{pollfd{listener_.get(), POLLIN, 0},
                                      pollfd{wakeRead_.get(), POLLIN, 0}};
        if (::poll(entries.data(), entries.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            logger().error("The instance listener stopped: {}", std::strerror(errno));
            return;
        }
        if (entries[1].revents != 0 || stopping_) {
            return;
        }
        if ((entries[0].revents & POLLIN) == 0) {
            continue;
        }
        FileDescriptor peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (peer.valid()) {
            serve(peer.get());
        }
    }
}

void SingleInstance::serve(int peer) {
    const auto deadline = Clock::now() + options_.peerLimit;
    if (peerUser(peer) != options_.owner) {
        logger().error("Refused an instance peer of another user");
        answer(peer, refused, deadline);
        return;
    }
    std::array<unsigned char, 4> prefix{};
    if (!readAll(peer, reinterpret_cast<char*>(prefix.data()), prefix.size(), deadline)) {
        return;
    }
    const std::uint32_t size = (std::uint32_t{prefix[0]} << 24) | (std::uint32_t{prefix[1]} << 16) |
                               (std::uint32_t{prefix[2]} << 8) | std::uint32_t{prefix[3]};
    if (size > maxURLBytes) {
        // Nothing of the body is read: refused by its announced length alone.
        logger().error("Refused a handed-over address of {} bytes", size);
        answer(peer, refused, deadline);
        return;
    }
    std::string url(size, '\0');
    if (!readAll(peer, url.data(), url.size(), deadline)) {
        return;
    }
    if (receiver_) {
        receiver_(std::move(url));
    }
    answer(peer, taken, deadline);
}

InstanceLaunch InstanceLaunch::decide(const SingleInstance::Options& options,
                                      std::optional<std::string_view> url) {
    InstanceLaunch launch;
    const auto deadline = Clock::now() + options.connectLimit;
    for (;;) {
        std::string error;
        launch.primary = SingleInstance::becomePrimary(options, &error);
        if (launch.primary) {
            return launch;
        }
        if (!error.empty()) {
            launch.error = std::move(error);
            launch.handOff = SingleInstance::HandOff::failed;
            return launch;
        }
        launch.handOff = SingleInstance::handOff(options, url.value_or(std::string_view()));
        if (launch.handOff != SingleInstance::HandOff::noPrimary) {
            return launch;
        }
        // The lock's holder is starting and not listening yet, or has just ended.
        if (Clock::now() >= deadline) {
            launch.error = "the running instance does not listen";
            launch.handOff = SingleInstance::HandOff::failed;
            return launch;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace dorediz::platform
