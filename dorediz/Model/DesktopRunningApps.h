#pragma once

#include "dorediz/Model/Services.h"
#include "platform/desktop/RunningApplications.h"

namespace dorediz::model {

// The running applications as the desktop knows them: the identity (a Flatpak app id or an
// executable path) stands in the bundle identifier's place.
class DesktopRunningApps final : public RunningApps {
  public:
    explicit DesktopRunningApps(platform::RunningApplications::Options options = {})
        : apps_(std::move(options)) {}
    std::optional<RunningApp> app(std::int32_t pid) const override;
    std::vector<RunningApp> all() const override;

  private:
    platform::RunningApplications apps_;
};

}  // namespace dorediz::model
