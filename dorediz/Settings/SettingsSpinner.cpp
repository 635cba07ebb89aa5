#include "dorediz/Settings/SettingsSpinner.h"

#include <QPainter>
#include <QVariantAnimation>

#include "dorediz/Views/Accessibility.h"

namespace dorediz::settings {

SettingsSpinner::SettingsSpinner(QColor colour, QWidget* parent) : QWidget(parent), colour_(colour) {
    setFixedSize(16, 16);
    if (!views::Accessibility::shared().reduceMotion()) {
        auto* turn = new QVariantAnimation(this);
        turn->setStartValue(0.0);
        turn->setEndValue(360.0);
        turn->setDuration(1000);
        turn->setLoopCount(-1);
        connect(turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            angle_ = value.toDouble();
            update();
        });
        turn->start();
    }
}

void SettingsSpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour_, 2, Qt::SolidLine, Qt::RoundCap));
    const QRectF ring = QRectF(rect()).adjusted(2, 2, -2, -2);
    painter.drawArc(ring, static_cast<int>(-angle_ * 16), 270 * 16);
}

}  // namespace dorediz::settings
