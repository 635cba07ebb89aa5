#pragma once

// A small website on 127.0.0.1 (a free port) for the website inspection tests: a home page
// with web-font rules, design tokens, a sticky header, a 5,000 px tall body, a pop-up and
// jumps to a mail address; a redirect to it, a ZIP archive, a page that never finishes its
// script, a redirect into the local network, and whatever answers a test adds. Every request
// is recorded.

#include <cstddef>
#include <map>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace dorediz::tools {

class ServingThread;

class WebsiteFixture {
  public:
    struct Answer {
        int status = 200;
        std::string contentType;
        std::string body;
        std::map<std::string, std::string> headers;
        int delayMs = 0;  // a slow server: the answer starts this late (real time)
        // A server that never goes quiet: the body goes out a byte at a time, this far apart
        // (real time), until it ends or the fixture stops.
        int trickleMs = 0;
    };

    // Starts serving; throws std::runtime_error when no port can be bound.
    WebsiteFixture();
    ~WebsiteFixture();
    WebsiteFixture(const WebsiteFixture&) = delete;
    WebsiteFixture& operator=(const WebsiteFixture&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT" followed by `path`.
    std::string url(const std::string& path) const;

    // Adds or replaces the answer for one path (the query is not part of it).
    void serve(const std::string& path, Answer answer);
    // Paths requested so far, in order.
    std::vector<std::string> requests() const;
    std::size_t requestCount(const std::string& path) const;
    // Bytes of trickled answers sent so far.
    std::size_t trickled() const;

    // The home page: the sticky header is 80 px of #e4572e, the page 5,000 px tall.
    static std::string homePage();
    // A page `height` px tall of one colour.
    static std::string plainPage(int height, const std::string& title);

  private:
    std::unique_ptr<httplib::Server> server_;
    std::unique_ptr<ServingThread> serving_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, Answer> answers_;
    std::vector<std::string> requests_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::size_t trickled_ = 0;
};

}  // namespace dorediz::tools
