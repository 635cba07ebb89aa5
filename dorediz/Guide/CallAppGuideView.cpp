/*
 * Keeps one panel showing the check card, the guide card or nothing, whichever the models call
 * for. Each notice from the models, the guide state or the accessibility flags ends in refresh(),
 * which ignores the notified value and reads the current state anew, so notices may come in any
 * order or number. refresh() feeds an existing card new data where it can and creates one where
 * there is none. Button clicks go the other way, through closures into the onboarding model, and
 * reach the card as later notices.
 */
#include "dorediz/Guide/CallAppGuideView.h"

#include <QVBoxLayout>

#include "dorediz/Model/AppModel.h"
#include "dorediz/Surfaces/WindowMoveGesture.h"
#include "dorediz/Views/Accessibility.h"

namespace dorediz::guide {

CallAppGuideView::CallAppGuideView(model::AppModel& model, onboarding::OnboardingModel& onboarding,
                                   CallAppGuideState& state, surfaces::FloatingPanelController& controller,
                                   std::function<void()> close, std::function<void()> back, QWidget* parent)
    : QWidget(parent),
      model_(model),
      onboarding_(onboarding),
      state_(state),
      close_(std::move(close)),
      back_(std::move(back)) {
    setObjectName("widgetCard");
    setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The view takes its layout's size hint as its fixed size, so it follows a card being swapped,
    // growing or going away.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    new surfaces::WindowMoveGesture(this, controller);
    // The shadow belongs to the view rather than a card, so it survives the swap from one card to
    // another.
    CardFrame::castShadow(this);

    const model::DeliveryOptions later{false, true};
    auto again = [this](const auto&) { refresh(); };
    subscriptions_.push_back(onboarding_.callCheck.subscribe(again, later));
    subscriptions_.push_back(onboarding_.pickedCallApp.subscribe(again, later));
    subscriptions_.push_back(onboarding_.callAppTicked.subscribe(again, later));
    subscriptions_.push_back(onboarding_.gettingStarted.subscribe(again, later));
    subscriptions_.push_back(onboarding_.currentStage.subscribe(again, later));
    subscriptions_.push_back(onboarding_.reopenedFor.subscribe(again, later));
    // Only the active flag is picked out, the one part of the activity that guideFields() reads.
    subscriptions_.push_back(model_.activity.subscribeMapped<bool>(
        [](const core::ActivityState& a) { return a.active; }, again, {true, true}));
    subscriptions_.push_back(state_.scene.subscribe(again, later));
    subscriptions_.push_back(state_.reopen.subscribe(again, later));
    connect(&views::Accessibility::shared(), &views::Accessibility::changed, this, [this] {
        // The colours come from the flags: draw the card anew.
        delete guide_;
        // Without the null, refresh() would take the dangling pointer for a living card and update
        // it instead of making a new one.
        guide_ = nullptr;
        delete check_;
        check_ = nullptr;
        refresh();
    });
    refresh();
}

CallAppGuideView::~CallAppGuideView() = default;

// Needs a picked call application, since the optional is dereferenced unchecked; refresh() calls
// it only in the branch that has tested this. The check closure holds its own copy of the
// application, so a click starts the check for the one the card was drawn with.
CallAppGuideCard::Fields CallAppGuideView::guideFields() const {
    CallAppGuideCard::Fields f;
    f.app = *onboarding_.pickedCallApp();
    f.live = onboarding_.callAppTicked();
    f.scene = state_.scene();
    f.reopen = state_.reopen();
    f.checked = onboarding_.gettingStarted().count(agent::GettingStartedStep::check) > 0;
    f.leadsOn = onboarding_.callAppLeadsOn();
    f.holding = model_.activity().active;
    const model::CallApp app = f.app;
    f.check = [this, app] { onboarding_.startCallCheck(app, "tour"); };
    f.close = close_;
    f.back = back_;
    f.reduceMotion = views::Accessibility::shared().reduceMotion();
    return f;
}

void CallAppGuideView::refresh() {
    const bool reduceMotion = views::Accessibility::shared().reduceMotion();
    // A running check wins over a picked application, so this test has to come first.
    if (const std::optional<CallCheckState>& running = onboarding_.callCheck()) {
        delete guide_;
        guide_ = nullptr;
        if (check_) {
            check_->setCheck(*running, reduceMotion);
        } else {
            // Done reads the check again at the click, not the state captured here, because
            // setCheck() may have changed the answer since the card was made.
            check_ = new CallCheckCard(
                *running, [this](agent::CallCheck::Answer answer) { onboarding_.answerCallCheck(answer); },
                [this] { finishWholeCheck(onboarding_, onboarding_.callCheck()); },
                [this] {
                    if (close_) {
                        close_();
                    }
                },
                [this](const CheckLink& link) { onboarding_.openCheckLink(link); }, reduceMotion, this);
            layout()->addWidget(check_);
        }
    } else if (onboarding_.pickedCallApp()) {
        delete check_;
        check_ = nullptr;
        if (guide_) {
            guide_->setFields(guideFields());
        } else {
            guide_ = new CallAppGuideCard(guideFields(), this);
            layout()->addWidget(guide_);
        }
    } else {
        delete guide_;
        guide_ = nullptr;
        delete check_;
        check_ = nullptr;
    }
    updateGeometry();
}

}  // namespace dorediz::guide
