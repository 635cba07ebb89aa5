// The tour's step building blocks: reading lines, step cards, starter pills with their pulse,
// the tile badge and the step panel's fixed footer.
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Common/AgentDot.h"
#include "dorediz/Views/Common/Kicker.h"
#include "dorediz/Views/Common/ReadingLines.h"
#include "dorediz/Views/Common/SoftPulse.h"
#include "dorediz/Views/Common/StarterPill.h"
#include "dorediz/Views/Common/StepCard.h"
#include "dorediz/Views/Common/StepPanel.h"
#include "dorediz/Views/Common/TileBadge.h"
#include "dorediz/Views/Common/tests/SharedViewsTesting.h"
#include "dorediz/Views/Motion.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::views {
namespace {

using Row = ReadingLines::Row;

// The reduce motion setting is shared by the whole process. TearDown runs even after a failed
// ASSERT, so a test that turned it on can't change the animations of the next one.
class StepBlocksTest : public ::testing::Test {
  protected:
    void TearDown() override { Accessibility::shared().setReduceMotion(false); }
};

TEST_F(StepBlocksTest, ReadingLinesShowUpToTheCurrentEntryOrOnlyTheFirst) {
    const std::vector<std::string> lines{"Reading the deck", "Finding the numbers", "Writing the cue"};
    struct Case {
        const char* name;
        std::string current;
        std::vector<Row> rows;
    };
    const Case cases[] = {
        {"a current entry missing from the lines", "Somewhere else", {{"Reading the deck", false}}},
        {"the first entry", "Reading the deck", {{"Reading the deck", false}}},
        {"the middle entry", "Finding the numbers", {{"Reading the deck", true}, {"Finding the numbers", false}}},
        {"the last entry", "Writing the cue",
         {{"Reading the deck", true}, {"Finding the numbers", true}, {"Writing the cue", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Entries before the current one come out done, the current one not done, and later ones
        // are left out: with the second of three current there are two rows. The static function
        // is checked first, then the widget built from the same input.
        EXPECT_EQ(ReadingLines::rowsFor(lines, c.current), c.rows);
        ReadingLines view(lines, c.current);
        ASSERT_EQ(view.rowViews().size(), c.rows.size());
        // Only the current row carries the thinking dot.
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            auto* dot = view.rowViews()[i]->findChild<AgentDot*>();
            EXPECT_EQ(dot != nullptr, !c.rows[i].done) << i;
            if (dot) {
                EXPECT_EQ(dot->mode(), AgentDot::Mode::thinking);
            }
        }
    }
    // With no lines there is no first one to fall back on, and the result is empty.
    EXPECT_TRUE(ReadingLines::rowsFor({}, "x").empty());
    // Moving on keeps the rows already shown and adds the next.
    ReadingLines view(lines, "Reading the deck");
    QWidget* first = view.rowViews()[0];
    view.setCurrent("Finding the numbers");
    ASSERT_EQ(view.rowViews().size(), 2u);
    // The old row is compared by address alone and must not be used any more: turning from current
    // to done gave the row a new widget.
    EXPECT_NE(view.rowViews()[0], first) << "the first row turned from current to done";
    // An unknown entry takes the view back to the first line alone, even after it had moved on.
    view.setCurrent("Somewhere else");
    EXPECT_EQ(view.rows(), (std::vector<Row>{{"Reading the deck", false}}));
    EXPECT_EQ(view.rowViews().size(), 1u);
}

TEST_F(StepBlocksTest, ARowThatComesInFadesInOverAFifthOfASecondUnlessMotionIsReduced) {
    const std::vector<std::string> lines{"Reading the deck", "Finding the numbers"};
    ReadingLines view(lines, "Reading the deck");
    // The first drawing comes in all at once.
    EXPECT_EQ(view.appearing(0), nullptr);
    EXPECT_EQ(view.shown(0), 1);
    view.setCurrent("Finding the numbers");
    ASSERT_NE(view.appearing(1), nullptr);
    EXPECT_EQ(view.appearing(0), nullptr) << "a row already shown does not come in again";
    const QEasingCurve ease = Motion::easeOut();
    for (int ms : {0, 50, 100, 150}) {
        SCOPED_TRACE(ms);
        // The animation is set by hand to each time, so no real time has to pass. At 100 of 200 ms
        // the row's opacity has to be the ease-out curve's value at 0.5.
        view.appearing(1)->setCurrentTime(ms);
        EXPECT_NEAR(view.shown(1), ease.valueForProgress(ms / 200.0), 1e-6);
    }
    view.appearing(1)->setCurrentTime(200);
    // Once its 200 ms are over, a row has no animation to return, so appearing() is asked anew
    // each time and its result isn't held.
    EXPECT_EQ(view.appearing(1), nullptr);
    EXPECT_EQ(view.shown(1), 1);

    Accessibility::shared().setReduceMotion(true);
    ReadingLines still(lines, "Reading the deck");
    still.setCurrent("Finding the numbers");
    // With motion reduced the new row gets no animation at all and is fully shown from the start.
    EXPECT_EQ(still.appearing(1), nullptr);
    EXPECT_EQ(still.shown(1), 1);
}

TEST_F(StepBlocksTest, ALockedCardShowsOnlyItsHeaderAtHalfOpacity) {
    struct Case {
        const char* name;
        bool done;
        bool locked;
    };
    for (const Case c : {Case{"open", false, false}, Case{"locked", false, true}, Case{"done", true, false},
                         Case{"done and locked", true, true}}) {
        SCOPED_TRACE(c.name);
        QWidget host;
        auto* layout = new QVBoxLayout(&host);
        auto* body = new QLabel("Pick a look");
        auto* card = new StepCard(2, "Choose a look", "It sets the cue's colours.", c.done, c.locked, body);
        layout->addWidget(card);
        // isVisible() is true only when every parent is visible too, so the host has to be shown
        // before the body is checked.
        host.show();
        // Being done doesn't close a card; locking alone hides the body and halves the opacity, as
        // the case that is both shows.
        EXPECT_EQ(body->isVisible(), !c.locked);
        EXPECT_EQ(card->opacity(), c.locked ? 0.5 : 1.0);
        // The badge depends on the number and on being done, with no say for the lock: a done step
        // shows a checkmark in place of its number.
        const StepCard::Badge badge = StepCard::badgeFor(2, c.done, false);
        EXPECT_EQ(badge.checkmark, c.done);
        EXPECT_EQ(badge.fill, c.done ? Theme::brand() : Theme::raised());
        EXPECT_EQ(badge.number, c.done ? QString() : QString("2"));
        EXPECT_EQ(card->badge()->size(), QSize(20, 20));
    }
    // With the last argument set, the mark on an undone badge takes the ink colour.
    EXPECT_EQ(StepCard::badgeFor(3, false, true).mark, Theme::ink());
}

TEST_F(StepBlocksTest, ARingedPillAnswersReturnAndPulsesUnlessMotionIsReduced) {
    for (bool reduce : {false, true}) {
        SCOPED_TRACE(reduce ? "reduce motion" : "motion");
        Accessibility::shared().setReduceMotion(reduce);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        int sent = 0;
        int other = 0;
        auto* ringed = new StarterPill("Show my agenda", true, [&] { ++sent; }, &window);
        auto* plain = new StarterPill("Ask for questions", false, [&] { ++other; }, &window);
        layout->addWidget(ringed);
        layout->addWidget(plain);
        window.show();
        window.activateWindow();
        // Qt sends keyboard shortcuts only to the active window, so the key press below would be
        // lost without this wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        ASSERT_NE(ringed->pulse(), nullptr);
        EXPECT_EQ(plain->pulse(), nullptr);
        EXPECT_EQ(ringed->pulse()->running(), !reduce);
        EXPECT_EQ(ringed->pulse()->frame().opacity, reduce ? 0.0 : 0.55);
        // The pulse is a widget of its own around the pill, so it has to let the mouse through to
        // what lies under it.
        EXPECT_TRUE(ringed->pulse()->testAttribute(Qt::WA_TransparentForMouseEvents));
        EXPECT_EQ(ringed->toolTip(), "Write it and send it (Return)");
        EXPECT_EQ(plain->toolTip(), "Send this ask");
        EXPECT_EQ(ringed->height(), 30);
        // The key goes to the window and not to a pill, so the ringed pill has to answer Return
        // without being given the key itself.
        QTest::keyClick(&window, Qt::Key_Return);
        EXPECT_EQ(sent, 1);
        EXPECT_EQ(other, 0);
    }
}

TEST_F(StepBlocksTest, TheSoftPulseSwellsAndFadesFromTheViewsEdge) {
    QWidget host;
    host.resize(200, 100);
    auto* target = new QWidget(&host);
    target->setGeometry(50, 30, 100, 30);
    // A QPointer turns null when its object is deleted, which is how the end of the test sees the
    // pulse go.
    QPointer<SoftPulse> owned = new SoftPulse(target, [](const QRectF& r) { QPainterPath p; p.addRect(r); return p; }, 6);
    SoftPulse& pulse = *owned;
    pulse.setActive(true);
    host.show();
    ASSERT_TRUE(pulse.running());
    // The pulse reaches 8 past the target on each side, the 6 it swells by and 2 more: 50 - 8 =
    // 42, 30 - 8 = 22, and 100 + 16 by 30 + 16.
    EXPECT_EQ(pulse.geometry(), QRect(42, 22, 116, 46));
    const QEasingCurve ease = Motion::easeOut();
    // The last time lies in the second round: 2700 % 1800 = 900, so it has to look just like 900
    // in the first. Opacity falls from 0.55 to 0 while the ring grows from 0 to 6.
    for (int ms : {0, 450, 900, 1800 + 900}) {
        SCOPED_TRACE(ms);
        pulse.animation()->setCurrentTime(ms);
        const double t = ease.valueForProgress((ms % 1800) / 1800.0);
        EXPECT_NEAR(pulse.frame().opacity, 0.55 * (1 - t), 1e-6);
        EXPECT_NEAR(pulse.frame().grownBy, 6 * t, 1e-6);
    }
    pulse.setActive(false);
    EXPECT_FALSE(pulse.running());
    EXPECT_EQ(pulse.frame().opacity, 0);
    // It follows the view it rings.
    target->move(10, 10);
    // The pulse was stopped above and still moves with its target, keeping the same 8 around it.
    EXPECT_EQ(pulse.geometry(), QRect(2, 2, 116, 46));
    // And goes with it.
    delete target;
    // No event loop is running here, so a deletion put off with deleteLater() has to be delivered
    // by hand. The pulse reference is dead from here on, and only the QPointer may be asked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(owned.isNull());
}

TEST_F(StepBlocksTest, ABadgeWithoutSymbolShowsTheTextAloneWithTheSamePadding) {
    const TileBadge::Layout plain = TileBadge::layoutFor("Live", false);
    const TileBadge::Layout marked = TileBadge::layoutFor("Live", true);
    EXPECT_FALSE(plain.symbol);
    ASSERT_TRUE(marked.symbol);
    EXPECT_EQ(plain.text.left(), 12);
    EXPECT_EQ(plain.size.width() - plain.text.right(), 12);
    EXPECT_EQ(marked.size.width() - marked.text.right(), 12);
    // The symbol adds 16 to the width, its 12 and a gap of 4, and nothing to the height or to the
    // padding on the right.
    EXPECT_EQ(marked.size.width() - plain.size.width(), 12 + 4);
    EXPECT_EQ(plain.size.height(), marked.size.height());
    EXPECT_EQ(plain.text.top(), 4);
    TileBadge badge("Live");
    EXPECT_TRUE(badge.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(Kicker("Step two").text(), "STEP TWO");
}

TEST_F(StepBlocksTest, TheFooterStaysInPlaceWhileTheContentScrolls) {
    auto* content = new QWidget();
    content->setMinimumHeight(1200);
    auto* next = new QLabel("Next");
    // Neither the content nor the labels have a parent of their own; the panel takes them in,
    // which the calls to mapTo() below depend on, since it needs a parent to map to.
    StepPanel panel(content, {next, new QLabel("Skip")});
    panel.resize(400, 300);
    panel.show();
    EXPECT_EQ(panel.scroller()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    const QPoint before = next->mapTo(&panel, QPoint(0, 0));
    panel.scroller()->verticalScrollBar()->setValue(panel.scroller()->verticalScrollBar()->maximum());
    // Makes sure the content did move; in a panel with nothing to scroll, the footer staying put
    // would prove nothing.
    EXPECT_GT(panel.scroller()->verticalScrollBar()->value(), 0);
    EXPECT_EQ(next->mapTo(&panel, QPoint(0, 0)), before);
    // QRect's bottom() is the last row inside, so a footer touching the lower edge of a 300 high
    // panel gives 299.
    EXPECT_EQ(panel.footer()->geometry().bottom(), panel.height() - 1);
    EXPECT_EQ(before.x(), 24);
    // Measured within the scrolled widget, so the margin of 24 comes out the same however far the
    // panel is scrolled.
    EXPECT_EQ(content->mapTo(panel.scroller()->widget(), QPoint(0, 0)), QPoint(24, 24));
}

TEST_F(StepBlocksTest, StepPanelPaintsTheWindowColourUnderItsScrollingContent) {
    // Below short content the page shows: nothing under it paints, so it must paint itself.
    StepPanel panel(new QLabel("Short"), {new QLabel("Next")});
    panel.resize(400, 300);
    panel.show();
    const QImage picture = panel.grab().toImage();
    // The point lies in the middle of the viewport, well below the one line of text, and is mapped
    // because the picture is of the whole panel.
    const QPoint below = panel.scroller()->viewport()->mapTo(&panel, QPoint(200, 150));
    EXPECT_EQ(picture.pixelColor(below), Theme::window());
}

}  // namespace
}  // namespace dorediz::views
