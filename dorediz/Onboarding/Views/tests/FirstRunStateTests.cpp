// What the launch routing, the install and sign-in screens and the tour's frame, header and
// progress line show for each state of their models.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "dorediz/Onboarding/Views/FirstRunState.h"
#include "dorediz/Onboarding/Views/TourState.h"

namespace dorediz::onboarding {
namespace {

using upkeep::InstallLocation;
using Account = model::AccountState::Kind;
using Stage = OnboardingStage;
using Access = OnboardingModel::ExtensionAccess::Kind;
using Auth = OnboardingModel::Authorisation;

// Rows are picked in near pairs, so that each shows which check comes first. With other and
// restoring the answer is install, not splash, so the place is asked before the account. With
// applications, restoring and done it is splash, so the account is asked before the stage.
TEST(FirstRunStateTest, RoutingPutsTheInstallPlaceFirstThenTheAccountThenTheStage) {
    struct Case {
        InstallLocation location;
        Account account;
        Stage stage;
        RootPage page;
    };
    const Case cases[] = {
        // A temporary folder or a read-only mount: the install screen even after the tour.
        {InstallLocation::other, Account::signedIn, Stage::done, RootPage::install},
        {InstallLocation::dmg, Account::signedIn, Stage::done, RootPage::install},
        {InstallLocation::other, Account::restoring, Stage::setup, RootPage::install},
        {InstallLocation::downloads, Account::signedOut, Stage::setup, RootPage::install},
        // Restoring shows the splash whatever the stage.
        {InstallLocation::applications, Account::restoring, Stage::done, RootPage::splash},
        {InstallLocation::applications, Account::restoring, Stage::cues, RootPage::splash},
        {InstallLocation::applications, Account::signedOut, Stage::done, RootPage::signIn},
        {InstallLocation::applications, Account::signedIn, Stage::setup, RootPage::onboarding},
        // Only done leads to the shell; the next-call stage is still the tour.
        {InstallLocation::applications, Account::signedIn, Stage::nextCall, RootPage::onboarding},
        {InstallLocation::applications, Account::signedIn, Stage::done, RootPage::shell},
    };
    // Each row is a full input to rootPage, which keeps no state between calls, so rows can be
    // added or reordered freely. A new row should differ from an existing one in a single column,
    // or a failure won't tell which check moved.
    for (const Case& c : cases) {
        // The account has no raw value here, so the trace prints it as the number of its
        // enumerator, between the place and the stage.
        SCOPED_TRACE(std::string(upkeep::rawValue(c.location)) + " " + std::to_string(int(c.account)) + " " +
                     std::string(OnboardingStages::rawValue(c.stage)));
        EXPECT_EQ(rootPage(c.location, c.account, c.stage), c.page);
    }
}

// The screen's texts have a fixed shape: a title per place, then three steps. Step one depends on
// the place, while steps two and three are the same sentences everywhere, so the loop can compare
// them literally for each row.
TEST(FirstRunStateTest, TheInstallScreenTitlesEachPlaceAndAlwaysEndsWithQuitAndOpen) {
    struct Case {
        InstallLocation location;
        const char* title;
    };
    // The applications place has a title too, although the routing rows above never lead from it
    // to the install screen: the screen can be built for any place, and must not come up blank.
    // The translocated and other places share one title.
    const Case cases[] = {
        {InstallLocation::applications, "dorediz is installed"},
        {InstallLocation::dmg, "dorediz runs from a read-only copy"},
        {InstallLocation::downloads, "dorediz is running from your Downloads folder"},
        {InstallLocation::externalVolume, "dorediz is running from an external disk"},
        {InstallLocation::translocated, "dorediz isn\u2019t installed yet"},
        {InstallLocation::other, "dorediz isn\u2019t installed yet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(upkeep::rawValue(c.location)));
        const InstallTexts texts = installTexts(c.location);
        EXPECT_EQ(texts.title.toStdString(), c.title);
        // The first step's wording varies by place, so it is only required to exist here. The
        // check after the loop covers the variation.
        EXPECT_FALSE(texts.steps[0].isEmpty());
        EXPECT_EQ(texts.steps[1].toStdString(), "Quit dorediz.");
        EXPECT_EQ(texts.steps[2].toStdString(), "Open the installed dorediz \u2014 everything you\u2019ve set up is saved.");
    }
    // Without this, one shared first sentence for all places would pass the loop. A read-only copy
    // and an app in some other folder need different instructions.
    EXPECT_NE(installTexts(InstallLocation::dmg).steps[0], installTexts(InstallLocation::other).steps[0]);
}

// The state has two independent parts: the account kind decides whether the buttons work, and the
// message decides the status. Restoring disables the buttons, since the stored sign-in may still
// turn out to be good.
TEST(FirstRunStateTest, SignInButtonsWaitForTheRestoreAndTheStatusRowOnlyShowsAMessage) {
    EXPECT_FALSE(signInState(Account::restoring, std::nullopt).buttonsEnabled);
    EXPECT_TRUE(signInState(Account::signedOut, std::nullopt).buttonsEnabled);
    // Without a message the status is empty, not an empty string. The view relies on the
    // difference to hide the whole row instead of drawing a blank one.
    EXPECT_FALSE(signInState(Account::signedOut, std::nullopt).status);
    EXPECT_EQ(signInState(Account::signedOut, std::string("Sign-in failed.")).status, "Sign-in failed.");
}

// The look is a pure function of the provider and the hover flag, so the colours can be pinned
// here without a widget. The widget test in the views suite then checks that the same fills reach
// the screen.
TEST(FirstRunStateTest, OnlyTheClaudeButtonChangesItsFillWhileHovered) {
    struct Case {
        account::AuthProvider provider;
        const char* title;
        QColor rest;
        QColor hovered;
        QColor ink;
    };
    // Rest and hovered are equal for Google and Microsoft and differ for Claude, from white to
    // (245, 244, 237). A hover effect added for all providers at once would break the first two
    // rows.
    const Case cases[] = {
        {account::AuthProvider::google, "Continue with Google", Qt::white, Qt::white, QColor(31, 31, 31)},
        {account::AuthProvider::microsoft, "Continue with Microsoft", Qt::white, Qt::white, QColor(31, 31, 31)},
        {account::AuthProvider::claude, "Continue with Claude", Qt::white, QColor(245, 244, 237), QColor(20, 20, 19)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // The title and the resting fill are read with the hover flag off, the ink with it on, so
        // the ink has to hold while the pointer is over the button.
        EXPECT_EQ(signInButtonLook(c.provider, false).title.toStdString(), c.title);
        EXPECT_EQ(signInButtonLook(c.provider, false).fill, c.rest);
        EXPECT_EQ(signInButtonLook(c.provider, true).fill, c.hovered);
        EXPECT_EQ(signInButtonLook(c.provider, true).ink, c.ink);
    }
}

// The grid's side is the smaller of width and height, 21 in all three sizes. It splits into 10 + 1
// + 10: two squares and a gap between them, which puts the second column and row at 11. The
// expected rectangles are therefore the same for a wide, a tall and a square area.
TEST(FirstRunStateTest, TheMicrosoftMarkTakesItsGridFromTheShorterSideAndStaysTopLeft) {
    for (const QSizeF size : {QSizeF(42, 21), QSizeF(21, 63), QSizeF(21, 21)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        // The squares come row by row: top left, top right, bottom left, bottom right. Index 3 is
        // thus the one furthest from the origin, and the one that shows an error in both the size
        // and the offset.
        const auto squares = microsoftSquares(size);
        EXPECT_EQ(squares[0].rect, QRectF(0, 0, 10, 10));
        EXPECT_EQ(squares[1].rect, QRectF(11, 0, 10, 10));
        EXPECT_EQ(squares[2].rect, QRectF(0, 11, 10, 10));
        EXPECT_EQ(squares[3].rect, QRectF(11, 11, 10, 10));
        EXPECT_EQ(squares[3].colour, QColor(255, 185, 0));
    }
    // With a side of 0 there is no room even for the gap. Half of what is left after the gap would
    // be negative, so the width has to stop at 0.
    EXPECT_EQ(microsoftSquares(QSizeF(0, 30))[3].rect.width(), 0);
}

// The second argument says whether there is a practice call. It matters in the practice stage,
// where it chooses between the whole area and the frame; passing true in the setup stage still
// gives the frame.
TEST(TourStateTest, ThePracticeCallAndThePrepareFlowTakeTheWholeAreaAndEverythingElseTheFrame) {
    EXPECT_EQ(stageContent(Stage::practice, true), StageContent::practiceCall);
    EXPECT_EQ(stageContent(Stage::practice, false), StageContent::frame);
    EXPECT_EQ(stageContent(Stage::nextCall, false), StageContent::prepareCall);
    EXPECT_EQ(stageContent(Stage::setup, true), StageContent::frame);
    // Practice without a practice call, and done, show the checklist beside the stage.
    EXPECT_EQ(sidePanel(Stage::practice), SidePanel::checklist);
    // The tour's frame is not meant for the done stage, but sidePanel still has to answer for it,
    // and the checklist is that answer.
    EXPECT_EQ(sidePanel(Stage::done), SidePanel::checklist);
    EXPECT_EQ(sidePanel(Stage::setup), SidePanel::checklist);
    EXPECT_EQ(sidePanel(Stage::cues), SidePanel::cues);
    EXPECT_EQ(sidePanel(Stage::callApp), SidePanel::callApp);
}

// The margins take 48 off each dimension. 1000 x 700 leaves 952 x 652; at 16:9 a width of 952
// needs a height of 535.5, which fits, so the width decides. 2000 x 400 leaves a height of 352,
// which needs a width of about 625.8, so there the height decides.
TEST(TourStateTest, TheSurfaceBoxIsTheLargest16By9BoxInsideTheMarginsAndNeverEmpty) {
    struct Case {
        QSizeF area;
        QSizeF box;
    };
    // At 40 x 40 the margins leave less than nothing, and both sides are raised to 1. At 49 wide a
    // single unit is left, whose height of 0.5625 is raised to 1 as well, so the box is no longer
    // 16:9. At 60 wide, 12 x 6.75 needs no clamping.
    const Case cases[] = {
        {{1000, 700}, {952, 535.5}},
        {{40, 40}, {1, 1}},
        {{2000, 400}, {352 * 16.0 / 9, 352}},
        // The height comes from the candidate before it is clamped.
        {{49, 1000}, {1, 1}},
        {{60, 1000}, {12, 6.75}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.area.width()) + "x" + std::to_string(c.area.height()));
        const QSizeF box = surfaceBox(c.area);
        // 352 * 16 / 9 has no exact binary form, so the sizes are compared within a small
        // tolerance.
        EXPECT_NEAR(box.width(), c.box.width(), 1e-9);
        EXPECT_NEAR(box.height(), c.box.height(), 1e-9);
    }
}

// Several reasons for a card can hold at once, and the order in which they are asked decides the
// text. Many rows therefore set two or more of them: asking wins over arriving frames in setup, a
// named holder wins over frames in the call-app stage, and a permission still to be given wins
// over a missing camera.
TEST(TourStateTest, TheStageSurfaceShowsTheFirstCardThatAppliesElseThePicture) {
    using Reason = model::PreviewPauseReason;
    // A null holder means that nobody has the camera, and a null title means that the picture is
    // expected. The row's name goes into the trace, as the inputs alone would be hard to tell
    // apart in a failure.
    struct Case {
        const char* name;
        Stage stage;
        Access access;
        const char* holder;  // none: the camera is not in use
        Auth camera;
        std::optional<Reason> reason;
        bool frames;
        const char* title;  // none: the picture
        const char* line;
        bool badge;
        // The default lets rows leave the portal out, which then counts as present. A row that
        // ends in two falses sets the badge and then the portal.
        bool portal = true;  // a camera portal that knows a camera
    };
    // Compare "not asked yet" with "no camera to ask for": the inputs are the same but for the
    // portal. With one, the user is invited to allow the camera; without one there is nothing to
    // allow, so the pause reason gets its turn and the card says "No camera".
    const Case cases[] = {
        {"asking over arriving frames", Stage::setup, Access::asking, nullptr, Auth::authorised, std::nullopt, true,
         "Dorediz Camera is opening your camera", "Your picture comes back in a moment.", false},
        {"asking outside setup shows the picture", Stage::cues, Access::asking, nullptr, Auth::authorised,
         std::nullopt, true, nullptr, "", true},
        {"zoom holds the camera, even with frames", Stage::callApp, Access::granted, "zoom", Auth::authorised,
         std::nullopt, true, "Zoom has your camera", "That\u2019s you with your cues, as the call sees you.", false},
        {"no name nor pick", Stage::callApp, Access::granted, "your call app", Auth::authorised, std::nullopt, true,
         "Your call app has your camera", "That\u2019s you with your cues, as the call sees you.", false},
        {"a holder in the cues stage changes nothing", Stage::cues, Access::granted, "zoom", Auth::authorised,
         std::nullopt, true, nullptr, "", true},
        {"no camera", Stage::cues, Access::granted, nullptr, Auth::authorised, Reason::noCamera, false, "No camera",
         "Connect a camera to see it here.", false},
        {"starting", Stage::cues, Access::granted, nullptr, Auth::authorised, Reason::windowHidden, false,
         "Starting camera\u2026", "", false},
        {"starting without a reason", Stage::cues, Access::granted, nullptr, Auth::authorised, std::nullopt, false,
         "Starting camera\u2026", "", false},
        {"not asked yet", Stage::setup, Access::idle, nullptr, Auth::notDetermined, Reason::noCamera, false,
         "This is where you\u2019ll be", "Allow the camera to see yourself here.", false},
        // No camera at all: the test pattern stands in and the row is answered, nothing to allow.
        {"no camera to ask for", Stage::setup, Access::idle, nullptr, Auth::notDetermined, Reason::noCamera, false,
         "No camera", "Connect a camera to see it here.", false, false},
        {"no camera to ask for, the test pattern starting", Stage::cues, Access::granted, nullptr,
         Auth::notDetermined, std::nullopt, false, "Starting camera\u2026", "", false, false},
        // Another program reads Dorediz Camera and the preview waits for it: it has the picture.
        {"a call app reads the camera in the cues stage", Stage::cues, Access::granted, "zoom", Auth::authorised,
         Reason::vcamActive, false, "Zoom has your camera", "That\u2019s you with your cues, as the call sees you.",
         false},
        {"a viewer reads the test pattern", Stage::setup, Access::idle, "gst-launch-1.0", Auth::notDetermined,
         Reason::vcamActive, false, "gst-launch-1.0 has your camera",
         "That\u2019s you with your cues, as the call sees you.", false, false},
        {"paused for the camera in use, nobody named", Stage::cues, Access::granted, nullptr, Auth::authorised,
         Reason::vcamActive, false, "Starting camera\u2026", "", false},
        {"denied", Stage::callApp, Access::idle, nullptr, Auth::denied, std::nullopt, false,
         "This is where you\u2019ll be", "Allow the camera to see yourself here.", false},
        {"the picture in setup has no badge", Stage::setup, Access::granted, nullptr, Auth::authorised, std::nullopt,
         true, nullptr, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SurfaceInputs in;
        in.stage = c.stage;
        in.extensionAccess = c.access;
        // The holder is set just for rows that name one; otherwise the input keeps its default,
        // which stands for a camera not in use. The name may change on its way into the title:
        // "zoom" shows as "Zoom", while "gst-launch-1.0" stays as it is.
        if (c.holder) {
            in.callAppHoldingCamera = c.holder;
        }
        in.cameraStatus = c.camera;
        in.cameraPortal = c.portal;
        in.previewPauseReason = c.reason;
        // Arriving frames are expressed by their size alone. No size means no picture yet, and
        // 1280 x 720 gives the 16:9 aspect expected below.
        if (c.frames) {
            in.frameSize = QSizeF(1280, 720);
        }
        const StageSurface surface = stageSurface(in);
        // This has to be an ASSERT, because the next lines dereference the title: a row that
        // expects a card and gets none must stop here.
        ASSERT_EQ(surface.cardTitle.has_value(), c.title != nullptr);
        if (c.title) {
            EXPECT_EQ(surface.cardTitle->toStdString(), c.title);
            EXPECT_EQ(surface.cardLine.toStdString(), c.line);
        } else {
            // Aspect and badge describe the picture, so they are compared in rows without a card.
            EXPECT_NEAR(surface.aspect, 16.0 / 9, 1e-9);
            EXPECT_EQ(surface.badge, c.badge);
        }
    }
    // A frame 640 wide and 0 high must not lead to a division by zero. The aspect comes out as
    // 640, as if the height were 1.
    SurfaceInputs flat;
    flat.stage = Stage::cues;
    flat.frameSize = QSizeF(640, 0);
    EXPECT_EQ(stageSurface(flat).aspect, 640);
}

// The badge has two meanings. For a real camera it is shown outside setup with the usual text; for
// the test pattern it is shown in setup too, with a text of its own, so nobody takes the pattern
// for a broken camera.
TEST(TourStateTest, TheTestPatternsPictureSaysSoAtEveryStage) {
    for (const Stage stage : {Stage::setup, Stage::cues, Stage::practice, Stage::callApp}) {
        SCOPED_TRACE(stageTitle(stage).toStdString());
        SurfaceInputs in;
        in.stage = stage;
        in.extensionAccess = Access::granted;
        // No camera to ask for: the preview shows the test pattern the camera service streams.
        in.cameraStatus = Auth::notDetermined;
        in.cameraPortal = false;
        in.frameSize = QSizeF(1920, 1080);
        in.testPattern = true;
        StageSurface surface = stageSurface(in);
        // The permission is undetermined here, which with a portal would bring up a card. Without
        // a portal the frames are shown.
        EXPECT_TRUE(surface.picture());
        EXPECT_TRUE(surface.badge);
        EXPECT_EQ(surface.badgeText.toStdString(), "No camera found: a test pattern stands in.");
        // The same inputs are turned back to a real camera and asked again, so the difference in
        // the badge comes from these two fields and not from the stage.
        in.testPattern = false;
        in.cameraStatus = Auth::authorised;
        surface = stageSurface(in);
        EXPECT_EQ(surface.badge, stage != Stage::setup);
        // The usual text is filled in at setup as well, where the badge itself is off.
        EXPECT_EQ(surface.badgeText.toStdString(), badgeText);
    }
}

// Each header is folded into two strings with one character per step, so a row reads like the
// header itself. In the call-app stage, "dddc-" means three steps done, the fourth current and the
// last still to come.
TEST(TourStateTest, TheHeaderMarksTheCurrentAndDoneStepsAndLightsTheirConnectors) {
    struct Case {
        Stage stage;
        std::string marks;  // per step: c current, d done, - neither
        std::string lit;    // per step: the connector before it
    };
    // A connector is lit when the step it leads to is done or current; the first step has none
    // before it. For callApp that lights the connectors of steps two to four, "-xxx-". At done no
    // step is marked at all, not even as done.
    const Case cases[] = {
        {Stage::setup, "c----", "-----"},
        {Stage::callApp, "dddc-", "-xxx-"},
        {Stage::nextCall, "ddddc", "-xxxx"},
        {Stage::done, "-----", "-----"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(OnboardingStages::rawValue(c.stage)));
        const HeaderState header = headerState(c.stage, false, std::nullopt, false);
        // The steps are indexed up to 4 further down, so the count has to be right before anything
        // else is read.
        ASSERT_EQ(header.steps.size(), 5u);
        std::string marks, lit;
        for (const HeaderStep& step : header.steps) {
            // Current is asked before done, so a step that claimed to be both would show up as c.
            marks += step.current ? 'c' : step.done ? 'd' : '-';
            lit += step.connectorLit ? 'x' : '-';
        }
        EXPECT_EQ(marks, c.marks);
        EXPECT_EQ(lit, c.lit);
    }
    // The accessible names count from 1, so index 2 reads "Step 3 of 5". The state follows after a
    // comma, and a step still to come has no suffix.
    const HeaderState practice = headerState(Stage::practice, false, std::nullopt, false);
    EXPECT_EQ(practice.steps[2].accessibleName.toStdString(), "Step 3 of 5: Practice call, current");
    EXPECT_EQ(practice.steps[0].accessibleName.toStdString(), "Step 1 of 5: Set up, done");
    EXPECT_EQ(practice.steps[4].accessibleName.toStdString(), "Step 5 of 5: Your next call");
    EXPECT_EQ(practice.steps[1].jumpHelp.toStdString(), "Jump to \u201cTwo cues\u201d (internal accounts and dev builds)");
}

// The reopened flag is asked before the stage: the three reopened rows give the same item for
// stages that otherwise show an email, a skip and a later button.
TEST(TourStateTest, TheTrailingItemFollowsTheStageAndAReopenedTourAlwaysGoesBack) {
    using Kind = TrailingItem::Kind;
    struct Case {
        Stage stage;
        bool reopened;
        std::optional<std::string> email;
        Kind kind;
        std::string text;
    };
    // A user without an email keeps the email kind with an empty text, so the header has nothing
    // to show but does not fall back to a button.
    const Case cases[] = {
        {Stage::setup, false, "ada@example.com", Kind::email, "ada@example.com"},
        {Stage::setup, false, std::nullopt, Kind::email, ""},
        {Stage::callApp, false, "ada@example.com", Kind::email, "ada@example.com"},
        {Stage::done, false, "ada@example.com", Kind::email, "ada@example.com"},
        {Stage::cues, false, "ada@example.com", Kind::skip, "Skip the practice call"},
        {Stage::practice, false, "ada@example.com", Kind::skip, "Skip the practice call"},
        {Stage::nextCall, false, "ada@example.com", Kind::later, "I\u2019ll do this later"},
        {Stage::setup, true, "ada@example.com", Kind::backToApp, "Back to dorediz"},
        {Stage::practice, true, "ada@example.com", Kind::backToApp, "Back to dorediz"},
        {Stage::nextCall, true, "ada@example.com", Kind::backToApp, "Back to dorediz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(OnboardingStages::rawValue(c.stage)) + (c.reopened ? " reopened" : ""));
        const TrailingItem item = headerState(c.stage, c.reopened, c.email, false).trailing;
        EXPECT_EQ(item.kind, c.kind);
        EXPECT_EQ(item.text.toStdString(), c.text);
    }
    EXPECT_EQ(headerState(Stage::nextCall, false, std::nullopt, false).trailing.help.toStdString(),
              "Go to Home. You can prepare a call there anytime.");
    EXPECT_EQ(headerState(Stage::cues, false, std::nullopt, false).trailing.help.toStdString(),
              "Go straight to your call app. The practice call waits on Home.");
    // The last argument alone decides about the jump buttons here: stage, reopened flag and email
    // are equal in both calls.
    EXPECT_FALSE(headerState(Stage::setup, false, std::nullopt, false).jumpButtons);
    EXPECT_TRUE(headerState(Stage::setup, false, std::nullopt, true).jumpButtons);
}

// The line is shared evenly by five stages, 0.2 each, so practice runs from 0.4 to 0.6 and the
// next call starts at 0.8. Within practice, ringing stays at the start and ended at the end
// whatever the beat; the beat counts while the call is live.
TEST(TourStateTest, ProgressFollowsThePracticeBeatsAndTheNextCallPages) {
    using Phase = practice::PracticeCallModel::Phase;
    using Beat = agent::PracticeScript::Beat;
    EXPECT_DOUBLE_EQ(practiceProgress(Phase::ringing, Beat::camera), 0.4);
    EXPECT_DOUBLE_EQ(practiceProgress(Phase::ended, Beat::camera), 0.6);
    EXPECT_DOUBLE_EQ(practiceProgress(Phase::ended, Beat::talk), 0.6);
    // The intros beat stands at 2.5 sixths of the practice share: 0.2 * 2.5 / 6 is about 0.083,
    // which added to 0.4 gives 0.483.
    EXPECT_NEAR(practiceProgress(Phase::live, Beat::intros), 0.4 + 0.2 * 2.5 / 6, 1e-12);
    EXPECT_NEAR(practiceProgress(Phase::live, Beat::intros), 0.483, 1e-3);

    using Source = agent::NextCallSource;
    struct Case {
        const char* name;
        bool picked;
        std::optional<InterviewProgress> interview;
        std::optional<Source> source;
        double fraction;
    };
    // Without a picked call the other inputs are ignored and the stage stays at its start. In the
    // interview a goal lifts 0.88 to 0.90, and two answers add 0.04. Seven answers add just 0.06,
    // so the share for answers is capped and a long interview can't run past the stage.
    const Case cases[] = {
        {"no call picked, whatever else", false, InterviewProgress{true, 7}, Source::googleSlides, 0.80},
        {"picked, no source", true, std::nullopt, std::nullopt, 0.87},
        {"picked, PowerPoint", true, std::nullopt, Source::powerpoint, 0.87},
        {"picked, Google Slides", true, std::nullopt, Source::googleSlides, 0.94},
        {"picked, written", true, std::nullopt, Source::write, 0.94},
        {"interview without a goal", true, InterviewProgress{false, 0}, Source::interview, 0.88},
        {"interview, no answer", true, InterviewProgress{true, 0}, Source::interview, 0.90},
        {"interview, two answers", true, InterviewProgress{true, 2}, Source::interview, 0.94},
        {"interview, seven answers", true, InterviewProgress{true, 7}, Source::interview, 0.96},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(nextCallProgress(c.picked, c.interview, c.source), c.fraction, 1e-12);
    }
    // Values outside 0 to 1 go to the nearer end, and a value inside comes back unchanged, so
    // exact comparison is fine.
    EXPECT_EQ(clampedFraction(-0.3), 0);
    EXPECT_EQ(clampedFraction(1.7), 1);
    EXPECT_EQ(clampedFraction(0.25), 0.25);
}

}  // namespace
}  // namespace dorediz::onboarding
