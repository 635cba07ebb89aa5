#include "dorediz/Stage/Views/StageSelectionOverlay.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "DoredizCore/Pipeline/OverlayCanvasFit.h"
#include "dorediz/Stage/Views/AskPopover.h"
#include "dorediz/Stage/Views/StageToolbar.h"
#include "dorediz/Stage/Views/WorkingRing.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::stage {

using agent::CueScale;
using Corner = CueScale::Corner;

namespace {

constexpr double canvasWidth = 1920;
constexpr double canvasHeight = 1080;
constexpr double ringOutset = 3;
constexpr int handleArea = 20;

// Whole view pixels: the position rounded, the size never smaller.
QRect outward(const QRectF& r) {
    return {static_cast<int>(std::lround(r.x())), static_cast<int>(std::lround(r.y())),
            static_cast<int>(std::ceil(r.width())), static_cast<int>(std::ceil(r.height()))};
}

}  // namespace

// ---- SelectionRing

SelectionRing::SelectionRing(platform::Clock& clock, QWidget* parent) : QWidget(parent), clock_(clock) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    connect(&views::Accessibility::shared(), &views::Accessibility::changed, this, [this] {
        if (workingRing_) {
            workingRing_->setReduceMotion(views::Accessibility::shared().reduceMotion());
        }
    });
}

void SelectionRing::set(double radius, bool working) {
    if (radius_ == radius && working_ == working) {
        return;
    }
    radius_ = radius;
    working_ = working;
    if (working_ && !workingRing_) {
        workingRing_ = new WorkingRingView(clock_, this);
        workingRing_->setGeometry(rect());
        workingRing_->show();
    } else if (!working_ && workingRing_) {
        delete workingRing_;
        workingRing_ = nullptr;
    }
    if (workingRing_) {
        workingRing_->setReduceMotion(views::Accessibility::shared().reduceMotion());
        workingRing_->setRadius(radius_ + ringOutset);
    }
    update();
}

void SelectionRing::frame(const QRectF& card) {
    const double m = WorkingRingView::margin;
    const QRectF ring = card.adjusted(-ringOutset, -ringOutset, ringOutset, ringOutset);
    setGeometry(outward(ring.adjusted(-m, -m, m, m)));
}

void SelectionRing::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (workingRing_) {
        workingRing_->setGeometry(rect());
    }
}

void SelectionRing::paintEvent(QPaintEvent*) {
    if (working_) {
        return;
    }
    const double m = WorkingRingView::margin;
    // The line is centred on the ring's frame, 3 px outside the card.
    const QRectF ring = QRectF(rect()).adjusted(m, m, -m, -m);
    if (ring.width() <= 0 || ring.height() <= 0) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(views::Theme::brand(), 2));
    painter.setBrush(Qt::NoBrush);
    const double r = std::clamp(radius_ + ringOutset, 0.0, std::min(ring.width(), ring.height()) / 2);
    painter.drawRoundedRect(ring, r, r);
}

// ---- ResizeHandle

ResizeHandle::ResizeHandle(model::StageSelection& selection, Corner corner, QWidget* parent)
    : QWidget(parent), selection_(selection), corner_(corner), alive_(selection.guard()) {
    setFixedSize(handleArea, handleArea);
    const bool falling = corner == Corner::topLeft || corner == Corner::bottomRight;
    setCursor(falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor);
    setToolTip("Drag to resize");
    setAccessibleName("Resize");
}

void ResizeHandle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF square(5, 5, 10, 10);
    painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.6f), 1));
    painter.setBrush(views::Theme::brand());
    painter.drawRoundedRect(square, 2.5, 2.5);
}

void ResizeHandle::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    pressed_ = event->globalPosition();
    change(event->globalPosition());
}

void ResizeHandle::mouseMoveEvent(QMouseEvent* event) {
    if (pressed_) {
        change(event->globalPosition());
    }
}

void ResizeHandle::mouseReleaseEvent(QMouseEvent* event) {
    if (!pressed_ || event->button() != Qt::LeftButton) {
        return;
    }
    pressed_.reset();
    if (alive_) {
        selection_.endResize();
    }
}

