/*
 * Checks the small helpers that views are built from: text sizes, the rounded outline, spring
 * motion, hover tracking and file picking. Most checks call a helper and compare numbers or lists,
 * with no window shown. The hover test sends its events by hand, while the open dialog test lets a
 * real modal dialog run and closes it from a timer. Reduce Motion is a flag shared by the process,
 * so the test that sets it also clears it.
 */
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/FilePicker.h"
#include "dorediz/Views/Hover.h"
#include "dorediz/Views/Motion.h"
#include "dorediz/Views/TextRole.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QMimeDatabase>
#include <QTimer>
#include <QWidget>

#include <cmath>
#include <functional>

namespace dorediz::views {
namespace {

// fromRaw takes exact sizes only. 14 lies between body and emphasis and 12.5 between caption and
// body, and both give no role instead of the nearest one.
TEST(TextRole, RolesAreTheirSizesAndOnlyThoseSizesMakeARole) {
    struct Case {
        double size;
        std::optional<TextRole> role;
    };
    const Case cases[] = {
        {12, TextRole::caption}, {13, TextRole::body},  {15, TextRole::emphasis},
        {20, TextRole::title},   {28, TextRole::display}, {14, std::nullopt},
        {0, std::nullopt},       {12.5, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(text_role::fromRaw(c.size), c.role);
    }
    // The count is asserted before indexing, and index 3 being title pins the order from small to
    // large.
    ASSERT_EQ(text_role::all.size(), 5u);
    EXPECT_EQ(text_role::all[3], TextRole::title);
    EXPECT_EQ(text_role::rawValue(TextRole::body), 13);
}

TEST(ContinuousRoundedRect, CornersAreCutAndEdgesStayStraight) {
    const QRectF r(0, 0, 100, 40);
    const QPainterPath path = continuousRoundedRect(r, 8);
    EXPECT_FALSE(path.contains(QPointF(0.5, 0.5)));
    EXPECT_TRUE(path.contains(QPointF(50, 20)));
    EXPECT_TRUE(path.contains(QPointF(50, 0.5)));
    EXPECT_TRUE(path.contains(QPointF(0.5, 20)));
    EXPECT_EQ(path.boundingRect(), r);
    // Eases out of the edge further than a circular arc of the same radius would.
    QPainterPath arc;
    arc.addRoundedRect(r, 8, 8);
    // A circle of radius 8 centred at (8, 8) has its edge at y = 8 - sqrt(63), about 0.06, when x
    // is 7. So y = 0.2 is inside the arc but still outside the continuous curve.
    EXPECT_TRUE(arc.contains(QPointF(7, 0.2)));
    EXPECT_FALSE(path.contains(QPointF(7, 0.2)));
    // A capsule: radius half the height keeps no straight ends.
    const QPainterPath capsule = continuousRoundedRect(QRectF(0, 0, 60, 20), 10);
    EXPECT_FALSE(capsule.contains(QPointF(0.5, 1)));
    EXPECT_TRUE(capsule.contains(QPointF(30, 10)));
    // A null rectangle gives an empty path, not a degenerate corner.
    EXPECT_TRUE(continuousRoundedRect(QRectF(), 4).isEmpty());
}

TEST(Motion, ACriticallyDampedSpringSettlesWithinHalfAPixel) {
    EXPECT_DOUBLE_EQ(Motion::springProgress(0, 0.3), 0);
    // With a response of 0.3, omega is about 20.94. At 0.1 omega times t is 2.094, so progress is
    // 1 - 3.094 * 0.123, about 0.62.
    const double omega = 2 * M_PI / 0.3;
    EXPECT_NEAR(Motion::springProgress(0.1, 0.3), 1 - (1 + omega * 0.1) * std::exp(-omega * 0.1),
                1e-12);
    // The two checks bracket the duration: over a distance of 200 at most 0.5 is left at t, and
    // more than that 0.01 earlier.
    const double t = Motion::springDuration(200, 0.3);
    EXPECT_LE((1 - Motion::springProgress(t, 0.3)) * 200, 0.5);
    EXPECT_GT((1 - Motion::springProgress(t - 0.01, 0.3)) * 200, 0.5);
    // A distance of 0.2 is already under half a pixel, so there is nothing to animate.
    EXPECT_EQ(Motion::springDuration(0.2, 0.3), 0);
}

TEST(Motion, ReduceMotionSetsTheEndStateAtOnce) {
    Accessibility::shared().setReduceMotion(true);
    QVariantAnimation animation;
    animation.setStartValue(0.0);
    animation.setEndValue(10.0);
    animation.setDuration(300);
    bool finished = false;
    QObject::connect(&animation, &QAbstractAnimation::finished, [&] { finished = true; });
    // No event loop runs between this call and the checks, so the end value and the finished
    // signal must both come before run returns. Code that waits for finished still hears it.
    Motion::run(&animation);
    EXPECT_DOUBLE_EQ(animation.currentValue().toDouble(), 10.0);
    EXPECT_EQ(animation.state(), QAbstractAnimation::Stopped);
    EXPECT_TRUE(finished);
    Accessibility::shared().setReduceMotion(false);

    SpringAnimation spring(0.3, 100);
    spring.setStartValue(0.0);
    spring.setEndValue(100.0);
    // Setting the time by hand samples the curve without a running clock. A linear ramp would be
    // at exactly 25 after a quarter of the duration.
    spring.setCurrentTime(spring.duration() / 4);
    EXPECT_GT(spring.currentValue().toDouble(), 25.0) << "a spring leads a linear ramp";
}

TEST(Hover, FollowsEnterAndLeaveOfItsOwnViewOnly) {
    QWidget a, b;
    std::vector<bool> seen;
    Hover ha(&a, [&](bool on) { seen.push_back(on); });
    // The callback is optional; this one only tracks its state.
    Hover hb(&b);
    QEvent enter(QEvent::Enter), leave(QEvent::Leave);
    QApplication::sendEvent(&a, &enter);
    EXPECT_TRUE(ha.hovering());
    EXPECT_FALSE(hb.hovering());
    // A second enter without a leave between must not call back again, which is why seen ends with
    // just two entries.
    QApplication::sendEvent(&a, &enter);
    QApplication::sendEvent(&a, &leave);
    EXPECT_FALSE(ha.hovering());
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

TEST(FilePicker, KeepsOnlyKnownMimeTypesAndTheScriptedPickerAnswersInTurn) {
    EXPECT_EQ(FilePicker::knownMimeTypes({"application/pdf", "application/x-not-a-real-type",
                                          "image/png"}),
              (QStringList{"application/pdf", "image/png"}));
    // Answers are used in the order they were queued. A cancel is nullopt, not an empty list, and
    // a pick with nothing queued also counts as a cancel but is still recorded, hence three
    // requests.
    ScriptedFilePicker picker;
    picker.answer({"/tmp/a.pdf", "/tmp/b.pdf"});
    picker.cancel();
    FilePicker::Request request{"Choose a deck", true, {"application/pdf"}, {"*.pdf"}};
    EXPECT_EQ(picker.pick(nullptr, request), (QStringList{"/tmp/a.pdf", "/tmp/b.pdf"}));
    EXPECT_EQ(picker.pick(nullptr, request), std::nullopt);
    EXPECT_EQ(picker.pick(nullptr, request), std::nullopt) << "out of answers: a cancel";
    ASSERT_EQ(picker.requests().size(), 3u);
    EXPECT_TRUE(picker.requests().front().multiple);
}

TEST(FilePicker, TheOpenDialogShowsEveryAllowedKindUnderItsFirstFilter) {
    QStringList seen;
    // A std::function, since the lambda queues itself again by reference until the dialog is up.
    // It has to outlive the last queued call, which it does because pick returns only after the
    // dialog is rejected.
    std::function<void()> look = [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            seen = dialog->nameFilters();
            dialog->reject();
            return;
        }
        QTimer::singleShot(0, look);  // the dialog is not up yet
    };
    // Queued before pick, which blocks: the timer fires inside the dialog's own event loop.
    QTimer::singleShot(0, look);
    DialogFilePicker picker;
    EXPECT_EQ(picker.pick(nullptr, {"Attach a file", true, {"image/png", "application/pdf"}, {}}), std::nullopt);
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_TRUE(seen.front().contains("*.png") && seen.front().contains("*.pdf")) << seen.front().toStdString();
}

TEST(FilePicker, SeveralKindsShowTogetherInTheFirstFilterWithTheirStandInPatterns) {
    // One kind: its own filter only.
    EXPECT_EQ(FilePicker::nameFilters({"Deck", false, {"application/pdf"}, {}}),
              (QStringList{QMimeDatabase().mimeTypeForName("application/pdf").filterString()}));
    // Several: all of them at once first, so a PDF shows while pictures are offered too.
    const QStringList filters = FilePicker::nameFilters(
        {"Files", true, {"image/png", "application/pdf", "application/x-not-a-real-type"}, {"*.md"}});
    // The unknown type adds no filter of its own, so three types and a pattern come out as three
    // entries, the joint one in front.
    ASSERT_EQ(filters.size(), 3);
    EXPECT_TRUE(filters[0].startsWith("Supported files ("));
    for (const char* glob : {"*.png", "*.pdf", "*.md"}) {
        EXPECT_TRUE(filters[0].contains(glob)) << glob;
    }
    // No known kind: the patterns stand alone.
    EXPECT_EQ(FilePicker::nameFilters({"Deck", false, {"application/x-not-a-real-type"}, {"*.key"}}),
              (QStringList{"Supported files (*.key)"}));
    // With neither types nor patterns there is no joint filter either, not one with empty
    // brackets.
    EXPECT_TRUE(FilePicker::nameFilters({"Deck", false, {}, {}}).isEmpty());
}

}  // namespace
}  // namespace dorediz::views
