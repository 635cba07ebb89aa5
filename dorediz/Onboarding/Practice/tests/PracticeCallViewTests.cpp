// The practice call window as a real widget offscreen, over a real model, agent session and
// practice call on the manual clock (the scripted clip player): the camera menu's choices,
// the veil that lets clicks through, the coach panel's Skip and Return, the wash and the
// announcement of each new line, and the widget's place with its corner marker. Screenshots
// go to test-artifacts/practice-call-*.png.

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "dorediz/Onboarding/OnboardingModel.h"
#include "dorediz/Onboarding/Practice/Views/PracticeCallView.h"
#include "dorediz/Onboarding/Practice/Views/ScreenCornerView.h"
#include "dorediz/Onboarding/Practice/tests/CornerWindow.h"
#include "dorediz/Model/TestPatternCamera.h"
#include "dorediz/Onboarding/Practice/tests/PracticeTesting.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Views/Theme.h"
#include "platform/runtime/tests/EventLoop.h"

namespace dorediz::practice::testing {
namespace {

using namespace std::chrono_literals;

// Tests set the call's phase, wait, look, coach line and caption directly, then redraw and read
// the view's widgets. The base fixture supplies the model, the agent and the call that the view is
// built over.
class PracticeCallViewTest : public PracticeFixture {
  protected:
    // The base comes first because the rest uses what it holds, and the tour needs the model and
    // the agent. The call gets an empty list of steps, so the tests move it by hand. Reduce motion
    // is a shared setting, so it is put into a known state before the view exists.
    void SetUp() override {
        PracticeFixture::SetUp();
        views::Accessibility::shared().setReduceMotion(false);
        makeApp();
        writeCues();
        onboarding::OnboardingModel::Environment env;
        env.agent = agent;
        tour = std::make_unique<onboarding::OnboardingModel>(*model, std::move(env));
        makeCall(ownCueID, std::vector<Script::Step>{});
    }
    // The view refers to the tour, the model and the call, and the tour to the model, so they go
    // in that order before the base takes down its own. Reduce motion is turned off again because
    // some tests end with it on and the setting outlives them.
    void TearDown() override {
        view.reset();
        tour.reset();
        views::Accessibility::shared().setReduceMotion(false);
        PracticeFixture::TearDown();
    }

    // The fixed size keeps wrapping and pixel positions the same from test to test. The returned
    // reference is valid until the view is reset or replaced.
    PracticeCallView& open() {
        view = std::make_unique<PracticeCallView>(*model, *tour, *call, nullptr);
        view->resize(1280, 800);
        view->show();
        return *view;
    }
    // Pending events run first, so the refresh sees the effects of values just set, and settling
    // then carries the animations to their end. A test that looks at an animation under way drains
    // and refreshes by itself and leaves out the last step.
    void redraw() {
        model::testing::drainEvents();
        view->refresh();
        view->settleMotion();
    }
    // Motion is settled first so that the picture shows a state at rest. The check is that a file
    // was written, as an empty path means failure; the pixels are not compared with anything.
    void save(const std::string& face) {
        view->settleMotion();
        const QImage image = views::Screenshot::render(*view, 1, views::Theme::well());
        EXPECT_FALSE(
            views::Screenshot::save(image, DOREDIZ_TEST_BINARY_DIR, QString::fromStdString("practice-call-" + face))
                .isEmpty());
    }
    // Matches the whole label and gives null when no row has it. Tests look a row up again after
    // each opening instead of keeping the pointer.
    QAbstractButton* row(const QString& label) const {
        for (QAbstractButton* r : view->menuRows()) {
            if (r->text() == label) {
                return r;
            }
        }
        return nullptr;
    }

