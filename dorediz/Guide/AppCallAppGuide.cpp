/*
 * Connects the call-app guide to the running application: Host answers the guide's desktop
 * requests by forwarding them to the app model, an onboarding link wraps the onboarding model, and
 * the constructor builds the guide on top of both.
 */
#include "dorediz/Guide/AppCallAppGuide.h"

#include "dorediz/Guide/CallAppGuideView.h"
#include "dorediz/Guide/DesktopGuideHost.h"
#include "dorediz/Guide/OnboardingGuideLink.h"
#include "dorediz/Model/AppModel.h"

namespace dorediz::guide {

struct AppCallAppGuide::Host final : DesktopGuideHost {
    // In the base initializer, app is the parameter; the member of that name is not bound until
    // the base is constructed.
    Host(model::AppModel& app, onboarding::OnboardingModel& onboarding, platform::WindowList& windows)
        : DesktopGuideHost(windows, app.runningApps()), app(app), onboarding(onboarding) {}

    // Only the guide sets the model's yield, so its last word is the model's.
    bool previewYielded() const override { return yielded; }
    void setPreviewYielded(bool on) override {
        // Stored before forwarding, so a previewYielded() call made while the model reacts already
        // sees the new value.
        yielded = on;
        app.setPreviewYielded(on);
    }
    void reconcilePreview(bool forceRestart) override { app.reconcilePreview(forceRestart); }
    void openMainWindow() override { app.openMainWindow(); }
    std::optional<platform::Clock::WallTime> cameraSince() const override {
        return app.extensionManager().cameraSince();
    }
    bool cameraReplaced() const override { return app.extensionManager().cameraReplaced(); }
    std::unique_ptr<QWidget> makeView(surfaces::FloatingPanelController& panel, CallAppGuideState& state,
                                      std::function<void()> close, std::function<void()> back) override {
        return std::make_unique<CallAppGuideView>(app, onboarding, state, panel, std::move(close), std::move(back));
    }

    model::AppModel& app;
    onboarding::OnboardingModel& onboarding;
    bool yielded = false;
};

AppCallAppGuide::AppCallAppGuide(model::AppModel& app, onboarding::OnboardingModel& onboarding,
                                 platform::WindowList& windows, platform::Defaults& defaults)
    : host_(std::make_unique<Host>(app, onboarding, windows)),
      link_(std::make_unique<OnboardingGuideLink>(onboarding)) {
    CallAppGuide::Parts parts;
    parts.defaults = &defaults;
    parts.clock = &app.clock();
    // Built in the body because it takes references to the host and link, which must exist first.
    guide_ = std::make_unique<CallAppGuide>(*host_, *link_, std::move(parts));
}

// Defined here, where Host is a complete type, because unique_ptr cannot delete an incomplete one.
AppCallAppGuide::~AppCallAppGuide() = default;

}  // namespace dorediz::guide
