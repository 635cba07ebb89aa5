#pragma once

#include "dorediz/Guide/CallAppGuide.h"

namespace dorediz::guide {

// The onboarding model as the guide reads it.
class OnboardingGuideLink final : public GuideOnboarding {
  public:
    explicit OnboardingGuideLink(onboarding::OnboardingModel& onboarding) : onboarding_(onboarding) {}

    model::OnboardingStage stage() const override { return onboarding_.currentStage(); }
    std::optional<model::CallApp> callApp() const override { return onboarding_.pickedCallApp(); }
    std::optional<model::CallApp> checking() const override;
    bool callAppTicked() const override { return onboarding_.callAppTicked().has_value(); }
    bool callAppLeadsOn() const override { return onboarding_.callAppLeadsOn(); }
    void finishCallApp() override { onboarding_.finishCallApp(); }
    void closeCallCheck() override { onboarding_.closeCallCheck(); }
    std::vector<model::Subscription> observe(std::function<void()> changed) override;

  private:
    onboarding::OnboardingModel& onboarding_;
};

}  // namespace dorediz::guide
