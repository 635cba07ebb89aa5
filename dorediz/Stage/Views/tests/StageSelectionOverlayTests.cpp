// The overlay's ring, handles, compact offer and toolbar over a real selection: where each
// goes for cards on either half and near the top, how they follow a corner drag and the
// agent's work, and what is left after Hide.

#include <gtest/gtest.h>

#include <cmath>

#include "dorediz/Stage/Views/AskPopover.h"
#include "dorediz/Stage/Views/WorkingRing.h"
#include "dorediz/Stage/Views/tests/StageOverlayTesting.h"

namespace dorediz::stage {
namespace {

using agent::CueScale;
using Corner = CueScale::Corner;
using testing::OverlayTest;

class Overlay : public OverlayTest {
  protected:
    void SetUp() override {
        card("agenda", 240, 180, 480, 300);
        card("top", 100, 30, 300, 120);
        card("right", 1200, 600, 300, 200);
        openStage();
    }
    QPointF centre(const QWidget* w) const { return QRectF(w->geometry()).center(); }
};

TEST_F(Overlay, TheToolbarGoesAboveUnlessNearTheTopAndAlignsWithTheSideOfTheCardsHalf) {
    struct Case {
        const char* id;
        bool above;
        bool leftAligned;
        bool asksRight;
    };
    const Case cases[] = {
        {"agenda", true, true, true},
        {"top", false, true, true},  // 15 px from the stage's top
        {"right", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        select(c.id);
        const QRectF card = viewOf(c.id);
        const QRect bar = overlay->toolbar()->geometry();
        ASSERT_TRUE(shown(overlay->toolbar()));
        EXPECT_FALSE(overlay->toolbar()->undoOnly());
        if (c.above) {
            EXPECT_EQ(bar.y() + bar.height(), std::lround(card.top() - 8));
        } else {
            EXPECT_EQ(bar.y(), std::lround(card.bottom() + 8));
        }
        if (c.leftAligned) {
            EXPECT_EQ(bar.x(), std::lround(card.left()));
        } else {
            EXPECT_EQ(bar.x() + bar.width(), std::lround(card.right()));
        }
        EXPECT_EQ(overlay->asksRight(), c.asksRight);
        // The ring 3 px outside the card, the handles centred on its corners.
        const QRectF ring = QRectF(overlay->ring()->geometry())
                                .adjusted(WorkingRingView::margin, WorkingRingView::margin,
                                          -WorkingRingView::margin, -WorkingRingView::margin);
        EXPECT_NEAR(ring.left(), card.left() - 3, 1);
        EXPECT_NEAR(ring.bottom(), card.bottom() + 3, 1);
        EXPECT_DOUBLE_EQ(overlay->ring()->radius(), 12 * 0.5) << "the measured radius at the fit's scale";
        for (const ResizeHandle* handle : overlay->handles()) {
            ASSERT_TRUE(shown(handle));
            const QPointF at = StageSelectionOverlay::point(handle->corner(), card);
            EXPECT_NEAR(centre(handle).x(), at.x(), 1);
            EXPECT_NEAR(centre(handle).y(), at.y(), 1);
            EXPECT_DOUBLE_EQ(handle->fitScale(), 0.5);
        }
    }
    select("right");
    stage->asking.set(true);
    AskPopover* popover = overlay->askPopover();
    ASSERT_TRUE(popover->isVisible());
    EXPECT_FALSE(popover->opensRight());
    EXPECT_LE(popover->geometry().right(), overlay->askAnchor().left()) << "the popover opens on the card's left";
    shot("stage-overlay-right");
    stage->asking.set(false);
    EXPECT_FALSE(popover->isVisible());
}

TEST_F(Overlay, TheCompactOfferHangsOffItsCornerAndExtendsAwayFromTheCanvasEdge) {
    struct Case {
        const char* id;
        Corner corner;
        QPointF move;  // canvas pixels, far past the floor
        bool towardLeft;
    };
    const Case cases[] = {
        {"right", Corner::bottomLeft, {600, -400}, true},
        {"agenda", Corner::topRight, {-600, 400}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        select(c.id);
        ASSERT_TRUE(stage->beginResize(c.corner));
        stage->updateResize(c.move.x(), c.move.y(), 0);
        ASSERT_EQ(stage->offeredCorner(c.id), c.corner);
        const QRectF card = viewOf(c.id);
        const QPointF at = StageSelectionOverlay::point(c.corner, card);
        CompactOfferButton* offer = overlay->compactOffer();
        ASSERT_TRUE(shown(offer));
        EXPECT_TRUE(offer->button()->isEnabled());
        const QRect r = offer->geometry();
        if (c.towardLeft) {
            EXPECT_EQ(r.x() + r.width(), std::lround(at.x()));
        } else {
            EXPECT_EQ(r.x(), std::lround(at.x()));
        }
        if (CueScale::isBottom(c.corner)) {
            EXPECT_EQ(r.y() + r.height(), std::lround(at.y() - 14));
        } else {
            EXPECT_EQ(r.y(), std::lround(at.y() + 14));
        }
        EXPECT_EQ(offer->button()->text(), "More compact");
        EXPECT_EQ(offer->button()->toolTip(), "Let dorediz make it take less room, at the same text sizes");
        if (c.towardLeft) {
            shot("stage-overlay-compact-offer");
        }
        stage->endResize();
        ASSERT_TRUE(stage->compactOffer());
        EXPECT_TRUE(shown(offer)) << "the offer stays after the drag";
        offer->button()->click();
        EXPECT_FALSE(stage->compactOffer());
        EXPECT_TRUE(session->published.quickEdits().count(c.id)) << "the agent is asked to compact it";
        ASSERT_TRUE(
            platform::testing::spinUntil([&] { return !session->quickEditsRunning(); }, std::chrono::seconds(60)));
    }
}

TEST_F(Overlay, WhileTheAgentEditsTheCardTheRingWorksAndTheHandlesGoUnlessADragRuns) {
    select("agenda");
    EXPECT_FALSE(overlay->ring()->working());
    EXPECT_EQ(overlay->ring()->workingRing(), nullptr);
    working({"agenda"});
    EXPECT_TRUE(overlay->ring()->working());
    ASSERT_NE(overlay->ring()->workingRing(), nullptr);
    EXPECT_DOUBLE_EQ(overlay->ring()->workingRing()->radius(), 6 + 3);
    views::Accessibility::shared().setReduceMotion(true);
    EXPECT_TRUE(overlay->ring()->workingRing()->reduceMotion()) << "the desktop's setting is followed at once";
    views::Accessibility::shared().setReduceMotion(false);
    EXPECT_FALSE(overlay->ring()->workingRing()->reduceMotion());
    for (const ResizeHandle* handle : overlay->handles()) {
        EXPECT_FALSE(shown(handle));
    }
    overlay->compactOffer()->refresh();
    EXPECT_FALSE(overlay->compactOffer()->button()->isEnabled());
    EXPECT_FALSE(shown(overlay->compactOffer()));
    EXPECT_FALSE(overlay->toolbar()->askButton()->isEnabled());
    shot("stage-overlay-working");

    working({});
    ASSERT_TRUE(stage->beginResize(Corner::bottomRight));
    working({"agenda"});
    for (const ResizeHandle* handle : overlay->handles()) {
        EXPECT_TRUE(shown(handle)) << "a running drag keeps its handles";
    }
    stage->cancelResize();
    stage->endResize();
}

TEST_F(Overlay, AHandleDragTurnsViewPointsIntoCanvasPixelsAndTheMarksFollowTheDraggedBox) {
    select("agenda");
    ResizeHandle* handle = overlay->handles()[0];
    ASSERT_EQ(handle->corner(), Corner::topLeft);
    EXPECT_EQ(handle->cursor().shape(), Qt::SizeFDiagCursor);
    EXPECT_EQ(overlay->handles()[1]->cursor().shape(), Qt::SizeBDiagCursor);
    EXPECT_EQ(handle->toolTip(), "Drag to resize");
    EXPECT_EQ(handle->accessibleName(), "Resize");
    const CueScale::Box start = *stage->box("agenda");
    const QPointF press = handle->mapToGlobal(QPointF(10, 10));
    mouse(handle, QEvent::MouseButtonPress, press, Qt::LeftButton);
    ASSERT_TRUE(stage->resize());
    mouse(handle, QEvent::MouseMove, press + QPointF(-40, -20), Qt::LeftButton);
    const auto& r = *stage->resize();
    EXPECT_EQ(r.drag, CueScale::drag(start, Corner::topLeft, -80, -40, r.floor, r.maximum, 12))
        << "(40, 20) view points at fit 0.5 are (80, 40) canvas pixels with a 12 px snap";
    const QRectF dragged = view(r.drag.box);
    EXPECT_NE(dragged, view(start));
    EXPECT_NEAR(centre(overlay->handles()[0]).x(), dragged.left() - 3, 1) << "the handles follow";
    EXPECT_NEAR(overlay->ring()->geometry().top() + WorkingRingView::margin, dragged.top() - 3, 1);
    EXPECT_EQ(overlay->toolbar()->geometry().bottom() + 1, std::lround(dragged.top() - 8)) << "so does the toolbar";
    shot("stage-overlay-corner-drag");
    mouse(handle, QEvent::MouseButtonRelease, press + QPointF(-40, -20), Qt::NoButton);
    EXPECT_FALSE(stage->resize());
    EXPECT_GT(recordScale("agenda"), 1) << "the drag is written";
}

TEST_F(Overlay, AHandleDragWhileTheCardIsWorkingDoesNothing) {
    select("agenda");
    working({"agenda"});
    ResizeHandle* handle = overlay->handles()[3];
    const QPointF press = handle->mapToGlobal(QPointF(10, 10));
    mouse(handle, QEvent::MouseButtonPress, press, Qt::LeftButton);
    mouse(handle, QEvent::MouseMove, press + QPointF(60, 30), Qt::LeftButton);
    EXPECT_FALSE(stage->resize());
    mouse(handle, QEvent::MouseButtonRelease, press + QPointF(60, 30), Qt::NoButton);
    EXPECT_DOUBLE_EQ(recordScale("agenda"), 1);
    EXPECT_TRUE(changes().empty());
}

TEST_F(Overlay, AfterHideOnlyTheUndoToolbarStaysAtTheOldPlaceForTheOffersLifetime) {
    select("agenda");
    const QRectF card = viewOf("agenda");
    stage->hide();
    ASSERT_TRUE(stage->ghost());
    EXPECT_FALSE(shown(overlay->ring()));
    for (const ResizeHandle* handle : overlay->handles()) {
        EXPECT_FALSE(shown(handle));
    }
    StageToolbar* bar = overlay->toolbar();
    ASSERT_TRUE(shown(bar));
    EXPECT_TRUE(bar->undoOnly());
    EXPECT_FALSE(bar->askButton()->isVisibleTo(bar));
    EXPECT_FALSE(bar->moreButton()->isVisibleTo(bar));
    EXPECT_FALSE(bar->divider()->isVisibleTo(bar));
    EXPECT_TRUE(bar->undoButton()->isVisibleTo(bar));
    EXPECT_EQ(bar->geometry().x(), std::lround(card.left()));
    EXPECT_EQ(bar->geometry().bottom() + 1, std::lround(card.top() - 8));
    shot("stage-overlay-undo");

    clock.advance(model::StageSelection::offerLifetime - std::chrono::milliseconds(100));
    platform::testing::settle();
    EXPECT_TRUE(shown(bar));
    clock.advance(std::chrono::milliseconds(100));
    platform::testing::settle();
    EXPECT_FALSE(shown(bar)) << "the undo offer is over";
}

TEST_F(Overlay, UndoFromTheToolbarBringsTheHiddenCardBack) {
    select("agenda");
    stage->hide();
    ASSERT_FALSE(session->onCamera().count("agenda"));
    overlay->toolbar()->undoButton()->click();
    EXPECT_TRUE(session->onCamera().count("agenda"));
}

TEST_F(Overlay, TheMarksHideWhileACardIsDraggedOnThePageAndComeBackAfter) {
    select("agenda");
    stage->stageDragging(true);
    EXPECT_FALSE(shown(overlay->ring()));
    EXPECT_FALSE(shown(overlay->toolbar()));
    for (const ResizeHandle* handle : overlay->handles()) {
        EXPECT_FALSE(shown(handle));
    }
    stage->stageDragging(false);
    EXPECT_TRUE(shown(overlay->ring()));
    EXPECT_TRUE(shown(overlay->toolbar()));
    EXPECT_TRUE(shown(overlay->handles()[2]));
}

TEST_F(Overlay, TheLayerFollowsItsStageViewAndSurvivesDegenerateSizes) {
    select("right");
    for (const QSize size : {QSize(1920, 1080), QSize(1280, 540), QSize(1, 1), QSize(0, 0)}) {
        SCOPED_TRACE(size.width());
        host->resize(size);
        EXPECT_EQ(overlay->size(), size);
        const StageSelectionOverlay::Fit f = StageSelectionOverlay::fit(QSizeF(size));
        EXPECT_TRUE(std::isfinite(f.scale) && std::isfinite(f.originX));
        const QRectF card = f.rect(*stage->shownBox("right"));
        EXPECT_NEAR(centre(overlay->handles()[3]).x(), card.right() + 3, 1);
    }
    host->resize(1280, 540);  // wider than the canvas's aspect: the canvas is centred
    const StageSelectionOverlay::Fit wide = StageSelectionOverlay::fit(QSizeF(1280, 540));
    EXPECT_DOUBLE_EQ(wide.scale, 0.5);
    EXPECT_DOUBLE_EQ(wide.originX, 160);
}

// Counts the presses that reach the stage view.
class PressCounter final : public QObject {
  public:
    int presses = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        presses += event->type() == QEvent::MouseButtonPress ? 1 : 0;
        return false;
    }
};

TEST_F(Overlay, ClicksOffTheMarksGoOnToTheStageViewAndClicksOnThemDoNot) {
    select("agenda");
    PressCounter counter;
    host->installEventFilter(&counter);
    struct Case {
        const char* name;
        QWidget* target;
        QPointF at;  // in the overlay
        int reaches;
    };
    const Case cases[] = {
        {"empty stage", overlay.get(), {900, 500}, 1},
        {"inside the card, through the ring", overlay->ring(), viewOf("agenda").center(), 1},
        {"a handle", overlay->handles()[3], QRectF(overlay->handles()[3]->geometry()).center(), 0},
        {"the toolbar's Ask", overlay->toolbar()->askButton(),
         QRectF(overlay->toolbar()->geometry()).topLeft() + QPointF(12, 16), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        counter.presses = 0;
        QWidget* under = overlay->childAt(c.at.toPoint());
        QWidget* receiver = under ? under : overlay.get();
        EXPECT_EQ(receiver == overlay.get() || receiver == c.target, true);
        mouse(receiver, QEvent::MouseButtonPress, overlay->mapToGlobal(c.at), Qt::LeftButton);
        mouse(receiver, QEvent::MouseButtonRelease, overlay->mapToGlobal(c.at), Qt::NoButton);
        EXPECT_EQ(counter.presses, c.reaches);
    }
    host->removeEventFilter(&counter);
}

class OddCards : public OverlayTest {};

TEST_F(OddCards, CardsOffTheCanvasOfNoWidthOrCoveringTheStageStillGetTheirMarks) {
    card("far", 9000, -5000, 300, 200);
    card("thin", 600, 500, 0, 100);
    card("huge", 0, 0, 480, 270, true, 4.0);
    card("round", 800, 400, 40, 30);
    sizes["round"].radius = 200;  // far over half the card
    openStage();
    agent->selectCue(std::string("thin"));
    EXPECT_FALSE(stage->shownBox("thin")) << "no box of no width";
    EXPECT_FALSE(shown(overlay->ring()));
    EXPECT_FALSE(shown(overlay->toolbar()));
    for (const char* id : {"far", "huge", "round"}) {
        SCOPED_TRACE(id);
        agent->selectCue(std::string(id));
        platform::testing::settle();
        ASSERT_TRUE(stage->shownBox(id));
        EXPECT_TRUE(shown(overlay->ring()));
        EXPECT_TRUE(shown(overlay->toolbar()));
        working({id});
        ASSERT_NE(overlay->ring()->workingRing(), nullptr);
        overlay->ring()->workingRing()->repaint();
        working({});
    }
}

}  // namespace
}  // namespace dorediz::stage
