#pragma once

// A SOCKS5 proxy on loopback through which a contained browser makes every connection
// (http, https, WebSockets, whatever the page script opens). It resolves every name
// itself, refuses a destination when any of its addresses belongs to this machine or the
// local network (RequestGuard::isLocalAddress), and connects only to the addresses it
// checked, so a name cannot change its answer between the check and the connection.

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dorediz::platform {

class PublicNetworkProxy {
  public:
    // The addresses of a host name (the system's resolver by default).
    using Resolver = std::function<std::vector<sockaddr_storage>(const std::string& host)>;
    // Whether an address (with its port) may not be reached (RequestGuard::isLocalAddress
    // by default).
    using AddressFilter = std::function<bool(const sockaddr_storage&)>;

    static constexpr int connectionLimit = 64;

    explicit PublicNetworkProxy(Resolver resolver = {}, AddressFilter refuse = {});
    // Stops: no new connection, open ones are cut and their threads joined.
    ~PublicNetworkProxy();
    PublicNetworkProxy(const PublicNetworkProxy&) = delete;
    PublicNetworkProxy& operator=(const PublicNetworkProxy&) = delete;

    // Listens on 127.0.0.1, a free port. False with `error` set.
    bool start(std::string& error);
    void stop();
    int port() const { return port_; }
    // The browser switches that send every connection through this proxy (loopback too).
    std::vector<std::string> browserSwitches() const;

    // Destinations refused so far ("host:port"), oldest first (at most the last 64).
    std::vector<std::string> refused() const;
    int connectionsServed() const { return served_.load(); }

  private:
    struct Connection {
        std::thread thread;
        int client = -1;
        int upstream = -1;
        std::atomic<bool> done{false};
    };

    void acceptLoop();
    void serve(Connection& connection);
    // Remembers a refusal; the number of refusals so far.
    int noteRefused(const std::string& destination);
    void reapFinished(bool all);

    Resolver resolver_;
    AddressFilter refuse_;
    int listener_ = -1;
    int stopEvent_ = -1;  // an eventfd that turns readable once, for every waiting thread
    int port_ = 0;
    std::thread acceptor_;
    std::mutex mutex_;
    std::list<Connection> connections_;
    mutable std::mutex refusedMutex_;
    std::vector<std::string> refused_;
    int refusedCount_ = 0;
    std::atomic<int> served_{0};
};

}  // namespace dorediz::platform
