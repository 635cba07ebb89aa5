#pragma once

#include <memory>

#include "dorediz/Guide/CallAppGuide.h"

namespace dorediz::platform {
class WindowList;
}

namespace dorediz::guide {

// The guide as the program gives it to the onboarding model: over the app model, the
// onboarding model, the desktop's window list and the running applications.
class AppCallAppGuide final : public onboarding::CallAppGuideControl {
  public:
    AppCallAppGuide(model::AppModel& app, onboarding::OnboardingModel& onboarding, platform::WindowList& windows,
                    platform::Defaults& defaults);
    ~AppCallAppGuide() override;

    void reopen() override { guide_->reopen(); }
    void hide() override { guide_->hide(); }
    // The desktop's active window changed.
    void activated() { guide_->activated(); }
    CallAppGuide& guide() { return *guide_; }

  private:
    struct Host;
    std::unique_ptr<Host> host_;
    std::unique_ptr<GuideOnboarding> link_;
    std::unique_ptr<CallAppGuide> guide_;
};

}  // namespace dorediz::guide
