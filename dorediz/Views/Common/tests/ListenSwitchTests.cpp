// The listen switch over a model whose listening session records its starts and stops, and
// the agent dot's animations sampled at fixed times.
#include "dorediz/Views/Common/ListenSwitch.h"

#include <QAccessible>
#include <QLabel>

#include <cmath>

#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Common/AgentDot.h"
#include "dorediz/Views/Common/SwitchToggle.h"
#include "dorediz/Views/Common/tests/SharedViewsTesting.h"
#include "dorediz/Views/Motion.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::views {
namespace {

using Health = core::LiveCaptureHealth::Status;
using Status = ListenSwitch::Status;
using Mode = AgentDot::Mode;

// The harness supplies the model, the listening session and the log of its starts and stops.
class ListenSwitchTest : public testing::ModelHarness {};

TEST_F(ListenSwitchTest, EachStatusShowsItsValueDotAndAccessibleWords) {
    struct Case {
        Status status;
        bool on;
        Mode dot;
        const char* value;
    };
    // On and the dot are separate: a degraded session is still on although its dot is idle, while
    // a failed one is off with the same idle dot.
    const Case cases[] = {
        {Status::listening(Health::healthy), true, Mode::listening, "Listening"},
        {Status::listening(Health::reconnecting), true, Mode::thinking, "Reconnecting…"},
        {Status::listening(Health::degraded), true, Mode::idle, "Mic only"},
        {Status::starting(), true, Mode::thinking, "Starting…"},
        {Status::failed("The microphone is busy."), false, Mode::idle, "Listening failed"},
        {Status::idle(), false, Mode::idle, "Not listening"},
    };
    ListenSwitch view(*model, *listening);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        listening->status.set(c.status);
        EXPECT_EQ(view.toggle()->value(), c.on);
        EXPECT_EQ(view.dot()->mode(), c.dot);
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(view.toggle());
        // Stops here on null, since the next lines read through the pointer.
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->text(QAccessible::Value), QString::fromUtf8(c.value));
        EXPECT_EQ(node->text(QAccessible::Name), "Listen");
        EXPECT_EQ(node->state().checked, c.on);
        EXPECT_EQ(view.toolTip(), view.help());
    }
    EXPECT_EQ(view.label()->text(), "Listen");
    // Status changes that come from the session move the toggle too. An empty log shows that the
    // view didn't take such a move for a flip by the user and call start or stop.
    EXPECT_TRUE(log.empty());
}

TEST_F(ListenSwitchTest, AFlipTogglesListeningOnlyWhenItAsksForTheOtherValue) {
    struct Case {
        const char* name;
        Status before;
        bool requested;
        std::vector<std::string> calls;
        Status::Kind after;
    };
    // The first two cases ask for the value already in force and must make no call. Without that
    // check, a flip that arrives late would toggle the session the wrong way.
    const Case cases[] = {
        {"a late flip asking for on while listening", Status::listening(Health::healthy), true, {},
         Status::Kind::listening},
        {"a late flip asking for off while idle", Status::idle(), false, {}, Status::Kind::idle},
        {"off while starting stops the run", Status::starting(), false, {"stop"}, Status::Kind::idle},
        {"on after a failure starts one", Status::failed("No audio."), true, {"start"}, Status::Kind::starting},
        {"off while mic only stops", Status::listening(Health::degraded), false, {"stop"}, Status::Kind::idle},
    };
    ListenSwitch view(*model, *listening);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One view serves all the cases, so the log is emptied before each. It is emptied before
        // the status is set, so a call caused by the status change itself would also fail the
        // case.
        log.clear();
        listening->status.set(c.before);
        view.flip(c.requested);
        EXPECT_EQ(log, c.calls);
        EXPECT_EQ(listening->status().kind, c.after);
    }
}

