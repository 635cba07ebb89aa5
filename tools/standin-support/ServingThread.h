#pragma once

#include <string>
#include <string_view>
#include <thread>

namespace httplib {
class Server;
}

namespace dorediz::tools {

// Serves an httplib server on 127.0.0.1 from a thread of its own, from construction until
// stop() or destruction, which wait for the thread. Port 0 takes any free port.
class ServingThread {
  public:
    // Throws std::runtime_error naming `who` when the port cannot be bound.
    ServingThread(httplib::Server& server, std::string_view who, int port = 0);

    // For a stand-in's main: servers made from now on listen at once but take no connection
    // until acceptAll(), so a client that comes while the stand-in is still being set up
    // waits for it instead of meeting one half made. Main thread, before the servers.
    static void holdConnections();
    // The held servers take their connections from now on.
    static void acceptAll();
    ~ServingThread();
    ServingThread(const ServingThread&) = delete;
    ServingThread& operator=(const ServingThread&) = delete;

    int port() const { return port_; }
    // Stops serving; the server's handlers still running are waited for. Idempotent.
    void stop();

  private:
    void start();

    httplib::Server& server_;
    int port_ = 0;
    std::thread thread_;
};

// httplib hands handlers no socket, so a connection a stand-in drops on purpose is found by its
// two ends and shut down before anything is written.
void shutDownConnection(int serverPort, const std::string& remoteAddress, int remotePort);

}  // namespace dorediz::tools
