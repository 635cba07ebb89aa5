// Home's notice choice and texts, and the top bar's status, by table: no window needed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dorediz/Home/HomeNotice.h"
#include "dorediz/Home/HomeView.h"

namespace dorediz::home {
namespace {

using Action = Notice::Action;
using Kind = Notice::Kind;
using UpdateKind = core::UpdatePolicy::Kind;

// Checks pickNotice and topBarStatus as plain functions: each test fills a NoticeInputs, or the
// two top bar arguments, and compares what comes back. The inputs built here raise six situations
// at once, so the priority test can take them away one by one, while the other tests start from
// default inputs and set just what they need. Nothing is shared between tests.
NoticeInputs everything() {
    NoticeInputs in;
    in.cameraNeedsRestart = true;
    in.reopen = {{"Zoom", std::nullopt}};
    in.reopenJoined = "Zoom";
    in.cameraActive = true;
    in.cameraUsageLabel = "Zoom";
    in.ready = NoticeInputs::Ready{"2.4", UpdateKind::app, false};
    in.cameraWaiting = "7";
    in.uncheckedCallApp = NoticeInputs::CallAppToCheck{model::CallApp::zoom, "Zoom"};
    return in;
}

// Pins the priority order. Each step removes just the situation on show, so the next pick has to
// be the next row; moving a row or a check in pickNotice fails here.
TEST(HomeNoticeTest, TheFirstSituationThatHoldsWinsAndEachGivesWayInTurn) {
    NoticeInputs in = everything();
    struct Step {
        Kind shown;
        std::function<void(NoticeInputs&)> clear;
    };
    // The clears are narrow on purpose. Ending the call leaves cameraUsageLabel at "Zoom",
    // emptying reopen leaves reopenJoined, and the waiting camera is dismissed by its closed flag
    // while "7" stays set. Leftovers like these must not raise a notice.
    const std::vector<Step> order = {
        {Kind::cameraRestart, [](NoticeInputs& i) { i.cameraNeedsRestart = false; }},
        {Kind::reopen, [](NoticeInputs& i) { i.reopen.clear(); }},
        {Kind::onCall, [](NoticeInputs& i) { i.cameraActive = false; }},
        {Kind::updateReady, [](NoticeInputs& i) { i.ready.reset(); }},
        {Kind::cameraWaiting, [](NoticeInputs& i) { i.cameraNoticeClosed = true; }},
        {Kind::callApp, [](NoticeInputs& i) { i.uncheckedCallApp.reset(); }},
    };
    for (const Step& step : order) {
        SCOPED_TRACE(static_cast<int>(step.shown));
        const auto notice = pickNotice(in);
        // An assertion, not an expectation: the lines after it dereference the optional.
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->kind, step.shown);
        // The call notice is the one kind in this table that is marked live.
        EXPECT_EQ(notice->live, step.shown == Kind::onCall);
        // Runs after the checks and changes the same inputs for good, so by the fourth step the
        // restart, the reopen list and the call are already gone.
        step.clear(in);
    }
    EXPECT_FALSE(pickNotice(in));
}

// Compares title, body and controls whole, so a changed word, apostrophe or full stop fails. A
// control carries either a visible label or, for the close buttons, an empty label and a
// describing sentence.
TEST(HomeNoticeTest, EachNoticeHasItsWordsAndControls) {
    struct Case {
        const char* name;
        std::function<void(NoticeInputs&)> setUp;
        std::string title;
        std::string body;
        // Compared as a vector, so the order counts: "Later" has to come before "Restart now".
        std::vector<Notice::Control> controls;
    };
    const Notice::Control closeReopen{Action::closeReopen, "", "Close until the camera next updates"};
    // The reopen rows show the wording follow the count ("it was" for one app, "they were" for
    // two) and the address bar sentence appear just for the app with a page. For updates, the last
    // member of Ready adds the "Reopen any open call app" sentence under UpdateKind::required; the
    // app row sets it too and its body says nothing of the camera.
    const std::vector<Case> cases = {
        {"restart", [](NoticeInputs& i) { i.cameraNeedsRestart = true; },
         "Dorediz Camera didn\u2019t restart after the update", "Restart your computer to bring it back.", {}},
        {"one app without a page",
         [](NoticeInputs& i) {
             i.reopen = {{"Zoom", std::nullopt}};
             i.reopenJoined = "Zoom";
         },
         "Reopen Zoom to use Dorediz Camera", "dorediz updated its camera while it was open, so it can\u2019t see it yet.",
         {closeReopen}},
        {"two apps, the second with a page",
         [](NoticeInputs& i) {
             i.reopen = {{"Zoom", std::nullopt}, {"Google Chrome", "chrome://restart"}};
             i.reopenJoined = "Zoom and Google Chrome";
         },
         "Reopen Zoom and Google Chrome to use Dorediz Camera",
         "dorediz updated its camera while they were open, so they can\u2019t see it yet. In Google Chrome, type "
         "chrome://restart in the address bar. Your tabs come back.",
         {closeReopen}},
        {"on a call with an update ready",
         [](NoticeInputs& i) {
             i.cameraActive = true;
             i.cameraUsageLabel = "Zoom and Firefox";
             i.ready = NoticeInputs::Ready{"2.4", UpdateKind::app, false};
         },
         "On a call", "Zoom and Firefox. Your cues are in the widget.", {{Action::openStudio, "Open studio", ""}}},
        {"on a call with no usage label",
         [](NoticeInputs& i) { i.cameraActive = true; },
         "On a call", ". Your cues are in the widget.", {{Action::openStudio, "Open studio", ""}}},
        {"app update, replacing the camera or not",
         [](NoticeInputs& i) { i.ready = NoticeInputs::Ready{"2.4", UpdateKind::app, true}; },
         "dorediz 2.4 is ready", "Restart now, or it installs while you\u2019re away.",
         {{Action::later, "Later", ""}, {Action::installNow, "Restart now", ""}}},
        {"camera update",
         [](NoticeInputs& i) { i.ready = NoticeInputs::Ready{"2.5", UpdateKind::camera, false}; },
         "dorediz 2.5 is ready",
         "Restart now, or it installs while you\u2019re away. The new Dorediz Camera goes in once no app you\u2019ve "
         "used it in is open.",
         {{Action::later, "Later", ""}, {Action::installNow, "Restart now", ""}}},
        {"required, not replacing the camera",
         [](NoticeInputs& i) { i.ready = NoticeInputs::Ready{"3.0", UpdateKind::required, false}; },
         "dorediz 3.0 is ready", "Required. It installs once no call uses Dorediz Camera.",
         {{Action::later, "Later", ""}, {Action::installNow, "Restart now", ""}}},
        {"required, replacing the camera",
         [](NoticeInputs& i) { i.ready = NoticeInputs::Ready{"3.0", UpdateKind::required, true}; },
         "dorediz 3.0 is ready",
         "Required. It installs once no call uses Dorediz Camera. Reopen any open call app: it updates Dorediz "
         "Camera too.",
         {{Action::later, "Later", ""}, {Action::installNow, "Restart now", ""}}},
        {"a new camera waiting", [](NoticeInputs& i) { i.cameraWaiting = "8"; }, "A new Dorediz Camera is ready",
         "It goes in once no app you\u2019ve used it in is open. Update now and reopen those apps.",
         {{Action::swapCamera, "Update camera", ""},
          {Action::closeCameraNotice, "", "Close until dorediz next opens"}}},
        {"an unchecked other call app",
         [](NoticeInputs& i) { i.uncheckedCallApp = NoticeInputs::CallAppToCheck{model::CallApp::other, "Jitsi"}; },
         "Jitsi is new here", "Check it shows your cues whole: a test card and one question.",
         {{Action::checkCallApp, "Check your call app", ""},
          {Action::closeCallApp, "", "Don\u2019t offer this for Jitsi again"}}},
        {"an unchecked Teams",
         [](NoticeInputs& i) {
             // The title and the closing sentence use the given name, but the button follows the
             // enum: CallApp::teams gives "Check Teams", while CallApp::other falls back to "Check
             // your call app".
             i.uncheckedCallApp = NoticeInputs::CallAppToCheck{model::CallApp::teams, "Microsoft Teams"};
         },
         "Microsoft Teams is new here", "Check it shows your cues whole: a test card and one question.",
         {{Action::checkCallApp, "Check Teams", ""},
          {Action::closeCallApp, "", "Don\u2019t offer this for Microsoft Teams again"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each row, so one case's settings can't leak into the next.
        NoticeInputs in;
        c.setUp(in);
        const auto notice = pickNotice(in);
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->title, c.title);
        EXPECT_EQ(notice->body, c.body);
        EXPECT_EQ(notice->controls, c.controls);
    }
}

// The closed flag silences the waiting-camera notice alone. A ready update of kind camera is a
// different situation, updateReady, and still shows with the flag set.
TEST(HomeNoticeTest, AClosedNewCameraNoticeStaysClosedWhileALaterUpdateStillShows) {
    NoticeInputs in;
    in.cameraWaiting = "8";
    in.cameraNoticeClosed = true;
    EXPECT_FALSE(pickNotice(in));
    in.ready = NoticeInputs::Ready{"2.4", UpdateKind::camera, false};
    ASSERT_TRUE(pickNotice(in));
    EXPECT_EQ(pickNotice(in)->kind, Kind::updateReady);
}

// No length limit or shortening may creep into the texts: names, page and version have to arrive
// complete.
TEST(HomeNoticeTest, HugeInputsAreTakenWholeWithoutBreakingTheSentences) {
    NoticeInputs in;
    std::string joined;
    for (int i = 0; i < 30; ++i) {
        in.reopen.push_back({"App " + std::to_string(i), std::nullopt});
        // Puts the separator before every name but the first: "App 0, App 1, ..., App 29".
        joined += (i ? ", " : "") + in.reopen.back().name;
    }
    // Just the last of the thirty apps gets a page, so the body must hold its instruction at the
    // very end.
    in.reopen[29].restartPage = std::string(2048, 'p');
    in.reopenJoined = joined;
    const auto reopen = pickNotice(in);
    ASSERT_TRUE(reopen);
    EXPECT_NE(reopen->title.find("App 29"), std::string::npos);
    // Matching the end of the body shows both that all 2048 characters survive and that nothing
    // follows the closing sentence.
    EXPECT_TRUE(reopen->body.ends_with(" In App 29, type " + std::string(2048, 'p') +
                                       " in the address bar. Your tabs come back."));
    NoticeInputs update;
    update.ready = NoticeInputs::Ready{std::string(1024, '9'), UpdateKind::app, false};
    EXPECT_EQ(pickNotice(update)->title, "dorediz " + std::string(1024, '9') + " is ready");
}

// Covers the four combinations of camera in use and app picked. An active camera gives no status
// whether or not an app is known; when idle, the flag in TopBarStatus is true once an app has
// picked the camera.
TEST(HomeTopBarTest, TheStatusFollowsTheCameraAndThePickedApp) {
    struct Case {
        bool active;
        std::optional<std::string> pickedIn;
        // Empty means the top bar shows no status at all, which differs from a status with its
        // flag false.
        std::optional<TopBarStatus> status;
    };
    const std::vector<Case> cases = {
        {false, std::nullopt, TopBarStatus{false, "No call app has picked Dorediz Camera yet"}},
        {false, "Zoom", TopBarStatus{true, "Dorediz Camera works in Zoom"}},
        {true, "Zoom", std::nullopt},
        {true, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // Builds a label such as "Zoom idle" or "none active", so a failure names its row.
        SCOPED_TRACE(c.pickedIn.value_or("none") + (c.active ? " active" : " idle"));
        EXPECT_EQ(topBarStatus(c.active, c.pickedIn), c.status);
    }
}

}  // namespace
}  // namespace dorediz::home
