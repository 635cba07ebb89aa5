#pragma once

// The renderer's two watchdogs, on the utility queue and the injectable clock: no browser
// 20 s after launch, or no tick for more than 30 s, ends the process at once with status 1
// after writing why, so that the app can start a fresh renderer.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "overlay-host/Renderer/RendererBreadcrumbs.h"
#include "platform/system/Clock.h"
#include "platform/system/SerialQueue.h"

namespace dorediz::overlay {

class RendererWatchdogs {
  public:
    static constexpr platform::Clock::Duration startupDeadline = std::chrono::seconds(20);
    static constexpr platform::Clock::Duration stallInterval = std::chrono::seconds(10);
    static constexpr std::int64_t stallLimitMs = 30'001;

    // `exitNow` ends the process (tests pass their own); it runs on the watchdog queue.
    RendererWatchdogs(RendererBreadcrumbs& breadcrumbs, platform::Clock& clock,
                      std::function<void()> exitNow = {});
    ~RendererWatchdogs();
    RendererWatchdogs(const RendererWatchdogs&) = delete;
    RendererWatchdogs& operator=(const RendererWatchdogs&) = delete;

    // Fires 20 s from now unless the browser exists by then.
    void ArmStartupDeadline();
    // Checks every 10 s how long ago `lastTickMs` (uptime milliseconds) was. `exitReason`
    // gives the renderer's current exit reason for a stall during shutdown.
    void StartStallWatchdog(std::function<std::int64_t()> lastTickMs,
                            std::function<std::string()> exitReason);

    // Before the session the stall watchdog looks at goes: it never runs again (waits for a
    // check in progress).
    void StopStallWatchdog();

    std::int64_t uptimeMs() const;

  private:
    void checkStall();

    RendererBreadcrumbs& breadcrumbs_;
    platform::Clock& clock_;
    std::function<void()> exitNow_;
    std::function<std::int64_t()> lastTickMs_;
    std::function<std::string()> exitReason_;
    bool stallStopped_ = false;  // queue-owned, like the two functions above
    platform::SerialQueue queue_;
};

}  // namespace dorediz::overlay
