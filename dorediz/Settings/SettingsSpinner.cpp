/*
 * Paints a three-quarter ring whose start angle is driven by an endless animation running between
 * the show and hide events. If reduce motion is on at construction no animation is made, and the
 * ring stays at angle 0.
 */
#include "dorediz/Settings/SettingsSpinner.h"

#include <QPainter>
#include <QVariantAnimation>

#include "dorediz/Views/Accessibility.h"

namespace dorediz::settings {

SettingsSpinner::SettingsSpinner(QColor colour, QWidget* parent) : QWidget(parent), colour_(colour) {
    setFixedSize(16, 16);
    if (!views::Accessibility::shared().reduceMotion()) {
        turn_ = new QVariantAnimation(this);
        turn_->setStartValue(0.0);
        // 0 and 360 degrees draw the same ring, so the loop has no visible jump.
        turn_->setEndValue(360.0);
        turn_->setDuration(1000);
        turn_->setLoopCount(-1);
        connect(turn_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            angle_ = value.toDouble();
            update();
        });
    }
}

void SettingsSpinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (turn_) {
        turn_->start();
    }
}

void SettingsSpinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (turn_) {
        turn_->stop();
    }
}

void SettingsSpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour_, 2, Qt::SolidLine, Qt::RoundCap));
    const QRectF ring = QRectF(rect()).adjusted(2, 2, -2, -2);
    // drawArc counts sixteenths of a degree anticlockwise, so the minus sign makes the ring turn
    // clockwise: an angle of 90 starts at -1440, and the span of 4320 is 270 degrees.
    painter.drawArc(ring, static_cast<int>(-angle_ * 16), 270 * 16);
}

}  // namespace dorediz::settings
