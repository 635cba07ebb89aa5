#pragma once

#include "dorediz/Model/Services.h"
#include "platform/desktop/RunningApplications.h"

namespace dorediz::platform {
class WindowList;
}

namespace dorediz::model {

// The running applications as the desktop knows them: the identity (a Flatpak app id or an
// executable path) stands in the bundle identifier's place. Launches and quits are seen as
// changes of the options' window list (none without one). Main thread only.
class DesktopRunningApps final : public RunningApps {
  public:
    explicit DesktopRunningApps(platform::RunningApplications::Options options = {});
    ~DesktopRunningApps() override;
    DesktopRunningApps(const DesktopRunningApps&) = delete;
    DesktopRunningApps& operator=(const DesktopRunningApps&) = delete;

    std::optional<RunningApp> app(std::int32_t pid) const override;
    std::vector<RunningApp> all() const override;
    Subscription watchLaunches(std::function<void()> changed) const override;

  private:
    platform::WindowList* windows_;
    platform::RunningApplications apps_;
    mutable Observable<int> listChanges_{0};
};

}  // namespace dorediz::model
