#include "dorediz/Guide/OnboardingGuideLink.h"

namespace dorediz::guide {

std::optional<model::CallApp> OnboardingGuideLink::checking() const {
    const auto& check = onboarding_.callCheck();
    return check ? std::optional<model::CallApp>(check->app) : std::nullopt;
}

std::vector<model::Subscription> OnboardingGuideLink::observe(std::function<void()> changed) {
    std::vector<model::Subscription> subscriptions;
    subscriptions.push_back(onboarding_.currentStage.subscribe([changed](const auto&) { changed(); }));
    subscriptions.push_back(onboarding_.pickedCallApp.subscribe([changed](const auto&) { changed(); }));
    subscriptions.push_back(onboarding_.callCheck.subscribe([changed](const auto&) { changed(); }));
    return subscriptions;
}

}  // namespace dorediz::guide
