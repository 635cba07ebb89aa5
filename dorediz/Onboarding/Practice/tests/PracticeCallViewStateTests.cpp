// What each region of the practice call window shows, from plain inputs: the meeting's
// tiles, tags, captions and veil, the camera menu's rows and choices, the coach panel's
// lines and actions and the widget's docking place.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dorediz/Onboarding/Practice/Views/PracticeCallViewState.h"

namespace dorediz::practice::testing {
namespace {

using In = PracticeCallInputs;
using Phase = In::Phase;
using Wait = In::Wait;
using Look = In::Look;
using Beat = In::Beat;
using Script = agent::PracticeScript;

// Sets just the id and the name and leaves the rest of CameraInfo at its defaults, so the expected
// tags and rows in these tests rest on those two fields alone.
model::CameraInfo camera(const std::string& id, const std::string& name) {
    model::CameraInfo info;
    info.candidate.id = id;
    info.candidate.name = name;
    return info;
}

// Decodes as UTF-8 explicitly, so the ellipsis, middle dot and curly quotes written as escapes
// compare character by character with the state's text.
QString u(const char* text) {
    return QString::fromUtf8(text);
}

// A string_view need not end in a zero byte, so its length is passed along instead of being
// searched for.
QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

TEST(PracticeMeetingState, TheTilesTagsAndCaptionFollowTheCallAndTheCamera) {
    // Each case holds its own copy of the inputs, and the loop reads the expected caption back
    // from that copy, so the caption needs no column here.
    struct Case {
        const char* what;
        In in;
        QString name;
        QString vudaStatus;
        MeetingState::Vuda vuda;
        MeetingState::You you;
        QString youMessage;
        QString tag;
    };
    // The phase stays at its default, which shows Vuda's avatar with the connecting text. The
    // pause reason is what turns the You tile's message into "No camera".
    In noCamera;
    noCamera.previewPauseReason = model::PreviewPauseReason::noCamera;
    In starting;
    starting.phase = Phase::live;
    starting.selectedCamera = camera("c1", "Brio 4K");
    // With no pause reason and no frame yet, the You tile says the camera is starting. The last
    // case leaves the pause reason at its default and gets the same words.
    starting.previewPauseReason = std::nullopt;
    // The next inputs are copied from one another, so each differs from its source just by the
    // fields set below it. A change to the starting input therefore reaches the three built from
    // it.
    In onVirtual = starting;
    onVirtual.onDoredizCamera = true;
    onVirtual.previewHasFrame = true;
    // No camera: the test pattern the camera service streams stands in, and says so.
    In pattern = starting;
    pattern.selectedCamera = camera("synthetic:no-camera", "Test Pattern (no camera found)");
    pattern.previewHasFrame = true;
    In patternOnVirtual = pattern;
    patternOnVirtual.onDoredizCamera = true;
    In leftWithCaption;
    // The end of the call does not clear the caption: the avatar reads "Left the meeting" while
    // the accessible name still carries Vuda's last sentence. Without a caption the name falls
    // back to the general description of the meeting.
    leftWithCaption.phase = Phase::ended;
    leftWithCaption.caption = "See you on your next call.";
    const std::vector<Case> cases = {
        {"ringing, no camera", noCamera, "A practice Zoom meeting with Vuda", u("Connecting\u2026"),
         MeetingState::Vuda::avatar, MeetingState::You::message, "No camera", u("You \u00b7 Your camera")},
        {"live, the camera starting", starting, "A practice Zoom meeting with Vuda", "", MeetingState::Vuda::video,
         MeetingState::You::message, "Your camera is starting", u("You \u00b7 Brio 4K")},
        {"on the Dorediz Camera with a frame", onVirtual, "A practice Zoom meeting with Vuda", "",
         MeetingState::Vuda::video, MeetingState::You::preview, "", u("You \u00b7 Dorediz Camera")},
        {"the test pattern", pattern, "A practice Zoom meeting with Vuda", "", MeetingState::Vuda::video,
         MeetingState::You::preview, "", u("You \u00b7 Test Pattern (no camera found)")},
        {"the test pattern on the Dorediz Camera", patternOnVirtual, "A practice Zoom meeting with Vuda", "",
         MeetingState::Vuda::video, MeetingState::You::preview, "", u("You \u00b7 Dorediz Camera \u00b7 test pattern")},
        {"left with a caption still set", leftWithCaption, "Vuda: See you on your next call.", "Left the meeting",
         MeetingState::Vuda::avatar, MeetingState::You::message, "Your camera is starting",
         u("You \u00b7 Your camera")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The state is computed from the inputs alone, with no window or event loop, so the cases
        // can run in any order.
        const MeetingState s = MeetingState::of(c.in);
        EXPECT_EQ(s.accessibleName, c.name);
        EXPECT_EQ(s.vuda, c.vuda);
        EXPECT_EQ(s.avatarStatus, c.vudaStatus);
        EXPECT_EQ(s.you, c.you);
        EXPECT_EQ(s.youMessage, c.youMessage);
        EXPECT_EQ(s.youTag, c.tag);
        EXPECT_EQ(s.caption, QString::fromStdString(c.in.caption)) << "the strip follows only the caption";
    }
}

TEST(PracticeMeetingState, TheLookDimsOrHighlightsOneThingAtATime) {
    struct Case {
        std::optional<Look> look;
        double veil;
        bool youHighlight;
        bool toolAsks;
    };
    // The veil belongs to the widget look, the highlight to the camera look and the asking tool to
    // the menu look. A row that turned on two of them at once would fail.
    for (const Case& c : std::vector<Case>{{std::nullopt, 0, false, false},
                                           {Look::camera, 0, true, false},
                                           {Look::widget, MeetingState::veil, false, false},
                                           {Look::cameraMenu, 0, false, true}}) {
        // The optional look has no printable form here, so the trace shows its number, with -1 for
        // no look.
        SCOPED_TRACE(c.look ? int(*c.look) : -1);
        In in;
        in.look = c.look;
        // Vuda speaks in each case, which shows that the speaker border does not depend on the
        // look, even under the veil.
        in.vudaSpeaking = true;
        const MeetingState s = MeetingState::of(in);
        EXPECT_DOUBLE_EQ(s.veilOpacity, c.veil);
        EXPECT_EQ(s.youHighlight, c.youHighlight);
        EXPECT_TRUE(s.speakerBorder);
        // The second argument says whether the menu is open. The same inputs are asked twice, so
        // for the menu look the answer goes from true to false by that argument alone.
        EXPECT_EQ(VideoToolState::of(in, false).asks, c.toolAsks);
        EXPECT_FALSE(VideoToolState::of(in, true).asks) << "an open menu ends the tool's pulse";
    }
}

TEST(PracticeCameraMenu, RowsTickTheCameraInUseAndWantTheDoredizCamera) {
    In empty;
    std::vector<MenuItem> rows = CameraMenu::rows(empty);
    // The row count is asserted before indexing, since a shorter list would make the lines below
    // read past its end. The order is the physical cameras, then the Dorediz Camera, then the
    // settings: two cameras put them at indexes 2 and 3.
    ASSERT_EQ(rows.size(), 2u) << "no cameras: the Dorediz Camera and the settings row";
    EXPECT_EQ(rows[0].label, "Dorediz Camera");
    EXPECT_FALSE(rows[0].ticked);
    EXPECT_EQ(rows[1].label, u("Video Settings\u2026"));

    In in;
    in.cameras = {camera("c1", "Brio 4K"), camera("c2", "Laptop camera")};
    // The tick follows the selected camera and not the first in the list, so the second one is
    // chosen here.
    in.selectedCamera = in.cameras[1];
    rows = CameraMenu::rows(in);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].label, "Brio 4K");
    EXPECT_FALSE(rows[0].ticked);
    EXPECT_TRUE(rows[1].ticked) << "the selected camera before the switch";
    EXPECT_FALSE(rows[2].ticked);
    EXPECT_FALSE(rows[2].wanted);

