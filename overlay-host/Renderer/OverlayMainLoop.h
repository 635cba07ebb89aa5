#pragma once

// The renderer's UI thread: a loop that runs posted tasks one at a time on the thread that
// called Run(), with delayed tasks on the injectable clock. Quit() ends Run() after the
// current task; tasks still pending then are dropped.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/system/Clock.h"

namespace dorediz::overlay {

class OverlayMainLoop {
  public:
    explicit OverlayMainLoop(platform::Clock& clock = platform::Clock::system());
    ~OverlayMainLoop();
    OverlayMainLoop(const OverlayMainLoop&) = delete;
    OverlayMainLoop& operator=(const OverlayMainLoop&) = delete;

    // Safe from any thread. False once the loop has quit.
    bool Post(std::function<void()> task);
    bool PostDelayed(platform::Clock::Duration delay, std::function<void()> task);
    void Quit();

    // Runs tasks until Quit().
    void Run();
    // Runs the tasks already posted, then returns (tests).
    void RunPending();

    bool quitting() const;
    platform::Clock& clock() const { return clock_; }

  private:
    // Shared with pending timers, which may fire while the loop is being destroyed.
    struct Queue {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> tasks;
        std::set<platform::Clock::TimerId> timers;
        bool quit = false;

        bool post(std::function<void()> task);
    };

    platform::Clock& clock_;
    std::shared_ptr<Queue> queue_;
};

}  // namespace dorediz::overlay
