// The working ring's layout from its size and radius, its motion under a manual clock and its
// pixels at three moments of the comet's circuit.

#include <gtest/gtest.h>

#include <QApplication>

#include <cmath>

#include "dorediz/Stage/Views/WorkingRing.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Screenshot.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/system/Clock.h"

namespace dorediz::stage {
namespace {

using namespace std::chrono_literals;

constexpr double m = WorkingRingView::margin;

TEST(WorkingRingLayout, TheCometsPiecesFollowTheOutlinesLength) {
    struct Case {
        const char* name;
        double width, height, radius;
        double r, perimeter, comet, head;
    };
    const Case cases[] = {
        {"the worked example", 200, 100, 12, 12, 579.40, 144.85, 28},
        {"a radius over half the short side is clamped", 60, 40, 30, 20, 165.66, 41.41, 13.80},
        {"a large card caps the comet", 800, 600, 20, 20, 2765.66, 260, 28},
        {"no radius", 100, 100, 0, 0, 400, 100, 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WorkingRingLayout l = WorkingRingLayout::make(c.width, c.height, c.radius);
        EXPECT_NEAR(l.radius, c.r, 0.01);
        EXPECT_NEAR(l.perimeter, c.perimeter, 0.01);
        EXPECT_NEAR(l.comet, c.comet, 0.01);
        EXPECT_NEAR(l.head.length, c.head, 0.01);
        // Every piece ends at the comet's front.
        EXPECT_NEAR(l.glow.offset + l.glow.length, l.comet, 1e-9);
        EXPECT_NEAR(l.head.offset + l.head.length, l.comet, 1e-9);
        for (const auto& piece : l.tail) {
            EXPECT_NEAR(piece.offset + piece.length, l.comet, 1e-9);
        }
    }
    const WorkingRingLayout example = WorkingRingLayout::make(200, 100, 12);
    EXPECT_NEAR(example.glow.length, 72.42, 0.01);
    EXPECT_NEAR(example.glow.offset, 72.42, 0.01);
    EXPECT_NEAR(example.tail[0].length, 144.85, 0.01);
    EXPECT_NEAR(example.tail[0].offset, 0, 1e-9);
    EXPECT_NEAR(example.tail[7].length, 18.11, 0.01);
    EXPECT_NEAR(example.tail[7].offset, 126.74, 0.01);
}

class WorkingRingTest : public ::testing::Test {
  protected:
    void SetUp() override { views::Accessibility::shared().setReduceMotion(false); }
    // A ring of w × h around a card, the view larger by the glow's margin.
    void place(WorkingRingView& view, double w, double h) {
        view.resize(static_cast<int>(w + 2 * m), static_cast<int>(h + 2 * m));
    }
    platform::ManualClock clock;
};

TEST_F(WorkingRingTest, TheCometTravelsOneCircuitIn1point8Seconds) {
    WorkingRingView view(clock);
    place(view, 200, 100);
    view.setRadius(12);
    ASSERT_TRUE(view.layout());
    const double P = view.layout()->perimeter;
    struct Case {
        platform::Clock::Duration at;
        double travelled;
    };
    const Case cases[] = {{0ms, 0}, {450ms, P / 4}, {900ms, P / 2}, {1800ms, 0}, {2250ms, P / 4}};
    platform::Clock::Duration now = 0ms;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::chrono::duration<double>(c.at).count());
        clock.advance(c.at - now);
        now = c.at;
        const WorkingRingView::Frame f = view.frame();
        ASSERT_TRUE(f.comet);
        ASSERT_EQ(f.pieces.size(), 10u);
        EXPECT_DOUBLE_EQ(f.baseOpacity, 0.4);
        EXPECT_NEAR(f.pieces[0].from, std::fmod(view.layout()->glow.offset + c.travelled, P), 1e-6);
        EXPECT_NEAR(f.pieces[0].length, view.layout()->glow.length, 1e-9);
        EXPECT_NEAR(f.pieces[9].from, std::fmod(view.layout()->head.offset + c.travelled, P), 1e-6);
    }
}

TEST_F(WorkingRingTest, ReducedMotionBreathesAndTurningItOffResumesAtTheRunningPhase) {
    WorkingRingView view(clock);
    WorkingRingView untouched(clock);  // never reduced: the phase the first would have had
    for (WorkingRingView* v : {&view, &untouched}) {
        place(*v, 200, 100);
        v->setRadius(12);
    }
    clock.advance(300ms);
    view.setReduceMotion(true);
    struct Case {
        platform::Clock::Duration at;  // since the first layout
        double opacity;
    };
    // 0.45 → 1 over 0.9 s, eased, then back.
    const Case cases[] = {{900ms, 1}, {1350ms, 0.725}, {1800ms, 0.45}, {2250ms, 0.725}, {2700ms, 1}};
    platform::Clock::Duration now = 300ms;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::chrono::duration<double>(c.at).count());
        clock.advance(c.at - now);
        now = c.at;
        const WorkingRingView::Frame f = view.frame();
        EXPECT_FALSE(f.comet) << "the comet hides";
        EXPECT_TRUE(f.pieces.empty());
        EXPECT_NEAR(f.baseOpacity, c.opacity, 0.01);
    }
    clock.advance(130ms);
    view.setReduceMotion(false);
    const WorkingRingView::Frame resumed = view.frame();
    const WorkingRingView::Frame running = untouched.frame();
    ASSERT_TRUE(resumed.comet);
    ASSERT_EQ(resumed.pieces.size(), running.pieces.size());
    for (std::size_t i = 0; i < resumed.pieces.size(); ++i) {
        EXPECT_NEAR(resumed.pieces[i].from, running.pieces[i].from, 1e-9) << i;
    }
    EXPECT_DOUBLE_EQ(resumed.baseOpacity, 0.4);
}

