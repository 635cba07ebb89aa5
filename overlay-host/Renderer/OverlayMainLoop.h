#pragma once

// The renderer's UI thread: a loop that runs posted tasks one at a time on the thread that
// called Run(), with delayed tasks on the injectable clock. Quit() ends Run() after the
// current task; tasks still pending then are dropped.

#include <condition_variable>
#include <deque>
#include <functional>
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

    bool IsCurrent() const { return std::this_thread::get_id() == runner_; }
    bool quitting() const;
    platform::Clock& clock() const { return clock_; }

  private:
    platform::Clock& clock_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    std::set<platform::Clock::TimerId> timers_;
    bool quit_ = false;
    std::thread::id runner_;
};

}  // namespace dorediz::overlay
