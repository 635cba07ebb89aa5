// The floating call widget's control: showing, folding, the pulse, the first-call tip, the
// offer and the keyboard, on the headless panel and virtual time.
#include "dorediz/Model/tests/ControlTesting.h"

namespace dorediz::model::testing {
namespace {

using Source = WidgetOpenSource;

class WidgetControl : public ControlFixture {};

TEST_F(WidgetControl, ShowingFoldedSendsNoOpeningAndUnfoldingSendsOne) {
    AppModel& m = makeModel();
    m.showWidget(/*folded=*/false, /*automatic=*/false, Source::button);
    EXPECT_EQ(telemetry("widget_opened"), (std::vector<std::string>{R"({"in_call":false,"source":"button"})"}));
    m.showWidget(/*folded=*/true, /*automatic=*/false, Source::button);
    m.showWidget(/*folded=*/false, /*automatic=*/true, Source::button);
    EXPECT_EQ(telemetry("widget_opened").size(), 2u) << "unfolding a folded widget opens it";
    EXPECT_EQ(telemetry("widget_opened").back(), R"({"in_call":false,"source":"auto"})");
    EXPECT_EQ(panel.calls, (std::vector<std::string>{"present", "present (settle)", "present (settle)"}));
    EXPECT_TRUE(m.widgetShowing());
}

TEST_F(WidgetControl, AHandShowingIsNoLongerAutomaticAndHidingItDuringACallSuppressesIt) {
    AppModel& m = makeModel();
    setCameraInUse(true);
    struct Case {
        const char* name;
        bool handAfterAuto;
        bool suppressed;
    };
    for (const Case& c : {Case{"shown automatically", false, false}, Case{"then by hand", true, true}}) {
        SCOPED_TRACE(c.name);
        m.setWidgetSuppressedForCall(false);
        m.showWidget(/*folded=*/true, /*automatic=*/true, Source::automatic);
        EXPECT_TRUE(m.widgetAutoShown());
        m.showWidget(/*folded=*/true, /*automatic=*/true, Source::automatic);
        EXPECT_TRUE(m.widgetAutoShown()) << "a second automatic showing keeps the mark";
        if (c.handAfterAuto) {
            m.showWidget(/*folded=*/false, /*automatic=*/false, Source::button);
            EXPECT_FALSE(m.widgetAutoShown());
        }
        m.hideWidget();
        EXPECT_EQ(m.widgetSuppressedForCall(), c.suppressed);
        EXPECT_FALSE(m.widgetShowing());
        EXPECT_EQ(panel.calls.back(), "dismiss");
    }
}

TEST_F(WidgetControl, TheFirstFoldedShowingPulsesThePillForThreePointSixSecondsOnce) {
    AppModel& m = makeModel();
    m.showWidget(/*folded=*/true, /*automatic=*/true, Source::automatic);
    ASSERT_TRUE(m.pillPulseAt());
    EXPECT_EQ(*m.pillPulseAt(), clock.now());
    clock.advance(std::chrono::milliseconds(3599));
    EXPECT_TRUE(m.pillPulseAt());
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(m.pillPulseAt());
    EXPECT_EQ(defaults->getBool("widget.pillSeen"), true);

    // Later showings do not pulse on their own; a call start does, and a new pulse replaces
    // the old one's timer.
    m.hideWidget();
    m.showWidget(/*folded=*/true, /*automatic=*/true, Source::automatic);
    EXPECT_FALSE(m.pillPulseAt());
    m.pulsePill();
    clock.advance(std::chrono::seconds(2));
    m.pulsePill();
    clock.advance(std::chrono::seconds(2));
    EXPECT_TRUE(m.pillPulseAt()) << "the first pulse's timer no longer ends the second";
    // Opening the widget ends the pulse at once.
    m.setWidgetFolded(false, Source::pill);
    EXPECT_FALSE(m.pillPulseAt());
    EXPECT_EQ(telemetry("widget_opened").back(), R"({"in_call":false,"source":"pill"})");
}

TEST_F(WidgetControl, TheFirstCallTipNamesTheCallAppAndGoesAfterThirtySeconds) {
    struct Case {
        const char* consumer;
        std::optional<CallApp> app;
        std::optional<std::string> note;
    };
    const Case cases[] = {
        {"us.zoom.xos", CallApp::zoom, "Cues backwards? Turn off Zoom\u2019s \u201cMirror my video preview\u201d."},
        {"zoom", CallApp::zoom, "Cues backwards? Turn off Zoom\u2019s \u201cMirror my video preview\u201d."},
        {"com.microsoft.teams2", CallApp::teams, "Cues backwards? Turn off Teams\u2019 \u201cMirror my video\u201d."},
        {"org.chromium.Chromium", CallApp::meet, "Meet mirrors your own view. Everyone else sees cues right."},
        {"com.example.recorder", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.consumer);
        model.reset();
        defaults->remove("widget.firstCallTipShown");
        AppModel& m = makeModel();
        m.showWidget(/*folded=*/true, /*automatic=*/true, Source::automatic);
        m.offerAtCallStart(std::string(c.consumer));
        ASSERT_EQ(nextCall->notes.size(), 1u);
        EXPECT_EQ(nextCall->notes[0], c.note);
        ASSERT_TRUE(m.firstCallTip());
        EXPECT_EQ(m.firstCallTip()->app, c.app);
        EXPECT_EQ(defaults->getBool("widget.firstCallTipShown"), true);
        clock.advance(std::chrono::seconds(30));
        EXPECT_FALSE(m.firstCallTip());
        // Once per installation.
        m.offerAtCallStart(std::string(c.consumer));
        EXPECT_FALSE(m.firstCallTip());
        EXPECT_EQ(nextCall->notes.back(), std::nullopt);
    }
}

TEST_F(WidgetControl, AShownNextCallOfferRulesOutTheTipEvenWithoutANote) {
    AppModel& m = makeModel();
    nextCall->offers = true;
    m.showWidget(/*folded=*/true, /*automatic=*/true, Source::automatic);
    m.offerAtCallStart(std::string("com.example.unknown"));
    EXPECT_FALSE(m.firstCallTip());
    EXPECT_EQ(defaults->getBool("widget.firstCallTipShown"), true);
    nextCall->offers = false;
    m.offerFirstCallTip(std::string("us.zoom.xos"));
    EXPECT_FALSE(m.firstCallTip());
}

TEST_F(WidgetControl, NoPulseTipOrOfferDuringAPracticeOrTheSetupStage) {
    AppModel& m = makeModel();
    RecordingPractice practice;
    struct Case {
        const char* name;
        bool practising;
        OnboardingStage stage;
    };
    for (const Case& c : {Case{"practice call", true, OnboardingStage::done},
                          Case{"setup stage", false, OnboardingStage::setup}}) {
        SCOPED_TRACE(c.name);
        onboarding->current = c.stage;
        if (c.practising) {
            m.beginPracticeCall(practice);
        }
        m.showWidget(/*folded=*/true, /*automatic=*/true, Source::automatic);
        m.offerAtCallStart(std::string("us.zoom.xos"));
        EXPECT_TRUE(nextCall->notes.empty());
        EXPECT_FALSE(m.firstCallTip());
        if (c.practising) {
            EXPECT_FALSE(m.pillPulseAt());
            EXPECT_FALSE(defaults->contains("widget.pillSeen"));
            m.endPracticeCall(practice);
        }
        m.hideWidget();
    }
}

TEST_F(WidgetControl, HidingClearsThePulseAndTheTipAtOnce) {
    AppModel& m = makeModel();
    m.showWidget(/*folded=*/true, /*automatic=*/true, Source::automatic);
    m.offerFirstCallTip(std::nullopt);
    ASSERT_TRUE(m.pillPulseAt());
    ASSERT_TRUE(m.firstCallTip());
    EXPECT_EQ(m.firstCallTip()->app, std::nullopt);
    m.hideWidget();
    EXPECT_FALSE(m.pillPulseAt());
    EXPECT_FALSE(m.firstCallTip());
}

TEST_F(WidgetControl, TheShortcutTogglesTheWidgetOrWithADeckItsKeyboard) {
    AppModel& m = makeModel();
    // Without a deck: shown for typing, then hidden.
    m.toggleWidgetFromShortcut();
    EXPECT_TRUE(m.widgetShowing());
    EXPECT_FALSE(m.widgetFolded());
    EXPECT_TRUE(m.widgetWantsKeyboard());
    EXPECT_EQ(m.widgetFocusRequest(), 1);
    EXPECT_EQ(telemetry("widget_opened").back(), R"({"in_call":false,"source":"shortcut"})");
    m.toggleWidgetFromShortcut();
    EXPECT_FALSE(m.widgetShowing());

    // With a deck: the panel takes the keyboard on the next turn; the next press gives it
    // back instead of hiding the widget.
    agentSession->open("talk");
    m.toggleWidgetFromShortcut();
    EXPECT_NE(panel.calls.back(), "take keyboard");
    drainEvents();
    EXPECT_EQ(panel.calls.back(), "take keyboard");
    EXPECT_TRUE(m.widgetHasKeyboard());
    m.toggleWidgetFromShortcut();
    EXPECT_EQ(panel.calls.back(), "give keyboard back");
    EXPECT_TRUE(m.widgetShowing());
    EXPECT_FALSE(m.widgetHasKeyboard());
}

}  // namespace
}  // namespace dorediz::model::testing