    // Members are destroyed in reverse order, so the view declared after the tour also goes before
    // it when TearDown has not reset them.
    std::unique_ptr<onboarding::OnboardingModel> tour;
    std::unique_ptr<PracticeCallView> view;
};

TEST_F(PracticeCallViewTest, TheCameraMenuOpensFromTheVideoToolAndSwitchesOnlyOnce) {
    PracticeCallView& v = open();
    // The plain camera is on from the start, so that the switch below has something to turn off.
    model->setPracticePlainCamera(true);
    call->look.set(Script::Look::cameraMenu);
    redraw();
    // The look makes the tool ask for a click but does not open the menu by itself.
    EXPECT_FALSE(v.cameraMenuOpen());
    EXPECT_FALSE(v.cameraMenu()->isVisible());
    EXPECT_EQ(v.videoTool()->accessibleName(), "Stop Video, camera menu");
    save("camera-asks");

    QTest::mouseClick(v.videoTool(), Qt::LeftButton);
    v.settleMotion();
    EXPECT_TRUE(v.cameraMenuOpen());
    EXPECT_TRUE(v.cameraMenu()->isVisible());
    save("camera-menu");
    // The settings row is tried first, while the switch has not yet been made: it must close the
    // menu and leave both the call and the model as they were.
    QAbstractButton* settings = row(QString::fromUtf8("Video Settings\u2026"));
    ASSERT_NE(settings, nullptr);
    QTest::mouseClick(settings, Qt::LeftButton);
    v.settleMotion();
    EXPECT_FALSE(v.cameraMenuOpen()) << "any row closes the menu";
    EXPECT_FALSE(call->doredizCamera());
    EXPECT_TRUE(model->practicePlainCamera());

    QTest::mouseClick(v.videoTool(), Qt::LeftButton);
    ASSERT_NE(row("Dorediz Camera"), nullptr);
    QTest::mouseClick(row("Dorediz Camera"), Qt::LeftButton);
    redraw();
    EXPECT_FALSE(v.cameraMenuOpen());
    // One click changes two places: the call records the Dorediz Camera and the model lets go of
    // the plain one. The tag then follows from the redraw.
    EXPECT_TRUE(call->doredizCamera());
    EXPECT_FALSE(model->practicePlainCamera());
    EXPECT_EQ(v.youTag()->text(), QString::fromUtf8("You \u00b7 Dorediz Camera"));

    // A second choice only closes; the plain camera set again is left alone.
    model->setPracticePlainCamera(true);
    // The call still counts as switched while the model has the plain camera on again, so a second
    // switch would show up as that flag going false.
    QTest::mouseClick(v.videoTool(), Qt::LeftButton);
    QTest::mouseClick(row("Dorediz Camera"), Qt::LeftButton);
    EXPECT_FALSE(v.cameraMenuOpen());
    EXPECT_TRUE(model->practicePlainCamera());
}

// Each row's label fits the row whole, the test pattern's long name as much as a short one.
TEST_F(PracticeCallViewTest, TheCameraMenuIsWideEnoughForEveryCamerasWholeName) {
    const std::vector<std::string> names = {"Brio", std::string(model::testPatternCameraName),
                                            "HD Pro Webcam C920 with a rather long device name"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // The list is replaced by a single camera, so its row must be the first one. The events
        // are drained before the window opens, so the menu is built from the new list.
        cameraSource.list = {model::testing::camera("usb:only", name)};
        model->refreshCameras();
        model::testing::drainEvents();
        PracticeCallView& v = open();
        redraw();
        QTest::mouseClick(v.videoTool(), Qt::LeftButton);
        v.settleMotion();
        ASSERT_TRUE(v.cameraMenu()->isVisible());
        QAbstractButton* first = row(QString::fromStdString(name));
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(v.menuRows().front(), first);
        for (QAbstractButton* r : v.menuRows()) {
            // Drawn from the tick's room on, with 12 to spare at the right, in its heaviest weight.
            const int needed = 12 + 10 + 8 + QFontMetrics(views::Fonts::system(13, QFont::DemiBold))
                                                  .horizontalAdvance(r->text()) + 12;
            // The room needed is the text's width plus 42: 30 before the label and 12 after it. A
            // label 200 wide therefore needs a row of at least 242.
            EXPECT_GE(r->width(), needed) << r->text().toStdString();
            EXPECT_TRUE(v.cameraMenu()->rect().contains(r->geometry())) << r->text().toStdString();
            // The row is mapped into the window's coordinates, since a menu that grew with a long
            // name could hold its rows and still run over the window's edge.
            EXPECT_TRUE(v.rect().contains(QRect(r->mapTo(&v, QPoint(0, 0)), r->size())));
        }
        if (name == model::testPatternCameraName) {
            save("camera-menu-test-pattern");
        }
        // Each name gets a window of its own. The reference and the row pointers of this pass are
        // dangling from here on and must not be used again.
        view.reset();
    }
}

TEST_F(PracticeCallViewTest, TheVeilDimsTheToolbarWhileClicksStillReachIt) {
    PracticeCallView& v = open();
    call->look.set(Script::Look::widget);
    redraw();
    EXPECT_DOUBLE_EQ(v.veilOpacity(), MeetingState::veil);
    EXPECT_TRUE(v.veil()->testAttribute(Qt::WA_TransparentForMouseEvents));
    // childAt takes a point in the meeting's own coordinates, hence the mapping. It passes over
    // widgets that are transparent for mouse events, so it finds the tool although the veil lies
    // above it.
    const QPoint tool = v.videoTool()->mapTo(v.meeting(), v.videoTool()->rect().center());
    EXPECT_EQ(v.meeting()->childAt(tool), v.videoTool());
    const QImage dimmed = v.meeting()->grab().toImage();
    call->look.set(std::nullopt);
    redraw();
    EXPECT_DOUBLE_EQ(v.veilOpacity(), 0);
    const QImage clear = v.meeting()->grab().toImage();
    // A point 5 pixels above the bottom edge, halfway across, lies on the toolbar. The same pixel
    // is read from both pictures, so the veil is the difference between them.
    const QPoint bar(v.meeting()->width() / 2, v.meeting()->height() - 5);
    EXPECT_LT(qGray(dimmed.pixel(bar)), qGray(clear.pixel(bar))) << "the toolbar is under the veil";
}

TEST_F(PracticeCallViewTest, SkipCountsOnlyWhileAWaitIsPendingAndReturnOnlyFinishesAnEndedCall) {
    PracticeCallView& v = open();
    int finishes = 0;
    // Counts clicks on the button itself, so the keyboard tests below measure what Return really
    // triggers.
    QObject::connect(v.finishButton(), &QAbstractButton::clicked, [&] { ++finishes; });
    call->phase.set(PracticeCallModel::Phase::live);
    call->waiting.set(Script::Wait::showCue);
    call->look.set(Script::Look::widget);
    redraw();
    EXPECT_TRUE(v.skipButton()->isVisible());
    EXPECT_TRUE(v.arrow()->isVisible());
    EXPECT_EQ(v.kicker()->text(), "YOUR TURN");
    save("widget-wait");

    // Return goes to the window and not to a button, so a click could come about only through a
    // default button, which must not exist during the call.
    QTest::keyClick(&v, Qt::Key_Return);
    EXPECT_EQ(finishes, 0) << "no default button before the end";

    call->phase.set(PracticeCallModel::Phase::ended);
    // The wait is cleared together with the end of the call, as the panel now has to swap Skip for
    // the finish button.
    call->waiting.set(std::nullopt);
    redraw();
    EXPECT_FALSE(v.skipButton()->isVisible());
    EXPECT_TRUE(v.finishButton()->isVisible());
    EXPECT_EQ(v.kicker()->text(), "DONE");
    EXPECT_EQ(v.avatarStatus()->text(), "Left the meeting");
    // The window is made active before Return is sent. The same key that did nothing during the
    // call now clicks the finish button exactly once.
    QApplication::setActiveWindow(&v);
    QTest::keyClick(&v, Qt::Key_Return);
    EXPECT_EQ(finishes, 1);
    save("ended");
}

// The Skip row and the arrow come in with a 250 ms ease-out each time a wait begins, at once
// under reduce motion; the arrow is decoration that screen readers skip.
TEST_F(PracticeCallViewTest, TheSkipRowFadesInWhenAWaitBeginsAndItsArrowIsHiddenFromScreenReaders) {
    PracticeCallView& v = open();
    call->phase.set(PracticeCallModel::Phase::live);
    redraw();
    ASSERT_FALSE(v.skipButton()->isVisible());
    // The pixels the button changes on the panel, against the same panel without it.
    const auto inked = [&] {
        // Both pictures have the same panel behind the button, so a differing pixel is one that
        // the button drew. A button that is visible at opacity 0 gives 0, which isVisible alone
        // could not tell. It is shown again before returning because the test goes on using it.
        const QImage with = v.coachPanel()->grab().toImage();
        v.skipButton()->hide();
        const QImage without = v.coachPanel()->grab().toImage();
        v.skipButton()->show();
        const QRect r = v.skipButton()->geometry();
        int changed = 0;
        // bottom() and right() of a QRect name the last row and column inside it, so the loops
        // include them.
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x) {
                changed += with.pixel(x, y) != without.pixel(x, y) ? 1 : 0;
            }
        }
        return changed;
    };
    // The second pass needs the panel back without a wait, which the end of the loop sees to.
    for (const bool reduce : {false, true}) {
        SCOPED_TRACE(reduce ? "reduce motion" : "motion");
        views::Accessibility::shared().setReduceMotion(reduce);
        call->waiting.set(Script::Wait::showCue);
        call->look.set(Script::Look::widget);
        model::testing::drainEvents();
        // Motion is not settled here, so the checks below meet the fade at its very start.
        view->refresh();
        ASSERT_TRUE(v.skipButton()->isVisible());
        ASSERT_TRUE(v.arrow()->isVisible());
        QAccessibleInterface* arrow = QAccessible::queryAccessibleInterface(v.arrow());
        ASSERT_NE(arrow, nullptr);
        EXPECT_TRUE(arrow->state().invisible) << "screen readers skip the arrow";
        QAccessibleInterface* skip = QAccessible::queryAccessibleInterface(v.skipButton());
        ASSERT_NE(skip, nullptr);
        EXPECT_FALSE(skip->state().invisible);
        if (reduce) {
            // Under reduce motion the row is at full opacity straight after the refresh, with no
            // settling needed.
            EXPECT_FALSE(v.skipRowFading());
            EXPECT_EQ(v.skipRowOpacity(), 1);
            EXPECT_GT(inked(), 20);
        } else {
            EXPECT_TRUE(v.skipRowFading());
            EXPECT_EQ(v.skipRowFadeMilliseconds(), 250);
            EXPECT_EQ(v.skipRowOpacity(), 0);
            EXPECT_EQ(inked(), 0) << "not drawn before the fade has begun";
            v.settleMotion();
            EXPECT_EQ(v.skipRowOpacity(), 1);
            EXPECT_GT(inked(), 20);
        }
        // Ending the wait must also bring the opacity back to 0. Were it left at 1, the next wait
        // would show the row without a fade.
        call->waiting.set(std::nullopt);
        call->look.set(std::nullopt);
        redraw();
        EXPECT_FALSE(v.skipButton()->isVisible());
        EXPECT_EQ(v.skipRowOpacity(), 0) << "gone at once, so the next wait fades in again";
    }
}