void ResizeHandle::change(QPointF global) {
    if (!alive_) {
        return;
    }
    if (!selection_.resize() && !selection_.beginResize(corner_)) {
        return;
    }
    const double f = std::max(fitScale_, 0.01);
    const QPointF moved = global - *pressed_;
    selection_.updateResize(moved.x() / f, moved.y() / f, 6 / f);
}

// ---- CompactOfferButton

CompactOfferButton::CompactOfferButton(model::StageSelection& selection, model::StageAgent& agent, QWidget* parent)
    : QWidget(parent),
      selection_(selection),
      agent_(agent),
      panel_(new StagePanel(this)),
      button_(new StageToolbarButton("More compact", "rectangle.compress.vertical",
                                     "Let dorediz make it take less room, at the same text sizes", panel_)),
      alive_(selection.guard()) {
    panel_->row()->addWidget(button_);
    panel_->adjustSize();
    setFixedSize(panel_->size());
    connect(button_, &QAbstractButton::clicked, this, [this] {
        if (!alive_) {
            return;
        }
        if (const auto offer = selection_.compactOffer()) {
            selection_.compact(offer->id, "floor_offer");
        }
    });
}

void CompactOfferButton::refresh() {
    if (!alive_) {
        return;
    }
    const std::optional<std::string> id = selection_.selectedID();
    button_->setEnabled(id && agent_.quickEdits()().count(*id) == 0);
}

// ---- StageSelectionOverlay

QRectF StageSelectionOverlay::Fit::rect(const Box& box) const {
    return {originX + scale * box.x, scale * box.y, scale * box.width, scale * box.height};
}

StageSelectionOverlay::Fit StageSelectionOverlay::fit(QSizeF size) {
    const core::OverlayCanvasFit::Placement p = core::OverlayCanvasFit::placement(
        canvasWidth, canvasHeight, std::round(size.width()), std::round(size.height()));
    return {p.scale, p.originX};
}

QPointF StageSelectionOverlay::point(Corner corner, const QRectF& rect) {
    const double x = CueScale::isRight(corner) ? rect.right() + ringOutset : rect.left() - ringOutset;
    const double y = CueScale::isBottom(corner) ? rect.bottom() + ringOutset : rect.top() - ringOutset;
    return {x, y};
}

QRectF StageSelectionOverlay::toolbarRect(const QRectF& card, const Box& box, QSizeF size) {
    const double y = card.top() >= 44 ? card.top() - 8 - size.height() : card.bottom() + 8;
    const double x = box.x + box.width / 2 < canvasWidth / 2 ? card.left() : card.right() - size.width();
    return {QPointF(x, y), size};
}

QRectF StageSelectionOverlay::compactOfferRect(Corner corner, QPointF at, bool towardLeft, QSizeF size) {
    const double y = CueScale::isBottom(corner) ? at.y() - 14 - size.height() : at.y() + 14;
    const double x = towardLeft ? at.x() - size.width() : at.x();
    return {QPointF(x, y), size};
}

StageSelectionOverlay::StageSelectionOverlay(model::StageSelection& selection, model::StageAgent& agent,
                                             QWidget* parent)
    : QWidget(parent),
      selection_(selection),
      agent_(agent),
      ring_(new SelectionRing(agent.clock(), this)),
      offer_(new CompactOfferButton(selection, agent, this)),
      toolbar_(new StageToolbar(selection, agent, false, this)),
      popover_(std::make_unique<AskPopover>(selection)),
      alive_(selection.guard()) {
    setAttribute(Qt::WA_NoSystemBackground);
    for (std::size_t i = 0; i < handles_.size(); ++i) {
        handles_[i] = new ResizeHandle(selection, CueScale::allCorners[i], this);
    }
    // Back to front: ring, handles, compact offer, toolbar.
    for (ResizeHandle* handle : handles_) {
        handle->raise();
    }
    offer_->raise();
    toolbar_->raise();
    if (parent) {
        setGeometry(parent->rect());
        parent->installEventFilter(this);
    }
    const auto redraw = [this](const auto&) { refresh(); };
    subscriptions_.push_back(selection.measured.subscribe(redraw));
    subscriptions_.push_back(selection.dragging.subscribe(redraw));
    subscriptions_.push_back(selection.undoable.subscribe(redraw));
    subscriptions_.push_back(selection.ghost.subscribe(redraw));
    subscriptions_.push_back(selection.asking.subscribe(redraw));
    subscriptions_.push_back(selection.resize.subscribe(redraw));
    subscriptions_.push_back(selection.compactOffer.subscribe(redraw));
    subscriptions_.push_back(selection.changed.subscribe(redraw));
    subscriptions_.push_back(agent.cues().subscribe(redraw));
    subscriptions_.push_back(agent.onCamera().subscribe(redraw));
    subscriptions_.push_back(agent.slide().subscribe(redraw));
    subscriptions_.push_back(agent.selectedCueID().subscribe(redraw));
    subscriptions_.push_back(agent.quickEdits().subscribe(redraw));
}