TEST_F(ListenSwitchTest, ClickingTheSwitchStartsAndStopsListeningFromTheSwitch) {
    ListenSwitch view(*model, *listening);
    view.toggle()->click();
    EXPECT_EQ(log, std::vector<std::string>{"start"});
    // The switch already reads on while the session is only starting.
    EXPECT_TRUE(view.toggle()->value());
    // Moves the session on to healthy by hand, so that the second click stops a session that is
    // really listening.
    listening->status.set(Status::listening(Health::healthy));
    view.toggle()->click();
    EXPECT_EQ(log, (std::vector<std::string>{"start", "stop"}));
    EXPECT_FALSE(view.toggle()->value());
    EXPECT_EQ(view.dot()->mode(), Mode::idle);
}

TEST_F(ListenSwitchTest, TheTipNamesCloudTranscriptionOnlyWhileTheCloudTranscriberReconnects) {
    struct Case {
        Status status;
        bool cloudDown;
        const char* tip;
    };
    // The cloud wording needs both a reconnecting session and the cloud flag. With the flag set
    // but a healthy or idle session, the tip stays with what a click would do.
    const Case cases[] = {
        {Status::listening(Health::reconnecting), false, "The audio stalled; reconnecting."},
        {Status::listening(Health::reconnecting), true, "Cloud transcription lost its connection; reconnecting."},
        {Status::listening(Health::healthy), true, "Stop listening (Ctrl+L in the app)"},
        {Status::idle(), true, "Listen to this call (Ctrl+L in the app)"},
    };
    ListenSwitch view(*model, *listening);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tip);
        listening->status.set(c.status);
        listening->transcriptionReconnecting.set(c.cloudDown);
        EXPECT_EQ(view.help(), c.tip);
        EXPECT_EQ(view.toolTip(), c.tip);
    }
}

// --- The agent dot.

class AgentDotTest : public ::testing::Test {
  protected:
    // The accessibility settings are shared by the whole process, so reduce motion is reset even
    // after a failed assertion, or later tests would find no animation.
    void TearDown() override { Accessibility::shared().setReduceMotion(false); }
};

TEST_F(AgentDotTest, APendingRingGrowsAndFadesAndGoesAtOnceOnAChange) {
    AgentDot dot(Mode::pending);
    dot.show();
    ASSERT_NE(dot.animation(), nullptr);
    struct Sample {
        int ms;
        double progress;
    };
    const QEasingCurve ease = Motion::easeOut();
    // One loop takes 2200 ms, so 550 ms is a quarter of it. The last sample, 2750 ms, is one full
    // loop plus 550 and must match the second.
    for (const Sample s : {Sample{0, 0.0}, Sample{550, ease.valueForProgress(0.25)},
                           Sample{1100, ease.valueForProgress(0.5)}, Sample{2200 + 550, ease.valueForProgress(0.25)}}) {
        SCOPED_TRACE(s.ms);
        dot.animation()->setCurrentTime(s.ms);
        const AgentDot::Frame f = dot.frame();
        // The ring fades from 0.45 to 0 while its scale grows from 1 to 2.2; the dot itself stays
        // opaque.
        EXPECT_NEAR(f.ringOpacity, 0.45 * (1 - s.progress), 1e-6);
        EXPECT_NEAR(f.ringScale, 1 + 1.2 * s.progress, 1e-6);
        EXPECT_EQ(f.dotOpacity, 1);
        EXPECT_EQ(f.colour, Theme::brand());
    }
    // Repeating without reversing: the next loop starts again from the dot's edge.
    EXPECT_EQ(dot.animation()->loopCount(), -1);
    // Leaves the ring half way through its loop, still visible, so the zero opacity after the
    // change proves that it is dropped and not faded out.
    dot.animation()->setCurrentTime(1100);
    dot.setMode(Mode::listening);
    EXPECT_EQ(dot.animation(), nullptr);
    EXPECT_EQ(dot.frame().ringOpacity, 0);
    EXPECT_EQ(dot.frame().colour, Theme::brand());
}