    // The look by itself marks the row as wanted; the tick stays where it was until the switch
    // happens.
    in.look = Look::cameraMenu;
    rows = CameraMenu::rows(in);
    EXPECT_TRUE(rows[2].wanted) << "wanted whether or not the menu is open";
    EXPECT_FALSE(rows[0].wanted || rows[1].wanted || rows[3].wanted);

    // The laptop camera is still the selected one, yet its tick goes: being on the Dorediz Camera
    // outranks the selection, so there is one tick at a time.
    in.onDoredizCamera = true;
    rows = CameraMenu::rows(in);
    EXPECT_FALSE(rows[0].ticked || rows[1].ticked) << "no physical row on the Dorediz Camera";
    EXPECT_TRUE(rows[2].ticked);

    // Only the Dorediz Camera's row switches, and only once; every row closes.
    EXPECT_TRUE(CameraMenu::switchesCamera(rows[2], false));
    // The answer follows the second argument, whether the call is already on the Dorediz Camera,
    // and not the row's tick: this same ticked row gave true just above.
    EXPECT_FALSE(CameraMenu::switchesCamera(rows[2], true));
    EXPECT_FALSE(CameraMenu::switchesCamera(rows[0], false));
    EXPECT_FALSE(CameraMenu::switchesCamera(rows[3], false));
}

TEST(PracticeCoachState, TheTextKickerHeardLineAndActionFollowThePhaseAndTheWait) {
    struct Case {
        const char* what;
        In in;
        QString coach;
        QString kicker;
        bool urgent;
        CoachState::Heard heard;
        QString heardText;
        CoachState::Action action;
        bool arrow;
    };
    // Each input carries the same coach line, so a case that expects another text shows that the
    // state replaced it. The beat defaults to the camera one for cases where it does not matter.
    auto make = [](Phase phase, std::optional<Wait> wait, Beat beat = Beat::camera) {
        In in;
        in.phase = phase;
        in.waiting = wait;
        in.beat = beat;
        in.coach = "Pick the Dorediz Camera.";
        return in;
    };
    // While ringing, the script's ringing line hides the call's own coach line, but a pending wait
    // still gives the urgent kicker and Skip.
    In ringingWait = make(Phase::ringing, Wait::switchCamera);
    // The wait is left pending on purpose: the ended phase wins over it, so the kicker is "DONE"
    // and the action is finish instead of skip.
    In ended = make(Phase::ended, Wait::speak, Beat::close);
    ended.heard = "the pilot review";
    In cannotHear = make(Phase::live, Wait::speak, Beat::talk);
    cannotHear.cannotHear = true;
    cannotHear.listenDuringCalls = true;
    // Words are set although the call cannot hear, to show that this state drops the heard line.
    // Whether listening is on then picks between the two replacement texts.
    cannotHear.heard = "ignored";
    In listeningOff = cannotHear;
    listeningOff.listenDuringCalls = false;
    In listening = make(Phase::live, Wait::speak, Beat::talk);
    In heardWords = listening;
    heardWords.heard = "My next call is the pilot review";
    // With no wait on the closing beat, the words come back as a quotation after "You said:". The
    // next input adds a speaking wait, and the same words return to the plain listening form.
    In closing = make(Phase::live, std::nullopt, Beat::close);
    closing.heard = "the pilot review";
    In closingListening = make(Phase::live, Wait::speak, Beat::close);
    closingListening.heard = "the pilot review";
    In widgetWait = make(Phase::live, Wait::showCue, Beat::showCue);
    // The arrow needs this look: the other waiting cases leave it unset and get Skip without an
    // arrow.
    widgetWait.look = Look::widget;
    In intros = make(Phase::live, std::nullopt, Beat::intros);
    const QString coach = "Pick the Dorediz Camera.";
    const std::vector<Case> cases = {
        {"ringing with a pending wait", ringingWait, q(Script::ringingCoach), "YOUR TURN", true,
         CoachState::Heard::none, "", CoachState::Action::skip, false},
        {"ringing alone", make(Phase::ringing, std::nullopt), q(Script::ringingCoach), "PRACTICE CALL", false,
         CoachState::Heard::none, "", CoachState::Action::none, false},
        {"ended whatever waits", ended, coach, "DONE", true, CoachState::Heard::listening,
         u("\u201cthe pilot review\u201d"), CoachState::Action::finish, false},
        {"cannot hear, listening on", cannotHear, q(Script::cannotHearCoach), "YOUR TURN", true,
         CoachState::Heard::none, "", CoachState::Action::skip, false},
        {"cannot hear, listening off", listeningOff, q(Script::listeningOffCoach), "YOUR TURN", true,
         CoachState::Heard::none, "", CoachState::Action::skip, false},
        {"listening before words", listening, coach, "YOUR TURN", true, CoachState::Heard::listening,
         u("Listening\u2026"), CoachState::Action::skip, false},
        {"listening with words", heardWords, coach, "YOUR TURN", true, CoachState::Heard::listening,
         u("\u201cMy next call is the pilot review\u201d"), CoachState::Action::skip, false},
        {"the closing beat", closing, coach, u("DOREDIZ \u00b7 PART 6 OF 6"), false, CoachState::Heard::said,
         u("You said: \u201cthe pilot review\u201d"), CoachState::Action::none, false},
        {"the closing beat while listening", closingListening, coach, "YOUR TURN", true,
         CoachState::Heard::listening, u("\u201cthe pilot review\u201d"), CoachState::Action::skip, false},
        {"a widget wait", widgetWait, coach, "YOUR TURN", true, CoachState::Heard::none, "",
         CoachState::Action::skip, true},
        {"a plain beat", intros, coach, u("DOREDIZ \u00b7 PART 3 OF 6"), false, CoachState::Heard::none, "",
         CoachState::Action::none, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CoachState s = CoachState::of(c.in);
        EXPECT_EQ(s.coachText, c.coach);
        EXPECT_EQ(s.kicker, c.kicker);
        EXPECT_EQ(s.urgent, c.urgent);
        EXPECT_EQ(s.heard, c.heard);
        EXPECT_EQ(s.heardText, c.heardText);
        EXPECT_EQ(s.action, c.action);
        EXPECT_EQ(s.arrow, c.arrow);
        // Whether Skip counts depends on the wait alone, not on the button shown. The ended case
        // still has a wait, so this is true there although the panel offers finish.
        EXPECT_EQ(CoachState::skipTakes(c.in), c.in.waiting.has_value());
    }
}

TEST(PracticeWidgetPlaceState, TheBoxOpensToTheWidgetsHeightAndClosesAtTheEnd) {
    In in;
    in.phase = Phase::live;
    EXPECT_EQ(WidgetPlaceState::of(in), (WidgetPlaceState{false, 0})) << "collapsed before the size";
    // A width with no height already opens the box, at height 0. Testing the height alone would
    // keep it shut here.
    in.widgetSize = {320, 0};
    EXPECT_EQ(WidgetPlaceState::of(in), (WidgetPlaceState{true, 0})) << "either side non-zero shows it";
    in.widgetSize = {320, 212};
    EXPECT_EQ(WidgetPlaceState::of(in), (WidgetPlaceState{true, 212}));
    // The size is still 320 by 212, so it is the ended phase that closes the box and brings its
    // height back to 0.
    in.phase = Phase::ended;
    EXPECT_EQ(WidgetPlaceState::of(in), (WidgetPlaceState{false, 0}));
    // The dock lies 12 less in x and 20 less in y than the given corner: 1000 - 12 = 988 and 700 -
    // 20 = 680.
    EXPECT_EQ(WidgetPlaceState::dock({1000, 700}), (model::PanelCorner{988, 680}));
}

}  // namespace
}  // namespace dorediz::practice::testing
