#include "dorediz/Library/HistoryPopover.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include "dorediz/Changes/ChangeListView.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::library {

namespace {

constexpr qreal radius = 10;

}  // namespace

HistoryPopover::HistoryPopover(session::AgentSession& agent, QWidget* anchor, std::function<void()> onClose)
    : QWidget(anchor, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint),
      anchor_(anchor),
      list_(new changes::ChangeListView(agent, agent.clock(), this)),
      onClose_(std::move(onClose)) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(arrow + 2, 6, 2, 6);
    row->setSpacing(0);
    row->addWidget(list_);
    adjustSize();
}

HistoryPopover::~HistoryPopover() {
    onClose_ = nullptr;
}

void HistoryPopover::place() {
    adjustSize();
    const QPoint tip = anchor_->mapToGlobal(QPoint(anchor_->width(), anchor_->height() / 2));
    QPoint at(tip.x(), tip.y() - height() / 2);
    if (const QScreen* screen = anchor_->screen()) {
        const QRect room = screen->availableGeometry();
        at.setY(std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() + 1 - height())));
    }
    arrowY_ = std::clamp(tip.y() - at.y(), static_cast<int>(radius + arrow), height() - static_cast<int>(radius + arrow));
    move(at);
}

void HistoryPopover::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape = views::continuousRoundedRect(QRectF(rect()).adjusted(arrow, 0, 0, 0), radius);
    QPainterPath point;
    point.moveTo(arrow + 1, arrowY_ - arrow);
    point.lineTo(0, arrowY_);
    point.lineTo(arrow + 1, arrowY_ + arrow);
    point.closeSubpath();
    shape = shape.united(point);
    painter.fillPath(shape, views::Theme::bar());
    painter.strokePath(shape, QPen(views::Theme::shade(views::Theme::Shade::dividerWhite), 1));
}

void HistoryPopover::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (auto close = std::exchange(onClose_, nullptr)) {
        close();
    }
}

}  // namespace dorediz::library