TEST_F(PracticeCallViewTest, ALateSkipLeavesTheWaitThatFollowsAlone) {
    // A Skip pressed as the wait ends must not skip the next one.
    PracticeCallView& v = open();
    call->phase.set(PracticeCallModel::Phase::live);
    call->waiting.set(Script::Wait::speak);
    redraw();
    QAbstractButton* skip = v.skipButton();
    call->waiting.set(std::nullopt);  // the wait ended, the panel not yet redrawn
    EXPECT_TRUE(skip->isVisible()) << "still drawn as before";
    // The button is still on screen with no wait behind it. The click has to look at the call's
    // wait as it is now, not at what was drawn, and so requests nothing.
    skip->click();
    EXPECT_FALSE(call->skipRequested());
    call->waiting.set(Script::Wait::speak);
    // Nothing was redrawn in between, so the same button now works simply because a wait is
    // pending again.
    skip->click();
    EXPECT_TRUE(call->skipRequested());
}

TEST_F(PracticeCallViewTest, EachNewCoachLineWashesThePanelAndRenamesItsLabel) {
    PracticeCallView& v = open();
    call->phase.set(PracticeCallModel::Phase::live);
    redraw();
    // Opening the window may already have washed the panel, so the test counts from here instead
    // of from zero.
    const int before = v.washes();
    call->coach.set("Say hello to Vuda.");
    model::testing::drainEvents();
    // The wash is still running after this refresh, as motion is not settled; redraw would have
    // finished it before the check.
    view->refresh();
    EXPECT_EQ(v.washes(), before + 1);
    EXPECT_TRUE(v.washing());
    EXPECT_EQ(v.coachText()->accessibleName(), "Say hello to Vuda.");
    call->coach.set("Say hello to Vuda.");
    view->refresh();
    EXPECT_EQ(v.washes(), before + 1) << "the same line again: no wash, no announcement";

    views::Accessibility::shared().setReduceMotion(true);
    // Under reduce motion the sentence still changes at once; it is just the coloured wash that
    // stays away.
    call->coach.set("Now the agenda.");
    view->refresh();
    EXPECT_FALSE(v.washing()) << "reduce motion keeps the wash away";
    EXPECT_EQ(v.washOpacity(), 0);
    EXPECT_EQ(v.coachText()->text(), "Now the agenda.");
}

