// The Studio screen's rules as one pure function, without a display: the columns, the stage's
// content and placeholder words, the stage strip, the tools and the call bar.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dorediz/Model/TestPatternCamera.h"
#include "dorediz/Studio/StudioState.h"

namespace dorediz::studio {
namespace {

using In = StudioState::Inputs;
using Reason = StudioState::PauseReason;
using Preview = StudioState::PreviewKind;
using Listening = StudioState::ListeningKind;
using Health = StudioState::Health;
using Stage = StudioState::Stage;

// In these rows a divider shows exactly when its column has a width, so a change to one column's
// width has to be matched in its divider. Only four inputs are set; the rest keep the defaults of
// Inputs, and a changed default can break rows that never mention it.
TEST(StudioStateTest, DrawingAndGuidingGiveTheColumnsTheirWidthsAndHideTheTools) {
    struct Case {
        const char* name;
        // The input guide and the result guiding are separate on purpose: with a call live the
        // guide can still be open while guiding is expected to be false, and the plain widths 232
        // and 340 come back.
        bool drawing, guide, live, deck;
        int library, conversation;
        bool libraryDivider, conversationDivider, tools, filmstrip, pill, toolbar, guiding;
    };
    // With drawing and the guide both on, the columns and tools are those of drawing, yet guiding
    // stays true. Drawing therefore overrides the layout without ending the guide.
    const Case cases[] = {
        {"plain", false, false, false, true, 232, 340, true, true, true, true, true, false, false},
        {"drawing", true, false, false, true, 0, 0, false, false, false, false, false, true, false},
        {"guiding", false, true, false, true, 0, 480, false, true, false, false, true, false, true},
        {"drawing wins over guiding", true, true, false, true, 0, 0, false, false, false, false, false, true, true},
        {"a call ends guiding", false, true, true, true, 232, 340, true, true, true, true, true, false, false},
        {"no deck, no filmstrip", false, false, false, false, 232, 340, true, true, true, false, true, false, false},
    };
    for (const Case& c : cases) {
        // The rows share the same expectation lines, so the row's name in the trace is what tells
        // a failure's row.
        SCOPED_TRACE(c.name);
        In in;
        in.drawing = c.drawing;
        in.guideOpen = c.guide;
        in.live = c.live;
        in.deckOpen = c.deck;
        const StudioState s = StudioState::derive(in);
        EXPECT_EQ(s.libraryColumn, c.library);
        EXPECT_EQ(s.conversationColumn, c.conversation);
        EXPECT_EQ(s.libraryDivider, c.libraryDivider);
        EXPECT_EQ(s.conversationDivider, c.conversationDivider);
        EXPECT_EQ(s.stageTools, c.tools);
        EXPECT_EQ(s.filmstrip, c.filmstrip);
        EXPECT_EQ(s.stagePill, c.pill);
        EXPECT_EQ(s.drawToolbar, c.toolbar);
        EXPECT_EQ(s.guiding, c.guiding);
    }
}

// The box is the largest 16:9 rectangle that fits. For 1000 x 400 the height limits it: 400 * 16 /
// 9 = 711.111. For 600 x 800 the width does: 600 * 9 / 16 = 337.5. The floor of one point comes
// after the ratio and may break it: 1 x 1000 would give a height of 0.5625, which is raised to 1.
TEST(StudioStateTest, TheStageBoxKeepsSixteenByNineAndNeverShrinksBelowOnePoint) {
    struct Case {
        double w, h, boxW, boxH;
    };
    const Case cases[] = {
        {1000, 400, 711.111, 400}, {600, 800, 600, 337.5}, {0, 0, 1, 1}, {10000, 10, 17.778, 10}, {1, 1000, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        const StudioState::Size box = StudioState::stageBox(c.w, c.h);
        // The table holds thirds rounded to three decimals, so an exact comparison would fail on
        // 711.111 against 711.1111.
        EXPECT_NEAR(box.width, c.boxW, 0.001);
        EXPECT_NEAR(box.height, c.boxH, 0.001);
    }
    EXPECT_DOUBLE_EQ(StudioState::surfaceAspect(StudioState::Size{1280, 720}), 16.0 / 9.0);
    // A height of zero must not divide to infinity. The expected 640 is the width over a height of
    // one.
    EXPECT_DOUBLE_EQ(StudioState::surfaceAspect(StudioState::Size{640, 0}), 640);
    // With no size known yet, the aspect falls back to the constant that the stage uses.
    EXPECT_DOUBLE_EQ(StudioState::surfaceAspect(std::nullopt), StudioState::aspect);
}

// A pause reason outranks the preview state: windowHidden is paired with a running preview and
// still reads as paused. Without a reason the preview kind chooses the words, and a running
// preview that has not delivered a frame still counts as starting, because no row sets
// previewFrame.
TEST(StudioStateTest, IdlePlaceholderWordsFollowThePauseReasonThenThePreviewState) {
    struct Case {
        std::optional<Reason> reason;
        Preview preview;
        const char* title;
        const char* detail;
        // The button to turn the preview on is expected only for userOff, where the user's own
        // choice stopped it. The privacy button needs both a denied permission and settings that
        // can be opened.
        bool turnOn, privacy;
        // The desktop's camera privacy settings can be opened from here.
        bool settingsOpen = true;
    };
    const Case cases[] = {
        {Reason::userOff, Preview::idle, "Preview off", "The camera light stays off until the preview is back on.",
         true, false},
        {Reason::windowHidden, Preview::running, "Preview paused", "It runs while the window is visible.", false, false},
        {Reason::offStudio, Preview::idle, "Preview paused", "It runs while the window is visible.", false, false},
        {Reason::vcamActive, Preview::idle, "Live", "", false, false},
        {Reason::noCamera, Preview::idle, "No camera", "Connect a camera to see it here.", false, false},
        {Reason::awaitingCameraAccess, Preview::idle, "Camera access needed",
         "Allow the camera in Setup (View menu \u2192 Run Setup Again).", false, false},
        {Reason::extensionAccessCheck, Preview::idle, "Checking Dorediz Camera", "", false, false},
        {std::nullopt, Preview::idle, "Starting camera\u2026", "", false, false},
        {std::nullopt, Preview::starting, "Starting camera\u2026", "", false, false},
        {std::nullopt, Preview::running, "Starting camera\u2026", "", false, false},
        {std::nullopt, Preview::stalled, "Camera paused", "Another app may be using your camera.", false, false},
        {std::nullopt, Preview::permissionDenied, "Camera access is off",
         "Allow the camera in your desktop\u2019s privacy settings.", false, true},
        // Nothing to open: no button that does nothing, and the words say where to look.
        {std::nullopt, Preview::permissionDenied, "Camera access is off",
         "Allow dorediz under Privacy \u203a Camera in your desktop\u2019s settings, or add your account to the "
         "video group and log in again.",
         false, false, false},
        {std::nullopt, Preview::failed, "Camera unavailable", "The device went away.", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        In in;
        in.pauseReason = c.reason;
        in.previewKind = c.preview;
        // For a failed preview the detail is the message passed in, word for word. The other rows
        // pass an empty message and expect fixed words or none.
        in.previewMessage = c.preview == Preview::failed ? "The device went away." : "";
        in.privacySettingsOpen = c.settingsOpen;
        const StudioState s = StudioState::derive(in);
        EXPECT_EQ(s.stage, Stage::placeholder);
        // This has to be an ASSERT, since the lines below dereference the optional. When it fails,
        // it leaves the whole test, so later rows are not checked.
        ASSERT_TRUE(s.placeholder);
        EXPECT_EQ(s.placeholder->title, c.title);
        EXPECT_EQ(s.placeholder->detail, c.detail);
        EXPECT_EQ(s.placeholder->turnPreviewOn, c.turnOn);
        EXPECT_EQ(s.placeholder->openPrivacySettings, c.privacy);
    }
}

// While live, the stage is the canvas with cues shown and a placeholder with cues hidden. The
// title is the consumer summary, or "Live" without one, and a feed issue takes the place of the
// usual detail in both cases.
TEST(StudioStateTest, TheLiveStageShowsTheCanvasOnceItHasAFrameAndTheSummaryOverIt) {
    struct Case {
        const char* name;
        bool cues;
        std::optional<StudioState::Size> canvas;
        std::optional<std::string> summary, issue;
        Stage stage;
        // A canvas stage can carry a placeholder too. Until the first frame the canvas is already
        // the stage but has an opacity of 0, and the words stand in for it; with a frame the words
        // go and the opacity becomes 1.
        bool placeholder;
        // Title and detail are compared only when a placeholder exists, so the first frame row
        // leaves them empty.
        const char* title;
        const char* detail;
        double opacity;
        bool interactive, overlay;
    };
    const StudioState::Size hd{1920, 1080};
    const Case cases[] = {
        {"cues hidden", false, hd, "Zoom", std::nullopt, Stage::placeholder, true, "Zoom",
         "Cues hidden. The call sees your plain camera.", 1, false, false},
        {"no frame yet", true, std::nullopt, "Zoom", std::nullopt, Stage::canvas, true, "Zoom",
         "Nothing on camera yet.", 0, false, false},
        {"first frame", true, hd, "Zoom", std::nullopt, Stage::canvas, false, "", "", 1, true, true},
        {"no summary", true, std::nullopt, std::nullopt, std::nullopt, Stage::canvas, true, "Live",
         "Nothing on camera yet.", 0, false, false},
        {"feed issue", true, std::nullopt, "Meet", "The picture froze.", Stage::canvas, true, "Meet",
         "The picture froze.", 0, false, false},
        {"feed issue, cues hidden", false, std::nullopt, "Meet", "The picture froze.", Stage::placeholder, true,
         "Meet", "The picture froze.", 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        In in;
        in.live = true;
        in.overlayEnabled = c.cues;
        in.canvasFrame = c.canvas;
        in.consumerSummary = c.summary;
        in.feedIssue = c.issue;
        in.pauseReason = Reason::userOff;  // never offers the preview while live
        const StudioState s = StudioState::derive(in);
        EXPECT_EQ(s.stage, c.stage);
        EXPECT_EQ(s.placeholder.has_value(), c.placeholder);
        if (s.placeholder) {
            EXPECT_EQ(s.placeholder->title, c.title);
            EXPECT_EQ(s.placeholder->detail, c.detail);
            EXPECT_FALSE(s.placeholder->turnPreviewOn);
        }
        // Opacity, interaction and the selection overlay change together when the first frame
        // arrives. With cues hidden the opacity is 1 although nothing can be touched, because the
        // stage is then the placeholder and not an empty canvas.
        EXPECT_EQ(s.surfaceOpacity, c.opacity);
        EXPECT_EQ(s.surfaceInteractive, c.interactive);
        EXPECT_EQ(s.selectionOverlay, c.overlay);
        // The backing follows the cues alone while live, so it is there before the canvas has a
        // frame.
        EXPECT_EQ(s.canvasBacking, c.cues);
    }
    // The canvas losing its frames mid-call goes back to the empty words.
    In in;
    // Cues are not set here, so this part relies on overlayEnabled being true by default. The
    // "cues hidden" row above has the same frame and still expects a placeholder.
    in.live = true;
    in.canvasFrame = hd;
    EXPECT_FALSE(StudioState::derive(in).placeholder);
    in.canvasFrame.reset();
    // Deriving again for the check and for the read below is fine, because equal inputs give equal
    // results.
    ASSERT_TRUE(StudioState::derive(in).placeholder);
    EXPECT_EQ(StudioState::derive(in).placeholder->detail, "Nothing on camera yet.");
}

// Outside a call the shown cues decide whether the preview can be touched. Drawing leaves that as
// it is but takes the selection marks away, so the two results differ in the second row.
TEST(StudioStateTest, ThePreviewIsInteractiveOnlyWithCuesShownAndHasNoMarksWhileDrawing) {
    struct Case {
        bool cues, drawing, interactive, overlay;
    };
    const Case cases[] = {{true, false, true, true}, {true, true, true, false}, {false, false, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "cues " << c.cues << " drawing " << c.drawing);
        In in;
        // The height is zero on purpose: having a size at all is what makes the stage a preview,
        // even if the numbers in it are not usable yet.
        in.previewFrame = StudioState::Size{1280, 0};
        in.overlayEnabled = c.cues;
        in.drawing = c.drawing;
        const StudioState s = StudioState::derive(in);
        EXPECT_EQ(s.stage, Stage::preview);
        EXPECT_FALSE(s.placeholder);
        EXPECT_EQ(s.surfaceInteractive, c.interactive);
        EXPECT_EQ(s.selectionOverlay, c.overlay);
        // The backing belongs to the live canvas, so it stays off here even in the rows that show
        // cues.
        EXPECT_FALSE(s.canvasBacking);
        EXPECT_EQ(s.surfaceOpacity, 1);
    }
}

// A picture of the test pattern standing in for a camera says so; a real camera's picture, or
// a placeholder with no picture, does not.
TEST(StudioStateTest, OnlyAPictureOfTheTestPatternCarriesItsNote) {
    // The id and the name come from the model's constants, so the test keeps following them if
    // they change.
    const StudioState::Camera pattern{std::string(model::testPatternCameraID),
                                      std::string(model::testPatternCameraName)};
    struct Case {
        const char* name;
        std::optional<StudioState::Camera> camera;
        // The "no picture yet" row selects the test pattern but sets no frame, which shows that
        // the selection alone does not bring the note.
        bool picture;
        bool live;
        bool noted;
    };
    const Case cases[] = {
        {"the preview of the test pattern", pattern, true, false, true},
        {"the call's canvas over the test pattern", pattern, true, true, true},
        {"no picture yet", pattern, false, false, false},
        {"a real camera", StudioState::Camera{"usb:brio", "Brio 4K"}, true, false, false},
        {"no camera chosen", std::nullopt, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        In in;
        in.selectedCamera = c.camera;
        in.live = c.live;
        // Both frames are set together, so the same setup serves the preview rows and the live
        // row, whichever frame the stage takes its picture from.
        if (c.picture) {
            in.previewFrame = StudioState::Size{1920, 1080};
            in.canvasFrame = StudioState::Size{1920, 1080};
        }
        const StudioState s = StudioState::derive(in);
        EXPECT_EQ(s.testPatternNote.has_value(), c.noted);
        if (c.noted) {
            // The words are compared with the model's own constant, so they are kept in one place.
            // The guard above matters because the rows without a note hold an empty optional.
            EXPECT_EQ(*s.testPatternNote, model::testPatternNote);
        }
    }
}

// The label takes the first that holds: drawing, hidden cues, a live call, then the plain preview.
// The first row sets drawing, cues and live at once to fix that order.
TEST(StudioStateTest, TheStageStripNamesWhatTheStageShowsAndOffersToClearADrawing) {
    struct Case {
        bool drawing, cues, live;
        int strokes;
        const char* label;
        const char* symbol;
        // Clearing needs at least one stroke and drawing to be off. Three strokes offer it in the
        // preview row but not while drawing, and a single stroke is enough during a call.
        bool clear;
    };
    const Case cases[] = {
        {true, true, true, 3, "Drawing on camera", "pencil.tip", false},
        {false, false, true, 0, "Cues hidden", "eye.slash", false},
        {false, true, true, 1, "Camera in use", "video", true},
        {false, true, false, 3, "Preview", "video", true},
        {false, true, false, 0, "Preview", "video", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        In in;
        in.drawing = c.drawing;
        in.overlayEnabled = c.cues;
        in.live = c.live;
        in.strokeCount = c.strokes;
        const StudioState s = StudioState::derive(in);
        EXPECT_EQ(s.stageLabel, c.label);
        EXPECT_EQ(s.stageSymbol, c.symbol);
        EXPECT_EQ(s.clearDrawing, c.clear);
    }
}

// The extra "No camera" entry exists only while nothing is selected, which shifts the cameras by
// one: 50 cameras give 51 items, with cam0 at index 1. Once a camera is selected there are 50
// items and cam0 is at index 0.
TEST(StudioStateTest, TheCameraPickerListsNoCameraFirstOnlyWithoutASelection) {
    In in;
    for (int i = 0; i < 50; ++i) {
        // The names are 200 repeated letters that start over after 26 cameras, so cam0 and cam26
        // have the same name and only the value tells them apart.
        in.cameras.push_back({"cam" + std::to_string(i), std::string(200, char('a' + i % 26))});
    }
    StudioState s = StudioState::derive(in);
    EXPECT_EQ(s.cameraLabel, "No camera");
    EXPECT_EQ(s.cameraValue, "");
    // The size is asserted first because the lines below index into the list.
    ASSERT_EQ(s.cameraItems.size(), 51u);
    // The entry's value is the empty string, the same that cameraValue reports without a
    // selection.
    EXPECT_EQ(s.cameraItems[0], (StudioState::PickerItem{"No camera", ""}));
    EXPECT_EQ(s.cameraItems[1].value, "cam0");

    in.selectedCamera = in.cameras[7];
    s = StudioState::derive(in);
    // The label is the full 200 characters, here all 'h', so derive does not shorten long names.
    EXPECT_EQ(s.cameraLabel, in.cameras[7].name);
    EXPECT_EQ(s.cameraValue, "cam7");
    ASSERT_EQ(s.cameraItems.size(), 50u);
    EXPECT_EQ(s.cameraItems[0].value, "cam0");
}

// Drawing depends on shown cues, and while they are hidden the help says what has to be done
// first. The strip tool splits its words in two: the help names what a press will change, the
// value names the present state.
TEST(StudioStateTest, TheDrawAndStripToolsSayWhatTheyWillDo) {
    In in;
    in.overlayEnabled = false;
    StudioState s = StudioState::derive(in);
    EXPECT_FALSE(s.drawEnabled);
    EXPECT_EQ(s.drawHelp, "Show cues to participants to draw on camera");
    in.overlayEnabled = true;
    in.drawing = true;
    s = StudioState::derive(in);
    EXPECT_TRUE(s.drawEnabled);
    EXPECT_TRUE(s.drawOn);
    EXPECT_EQ(s.drawHelp, "Draw on camera (Ctrl+Alt+D)");

    struct Case {
        bool slide;
        // A camera in the strip layout reads "On" while its help offers the opposite, filling the
        // frame. A slide on camera changes the help to speak of this slide but leaves the value
        // alone.
        core::CameraLayout layout;
        const char* help;
        const char* value;
    };
    const Case cases[] = {
        {false, core::CameraLayout::strip, "Fill the frame with the camera", "On"},
        {false, core::CameraLayout::full, "Put the camera in a strip on the left", "Off"},
        {true, core::CameraLayout::strip, "Fill the frame with the camera on this slide", "On"},
        {true, core::CameraLayout::full, "Put the camera in a strip on this slide", "Off"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.help);
        // Fresh inputs keep the drawing and cue settings from the first half out of these rows.
        In strip;
        strip.slideOnCamera = c.slide;
        strip.cameraLayout = c.layout;
        const StudioState t = StudioState::derive(strip);
        EXPECT_EQ(t.stripHelp, c.help);
        EXPECT_EQ(t.stripValue, c.value);
        EXPECT_EQ(t.stripOn, c.layout == core::CameraLayout::strip);
    }
}

// The order is feed issue, camera in use, stale service, then shown or hidden cues. The "in use"
// row is stale as well and still names the app, which fixes the order of those two.
TEST(StudioStateTest, TheStatusTextTakesTheFirstRuleThatHolds) {
    struct Case {
        const char* name;
        bool live, stale, cues;
        std::optional<std::string> issue;
        const char* text;
        // The dot follows live and not the text: the two feed issue rows have the same words, but
        // only the one in use lights it.
        bool lit;
    };
    const Case cases[] = {
        {"feed issue in use", true, false, true, "The picture froze.", "The picture froze.", true},
        {"feed issue while not in use", false, false, true, "The picture froze.", "The picture froze.", false},
        {"in use", true, true, true, std::nullopt, "Zoom is using Dorediz Camera", true},
        {"stale", false, true, true, std::nullopt, "The camera service stopped responding.", false},
        {"cues shown", false, false, true, std::nullopt, "Preview \u00b7 Pick Dorediz Camera in your call app.", false},
        {"cues hidden", false, false, false, std::nullopt, "Cues hidden \u00b7 Library kept.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        In in;
        in.live = c.live;
        in.stale = c.stale;
        in.overlayEnabled = c.cues;
        in.feedIssue = c.issue;
        // The usage label is filled only in live rows, as the words of the other rows come from
        // elsewhere.
        in.cameraUsageLabel = c.live ? "Zoom is using Dorediz Camera" : "";
        const StudioState s = StudioState::derive(in);
        EXPECT_EQ(s.statusText, c.text);
        EXPECT_EQ(s.dotLit, c.lit);
        // A live call alone does not bring the reopen text; no row here sets the names it needs.
        EXPECT_FALSE(s.reopenText);
    }
}

// Listening that is off is worth a note only when a live cue on camera depends on it, and that
// note is not strong. Trouble with the connection, the sources or the start is strong, and the
// "Mic only" row shows that it needs no live cue.
TEST(StudioStateTest, TheListeningNoteWarnsOnlyWhenSomethingIsWrong) {
    struct Case {
        Listening kind;
        Health health;
        bool liveCue;
        std::optional<std::string> note;
        bool strong;
    };
    const Case cases[] = {
        {Listening::idle, Health::healthy, true, "Live updates paused \u00b7 Listening off", false},
        {Listening::idle, Health::healthy, false, std::nullopt, false},
        {Listening::starting, Health::healthy, true, std::nullopt, false},
        {Listening::listening, Health::healthy, true, std::nullopt, false},
        {Listening::listening, Health::reconnecting, true, "Reconnecting\u2026", true},
        {Listening::listening, Health::degraded, false, "Mic only", true},
        {Listening::failed, Health::healthy, true, "Listening failed", true},
    };
    for (const Case& c : cases) {
        // Rows without a note are traced as "nothing", since an empty optional has no text to
        // print.
        SCOPED_TRACE(c.note.value_or("nothing"));
        In in;
        in.listening = c.kind;
        in.listeningHealth = c.health;
        in.liveCueOnCamera = c.liveCue;
        const StudioState s = StudioState::derive(in);
        EXPECT_EQ(s.listeningNote, c.note);
        EXPECT_EQ(s.listeningNoteStrong, c.strong);
    }
}

// The message is held back while the account is being restored and then passed on whole. Its 2048
// characters would show up any shortening on the way.
TEST(StudioStateTest, TheAccountMessageWaitsUntilTheAccountIsRestored) {
    In in;
    in.accountMessage = std::string(2048, 'm');
    in.accountRestoring = true;
    EXPECT_FALSE(StudioState::derive(in).accountNote);
    in.accountRestoring = false;
    EXPECT_EQ(StudioState::derive(in).accountNote, in.accountMessage);
}

// In en_US two names are joined by "and" alone, while three or more also get a comma before it.
// The expected strings hold only for the locale passed in.
TEST(StudioStateTest, TheReopenLinkJoinsTheAppsWithTheLocalesListFormatter) {
    EXPECT_EQ(StudioState::joinNames({"Zoom", "Teams"}, "en_US"), "Zoom and Teams");
    EXPECT_EQ(StudioState::joinNames({"Zoom", "Teams", "Chrome"}, "en_US"), "Zoom, Teams, and Chrome");
    EXPECT_EQ(StudioState::joinNames({"Zoom"}, "en_US"), "Zoom");
    std::vector<std::string> thirty;
    for (int i = 0; i < 30; ++i) {
        thirty.push_back("App" + std::to_string(i));
    }
    const std::string joined = StudioState::joinNames(thirty, "en_US");
    // Searching backwards from position 0 can match only at the start, so this checks the
    // beginning of the text without scanning the rest.
    EXPECT_EQ(joined.rfind("App0, App1, ", 0), 0u);
    EXPECT_NE(joined.find(", and App29"), std::string::npos);

    In in;
    in.live = true;
    // The names go in already joined; derive only puts the sentence around them.
    in.reopenNames = StudioState::joinNames({"Zoom", "Teams"}, "en_US");
    const StudioState s = StudioState::derive(in);
    EXPECT_EQ(s.reopenText, "Reopen Zoom and Teams to use Dorediz Camera");
}

// Without names there is no line at all. With them, the sentence has a singular and a plural form.
TEST(StudioStateTest, CuesTheOverlayLeftOffAreNamedOverTheStage) {
    In in;
    EXPECT_FALSE(StudioState::derive(in).setAsideLine);
    // The quotation marks are part of the name passed in; derive adds none of its own.
    in.setAsideNames = "\u201CAgenda\u201D";
    EXPECT_EQ(StudioState::derive(in).setAsideLine,
              "\u201CAgenda\u201D is off the camera: it kept stopping every card. Change it to try it again.");
    in.setAsideNames = StudioState::joinNames({"\u201CAgenda\u201D", "\u201CTimer\u201D"}, "en_US");
    // The joined names are a single string that no longer tells how many there are, so this flag
    // has to be set along with them to get "are", "they" and "them".
    in.severalSetAside = true;
    EXPECT_EQ(StudioState::derive(in).setAsideLine,
              "\u201CAgenda\u201D and \u201CTimer\u201D are off the camera: they kept stopping every card. "
              "Change them to try them again.");
}

}  // namespace
}  // namespace dorediz::studio
