#include "overlay-host/Renderer/RendererWatchdogs.h"

#include <unistd.h>

#include "overlay-host/Renderer/RendererLog.h"

namespace dorediz::overlay {

RendererWatchdogs::RendererWatchdogs(RendererBreadcrumbs& breadcrumbs, platform::Clock& clock,
                                     std::function<void()> exitNow)
    : breadcrumbs_(breadcrumbs),
      clock_(clock),
      exitNow_(exitNow ? std::move(exitNow) : std::function<void()>([] { ::_exit(1); })),
      queue_("com.revudizer.dorediz.overlay.watchdogs", platform::QueuePriority::utility, clock) {}

RendererWatchdogs::~RendererWatchdogs() {
    queue_.shutdown(platform::SerialQueue::Shutdown::drop);
}

std::int64_t RendererWatchdogs::uptimeMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.uptime().time_since_epoch())
        .count();
}

void RendererWatchdogs::ArmStartupDeadline() {
    queue_.after(startupDeadline, [this] {
        if (breadcrumbs_.browserCreated.load()) {
            return;
        }
        RendererLog().error(
            "dorediz Overlay: no browser {} s after launch; exiting so the app can relaunch a "
            "fresh instance",
            20);
        breadcrumbs_.WriteExitReason("startup_deadline");
        exitNow_();
    });
}

void RendererWatchdogs::StartStallWatchdog(std::function<std::int64_t()> lastTickMs,
                                           std::function<std::string()> exitReason) {
    queue_.sync([&] {
        lastTickMs_ = std::move(lastTickMs);
        exitReason_ = std::move(exitReason);
        stallStopped_ = false;
    });
    queue_.after(stallInterval, [this] { checkStall(); });
}

void RendererWatchdogs::StopStallWatchdog() {
    queue_.sync([this] {
        stallStopped_ = true;
        lastTickMs_ = {};
        exitReason_ = {};
    });
}

void RendererWatchdogs::checkStall() {
    if (stallStopped_ || !lastTickMs_) {
        return;
    }
    const std::int64_t silent = uptimeMs() - lastTickMs_();
    if (silent >= stallLimitMs) {
        RendererLog().error(
            "dorediz Overlay: UI thread silent for {} ms; exiting so the app can replace this "
            "instance",
            silent);
        breadcrumbs_.WriteExitReason(breadcrumbs_.shuttingDown.load()
                                         ? "shutdown_stall:" + exitReason_()
                                         : std::string("tick_stall"));
        exitNow_();
        return;
    }
    queue_.after(stallInterval, [this] { checkStall(); });
}

}  // namespace dorediz::overlay