TEST_F(PracticeCallViewTest, ANewCoachLineRisesInFadingInWhileTheOldOneSinksOutOrTheyCrossFadeUnderReduceMotion) {
    struct Case {
        const char* what;
        bool reduceMotion;
        int rise;  // how far below its place the new sentence starts, and the old one ends
    };
    const Case cases[] = {{"motion", false, 12}, {"reduce motion", true, 0}};
    PracticeCallView& v = open();
    call->phase.set(PracticeCallModel::Phase::live);
    call->coach.set("Say hello to Vuda.");
    redraw();
    // This is the label's resting position, read after the motion has settled. The expected
    // positions below are offsets from it.
    const int place = v.coachText()->y();
    // The fade is read from the alpha of the text colour in the label's palette, so it can be
    // checked for each label without comparing pixels.
    const auto alpha = [](const QLabel* l) { return l->palette().color(QPalette::WindowText).alphaF(); };
    // Each pass needs a sentence different from the one showing, because setting the same line
    // again starts no change.
    const char* lines[] = {"Now the agenda, please.", "Then the close, please."};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        views::Accessibility::shared().setReduceMotion(c.reduceMotion);
        // The sentence on show when the pass begins is the one that must be seen leaving: the
        // greeting in the first pass and the agenda line in the second.
        const QString before = v.coachText()->text();
        call->coach.set(lines[i]);
        model::testing::drainEvents();
        view->refresh();
        QLabel* leaving = v.leavingCoachText();
        // The test sets the animation's time itself, here to its first moment, so the results do
        // not depend on how fast the machine runs.
        v.stepCoachSwap(0);
        EXPECT_EQ(v.coachText()->text(), lines[i]);
        ASSERT_TRUE(leaving->isVisible()) << "the old sentence leaves on its own";
        EXPECT_EQ(leaving->text(), before);
        EXPECT_NEAR(alpha(leaving), 1, 0.02);
        EXPECT_NEAR(alpha(v.coachText()), 0, 0.02);
        EXPECT_EQ(v.coachText()->y(), place + c.rise);
        EXPECT_EQ(leaving->y(), place);

        v.stepCoachSwap(100);
        const double half = v.coachSwapProgress();
        // The bounds are wide because the exact easing does not matter here; the later checks are
        // worked out from the progress actually reached.
        EXPECT_GT(half, 0.3);
        EXPECT_LT(half, 0.95);
        EXPECT_NEAR(alpha(v.coachText()), half, 0.02) << "fading in";
        EXPECT_NEAR(alpha(leaving), 1 - half, 0.02) << "fading out";
        // At a progress of 0.6 and a rise of 12, the new sentence is 0.4 * 12 = 4.8, so 5 pixels
        // below its place, and the old one 7.2, so 7. With a rise of 0 both stay put and just
        // fade.
        EXPECT_EQ(v.coachText()->y(), place + int(std::lround((1 - half) * c.rise)));
        EXPECT_EQ(leaving->y(), place + int(std::lround(half * c.rise))) << "leaving the way the new one came";

        v.stepCoachSwap(250);
        // At 250 ms the change is complete: the old label is hidden and the new one stands at its
        // place in full colour, ready for the next pass.
        EXPECT_EQ(v.coachSwapProgress(), 1);
        EXPECT_FALSE(leaving->isVisible());
        EXPECT_NEAR(alpha(v.coachText()), 1, 0.02);
        EXPECT_EQ(v.coachText()->y(), place);
    }
    save("coach-swapped");
}

