#pragma once

#include <chrono>
#include <thread>

namespace dorediz::platform::testing {

// Polls `condition` until it holds or `limit` has passed. Only for waiting on real
// processes (a browser, a daemon, another test process); logic timers run on ManualClock.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(20),
                std::chrono::milliseconds poll = std::chrono::milliseconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(poll);
    }
    return true;
}

}  // namespace dorediz::platform::testing
