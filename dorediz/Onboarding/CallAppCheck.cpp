#include "dorediz/Onboarding/OnboardingModel.h"

namespace dorediz::onboarding {

// The least of the call-app step the getting-started list starts; the step's guide, the test
// card on camera and the check's time limit build on these.

void OnboardingModel::openCallAppStep() {
    if (currentStage() != OnboardingStage::done) {
        return;
    }
    reopenedFor.set(Reopened::tour);
    setStage(OnboardingStage::callApp, StepStart::reopen);
    app_.openMainWindow();
}

void OnboardingModel::startCallCheck(model::CallApp app, const std::string& from) {
    if (callCheck()) {
        return;
    }
    callCheck.set(CallCheckState{app, from, std::nullopt, 0});
}

}  // namespace dorediz::onboarding