TEST_F(PracticeCallViewTest, TheCoachTextAndTheWidgetsCaptionHaveTwoOfExtraLineSpacingAndTheIconIsDecoration) {
    PracticeCallView& v = open();
    for (QLabel* label : {v.coachText(), v.widgetCaption()}) {
        SCOPED_TRACE(label->font().pixelSize());
        // The label belongs to the live view, so its own text is kept here and put back after
        // measuring.
        const QString saved = label->text();
        label->setText("Word");
        const int one = label->heightForWidth(2000);
        label->setText(QString("Word ").repeated(40).trimmed());
        // The width of three words forces the long text onto many lines, which makes the extra
        // spacing add up to something measurable.
        const int wide = QFontMetrics(label->font()).horizontalAdvance("Word Word Word");
        QTextLayout layout(label->text(), label->font());
        layout.beginLayout();
        int lines = 0;
        // The lines are counted with a separate layout of the same text, font and width, so the
        // expected height does not come from the label itself.
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(wide);
            ++lines;
        }
        layout.endLayout();
        ASSERT_GT(lines, 3);
        // The extra 2 lies between lines and not after the last. Five lines of 18 give 5 * 18 + 4
        // * 2 = 98, while a single line stays at 18.
        EXPECT_EQ(label->heightForWidth(wide), lines * one + (lines - 1) * 2);
        label->setText(saved);
    }
    QAccessibleInterface* icon = QAccessible::queryAccessibleInterface(v.coachIcon());
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(icon->state().invisible) << "screen readers skip the app's icon";
    QAccessibleInterface* coach = QAccessible::queryAccessibleInterface(v.coachPanel());
    ASSERT_NE(coach, nullptr);
    bool textReachable = false;
    // Leaving the icon out must not cost the panel its other children, so the coach text is
    // searched for among them.
    for (int i = 0; i < coach->childCount(); ++i) {
        textReachable = textReachable || coach->child(i)->object() == v.coachText();
    }
    EXPECT_TRUE(textReachable) << "the panel's children stay reachable";
}

