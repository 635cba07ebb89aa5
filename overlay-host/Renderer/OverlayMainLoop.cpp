#include "overlay-host/Renderer/OverlayMainLoop.h"

namespace dorediz::overlay {

OverlayMainLoop::OverlayMainLoop(platform::Clock& clock) : clock_(clock) {}

OverlayMainLoop::~OverlayMainLoop() {
    Quit();
}

bool OverlayMainLoop::Post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (quit_) {
            return false;
        }
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
    return true;
}

bool OverlayMainLoop::PostDelayed(platform::Clock::Duration delay, std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (quit_) {
        return false;
    }
    // The timer id is known only after scheduling; the shared slot lets the callback find it.
    auto id = std::make_shared<platform::Clock::TimerId>(0);
    *id = clock_.scheduleAfter(delay, [this, id, task = std::move(task)]() mutable {
        {
            std::lock_guard inner(mutex_);
            timers_.erase(*id);
        }
        Post(std::move(task));
    });
    timers_.insert(*id);
    return true;
}

void OverlayMainLoop::Quit() {
    std::set<platform::Clock::TimerId> timers;
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        timers.swap(timers_);
    }
    for (const auto id : timers) {
        clock_.cancel(id);
    }
    wake_.notify_all();
}

bool OverlayMainLoop::quitting() const {
    std::lock_guard lock(mutex_);
    return quit_;
}

void OverlayMainLoop::Run() {
    runner_ = std::this_thread::get_id();
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return quit_ || !tasks_.empty(); });
            if (quit_) {
                tasks_.clear();
                return;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

void OverlayMainLoop::RunPending() {
    runner_ = std::this_thread::get_id();
    std::size_t count = 0;
    {
        std::lock_guard lock(mutex_);
        count = tasks_.size();
    }
    while (count-- > 0) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            if (quit_ || tasks_.empty()) {
                return;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

}  // namespace dorediz::overlay
