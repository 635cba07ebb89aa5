/*
 * Binds the port in the constructor and runs the listen loop on a thread, either at once or, while
 * holding is set, when acceptAll() is called. Held servers wait in a process-wide list of plain
 * pointers guarded by heldMutex, and stop() takes a server out of it before the object goes.
 * shutDownConnection works apart from this, on the process's open descriptors.
 */
#include "tools/standin-support/ServingThread.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <httplib.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace dorediz::tools {

namespace {

std::mutex heldMutex;
bool holding = false;
std::vector<ServingThread*> held;

}  // namespace

void ServingThread::holdConnections() {
    std::lock_guard lock(heldMutex);
    holding = true;
}

void ServingThread::acceptAll() {
    std::vector<ServingThread*> starting;
    {
        std::lock_guard lock(heldMutex);
        holding = false;
        // Taken out under the lock but started after it: start() waits for the listen loop, and
        // heldMutex should not be held that long.
        starting.swap(held);
    }
    for (ServingThread* serving : starting) {
        serving->start();
    }
}

ServingThread::ServingThread(httplib::Server& server, std::string_view who, int port)
    : server_(server) {
    // bind_to_port only tells whether it worked, so the requested port is kept; bind_to_any_port
    // returns the port it picked. Either failure ends as a value that is not above 0.
    port_ = port > 0 ? (server_.bind_to_port("127.0.0.1", port) ? port : -1)
                     : server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        throw std::runtime_error(std::string(who) + ": cannot bind 127.0.0.1");
    }
    {
        // Bound and listening: connections wait in the kernel's queue until accepted.
        std::lock_guard lock(heldMutex);
        if (holding) {
            held.push_back(this);
            return;
        }
    }
    start();
}

void ServingThread::start() {
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop() before the listen loop runs would be lost and the join would hang.
    while (!server_.is_running()) {
        std::this_thread::yield();
    }
}

ServingThread::~ServingThread() {
    stop();
}

void ServingThread::stop() {
    {
        std::lock_guard lock(heldMutex);
        held.erase(std::remove(held.begin(), held.end(), this), held.end());
    }
    // A server still held, or stopped before, has no thread to join, so nothing more happens.
    if (thread_.joinable()) {
        server_.stop();
        thread_.join();
    }
}

void shutDownConnection(int serverPort, const std::string& remoteAddress, int remotePort) {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) {
        return;
    }
    in_addr remote{};
    inet_pton(AF_INET, remoteAddress.c_str(), &remote);
    while (dirent* entry = readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        // This also passes over "." and "..", which atoi turns into 0.
        if (fd <= 2) {
            continue;
        }
        sockaddr_in local{};
        sockaddr_in peer{};
        socklen_t localSize = sizeof local;
        socklen_t peerSize = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0 ||
            local.sin_family != AF_INET || peer.sin_family != AF_INET) {
            continue;
        }
        // A client in this same process has a socket with the two ports the other way round, so
        // only the serving end matches.
        if (ntohs(local.sin_port) == serverPort && ntohs(peer.sin_port) == remotePort &&
            peer.sin_addr.s_addr == remote.s_addr) {
            // Shut down, not closed: the descriptor still belongs to httplib, and closing it here
            // could hit a reused number later.
            shutdown(fd, SHUT_RDWR);
            break;
        }
    }
    closedir(dir);
}

}  // namespace dorediz::tools
