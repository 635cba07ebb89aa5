/*
 * Turns one snapshot of the practice call and the app model into the plain values the window
 * draws. `read` copies what both models report into `PracticeCallInputs`, and the other functions
 * derive the meeting, toolbar, menu, coach and widget states from that snapshot. They keep nothing
 * between calls, so equal inputs give equal states. The camera menu's open flag is not in the
 * snapshot and is passed in separately.
 */
#include "dorediz/Onboarding/Practice/Views/PracticeCallViewState.h"

#include "dorediz/Model/AppModel.h"
#include "dorediz/Model/TestPatternCamera.h"

namespace dorediz::practice {

namespace {

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// The length is passed because a string_view need not end in a null byte.
QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QString quoted(const std::string& text) {
    return QString::fromUtf8("\u201c") + q(text) + QString::fromUtf8("\u201d");
}

}  // namespace

// Neither model is asked whether a preview picture exists, so the caller has to pass that in.
PracticeCallInputs PracticeCallInputs::read(model::AppModel& app, PracticeCallModel& call, bool previewHasFrame) {
    PracticeCallInputs in;
    in.phase = call.phase();
    in.caption = call.caption();
    in.vudaSpeaking = call.vudaSpeaking();
    in.look = call.look();
    in.onDoredizCamera = call.doredizCamera();
    in.waiting = call.waiting();
    in.coach = call.coach();
    in.beat = call.beat();
    in.cannotHear = call.cannotHear();
    in.heard = call.heardText();
    in.widgetSize = call.widgetSize();
    in.cameras = app.cameras();
    in.selectedCamera = app.selectedCamera();
    in.previewPauseReason = app.previewPauseReason();
    in.previewHasFrame = previewHasFrame;
    in.listenDuringCalls = app.listenDuringCalls();
    return in;
}

MeetingState MeetingState::of(const PracticeCallInputs& in) {
    using Phase = PracticeCallInputs::Phase;
    using Look = PracticeCallInputs::Look;
    MeetingState s;
    s.caption = q(in.caption);
    s.accessibleName = in.caption.empty() ? QStringLiteral("A practice Zoom meeting with Vuda")
                                          : QStringLiteral("Vuda: ") + s.caption;
    s.veilOpacity = in.look == Look::widget ? veil : 0;
    // Only a live call shows Vuda's video; the other two phases keep the default tile and put a
    // status line on it.
    switch (in.phase) {
        case Phase::ringing:
            s.avatarStatus = QString::fromUtf8("Connecting\u2026");
            break;
        case Phase::live: s.vuda = Vuda::video; break;
        case Phase::ended: s.avatarStatus = QStringLiteral("Left the meeting"); break;
    }
    s.speakerBorder = in.vudaSpeaking;
    // A frame in hand wins over any pause reason. Without one, every reason except `noCamera`
    // reads as a camera that is starting.
    if (in.previewHasFrame) {
        s.you = You::preview;
    } else {
        s.youMessage = in.previewPauseReason == model::PreviewPauseReason::noCamera
                           ? QStringLiteral("No camera")
                           : QStringLiteral("Your camera is starting");
    }
    QString camera = QStringLiteral("Your camera");
    // This is tested first because a real camera can still be selected while the call uses Dorediz
    // Camera; the tag must then not name the real one.
    if (in.onDoredizCamera) {
        // The picture is the test pattern's, under the cues, as a call gets it.
        camera = in.selectedCamera && model::isTestPattern(*in.selectedCamera)
                     ? QString::fromUtf8("Dorediz Camera \u00b7 test pattern")
                     : QStringLiteral("Dorediz Camera");
    } else if (in.selectedCamera) {
        camera = q(in.selectedCamera->candidate.name);
    }
    s.youTag = QString::fromUtf8("You \u00b7 ") + camera;
    s.youHighlight = in.look == Look::camera;
    return s;
}

VideoToolState VideoToolState::of(const PracticeCallInputs& in, bool menuOpen) {
    // The cue sits on the toolbar button while the menu is closed. Once it opens, the same look
    // highlights the Dorediz Camera row in `CameraMenu::rows` instead.
    return {menuOpen, !menuOpen && in.look == PracticeCallInputs::Look::cameraMenu};
}

std::vector<MenuItem> CameraMenu::rows(const PracticeCallInputs& in) {
    std::vector<MenuItem> rows;
    for (const model::CameraInfo& camera : in.cameras) {
        // Matched by id, so two cameras with the same name are not both ticked.
        const bool selected = in.selectedCamera && in.selectedCamera->id() == camera.id();
        rows.push_back({q(camera.candidate.name), !in.onDoredizCamera && selected, false, MenuItem::Action::close});
    }
    rows.push_back({QStringLiteral("Dorediz Camera"), in.onDoredizCamera,
                    in.look == PracticeCallInputs::Look::cameraMenu, MenuItem::Action::doredizCamera});
    rows.push_back({QString::fromUtf8("Video Settings\u2026"), false, false, MenuItem::Action::close});
    return rows;
}

// False when Dorediz Camera is already in use, so choosing its row again is not a switch.
bool CameraMenu::switchesCamera(const MenuItem& item, bool onDoredizCamera) {
    return item.action == MenuItem::Action::doredizCamera && !onDoredizCamera;
}

CoachState CoachState::of(const PracticeCallInputs& in) {
    using Phase = PracticeCallInputs::Phase;
    using Wait = PracticeCallInputs::Wait;
    using Script = agent::PracticeScript;
    CoachState s;
    s.urgent = in.waiting.has_value() || in.phase == Phase::ended;
    // Also false when nothing is being waited for, as an empty optional never equals a value.
    const bool speechWait = in.waiting == Wait::speak;
    if (in.phase == Phase::ringing) {
        s.coachText = q(Script::ringingCoach);
    } else if (speechWait && in.cannotHear) {
        s.coachText = q(in.listenDuringCalls ? Script::cannotHearCoach : Script::listeningOffCoach);
    } else {
        s.coachText = q(in.coach);
    }

    QString kicker;
    // The end is tested before the wait, here and for the action below, so a wait still set when
    // the call ends shows "Done" and Finish, not "Your turn" and Skip.
    if (in.phase == Phase::ended) {
        kicker = QStringLiteral("Done");
    } else if (in.waiting) {
        kicker = QStringLiteral("Your turn");
    } else if (in.phase == Phase::ringing) {
        kicker = QStringLiteral("Practice call");
    } else {
        kicker = QString::fromUtf8("dorediz \u00b7 part %1 of %2")
                     .arg(Script::number(in.beat))
                     .arg(Script::allBeats.size());
    }
    // Beat number 2 of 5 would read "DOREDIZ · PART 2 OF 5".
    s.kicker = kicker.toUpper();

    // When the person can't be heard, no "Listening…" line appears; the coach text above explains
    // the problem instead.
    if (speechWait && !in.cannotHear) {
        s.heard = Heard::listening;
        s.heardText = in.heard.empty() ? QString::fromUtf8("Listening\u2026") : quoted(in.heard);
    } else if (in.phase == Phase::live && in.beat == PracticeCallInputs::Beat::close && !in.heard.empty()) {
        s.heard = Heard::said;
        s.heardText = QStringLiteral("You said: ") + quoted(in.heard);
    }

    if (in.phase == Phase::ended) {
        s.action = Action::finish;
    } else if (in.waiting) {
        s.action = Action::skip;
        // The arrow is set only along with Skip, and only while the look is on the widget.
        s.arrow = in.look == PracticeCallInputs::Look::widget;
    }
    return s;
}

WidgetPlaceState WidgetPlaceState::of(const PracticeCallInputs& in) {
    WidgetPlaceState s;
    // One non-zero side is enough: 0 by 40 counts as sized, and only 0 by 0 does not.
    const bool sized = in.widgetSize.width != 0 || in.widgetSize.height != 0;
    s.shown = sized && in.phase != PracticeCallInputs::Phase::ended;
    // A height of 120 gives a 120 box during the call and 0 once it has ended.
    s.boxHeight = s.shown ? in.widgetSize.height : 0;
    return s;
}

}  // namespace dorediz::practice
