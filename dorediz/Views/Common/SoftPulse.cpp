/*
 * Draws a looping ring around a target widget by following it from outside. An event filter on the
 * target keeps the ring's geometry and visibility in step, while restart() decides from active_,
 * the target's visibility and reduce motion whether the animation runs. Painting reads the
 * animation through frame(), so a stopped animation draws nothing.
 */
#include "dorediz/Views/Common/SoftPulse.h"

#include <QEvent>
#include <QPainter>

#include <cmath>

#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Common/AnimationFrames.h"
#include "dorediz/Views/Motion.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::views {

SoftPulse::Frame SoftPulse::frameFor(bool running, double spread, std::optional<double> progress) {
    if (!running || !progress) {
        return {};
    }
    // With spread 6 and progress 0.5 this gives opacity 0.275 and growth 3. The progress from
    // frame() is already eased.
    return {startOpacity * (1 - *progress), spread * *progress};
}

SoftPulse::SoftPulse(QWidget* target, Shape shape, double spread)
    : QWidget(target->parentWidget() ? target->parentWidget() : target),
      target_(target),
      shape_(std::move(shape)),
      spread_(spread) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    animation_.setStartValue(0.0);
    animation_.setEndValue(1.0);
    animation_.setDuration(durationMs);
    animation_.setEasingCurve(Motion::easeOut());
    animation_.setLoopCount(-1);
    repaintEvery(animation_, this, idleAnimationFrameMs);
    connect(&Accessibility::shared(), &Accessibility::changed, this, [this] { restart(); });
    target->installEventFilter(this);
    // A ring inside a parentless target is deleted as its child; a sibling ring would outlive the
    // target without this.
    if (parentWidget() != target) {
        // A ring beside its control goes with it.
        connect(target, &QObject::destroyed, this, &QObject::deleteLater);
    }
    follow();
}

void SoftPulse::setActive(bool active) {
    if (active != active_) {
        active_ = active;
        restart();
    }
}

SoftPulse::Frame SoftPulse::frame() const {
    return frameFor(running(), spread_,
                    running() ? std::optional(animation_.currentValue().toDouble()) : std::nullopt);
}

void SoftPulse::restart() {
    const bool wanted = active_ && target_ && target_->isVisible() && !Accessibility::shared().reduceMotion();
    if (wanted && !running()) {
        animation_.start();
    } else if (!wanted) {
        animation_.stop();
    }
    // Needed after a stop too, so that the last ring drawn is cleared.
    update();
}

void SoftPulse::follow() {
    if (!target_) {
        return;
    }
    // Leaves room for the ring at its widest: spread 6 and line width 2 give a margin of 8.
    const int margin = static_cast<int>(std::ceil(spread_ + lineWidth));
    const QRect bounds = target_->rect().adjusted(-margin, -margin, margin, margin);
    if (parentWidget() == target_.data()) {
        setGeometry(target_->rect());
    } else {
        setGeometry(bounds.translated(target_->pos()));
        raise();
    }
    // isHidden() rather than isVisible(): a target that only waits for its window to show isn't
    // hidden, so the ring will appear along with it.
    setVisible(!target_->isHidden());
}

bool SoftPulse::eventFilter(QObject* watched, QEvent* event) {
    if (watched == target_.data()) {
        switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
                follow();
                break;
            case QEvent::Show:
                follow();
                restart();
                break;
            case QEvent::Hide:
                hide();
                animation_.stop();
                break;
            default:
                break;
        }
    }
    return false;
}

void SoftPulse::paintEvent(QPaintEvent*) {
    const Frame f = frame();
    if (f.opacity <= 0 || !target_) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The target's corner in the ring's own coordinates. A target at (20, 10) with margin 8 has
    // its ring at (12, 2), which gives (8, 8).
    const QPointF origin = target_->mapTo(parentWidget(), QPoint(0, 0)) - pos();
    const QRectF grown = QRectF(origin, QSizeF(target_->size())).adjusted(-f.grownBy, -f.grownBy, f.grownBy, f.grownBy);
    painter.setOpacity(f.opacity);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Theme::brand(), lineWidth));
    painter.drawPath(shape_(grown));
}

}  // namespace dorediz::views
