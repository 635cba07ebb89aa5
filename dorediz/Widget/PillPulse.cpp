/*
 * Draws one widening, fading outline at a time around a given rectangle, three in a row from a
 * start time. ring() is the pure curve, ringNow() applies it to the clock and paintRing() draws
 * the result. follow() decides whether the frame animation has to run, and is asked again after a
 * new start time, on every frame and when the accessibility settings change.
 */
#include "dorediz/Widget/PillPulse.h"

#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::widget {

std::optional<PillPulse::Ring> PillPulse::ring(double seconds) {
    // Written as a negation so that NaN is turned away too.
    if (!(seconds >= 0)) {
        return std::nullopt;
    }
    const double n = std::floor(seconds / period);
    if (n > count - 1) {
        return std::nullopt;
    }
    // p falls from 1 to 0 within each ring, and cubing it makes the growth fast at first and slow
    // at the end. At 1.8 s, n is 1 and p is 0.5, so the ring is 14 * (1 - 0.125) = 12.25 px out at
    // opacity 0.45.
    const double p = 1 - (seconds - n * period) / period;
    const double e = p * p * p;
    return Ring{growth * (1 - e), 0.9 * p};
}

PillPulse::PillPulse(platform::Clock& clock, QWidget* parent)
    : QWidget(parent), clock_(clock), frames_(new QVariantAnimation(this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QString());
    // Only a frame clock: the ring's time comes from `clock_`.
    frames_->setStartValue(0.0);
    frames_->setEndValue(1.0);
    frames_->setDuration(1000);
    frames_->setLoopCount(-1);
    connect(frames_, &QVariantAnimation::valueChanged, this, [this] {
        update();
        follow();
    });
    views::repaintOnAccessibilityChange(this);
    connect(&views::Accessibility::shared(), &views::Accessibility::changed, this, [this] { follow(); });
}

void PillPulse::setStartedAt(std::optional<platform::Clock::WallTime> startedAt) {
    startedAt_ = startedAt;
    follow();
    update();
}

void PillPulse::setPill(const QRectF& pill) {
    pill_ = pill;
    update();
}

std::optional<PillPulse::Ring> PillPulse::ringNow() const {
    if (!startedAt_ || views::Accessibility::shared().reduceMotion()) {
        return std::nullopt;
    }
    const double t = std::chrono::duration<double>(clock_.now() - *startedAt_).count();
    return ring(t);
}

// Frames run only while a ring can still come: a pulse in the future waits, one that ended
// stops.
void PillPulse::follow() {
    bool wanted = false;
    if (startedAt_ && !views::Accessibility::shared().reduceMotion()) {
        const double t = std::chrono::duration<double>(clock_.now() - *startedAt_).count();
        // A start 2 s ahead gives t = -2, which passes, so frames are already running when the
        // first ring is due; from 3.6 s on they stop.
        wanted = t < period * count;
    }
    if (wanted && frames_->state() != QAbstractAnimation::Running) {
        frames_->start();
    } else if (!wanted && frames_->state() == QAbstractAnimation::Running) {
        frames_->stop();
    }
}

void PillPulse::paintRing(QPainter& painter) const {
    const std::optional<Ring> now = ringNow();
    if (!now || pill_.isEmpty()) {
        return;
    }
    const QRectF rect = pill_.adjusted(-now->grow, -now->grow, now->grow, now->grow);
    QColor colour = views::Theme::brand();
    colour.setAlphaF(static_cast<float>(now->opacity));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(colour, width));
    // Half the grown height as radius keeps the outline a capsule.
    painter.drawPath(views::continuousRoundedRect(rect, rect.height() / 2));
}

void PillPulse::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintRing(painter);
}

}  // namespace dorediz::widget
