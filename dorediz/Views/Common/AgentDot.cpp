#include "dorediz/Views/Common/AgentDot.h"

#include <QPainter>

#include <cmath>

#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::views {

namespace {

constexpr int pulseMs = 2200;
constexpr int breatheMs = 1600;
constexpr double ringWidth = 2;
constexpr double ringStartOpacity = 0.45;
constexpr double breatheLow = 0.35;

}  // namespace

AgentDot::AgentDot(Mode mode, QWidget* parent) : QWidget(parent), mode_(mode) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QString());
    pulse_.setStartValue(0.0);
    pulse_.setEndValue(1.0);
    pulse_.setDuration(pulseMs);
    pulse_.setEasingCurve(QEasingCurve::OutCubic);
    pulse_.setLoopCount(-1);
    breathe_.setStartValue(0.0);
    breathe_.setKeyValueAt(0.5, 1.0);
    breathe_.setEndValue(0.0);
    breathe_.setDuration(2 * breatheMs);
    breathe_.setEasingCurve(QEasingCurve::InOutCubic);
    breathe_.setLoopCount(-1);
    connect(&pulse_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(&breathe_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(&Accessibility::shared(), &Accessibility::changed, this, [this] { restart(); });
    setFixedSize(sizeHint());
}

QSize AgentDot::sizeHint() const {
    const int side = static_cast<int>(std::ceil(diameter * ringScale + ringWidth));
    return {side, side};
}

void AgentDot::setMode(Mode mode) {
    if (mode != mode_) {
        mode_ = mode;
        restart();
    }
}

const QVariantAnimation* AgentDot::animation() const {
    if (pulse_.state() == QAbstractAnimation::Running) {
        return &pulse_;
    }
    if (breathe_.state() == QAbstractAnimation::Running) {
        return &breathe_;
    }
    return nullptr;
}

void AgentDot::restart() {
    pulse_.stop();
    breathe_.stop();
    if (isVisible() && !Accessibility::shared().reduceMotion()) {
        if (mode_ == Mode::pending) {
            pulse_.start();
        } else if (mode_ == Mode::thinking) {
            breathe_.start();
        }
    }
    update();
}

void AgentDot::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    restart();
}

void AgentDot::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    pulse_.stop();
    breathe_.stop();
}

void AgentDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    const QColor colour = mode_ == Mode::idle ? Theme::shade(Theme::Shade::dimGrey) : Theme::brand();
    double opacity = 1;
    if (breathe_.state() == QAbstractAnimation::Running) {
        opacity = 1 - (1 - breatheLow) * breathe_.currentValue().toDouble();
    }
    painter.setOpacity(opacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(centre, diameter / 2.0, diameter / 2.0);
    if (pulse_.state() == QAbstractAnimation::Running) {
        const double t = pulse_.currentValue().toDouble();
        const double radius = diameter / 2.0 * (1 + (ringScale - 1) * t);
        painter.setOpacity(ringStartOpacity * (1 - t));
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(colour, ringWidth));
        painter.drawEllipse(centre, radius, radius);
    }
}

}  // namespace dorediz::views
