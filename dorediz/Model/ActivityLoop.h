#pragma once

#include <cstdint>
#include <functional>

#include "platform/runtime/Lifetime.h"
#include "platform/runtime/Sleep.h"
#include "platform/system/Clock.h"

namespace dorediz::model {

// The one-second activity loop: a tick at once, then one a second after the previous tick
// returned (not on a fixed beat). start() replaces a running loop; stop() cancels it, and no
// tick runs after it returns. Main thread only.
class ActivityLoop {
  public:
    static constexpr platform::Clock::Duration interval = std::chrono::seconds(1);

    ActivityLoop(platform::Clock& clock, std::function<void()> tick);
    ~ActivityLoop();

    void start();
    void stop();
    bool isRunning() const { return running_; }

  private:
    void turn(std::uint64_t run);

    platform::Clock& clock_;
    std::function<void()> tick_;
    platform::MainTimer next_;
    bool running_ = false;
    std::uint64_t run_ = 0;  // counts starts and stops
    platform::Lifetime lifetime_;
};

}  // namespace dorediz::model
