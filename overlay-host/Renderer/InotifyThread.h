#pragma once

// One inotify descriptor read on a thread of its own: each read's events go to the handler
// on that thread, in the kernel's order, until Stop() (or the destructor) ends the thread.

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace dorediz::overlay {

class InotifyThread {
  public:
    struct Event {
        int watch = -1;
        std::uint32_t mask = 0;
        std::string name;  // within a watched folder; empty for the watched path itself
    };
    using Handler = std::function<void(const std::vector<Event>& events)>;

    InotifyThread();
    ~InotifyThread();
    InotifyThread(const InotifyThread&) = delete;
    InotifyThread& operator=(const InotifyThread&) = delete;

    // False when the descriptors could not be had; nothing is ever read then.
    bool valid() const { return inotify_ >= 0 && wake_ >= 0; }
    // For adding and removing watches.
    int descriptor() const { return inotify_; }
    void Start(Handler handler);
    void Stop();
    bool running() const { return reader_.joinable(); }

  private:
    void readEvents(const Handler& handler);

    int inotify_ = -1;
    int wake_ = -1;
    std::thread reader_;
};

}  // namespace dorediz::overlay
