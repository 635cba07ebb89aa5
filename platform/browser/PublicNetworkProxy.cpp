/*
 * Runs the server side of SOCKS5: one accepting thread takes loopback connections and gives each a
 * thread of its own, which does the handshake, resolves and checks the destination, connects out
 * and then copies bytes until one side closes. The sockets are non-blocking and wait in poll
 * together with one stop event, so stop() can wake a thread from these waits. The accepting thread
 * and stop() share connections_ under mutex_; the refusal list has a mutex of its own because the
 * serving threads write it.
 */
#include "platform/browser/PublicNetworkProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/browser/RequestGuard.h"
#include "platform/system/Log.h"

namespace dorediz::platform {

namespace {

const Log& log() {
    static const Log instance("com.revudizer.dorediz", "browser");
    return instance;
}

// Handshake reads and outgoing connections give up after this long (the browser's own
// limits are longer; an idle relayed connection has none).
constexpr int ioLimitMs = 10'000;

// Reply codes of the SOCKS5 protocol. The values go onto the wire as they stand, so they cannot be
// renumbered.
enum Reply : std::uint8_t {
    succeeded = 0,
    generalFailure = 1,
    notAllowed = 2,
    hostUnreachable = 4,
    connectionRefused = 5,
    commandNotSupported = 7,
    addressTypeNotSupported = 8,
};

// Waits until `fd` is ready for `events` or the stop event fires; false on stop or time-out.
bool waitFor(int fd, short events, int stopEvent, int limitMs) {
    // The stop event is polled beside the socket, and a stop wins even when the socket is ready as
    // well. A limitMs of -1 waits without a limit.
    pollfd fds[2] = {{fd, events, 0}, {stopEvent, POLLIN, 0}};
    int ready;
    do {
        ready = ::poll(fds, 2, limitMs);
    } while (ready < 0 && errno == EINTR);
    // Errors and hang-ups count as ready too: the caller's next recv, send or getsockopt then
    // finds out what happened.
    return ready > 0 && fds[1].revents == 0 && fds[0].revents != 0;
}

// Reads exactly `size` bytes within the handshake limit.
bool readExactly(int fd, std::uint8_t* into, std::size_t size, int stopEvent) {
    std::size_t got = 0;
    while (got < size) {
        if (!waitFor(fd, POLLIN, stopEvent, ioLimitMs)) {
            return false;
        }
        const ssize_t count = ::recv(fd, into + got, size - got, 0);
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        // Zero means the peer closed before all the bytes came. That is a failure like an error,
        // since half a message cannot be parsed.
        if (count <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(count);
    }
    return true;
}

// Sends the whole buffer, going on after partial writes and waiting only when the socket has no
// room. After a false result part of the data may already have been sent, so the connection cannot
// be used for another message.
bool writeAll(int fd, const std::uint8_t* data, std::size_t size, int stopEvent) {
    std::size_t sent = 0;
    while (sent < size) {
        // Without MSG_NOSIGNAL, writing to a peer that has closed would raise SIGPIPE, which by
        // default ends the whole process; with it send fails and this connection alone ends.
        const ssize_t count = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLOUT, stopEvent, ioLimitMs)) {
                return false;
            }
            continue;
        }
        if (count <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(count);
    }
    return true;
}

// The ten bytes are version 5, the code, a reserved zero, address type 1 (IPv4), and four address
// and two port bytes left at zero. The result of the write is ignored: if the client is gone, the
// next read or write on its socket shows it.
void sendReply(int fd, Reply reply, int stopEvent) {
    const std::uint8_t bytes[10] = {5, reply, 0, 1, 0, 0, 0, 0, 0, 0};
    writeAll(fd, bytes, sizeof bytes, stopEvent);
}

// Connects to `address` within the limit; the socket, or −1.
int connectTo(const sockaddr_storage& address, int stopEvent) {
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    const socklen_t length =
        address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 &&
        errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    // A non-blocking connect normally returns at once with EINPROGRESS; the socket turns writable
    // when the attempt has ended, whether it succeeded or failed.
    if (!waitFor(fd, POLLOUT, stopEvent, ioLimitMs)) {
        ::close(fd);
        return -1;
    }
    // Writable alone does not mean connected. SO_ERROR holds the outcome of the attempt: 0 for
    // success, otherwise an error such as ECONNREFUSED.
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Copies both ways until either side closes or the proxy stops.
void relay(int a, int b, int stopEvent) {
    std::uint8_t buffer[16384];
    for (;;) {
        pollfd fds[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {stopEvent, POLLIN, 0}};
        int ready;
        do {
            ready = ::poll(fds, 3, -1);
        } while (ready < 0 && errno == EINTR);
        if (ready < 0 || fds[2].revents != 0) {
            return;
        }
        for (int side = 0; side < 2; ++side) {
            if (fds[side].revents == 0) {
                continue;
            }
            const int from = side == 0 ? a : b;
            const int to = side == 0 ? b : a;
            // A chunk is written out in full before more is read, so a slow receiver holds back
            // its sender and a connection needs one buffer only. A receiver that takes nothing for
            // 10 seconds makes writeAll fail and ends the relay.
            const ssize_t count = ::recv(from, buffer, sizeof buffer, MSG_DONTWAIT);
            if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            // Returning leaves both sockets open; the thread function in acceptLoop closes them.
            if (count <= 0 || !writeAll(to, buffer, static_cast<std::size_t>(count), stopEvent)) {
                return;
            }
        }
    }
}

// The address without its port, for the log and for destinations. IPv6 gets brackets so that a
// port can be appended unambiguously, as in "[::1]:443". Families other than AF_INET are read as
// IPv6.
std::string describe(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text,
                    sizeof text);
        return text;
    }
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text,
                sizeof text);
    return std::string("[") + text + "]";
}

}  // namespace

