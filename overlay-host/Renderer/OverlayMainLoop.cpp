#include "overlay-host/Renderer/OverlayMainLoop.h"

namespace dorediz::overlay {

OverlayMainLoop::OverlayMainLoop(platform::Clock& clock)
    : clock_(clock), queue_(std::make_shared<Queue>()) {}

OverlayMainLoop::~OverlayMainLoop() {
    Quit();
}

bool OverlayMainLoop::Queue::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex);
        if (quit) {
            return false;
        }
        tasks.push_back(std::move(task));
    }
    wake.notify_one();
    return true;
}

bool OverlayMainLoop::Post(std::function<void()> task) {
    return queue_->post(std::move(task));
}

bool OverlayMainLoop::PostDelayed(platform::Clock::Duration delay, std::function<void()> task) {
    std::lock_guard lock(queue_->mutex);
    if (queue_->quit) {
        return false;
    }
    // The id is known only once scheduled; the callback waits for the lock held here.
    auto id = std::make_shared<platform::Clock::TimerId>(0);
    *id = clock_.scheduleAfter(
        delay, [weak = std::weak_ptr<Queue>(queue_), id, task = std::move(task)]() mutable {
            const auto queue = weak.lock();
            if (!queue) {
                return;
            }
            {
                std::lock_guard inner(queue->mutex);
                queue->timers.erase(*id);
            }
            queue->post(std::move(task));
        });
    queue_->timers.insert(*id);
    return true;
}

void OverlayMainLoop::Quit() {
    std::set<platform::Clock::TimerId> timers;
    {
        std::lock_guard lock(queue_->mutex);
        queue_->quit = true;
        timers.swap(queue_->timers);
    }
    for (const auto id : timers) {
        clock_.cancel(id);
    }
    queue_->wake.notify_all();
}

bool OverlayMainLoop::quitting() const {
    std::lock_guard lock(queue_->mutex);
    return queue_->quit;
}

void OverlayMainLoop::Run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(queue_->mutex);
            queue_->wake.wait(lock, [this] { return queue_->quit || !queue_->tasks.empty(); });
            if (queue_->quit) {
                queue_->tasks.clear();
                return;
            }
            task = std::move(queue_->tasks.front());
            queue_->tasks.pop_front();
        }
        task();
    }
}

void OverlayMainLoop::RunPending() {
    std::size_t count = 0;
    {
        std::lock_guard lock(queue_->mutex);
        count = queue_->tasks.size();
    }
    while (count-- > 0) {
        std::function<void()> task;
        {
            std::lock_guard lock(queue_->mutex);
            if (queue_->quit || queue_->tasks.empty()) {
                return;
            }
            task = std::move(queue_->tasks.front());
            queue_->tasks.pop_front();
        }
        task();
    }
}

}  // namespace dorediz::overlay