TEST_F(WorkingRingTest, UnchangedUpdatesDoNotRestartAndTheStartIsKeptAcrossChanges) {
    WorkingRingView view(clock);
    place(view, 200, 100);
    view.setRadius(12);
    view.show();  // so later resizes reach it at once
    const auto began = view.began();
    ASSERT_TRUE(began);
    EXPECT_EQ(view.layouts(), 1);
    clock.advance(700ms);
    for (int i = 0; i < 5; ++i) {
        view.setRadius(12);
        view.setReduceMotion(false);
        place(view, 200, 100);
    }
    EXPECT_EQ(view.layouts(), 1) << "the same size, radius and flag return at once";
    view.resize(0, 0);
    EXPECT_FALSE(view.layout()) << "shrunk to nothing, it draws nothing";
    place(view, 200, 100);
    EXPECT_EQ(view.layouts(), 2);
    view.setRadius(16);
    place(view, 300, 120);
    EXPECT_EQ(view.layouts(), 4);
    EXPECT_EQ(view.began(), began) << "the motion continues without a jump";
}

TEST_F(WorkingRingTest, AZeroSizeGetsNoOutlineNoStartAndDrawsNothing) {
    for (const QSize size : {QSize(0, 0), QSize(1, 1), QSize(7, 40)}) {
        SCOPED_TRACE(size.width());
        WorkingRingView view(clock);
        view.resize(size);
        view.setRadius(12);
        EXPECT_FALSE(view.layout());
        EXPECT_FALSE(view.began());
        EXPECT_FALSE(view.frame().comet);
        if (!size.isEmpty()) {
            QImage image(size, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    ASSERT_EQ(qAlpha(image.pixel(x, y)), 0) << x << "," << y;
                }
            }
        }
    }
}

TEST_F(WorkingRingTest, TheHeadIsBrightAtTheCometsFrontInEachFrame) {
    WorkingRingView view(clock);
    place(view, 200, 100);
    view.setRadius(12);
    view.show();
    // The head's middle along the outline, which starts on the top edge after the corner.
    const auto headPoint = [&](double travelled) {
        const WorkingRingLayout& l = *view.layout();
        double s = std::fmod(l.head.offset + l.head.length / 2 + travelled, l.perimeter);
        const double top = 200 - 2 * l.radius;
        if (s <= top) {
            return QPointF(m + l.radius + s, m);
        }
        return QPointF(-1, -1);  // not on the top edge: not checked
    };
    const struct {
        platform::Clock::Duration at;
        const char* name;
    } frames[] = {{0ms, "stage-working-ring-0.00"}, {450ms, "stage-working-ring-0.45"},
                  {900ms, "stage-working-ring-0.90"}};
    platform::Clock::Duration now = 0ms;
    const QPointF front = headPoint(0);
    for (const auto& f : frames) {
        SCOPED_TRACE(f.name);
        clock.advance(f.at - now);
        now = f.at;
        platform::testing::settle();
        const QImage shot = views::Screenshot::render(view, 2, QColor(20, 20, 24));
        EXPECT_FALSE(views::Screenshot::save(shot, DOREDIZ_TEST_BINARY_DIR, f.name).isEmpty());
        const QColor atFront = views::Screenshot::at(shot, front.x(), front.y());
        if (f.at == 0ms) {
            EXPECT_GT(atFront.lightness(), 200) << "the white head";
        } else {
            EXPECT_LT(atFront.lightness(), 200) << "the head has moved on";
        }
        // The base ring is drawn all round: the bottom edge's middle is tinted brand.
        const QColor bottom = views::Screenshot::at(shot, m + 100, m + 100);
        EXPECT_GT(bottom.green(), 40);
    }
}

}  // namespace
}  // namespace dorediz::stage