TEST_F(AgentDotTest, AThinkingDotBreathesDownAndBackAndTurnsGreyAtFullOpacityWhenIdle) {
    AgentDot dot(Mode::thinking);
    dot.show();
    ASSERT_NE(dot.animation(), nullptr);
    const QEasingCurve ease = Motion::easeInOut();
    struct Sample {
        int ms;
        double dim;
    };
    // The dot dims for 1600 ms and comes back over the next 1600. At 2000 ms it is 400 ms into the
    // way back, so the progress is 1 - 400 / 1600 = 0.75. The last sample is the dimmest point of
    // the second breath.
    for (const Sample s : {Sample{0, 0.0}, Sample{400, ease.valueForProgress(0.25)}, Sample{800, 0.5},
                           Sample{1600, 1.0}, Sample{2000, ease.valueForProgress(0.75)}, Sample{2400, 0.5},
                           Sample{3200 + 1600, 1.0}}) {
        SCOPED_TRACE(s.ms);
        dot.animation()->setCurrentTime(s.ms);
        EXPECT_NEAR(dot.frame().dotOpacity, 1 - 0.65 * s.dim, 1e-6);
    }
    // Changes mode at the dimmest point, opacity 1 - 0.65 = 0.35, where a leftover dimming would
    // show most.
    dot.animation()->setCurrentTime(1600);
    dot.setMode(Mode::idle);
    EXPECT_EQ(dot.animation(), nullptr);
    EXPECT_EQ(dot.frame().dotOpacity, 1);
    EXPECT_EQ(dot.frame().colour, Theme::shade(Theme::Shade::dimGrey));
}

TEST_F(AgentDotTest, UnderReduceMotionPendingAndThinkingAreSteadyBrandDots) {
    Accessibility::shared().setReduceMotion(true);
    for (Mode mode : {Mode::pending, Mode::thinking}) {
        SCOPED_TRACE(static_cast<int>(mode));
        AgentDot dot(mode);
        dot.show();
        EXPECT_EQ(dot.animation(), nullptr);
        EXPECT_EQ(dot.frame().dotOpacity, 1);
        EXPECT_EQ(dot.frame().ringOpacity, 0);
        EXPECT_EQ(dot.frame().colour, Theme::brand());
    }
    // Turning reduce motion off while shown starts the animation.
    AgentDot dot(Mode::pending);
    // Shown while reduce motion is still on, so the animation found below can only come from the
    // change of setting.
    dot.show();
    Accessibility::shared().setReduceMotion(false);
    EXPECT_NE(dot.animation(), nullptr);
}

// Counts the paints a view receives.
class PaintCounter final : public QObject {
  public:
    int paints = 0;
    // Returning false passes the event on, so the dot still paints as usual.
    bool eventFilter(QObject*, QEvent* event) override {
        // The comparison adds 1 for a paint and 0 for any other event.
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

TEST_F(AgentDotTest, AnEndlessAnimationRepaintsTwentyTimesASecondNotAtEveryTick) {
    QWidget window;
    auto* dot = new AgentDot(Mode::pending, &window);
    window.show();
    // Lets the paints caused by showing the window happen before counting starts.
    testing::drainEvents();
    PaintCounter counter;
    dot->installEventFilter(&counter);
    // One second of the animation in ticks of 10 ms.
    for (int ms = 10; ms <= 1000; ms += 10) {
        dot->animation()->setCurrentTime(ms);
        // Delivers the paint due after each tick. Without it Qt would merge the pending updates
        // and the count would say nothing about the rate.
        QCoreApplication::processEvents();
    }
    // Twenty paints a second means one per 50 ms, so about 20 of the 100 ticks. The range leaves
    // room for where the first and last fall, while a paint at each tick would give about 100.
    EXPECT_GE(counter.paints, 15);
    EXPECT_LE(counter.paints, 21);
}

TEST_F(AgentDotTest, TheDotIsHiddenFromAccessibility) {
    AgentDot dot(Mode::listening);
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(&dot);
    ASSERT_NE(node, nullptr);
    // The dot still has an accessible node; it is the invisible state that tells assistive tools
    // to skip it.
    EXPECT_TRUE(node->state().invisible);
}

}  // namespace
}  // namespace dorediz::views