// An empty function object selects the default, so resolver_ and refuse_ can be called later
// without a check.
PublicNetworkProxy::PublicNetworkProxy(Resolver resolver, AddressFilter refuse)
    : resolver_(resolver ? std::move(resolver) : Resolver(RequestGuard::resolveHost)),
      refuse_(refuse ? std::move(refuse) : AddressFilter(RequestGuard::isLocalAddress)) {}

// The threads use this object's members, so they have to be joined before the members are
// destroyed.
PublicNetworkProxy::~PublicNetworkProxy() {
    stop();
}

bool PublicNetworkProxy::start(std::string& error) {
    // Already listening: a second start() keeps the same port and thread.
    if (listener_ >= 0) {
        return true;
    }
    stopEvent_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (stopEvent_ < 0 || listener_ < 0 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // errno is read before stop(), whose own system calls could overwrite it. stop() also
        // copes with a half-finished start: it skips descriptors that are still -1 and a thread
        // that was never started.
        error = std::string("cannot listen for the browser's connections: ") + std::strerror(errno);
        stop();
        return false;
    }
    // The address was bound with port 0, so the system chose a free port; getsockname has put it
    // into the structure.
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
    return true;
}

void PublicNetworkProxy::stop() {
    // Nobody reads the eventfd, so after this one write it stays readable and wakes every thread
    // that polls it, now or later.
    if (stopEvent_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(stopEvent_, &one, sizeof one);
    }
    // The accepting thread goes first: once it has ended, no connection can be added behind the
    // back of reapFinished(true).
    if (acceptor_.joinable()) {
        acceptor_.join();
    }
    reapFinished(true);
    // Closed only after all threads are joined, since they poll these descriptors until they end.
    // Back at -1, they let start() run again and make a second stop() harmless.
    for (int* fd : {&listener_, &stopEvent_}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

// Call after start(): before it the port is still 0. With a socks5 proxy Chromium hands over host
// names unresolved, so the lookup happens in serve().
std::vector<std::string> PublicNetworkProxy::browserSwitches() const {
    return {
        "--proxy-server=socks5://127.0.0.1:" + std::to_string(port_),
        // Without this the browser goes to loopback directly.
        "--proxy-bypass-list=<-loopback>",
        // WebRTC may not send datagrams of its own (they cannot go through the proxy).
        "--force-webrtc-ip-handling-policy=disable_non_proxied_udp",
        "--webrtc-ip-handling-policy=disable_non_proxied_udp",
        "--disable-quic",
    };
}

void PublicNetworkProxy::reapFinished(bool all) {
    std::list<Connection> finished;
    {
        // Entries are moved out under the lock and joined after it is released, so a slow join
        // does not hold mutex_. Splicing moves list nodes without copying them, which matters
        // because each running thread holds a reference to its Connection.
        std::lock_guard lock(mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (all || it->done.load()) {
                auto next = std::next(it);
                finished.splice(finished.end(), connections_, it);
                it = next;
            } else {
                ++it;
            }
        }
    }
    // With `all` set, threads may still be running here; the stop event must have fired before, or
    // the join would wait for as long as the relay stays open. A resolver call in progress is
    // waited for in any case.
    for (auto& connection : finished) {
        if (connection.thread.joinable()) {
            connection.thread.join();
        }
    }
}

void PublicNetworkProxy::acceptLoop() {
    for (;;) {
        if (!waitFor(listener_, POLLIN, stopEvent_, -1)) {
            return;
        }
        // Finished connections stay in the list until the next one arrives or the proxy stops.
        // Reaping before the count below keeps them from using up the limit.
        reapFinished(false);
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) {
            continue;
        }
        std::lock_guard lock(mutex_);
        // Over the limit the client is closed without a SOCKS reply: with 64 entries in the list,
        // the 65th connection is dropped.
        if (static_cast<int>(connections_.size()) >= connectionLimit) {
            ::close(client);
            continue;
        }
        // The element is referenced by its thread, so the container must keep addresses stable
        // when others are added or removed; std::list does, a vector would not.
        Connection& connection = connections_.emplace_back();
        connection.client = client;
        connection.thread = std::thread([this, &connection] {
            serve(connection);
            ::close(connection.client);
            if (connection.upstream >= 0) {
                ::close(connection.upstream);
            }
            // Set last, when the sockets are closed: a thread that reapFinished(false) joins has
            // nothing left to do but return, so accepting is not held up.
            connection.done = true;
        });
    }
}

// The count runs on while the list keeps the last 64, so the count can be larger than the list. A
// destination refused twice is listed twice.
int PublicNetworkProxy::noteRefused(const std::string& destination) {
    std::lock_guard lock(refusedMutex_);
    ++refusedCount_;
    refused_.push_back(destination);
    if (refused_.size() > 64) {
        refused_.erase(refused_.begin());
    }
    return refusedCount_;
}

std::vector<std::string> PublicNetworkProxy::refused() const {
    std::lock_guard lock(refusedMutex_);
    return refused_;
}

// Handles one client from greeting to end of relay, in the order SOCKS5 prescribes. It closes
// nothing itself: each early return leaves the sockets to the calling thread, which closes the
// upstream one only if it was stored in the connection.
void PublicNetworkProxy::serve(Connection& connection) {
    const int fd = connection.client;
    std::uint8_t head[2];
    // The greeting is the version and the number of offered methods, then one byte for each; a
    // single length byte means 255 at most, the size of the array below.
    if (!readExactly(fd, head, 2, stopEvent_) || head[0] != 5 || head[1] == 0) {
        return;
    }
    std::uint8_t methods[255];
    if (!readExactly(fd, methods, head[1], stopEvent_)) {
        return;
    }
    bool anonymous = false;
    for (int i = 0; i < head[1]; ++i) {
        anonymous = anonymous || methods[i] == 0;
    }
    // Method 0 is "no authentication"; 0xFF tells the client that none of its methods will do,
    // after which the connection ends.
    const std::uint8_t choice[2] = {5, static_cast<std::uint8_t>(anonymous ? 0 : 0xFF)};
    if (!writeAll(fd, choice, 2, stopEvent_) || !anonymous) {
        return;
    }
    std::uint8_t request[4];
    if (!readExactly(fd, request, 4, stopEvent_) || request[0] != 5) {
        return;
    }
    std::string host;
    std::vector<sockaddr_storage> addresses;
    if (request[3] == 1 || request[3] == 4) {
        sockaddr_storage storage{};
        if (request[3] == 1) {
            auto& four = reinterpret_cast<sockaddr_in&>(storage);
            four.sin_family = AF_INET;
            if (!readExactly(fd, reinterpret_cast<std::uint8_t*>(&four.sin_addr), 4, stopEvent_)) {
                return;
            }
        } else {
            auto& six = reinterpret_cast<sockaddr_in6&>(storage);
            six.sin6_family = AF_INET6;
            if (!readExactly(fd, six.sin6_addr.s6_addr, 16, stopEvent_)) {
                return;
            }
        }
        host = describe(storage);
        addresses.push_back(storage);
    } else if (request[3] == 3) {
        std::uint8_t length = 0;
        if (!readExactly(fd, &length, 1, stopEvent_) || length == 0) {
            return;
        }
        host.resize(length);
        if (!readExactly(fd, reinterpret_cast<std::uint8_t*>(host.data()), length, stopEvent_)) {
            return;
        }
    } else {
        // The length of an unknown address type is unknown too, so the rest of the request cannot
        // be read and the answer goes out at once.
        sendReply(fd, addressTypeNotSupported, stopEvent_);
        return;
    }
    std::uint8_t portBytes[2];
    if (!readExactly(fd, portBytes, 2, stopEvent_)) {
        return;
    }
    // The port comes high byte first: 0x01 0xBB gives 256 + 187 = 443.
    const std::uint16_t port = static_cast<std::uint16_t>((portBytes[0] << 8) | portBytes[1]);
    const std::string destination = host + ":" + std::to_string(port);
    // Command 1 is CONNECT, the only one served. It is checked after the whole request has been
    // read, so the reply follows a complete message.
    if (request[1] != 1) {
        sendReply(fd, commandNotSupported, stopEvent_);
        return;
    }
    if (addresses.empty()) {
        // A name, or a literal in any spelling the resolver reads; a name in brackets is an
        // IPv6 literal.
        std::string name = host;
        if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
            name = name.substr(1, name.size() - 2);
        }
        // A C string ends at the first NUL, so the default resolver would look up a shorter name
        // than the one recorded as the destination.
        if (name.find('\0') != std::string::npos) {
            sendReply(fd, notAllowed, stopEvent_);
            return;
        }
        addresses = resolver_(name);
    }
    if (addresses.empty()) {
        sendReply(fd, hostUnreachable, stopEvent_);
        return;
    }
    // All addresses are checked before the first connection is tried: a name with one public and
    // one refused address is refused as a whole. The port is filled in first because the filter
    // sees it too.
    for (auto& address : addresses) {
        if (address.ss_family == AF_INET) {
            reinterpret_cast<sockaddr_in&>(address).sin_port = htons(port);
        } else if (address.ss_family == AF_INET6) {
            reinterpret_cast<sockaddr_in6&>(address).sin6_port = htons(port);
        }
        if (refuse_(address)) {
            // A page can try thousands a second: the first few are logged, then every
            // thousandth with the count.
            const int count = noteRefused(destination);
            // Refusals 1 to 20 are logged, 21 to 999 are not, 1000 is.
            if (count <= 20 || count % 1000 == 0) {
                log().notice("refused a browser connection to {} ({}; {} refused so far)",
                             destination.substr(0, 200), describe(address), count);
            }
            sendReply(fd, notAllowed, stopEvent_);
            return;
        }
    }
    for (const auto& address : addresses) {
        if (address.ss_family != AF_INET && address.ss_family != AF_INET6) {
            continue;
        }
        // The addresses are tried in the resolver's order, each with its own 10 second limit,
        // until one answers.
        connection.upstream = connectTo(address, stopEvent_);
        if (connection.upstream >= 0) {
            break;
        }
    }
    if (connection.upstream < 0) {
        sendReply(fd, connectionRefused, stopEvent_);
        return;
    }
    ++served_;
    sendReply(fd, succeeded, stopEvent_);
    relay(fd, connection.upstream, stopEvent_);
}

}  // namespace dorediz::platform
