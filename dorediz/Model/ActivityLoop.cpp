#include "dorediz/Model/ActivityLoop.h"

#include "platform/runtime/MainThread.h"

namespace dorediz::model {

ActivityLoop::ActivityLoop(platform::Clock& clock, std::function<void()> tick)
    : clock_(clock), tick_(std::move(tick)) {}

ActivityLoop::~ActivityLoop() {
    lifetime_.end();
    next_.cancel();
}

void ActivityLoop::start() {
    stop();
    running_ = true;
    const std::uint64_t run = run_;
    const platform::Lifetime::Guard guard = lifetime_.guard();
    // The first tick on the event loop's next turn, as a newly started task would run.
    platform::MainThread::post([this, guard, run] {
        if (guard && run == run_) {
            turn(run);
        }
    });
}

void ActivityLoop::stop() {
    running_ = false;
    ++run_;  // whatever the old run scheduled is void
    next_.cancel();
}

void ActivityLoop::turn(std::uint64_t run) {
    const platform::Lifetime::Guard guard = lifetime_.guard();
    if (tick_) {
        tick_();
    }
    // The tick may have stopped or restarted the loop, or ended its owner.
    if (!guard || run != run_) {
        return;
    }
    next_ = platform::MainTimer::after(
        interval,
        [this, guard, run] {
            if (guard && run == run_) {
                turn(run);
            }
        },
        clock_);
}

}  // namespace dorediz::model