TEST_F(PracticeCallViewTest, TheMockWindowHasThisDesktopsButtonsAtTheRightOfItsTitle) {
    PracticeCallView& v = open();
    redraw();
    const QImage image = views::Screenshot::render(v, 1, views::Theme::well());
    const QRect m = v.meeting()->geometry();
    // A colour counts when its strongest and weakest channels are more than 60 apart. Greys have
    // nearly equal channels, so a grey title bar and its text do not count.
    const auto coloured = [](const QColor& c) {
        return std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 60;
    };
    int colouredAtLeft = 0;
    int lightAtRight = 0;
    // The scan keeps 4 pixels away from the title's edges, so that the window's border and rounded
    // corners do not add to the counts.
    for (int y = m.top() + 4; y < m.top() + PracticeCallView::titleHeight - 4; ++y) {
        for (int x = m.left() + 4; x < m.left() + 80; ++x) {
            colouredAtLeft += coloured(views::Screenshot::at(image, x, y));
        }
        for (int x = m.right() - 80; x < m.right() - 4; ++x) {
            // Light pixels on the title bar stand for the strokes of the buttons; more than 20 are
            // asked for, so a few stray ones are not enough.
            lightAtRight += views::Screenshot::at(image, x, y).lightness() > 150;
        }
    }
    EXPECT_EQ(colouredAtLeft, 0) << "no red, yellow and green buttons of another platform";
    EXPECT_GT(lightAtRight, 20) << "minimise, maximise and close at the right";
    save("title-buttons");
}

