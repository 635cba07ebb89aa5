#include "dorediz/Onboarding/Views/Spinner.h"

#include <QPainter>
#include <QVariantAnimation>

#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::onboarding {

using views::Theme;
using Shade = views::Theme::Shade;

Spinner::Spinner(QWidget* parent) : QWidget(parent), turn_(new QVariantAnimation(this)) {
    setFixedSize(14, 14);
    turn_->setStartValue(0.0);
    turn_->setEndValue(360.0);
    turn_->setDuration(900);
    turn_->setLoopCount(-1);
    connect(turn_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        angle_ = v.toDouble();
        update();
    });
}

void Spinner::showEvent(QShowEvent*) {
    if (!views::Accessibility::shared().reduceMotion()) {
        turn_->start();
    }
}

void Spinner::hideEvent(QHideEvent*) {
    turn_->stop();
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    painter.setPen(QPen(Theme::shade(Shade::dividerWhite), 2));
    painter.drawEllipse(box);
    painter.setPen(QPen(Theme::shade(Shade::softGrey), 2, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(box, int(-angle_ * 16), 90 * 16);
}

}  // namespace dorediz::onboarding
