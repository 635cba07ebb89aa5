#pragma once

#include <QRectF>
#include <QWidget>

#include <array>
#include <memory>
#include <vector>

#include "DoredizAgent/Workspace/CueScale.h"
#include "dorediz/Stage/StageSelection.h"

namespace dorediz::stage {

class AskPopover;
class StagePanel;
class StageToolbar;
class StageToolbarButton;
class WorkingRingView;

// The outline round the selected card: a 2 px brand rounded rectangle of radius + 3, or the
// working ring while the agent edits the card. Framed 6 px larger than the card (plus the
// glow's margin on every side); the mouse passes through.
class SelectionRing final : public QWidget {
  public:
    SelectionRing(platform::Clock& clock, QWidget* parent = nullptr);
    void set(double radius, bool working);
    // Places the ring round a card's view rectangle.
    void frame(const QRectF& card);
    double radius() const { return radius_; }
    bool working() const { return working_; }
    WorkingRingView* workingRing() const { return workingRing_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    double radius_ = 0;
    bool working_ = false;
    WorkingRingView* workingRing_ = nullptr;
    platform::Clock& clock_;
};

// A corner's 10 × 10 brand square in a 20 × 20 hit area; dragging it resizes the card from
// that corner, its moves turned into canvas pixels with `fitScale`.
class ResizeHandle final : public QWidget {
  public:
    ResizeHandle(model::StageSelection& selection, agent::CueScale::Corner corner, QWidget* parent = nullptr);
    agent::CueScale::Corner corner() const { return corner_; }
    void setFitScale(double s) { fitScale_ = s; }
    double fitScale() const { return fitScale_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void change(QPointF global);

    model::StageSelection& selection_;
    agent::CueScale::Corner corner_;
    double fitScale_ = 1;
    std::optional<QPointF> pressed_;
    platform::Lifetime::Guard alive_;
};

// The "More compact" offer by the corner a drag pushed past the card's smallest size.
class CompactOfferButton final : public QWidget {
  public:
    CompactOfferButton(model::StageSelection& selection, model::StageAgent& agent, QWidget* parent = nullptr);
    void refresh();
    StageToolbarButton* button() const { return button_; }

  private:
    model::StageSelection& selection_;
    model::StageAgent& agent_;
    StagePanel* panel_;
    StageToolbarButton* button_;
    platform::Lifetime::Guard alive_;
};

// The layer over the studio's stage view that shows what the stage selection knows: the ring
// round the selected card, its resize handles, the compact offer, the ask popover and the
// toolbar; after a Hide or Delete only the undo toolbar where the card was. It fills its parent
// (the stage view), paints nothing of the camera picture and passes the mouse through except
// on its marks. Rebuilt from the selection and the session on every change they announce.
class StageSelectionOverlay final : public QWidget {
  public:
    using Box = agent::CueScale::Box;
    using Corner = agent::CueScale::Corner;

    StageSelectionOverlay(model::StageSelection& selection, model::StageAgent& agent, QWidget* parent = nullptr);
    ~StageSelectionOverlay() override;

    // The canvas-to-view fit for a layer of this size.
    struct Fit {
        double scale = 1;
        double originX = 0;
        QRectF rect(const Box& box) const;
    };
    static Fit fit(QSizeF size);
    // The point 3 px outside a view rectangle's corner, on the ring.
    static QPointF point(Corner corner, const QRectF& rect);
    // Where a toolbar of `size` goes by the card at view rectangle `card` with canvas box `box`.
    static QRectF toolbarRect(const QRectF& card, const Box& box, QSizeF size);
    // Where the compact offer of `size` goes for a corner point `at`.
    static QRectF compactOfferRect(Corner corner, QPointF at, bool towardLeft, QSizeF size);

    // Reads the selection and session again and places the marks.
    void refresh();

    SelectionRing* ring() const { return ring_; }
    const std::array<ResizeHandle*, 4>& handles() const { return handles_; }
    CompactOfferButton* compactOffer() const { return offer_; }
    StageToolbar* toolbar() const { return toolbar_; }
    AskPopover* askPopover() const { return popover_.get(); }
    // The transparent card-sized rectangle the popover is anchored to, in global coordinates.
    QRect askAnchor() const { return askAnchor_; }
    // The popover opens to the card's right (true) or left.
    bool asksRight() const { return asksRight_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void scheduleRefresh();
    void showPopover(bool on);

    model::StageSelection& selection_;
    model::StageAgent& agent_;
    SelectionRing* ring_;
    std::array<ResizeHandle*, 4> handles_{};
    CompactOfferButton* offer_;
    StageToolbar* toolbar_;
    std::unique_ptr<AskPopover> popover_;
    QRect askAnchor_;
    bool asksRight_ = true;
    std::vector<model::Subscription> subscriptions_;
    platform::Lifetime::Guard alive_;
};

}  // namespace dorediz::stage