StageSelectionOverlay::~StageSelectionOverlay() {
    subscriptions_.clear();
    if (parentWidget()) {
        parentWidget()->removeEventFilter(this);
    }
}

bool StageSelectionOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    }
    return QWidget::eventFilter(watched, event);
}

void StageSelectionOverlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    refresh();
}

bool StageSelectionOverlay::event(QEvent* event) {
    // The layer itself takes no clicks: they go on to the stage view under it.
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
            event->ignore();
            return false;
        default:
            return QWidget::event(event);
    }
}

void StageSelectionOverlay::showPopover(bool on) {
    if (!on) {
        if (popover_->isVisible()) {
            popover_->hide();
        }
        return;
    }
    popover_->present(askAnchor_, asksRight_);
}

void StageSelectionOverlay::refresh() {
    if (!alive_) {
        return;
    }
    const Fit f = fit(QSizeF(size()));
    const std::optional<std::string> id = selection_.selectedID();
    const std::optional<Box> shown = id ? selection_.shownBox(*id) : std::nullopt;

    if (id && shown && !selection_.dragging()) {
        const QRectF card = f.rect(*shown);
        const bool right = shown->x + shown->width / 2 >= canvasWidth / 2;
        const auto measured = selection_.measured().find(*id);
        const double radius =
            f.scale * (measured != selection_.measured().end() ? static_cast<double>(measured->second.radius) : 0) *
            shown->scale;
        const bool working = agent_.quickEdits()().count(*id) > 0;
        ring_->set(radius, working);
        ring_->frame(card);
        ring_->show();

        const bool handles = selection_.canResize() || selection_.resize().has_value();
        for (ResizeHandle* handle : handles_) {
            handle->setFitScale(f.scale);
            const QPointF at = point(handle->corner(), card);
            handle->move(static_cast<int>(std::lround(at.x() - handleArea / 2.0)),
                         static_cast<int>(std::lround(at.y() - handleArea / 2.0)));
            handle->setVisible(handles);
        }

        if (const std::optional<Corner> corner = selection_.offeredCorner(*id)) {
            offer_->refresh();
            offer_->setGeometry(outward(compactOfferRect(*corner, point(*corner, card), right, offer_->size())));
            offer_->show();
        } else {
            offer_->hide();
        }

        askAnchor_ = QRect(mapToGlobal(card.topLeft().toPoint()), card.size().toSize());
        asksRight_ = !right;

        toolbar_->setUndoOnly(false);
        toolbar_->refresh();
        toolbar_->setGeometry(outward(toolbarRect(card, *shown, toolbar_->sizeHint())));
        toolbar_->show();
        showPopover(selection_.asking());
        return;
    }

    ring_->hide();
    for (ResizeHandle* handle : handles_) {
        handle->hide();
    }
    offer_->hide();
    showPopover(false);
    const std::optional<Box> ghost = selection_.ghost();
    if (ghost && selection_.showsUndo()) {
        const QRectF card = f.rect(*ghost);
        toolbar_->setUndoOnly(true);
        toolbar_->refresh();
        toolbar_->setGeometry(outward(toolbarRect(card, *ghost, toolbar_->sizeHint())));
        toolbar_->setVisible(!toolbar_->isEmpty());
        return;
    }
    toolbar_->hide();
}

}  // namespace dorediz::stage
