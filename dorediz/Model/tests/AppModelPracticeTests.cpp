// The practice call: the widget docked in the mock meeting and restored as it was.
#include "dorediz/Model/PermissionRead.h"
#include "dorediz/Model/tests/ActivityTesting.h"
#include "dorediz/Model/tests/ControlTesting.h"

namespace dorediz::model::testing {
namespace {

class PracticeControl : public ControlFixture {};

TEST_F(PracticeControl, APracticeDocksTheWidgetAndRestoresItAsItWas) {
    // `foldedBefore` holds three states in one field: true for folded, false for open, none for
    // hidden. `showingAfter` is what the end of the practice must leave.
    struct Case {
        const char* name;
        std::optional<bool> foldedBefore;  // none: hidden before
        bool cameraInUse;
        bool showingAfter;
    };
    // The last two rows differ only in the camera: a widget that was hidden stays hidden after the
    // practice unless a call is using the camera by then.
    const Case cases[] = {
        {"folded before", true, false, true},
        {"open before", false, false, true},
        {"hidden before", std::nullopt, false, false},
        {"hidden before, a call uses the camera", std::nullopt, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.reset();
        // The panel is shared by all rows, so its calls are cleared after the old model is gone
        // and before the new one starts adding to them.
        panel.calls.clear();
        AppModel& m = makeModel();
        if (c.foldedBefore) {
            m.showWidget(*c.foldedBefore, /*automatic=*/false, WidgetOpenSource::button);
        }
        RecordingPractice practice;
        m.beginPracticeCall(practice);
        EXPECT_EQ(m.practiceCall(), &practice);
        // Docking also shows and unfolds the widget, whatever its state was before, as the checks
        // below require for every row.
        m.dockPracticeWidget({700, 400});
        EXPECT_EQ(panel.dock(), (PanelCorner{700, 400}));
        EXPECT_TRUE(m.widgetShowing());
        EXPECT_FALSE(m.widgetFolded());
        // The docked widget's size reaches the practice.
        panel.reportSize({320, 90});
        m.dockPracticeWidget({710, 400});  // a move of the meeting window only re-settles
        EXPECT_EQ(panel.dock(), (PanelCorner{710, 400}));
        EXPECT_EQ(practice.sizes.back(), "320x90");

        // The camera's state is set before the end, because ending the practice is the moment when
        // it decides between hiding and showing.
        setCameraInUse(c.cameraInUse);
        m.endPracticeCall(practice);
        EXPECT_EQ(m.practiceCall(), nullptr);
        EXPECT_EQ(panel.dock(), std::nullopt);
        // The handler has to be gone, since `practice` is a local of this turn of the loop and a
        // later size report would reach a destroyed object.
        EXPECT_FALSE(panel.hasSizeHandler());
        // A size of zero tells the practice that no widget is docked any more.
        EXPECT_EQ(practice.sizes.back(), "0x0");
        EXPECT_EQ(m.widgetShowing(), c.showingAfter);
        if (c.showingAfter) {
            // A widget that was hidden and is now shown for a call comes up folded, hence the
            // default of true.
            EXPECT_EQ(m.widgetFolded(), c.foldedBefore.value_or(true));
        }
        EXPECT_FALSE(defaults->contains("widget.topRight")) << "a dock remembers nothing";
    }
}

TEST_F(PracticeControl, EndingAnotherPracticeOrEndingTwiceChangesNothing) {
    AppModel& m = makeModel();
    RecordingPractice practice;
    RecordingPractice other;
    m.beginPracticeCall(practice);
    m.dockPracticeWidget({700, 400});
    // The end counts only for the practice that is running; called with another one, it leaves the
    // dock and the current practice alone.
    m.endPracticeCall(other);
    EXPECT_EQ(m.practiceCall(), &practice);
    EXPECT_TRUE(panel.dock());
    m.endPracticeCall(practice);
    // Copies taken after the real end. Comparing them after the repeated end shows that neither
    // the panel nor the practice was told anything more.
    const std::vector<std::string> calls = panel.calls;
    const std::vector<std::string> sizes = practice.sizes;
    m.endPracticeCall(practice);
    EXPECT_EQ(panel.calls, calls);
    EXPECT_EQ(practice.sizes, sizes);
    EXPECT_FALSE(m.widgetShowing());
}

TEST_F(PracticeControl, ShowingThePracticeWidgetNeedsADockAndAFoldedOrHiddenWidget) {
    AppModel& m = makeModel();
    RecordingPractice practice;
    m.showPracticeWidget();
    EXPECT_FALSE(m.widgetShowing()) << "no practice";
    m.beginPracticeCall(practice);
    m.showPracticeWidget();
    EXPECT_FALSE(m.widgetShowing()) << "not docked yet";
    m.dockPracticeWidget({700, 400});
    // Docking has already opened the widget, so it is folded here to give the next call something
    // to undo.
    m.setWidgetFolded(true, WidgetOpenSource::automatic);
    m.showPracticeWidget();
    EXPECT_FALSE(m.widgetFolded());
}

TEST_F(PracticeControl, APlainCameraPracticeTurnsThePreviewOverlayOffUntilItEnds) {
    AppModel::Environment env = environment();
    std::vector<std::string> preview;
    env.services.preview = std::make_unique<RecordingPreview>(&preview);
    AppModel& m = make(std::move(env));
    RecordingPractice practice;
    // The flag stands for a practice that shows the plain camera, the case in which the preview's
    // overlay has to go off.
    practice.composed = false;
    preview.clear();
    m.beginPracticeCall(practice);
    m.endPracticeCall(practice);
    // The expected value is read from the settings instead of being written as true, because the
    // end restores the user's choice and not a fixed state.
    const bool overlay = m.config().overlayEnabled;
    EXPECT_EQ(preview, (std::vector<std::string>{"preview overlay false",
                                                 fmt::format("preview overlay {}", overlay)}));
}

// Gives a fixed word for the permission. None means the system cannot tell, which the table below
// treats as not refused.
struct SaidMicrophone final : MicrophoneAccess {
    std::optional<std::string> said;
    std::optional<std::string> word() const override { return said; }
};

TEST_F(PracticeControl, APracticeListensWhenListeningIsChosenAndTheMicrophoneIsNotRefused) {
    struct Case {
        const char* name;
        bool listenDuringCalls;
        std::optional<std::string> microphone;
        bool listensAlready;
        std::vector<std::string> log;
    };
    // In the last row the running session is stopped before the practice starts its own, which
    // takes the microphone only; the order of the two entries matters.
    const Case cases[] = {
        {"chosen, granted", true, "granted", false, {"listening start mic only"}},
        {"chosen, the system cannot tell", true, std::nullopt, false, {"listening start mic only"}},
        {"chosen, refused", true, "denied", false, {}},
        {"not chosen", false, "granted", false, {}},
        {"a call was being listened to", true, "granted", true, {"listening stop", "listening start mic only"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.reset();
        EventLog log;
        LoopListening* listening = nullptr;
        SaidMicrophone microphone;
        microphone.said = c.microphone;
        AppModel& m = makeModel([&](AppModel::Environment& env) {
            auto part = std::make_unique<LoopListening>(&log);
            listening = part.get();
            env.services.listening = std::move(part);
            env.microphoneAccess = &microphone;
        });
        m.setListenDuringCalls(c.listenDuringCalls);
        if (c.listensAlready) {
            // Makes the session look as if a call were already being listened to, without starting
            // one and so without a log entry.
            listening->status.set(
                ListeningSession::Status::listening(core::LiveCaptureHealth::Status::healthy));
        }
        RecordingPractice practice;
        m.beginPracticeCall(practice);
        // Compared before the practice ends, so that nothing logged by the end can slip into the
        // expected list.
        EXPECT_EQ(log, c.log);
        m.endPracticeCall(practice);
        // The model refers to `log` and `microphone`, both locals of this turn, so it must be
        // destroyed before they are.
        model.reset();
    }
}

TEST_F(PracticeControl, TranscriptLinesGoToTheCurrentPracticeCallWhileItRuns) {
    EventLog log;
    LoopListening* listening = nullptr;
    AppModel& m = makeModel([&](AppModel::Environment& env) {
        auto part = std::make_unique<LoopListening>(&log);
        listening = part.get();
        env.services.listening = std::move(part);
    });
    // Speaks through the `onLine` hook that the model has set on the listening part, the way a
    // real transcript line would arrive.
    const auto say = [&](const std::string& text) {
        listening->onLine(agent::TranscriptLine("l-" + text, 1, 2, agent::Speaker::you, text));
    };
    RecordingPractice practice;
    say("before");
    m.beginPracticeCall(practice);
    say("during");
    m.endPracticeCall(practice);
    say("after");
    // The same hook is used three times, but only the line said between begin and end arrives; the
    // other two are dropped without an error.
    EXPECT_EQ(practice.lines, (std::vector<std::string>{"during"}));
}

}  // namespace
}  // namespace dorediz::model::testing
