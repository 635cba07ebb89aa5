#include "dorediz/Guide/DesktopGuideHost.h"

#include <unistd.h>

#include "platform/desktop/WindowList.h"

namespace dorediz::guide {

DesktopGuideHost::DesktopGuideHost(platform::WindowList& windows, const model::RunningApps* apps)
    : windows_(windows), apps_(apps), ownPID_(static_cast<std::int32_t>(::getpid())) {}

std::vector<model::ListedWindow> DesktopGuideHost::windows() {
    return model::ListedWindow::onScreen();
}

std::optional<std::int32_t> DesktopGuideHost::frontmost() {
    return windows_.connected() ? windows_.frontmost() : std::nullopt;
}

// Another user's process or one that has exited has no identity: none.
std::optional<model::RunningApp> DesktopGuideHost::application(std::int32_t pid) {
    return apps_ ? apps_->app(pid) : std::nullopt;
}

std::set<std::string> DesktopGuideHost::camerasHeld() {
    return model::CameraUse::held();
}

QRectF DesktopGuideHost::spotlightRect(const QRectF& windowRect) {
    return model::ListedWindow::appKit(windowRect);
}

}  // namespace dorediz::guide
