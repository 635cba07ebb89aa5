#include "dorediz/Calls/Views/AnswerCard.h"

#include <QPainter>

#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::calls {

using views::Theme;

QColor AnswerCard::fill(bool hovering) {
    return hovering ? Theme::raised() : Theme::bar();
}

QColor AnswerCard::outline(bool hovering, bool increaseContrast) {
    if (hovering) {
        QColor brand = Theme::brand();
        brand.setAlphaF(0.5f);
        return brand;
    }
    return Theme::shade(Theme::Shade::hairlineWhite, increaseContrast);
}

void AnswerCard::paint(QPainter& painter, const QRectF& rect, bool hovering, bool increaseContrast) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The outline's centre line sits half a point in, so the whole line stays inside.
    const QPainterPath shape = views::continuousRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius);
    painter.fillPath(shape, fill(hovering));
    painter.setPen(QPen(outline(hovering, increaseContrast), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
    painter.restore();
}

AnswerCardButton::AnswerCardButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    views::repaintOnAccessibilityChange(this);
}

void AnswerCardButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    AnswerCard::paint(painter, rect(), hovering_, views::Accessibility::shared().increaseContrast());
}

void AnswerCardButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    hovering_ = true;
    update();
}

void AnswerCardButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    hovering_ = false;
    update();
}

}  // namespace dorediz::calls
