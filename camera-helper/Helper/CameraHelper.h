#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "DoredizCore/Control/CameraHelperDocuments.h"
#include "camera-helper/Helper/Systemctl.h"
#include "platform/system/Clock.h"

namespace dorediz::camerahelper {

// The two operations on the camera service's user unit. Time is read from the clock and every
// pause goes through `sleep`, so tests drive the deadlines with a ManualClock.
class CameraHelper {
  public:
    using Sleep = std::function<void(platform::Clock::Duration)>;

    static constexpr std::chrono::seconds handOffLimit{3};
    static constexpr std::chrono::seconds kickLimit{3};
    static constexpr std::chrono::milliseconds pollWhileAlive{2};
    static constexpr std::chrono::milliseconds pollAfterExit{5};
    static constexpr std::chrono::milliseconds pollForStart{20};

    CameraHelper(const Systemctl& systemctl, platform::Clock& clock, Sleep sleep);

    // Stops the unit and waits until its main process is gone.
    core::CameraHelperResult handOff(const core::CameraHelperRequest& request) const;
    // Starts the unit and waits until it has a main process.
    core::CameraHelperResult kick(const core::CameraHelperRequest& request) const;
    core::CameraHelperResult perform(const core::CameraHelperRequest& request) const;

  private:
    std::int64_t msSince(platform::Clock::TimePoint start) const;
    // A show run, limited to the time left before `deadline`.
    ToolRun show(platform::Clock::TimePoint deadline) const;

    const Systemctl& systemctl_;
    platform::Clock& clock_;
    Sleep sleep_;
};

// The first non-empty line of a tool's output, cut to 120 characters, without spaces and tabs
// at either end.
std::string summary(std::string_view output);

// "handoff gone pid 41 bootout 12 ms gone 80 ms back - ms " and the detail, if any.
std::string summaryLine(const core::CameraHelperResult& result);

}  // namespace dorediz::camerahelper
