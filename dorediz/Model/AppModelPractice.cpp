// The practice call: the widget docked in the mock meeting window, and restored afterwards.
#include "dorediz/Model/AppModel.h"
#include "dorediz/Model/PermissionRead.h"

namespace dorediz::model {

// Runs the model's side of a practice call, with practiceCall as the marker other methods test.
// Beginning it restarts listening from the practice source, and an unknown microphone state counts
// as granted. dockPracticeWidget saves how the widget stood, then shows it and reports its size to
// the call; endPracticeCall undoes this and restores the widget. The call is held by plain
// pointer, so it has to stay alive until endPracticeCall clears it.
void AppModel::beginPracticeCall(PracticeCall& call) {
    practiceCall.set(&call);
    setPracticePlainCamera(!call.onDoredizCamera());
    const ListeningSession::Status::Kind status = listening().status().kind;
    if (status == ListeningSession::Status::Kind::listening || status == ListeningSession::Status::Kind::starting) {
        listening().stop();
    }
    // Nobody is asked for the microphone here: only a refusal the system can tell of keeps
    // the practice from listening.
    const std::optional<std::string> microphone = microphoneAccess_ ? microphoneAccess_->word() : std::nullopt;
    if (listenDuringCalls_ && microphone.value_or("granted") == "granted") {
        startListening(ListenFrom::practiceCall);
    }
}

void AppModel::setPracticePlainCamera(bool plain) {
    practicePlainCamera_ = plain;
    preview().setOverlayEnabled(config().overlayEnabled && !practicePlainCamera_);
}

void AppModel::dockPracticeWidget(PanelCorner topRight) {
    PracticeCall* call = practiceCall();
    if (!call) {
        return;
    }
    if (widgetController_->dock() != topRight) {
        widgetController_->setDock(topRight);
        widgetController_->settle();
    }
    // Later calls may move the corner but must not overwrite the saved state with the practice's
    // own, so the snapshot is taken once, before showWidget.
    if (widgetBeforePractice_) {
        return;
    }
    widgetBeforePractice_ = WidgetBeforePractice{widgetShowing(), widgetFolded()};
    platform::Lifetime::Guard guard = lifetime_.guard();
    widgetController_->setOnSizeChange([this, guard, call](PanelExtent size) {
        // Only while this practice runs: the call object may be gone after it ends.
        if (guard && practiceCall() == call) {
            call->setWidgetSize(size.width, size.height);
        }
    });
    showWidget(/*folded=*/false, /*automatic=*/true, WidgetOpenSource::automatic);
    const std::optional<PanelExtent> size =
        widgetController_->hasPanel() ? widgetController_->contentSize() : std::nullopt;
    call->setWidgetSize(size ? size->width : 0, size ? size->height : 0);
}

void AppModel::showPracticeWidget() {
    // Brings the widget back if it was hidden or folded during practice; without a docked snapshot
    // it does nothing.
    if (!practiceCall() || !widgetBeforePractice_ || (widgetShowing() && !widgetFolded())) {
        return;
    }
    showWidget(/*folded=*/false, /*automatic=*/true, WidgetOpenSource::automatic);
}

void AppModel::endPracticeCall(PracticeCall& call) {
    // Ending a call that is not the current one leaves the current practice alone.
    if (practiceCall() != &call) {
        return;
    }
    practiceCall.set(nullptr);
    setPracticePlainCamera(false);
    listening().stop();
    agent().setPracticeCueWanted(std::nullopt);
    widgetController_->setOnSizeChange(nullptr);
    if (widgetController_->dock()) {
        widgetController_->setDock(std::nullopt);
        widgetController_->settle();
    }
    call.setWidgetSize(0, 0);
    if (widgetBeforePractice_) {
        // A widget that was hidden before stays up if activity has since begun, taking the saved
        // fold; otherwise it is hidden again.
        if (widgetBeforePractice_->showing || activity().active) {
            setWidgetFolded(widgetBeforePractice_->folded, WidgetOpenSource::automatic);
        } else {
            hideWidget();
        }
    }
    widgetBeforePractice_.reset();
}

}  // namespace dorediz::model
