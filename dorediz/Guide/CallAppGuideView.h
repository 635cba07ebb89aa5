#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "DoredizAgent/Calls/GettingStartedStep.h"
#include "dorediz/Guide/CallAppGuideCard.h"
#include "dorediz/Guide/CallAppGuideState.h"
#include "dorediz/Guide/CallCheckCard.h"
#include "dorediz/Model/Observable.h"

namespace dorediz::model {
class AppModel;
}
namespace dorediz::surfaces {
class FloatingPanelController;
}

namespace dorediz::guide {

// The check card's Done: only for a whole answer, the check ends as done, its application
// counts as settled and the getting-started step is ticked, in that order.
template <typename Onboarding>
void finishWholeCheck(Onboarding& onboarding, const std::optional<CallCheckState>& check) {
    if (!check || check->answer != agent::CallCheck::Answer::whole) {
        return;
    }
    onboarding.endCallCheck("done");
    onboarding.settleCheck(check->app);
    onboarding.tick(agent::GettingStartedStep::check, std::nullopt);
}

// What the guide's floating panel hosts: the check card while a check runs, else the guide
// card once a call application is chosen, else nothing. The panel's host adds the
// transparent margin and reports the size; this view is the "widgetCard" space, and a drag
// anywhere on it moves the panel. Follows the models on the turn after each change, so a
// button that changes them is never deleted inside its own click. Main thread only.
class CallAppGuideView final : public QWidget {
    Q_OBJECT
  public:
    CallAppGuideView(model::AppModel& model, onboarding::OnboardingModel& onboarding, CallAppGuideState& state,
                     surfaces::FloatingPanelController& controller, std::function<void()> close,
                     std::function<void()> back, QWidget* parent = nullptr);
    ~CallAppGuideView() override;

    // The card shown now, or none.
    CallAppGuideCard* guideCard() const { return guide_; }
    CallCheckCard* checkCard() const { return check_; }
    // Shows what the models say now (normally on the turn after a change).
    void refresh();

  private:
    CallAppGuideCard::Fields guideFields() const;

    model::AppModel& model_;
    onboarding::OnboardingModel& onboarding_;
    CallAppGuideState& state_;
    std::function<void()> close_;
    std::function<void()> back_;
    CallAppGuideCard* guide_ = nullptr;
    CallCheckCard* check_ = nullptr;
    std::vector<model::Subscription> subscriptions_;
};

}  // namespace dorediz::guide