TEST_F(PracticeCallViewTest, TheMeetingIsOneElementNamedAfterTheCaption) {
    PracticeCallView& v = open();
    QAccessibleInterface* meeting = QAccessible::queryAccessibleInterface(v.meeting());
    ASSERT_NE(meeting, nullptr);
    // The labels inside are not offered one by one, so the meeting's name has to carry what a
    // screen reader should say.
    EXPECT_EQ(meeting->childCount(), 0);
    EXPECT_EQ(meeting->text(QAccessible::Name), "A practice Zoom meeting with Vuda");
    // isVisibleTo asks whether the caption itself is hidden within the meeting, whatever the state
    // of the window around it.
    EXPECT_FALSE(v.caption()->isVisibleTo(v.meeting()));
    call->phase.set(PracticeCallModel::Phase::live);
    // The sentence is long enough to overflow two lines at this window size, which the height and
    // ellipsis checks below depend on.
    call->caption.set("Hi, I'm Vuda. Think of this as a rehearsal: nothing you do here is recorded, and you "
                      "can't get it wrong. We'll go through the whole call together, one step at a time.");
    redraw();
    EXPECT_TRUE(v.caption()->isVisibleTo(v.meeting()));
    EXPECT_TRUE(meeting->text(QAccessible::Name).startsWith("Vuda: Hi, I'm Vuda."));
    const QFontMetrics fm(v.caption()->font());
    // With a line spacing of 18 the label may be at most 2 * 18 + 2 = 38 high, which a third line
    // would exceed.
    EXPECT_LE(v.caption()->height(), 2 * fm.lineSpacing() + 2) << "cut to two lines";
    EXPECT_TRUE(v.caption()->text().endsWith(QString::fromUtf8("\u2026")));
    save("caption");
}

TEST(PracticeCaptionLines, ACaptionOfThreeLinesIsCutToTwo) {
    const QFont font = views::Fonts::system(15);
    const QString shortText = "Hello there.";
    // A text that fits comes back unchanged, with no ellipsis added.
    EXPECT_EQ(PracticeCallView::twoLines(shortText, font, 300), shortText);
    const QString longText = QString("word ").repeated(60).trimmed();
    const QString cut = PracticeCallView::twoLines(longText, font, 300);
    EXPECT_LT(cut.size(), longText.size());
    EXPECT_TRUE(cut.endsWith(QString::fromUtf8("\u2026")));
    // The cut text is laid out again at the same width, because the ellipsis takes room too: added
    // after the cut, it could push the text onto a third line.
    QTextLayout layout(cut, font);
    layout.beginLayout();
    int lines = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(300);
        ++lines;
    }
    layout.endLayout();
    EXPECT_EQ(lines, 2);
}

