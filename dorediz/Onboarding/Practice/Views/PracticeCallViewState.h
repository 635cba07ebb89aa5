#pragma once

// What each region of the practice call window shows, as plain functions of the practice
// call, the app model and the reduce-motion setting. The widgets only paint these; the tests
// read them without a window.

#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "dorediz/Model/Services.h"
#include "dorediz/Model/WidgetPanelControl.h"
#include "dorediz/Onboarding/Practice/PracticeCallModel.h"

namespace dorediz::model {
class AppModel;
}

namespace dorediz::practice {

// Everything the window reads, taken at once.
struct PracticeCallInputs {
    using Phase = PracticeCallModel::Phase;
    using Beat = PracticeCallModel::Beat;
    using Wait = PracticeCallModel::Wait;
    using Look = PracticeCallModel::Look;

    Phase phase = Phase::ringing;
    std::string caption;
    bool vudaSpeaking = false;
    std::optional<Look> look;
    bool onDoredizCamera = false;
    std::optional<Wait> waiting;
    std::string coach;
    Beat beat = Beat::camera;
    bool cannotHear = false;
    std::string heard;
    PracticeCallModel::Size widgetSize;

    std::vector<model::CameraInfo> cameras;
    std::optional<model::CameraInfo> selectedCamera;
    std::optional<model::PreviewPauseReason> previewPauseReason;
    bool previewHasFrame = false;
    bool listenDuringCalls = false;

    static PracticeCallInputs read(model::AppModel& app, PracticeCallModel& call, bool previewHasFrame);
};

// --- The meeting: title bar, stage, tiles, captions and veil.
struct MeetingState {
    enum class Vuda { avatar, video };
    enum class You { message, preview };

    QString accessibleName;
    QString caption;  // empty: no strip
    double veilOpacity = 0;
    Vuda vuda = Vuda::avatar;
    QString avatarStatus;  // with the avatar only
    bool speakerBorder = false;
    You you = You::message;
    QString youMessage;  // with the message only
    QString youTag;
    bool youHighlight = false;  // the brand border and the pulse
    bool operator==(const MeetingState&) const = default;

    static constexpr double veil = 0.6;
    static MeetingState of(const PracticeCallInputs& in);
};

// --- The toolbar's video tool and its camera menu.
struct VideoToolState {
    bool menuOpen = false;
    bool asks = false;  // the brand border and the pulse: the coach wants the menu
    bool operator==(const VideoToolState&) const = default;
    static VideoToolState of(const PracticeCallInputs& in, bool menuOpen);
};

struct MenuItem {
    enum class Action { close, doredizCamera };
    QString label;
    bool ticked = false;
    bool wanted = false;
    Action action = Action::close;
    bool operator==(const MenuItem&) const = default;
};

struct CameraMenu {
    static constexpr const char* heading = "Select a Camera";
    // The rows under the heading; the divider stands before the last.
    static std::vector<MenuItem> rows(const PracticeCallInputs& in);
    // Whether choosing the row switches the call to the Dorediz Camera; every row closes the
    // menu.
    static bool switchesCamera(const MenuItem& item, bool onDoredizCamera);
};

// --- The coach panel.
struct CoachState {
    enum class Heard { none, listening, said };
    enum class Action { none, finish, skip };

    bool urgent = false;
    QString coachText;
    QString kicker;  // upper case
    Heard heard = Heard::none;
    QString heardText;  // "Listening…", the quoted words or "You said: …"
    Action action = Action::none;
    bool arrow = false;  // the up-right arrow toward the docked widget
    bool operator==(const CoachState&) const = default;

    static CoachState of(const PracticeCallInputs& in);
    // Skip counts only while a wait is still pending.
    static bool skipTakes(const PracticeCallInputs& in) { return in.waiting.has_value(); }
};

// --- The widget's docking place.
struct WidgetPlaceState {
    bool shown = false;
    double boxHeight = 0;
    bool operator==(const WidgetPlaceState&) const = default;

    static constexpr int width = 384;
    static constexpr int padH = 12;
    static constexpr int padTop = 24;
    static constexpr const char* caption =
        "Your dorediz widget. On a real call it floats over Zoom, and only you see it.";
    static WidgetPlaceState of(const PracticeCallInputs& in);
    // The widget's visible top-right corner for a reported corner of the column.
    static model::PanelCorner dock(model::PanelCorner corner) { return {corner.x - 12, corner.y - 20}; }
};

}  // namespace dorediz::practice
