#pragma once

#include "dorediz/Guide/CallAppGuide.h"

namespace dorediz::platform {
class WindowList;
}

namespace dorediz::guide {

// The guide's desktop: the window list, the active window's owner, the running applications
// from /proc and the cameras other processes hold. The app-model half is left to the owner.
class DesktopGuideHost : public GuideHost {
  public:
    DesktopGuideHost(platform::WindowList& windows, const model::RunningApps* apps);

    std::vector<model::ListedWindow> windows() override;
    std::optional<std::int32_t> frontmost() override;
    std::optional<model::RunningApp> application(std::int32_t pid) override;
    std::int32_t ownPID() const override { return ownPID_; }
    std::set<std::string> camerasHeld() override;
    QRectF spotlightRect(const QRectF& windowRect) override;

  private:
    platform::WindowList& windows_;
    const model::RunningApps* apps_;
    std::int32_t ownPID_;
};

}  // namespace dorediz::guide