TEST_F(PracticeCallViewTest, TheWidgetPlaceOpensToTheWidgetsHeightAndItsCornerDocksTheWidget) {
    // The model is told of the call before the window opens, and the matching end comes as the
    // last step of the test.
    model->beginPracticeCall(*call);
    PracticeCallView& v = open();
    call->phase.set(PracticeCallModel::Phase::live);
    call->widgetSize.set({0, 0});
    redraw();
    EXPECT_FALSE(v.widgetBox()->isVisible()) << "collapsed before the widget's size";
    EXPECT_FALSE(v.widgetCaption()->isVisible());
    // The corner is reported on a later turn of the event loop, so the test has to run the loop
    // until it arrives. The box being collapsed must not hold it back.
    ASSERT_TRUE(platform::testing::spinUntil([&] { return v.corner()->last().has_value(); }, 5s))
        << "the corner is reported all the same";

    // Of the widget's size it is the height that the box takes on: 340 by 180 gives a box 180
    // high.
    call->widgetSize.set({340, 180});
    redraw();
    EXPECT_TRUE(v.widgetBox()->isVisible());
    EXPECT_EQ(v.widgetBox()->height(), 180);
    EXPECT_TRUE(v.widgetCaption()->isVisible());
    EXPECT_EQ(v.widgetCaption()->text().toStdString(), WidgetPlaceState::caption);
    // The box's parent is the place as a whole, and it is marked invisible to screen readers
    // although it is drawn on screen.
    QAccessibleInterface* place = QAccessible::queryAccessibleInterface(v.widgetBox()->parentWidget());
    ASSERT_NE(place, nullptr);
    EXPECT_TRUE(place->state().invisible);
    save("widget-place");

    // The widget's size is still set, so it is the end of the call that closes the place.
    call->phase.set(PracticeCallModel::Phase::ended);
    redraw();
    EXPECT_FALSE(v.widgetBox()->isVisible()) << "gone at the end";
    model->endPracticeCall(*call);
}

// The corner marker in a window of its own: each move or resize reports the new corner once,
// in panel points, on the next turn; a hidden window reports nothing.
TEST(PracticeScreenCorner, MovesAndResizesReportTheNewCornerOnceAndAHiddenWindowNothing) {
    CornerWindow w;
    w.corner->report();
    // Running the loop gives a queued report the chance to arrive, so an empty list means that
    // none was made and not that it was still on its way.
    platform::testing::settle();
    EXPECT_TRUE(w.reports.empty()) << "a hidden window reports nothing";

    w.window.show();
    ASSERT_TRUE(platform::testing::spinUntil([&] { return !w.reports.empty(); }, 5s));
    EXPECT_EQ(w.reports.back(), w.expected());
    // Showing the window may bring more than one report, so later steps count from here.
    const std::size_t shown = w.reports.size();
    w.corner->report();
    platform::testing::settle();
    EXPECT_EQ(w.reports.size(), shown) << "an equal corner is not reported again";

    w.window.move(300, 200);
    // Waiting for exactly one more report is not enough by itself, as a second could follow. The
    // settling afterwards gives it time to appear and fail the count.
    ASSERT_TRUE(platform::testing::spinUntil([&] { return w.reports.size() == shown + 1; }, 5s));
    EXPECT_EQ(w.reports.back(), w.expected());
    platform::testing::settle();
    EXPECT_EQ(w.reports.size(), shown + 1) << "one report per move";

    w.window.resize(600, 300);
    // The window's new size and the marker's new place are set before the loop runs again, so the
    // two changes must end in a single report with the final corner.
    w.corner->move(587, 24);
    ASSERT_TRUE(platform::testing::spinUntil([&] { return w.reports.size() == shown + 2; }, 5s));
    EXPECT_EQ(w.reports.back(), w.expected(587));

    w.window.hide();
    // The window moves while hidden, so its corner does change, and the unchanged count shows that
    // hiding is what holds the report back.
    w.window.move(10, 10);
    platform::testing::settle();
    EXPECT_EQ(w.reports.size(), shown + 2);
    EXPECT_TRUE(w.corner->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST(PracticeScreenCorner, AMarkerGoneBeforeItsTurnReportsNothing) {
    QWidget window;
    window.setGeometry(50, 50, 200, 200);
    window.show();
    // The window is the marker's parent and would delete it at the end. Deleting it earlier by
    // hand is allowed, since a QWidget takes itself off its parent when destroyed.
    auto* corner = new ScreenCornerView(&window);
    int reports = 0;
    corner->setOnChange([&](model::PanelCorner) { ++reports; });
    corner->show();
    corner->report();
    // The marker goes before the event loop has had a turn, so the report just asked for is still
    // pending and must disappear with it.
    delete corner;
    platform::testing::settle();
    EXPECT_EQ(reports, 0);
}

}  // namespace
}  // namespace dorediz::practice::testing
