/*
 * Draws a status dot whose mode picks its colour and its animation. restart() is the one place
 * that starts an animation: it stops both, then starts at most one, and only while the widget is
 * visible and motion isn't reduced. Showing the widget, changing the mode and accessibility
 * changes all go through it. paintEvent() draws what frame() returns, which is frameFor() applied
 * to the running animation's current value.
 */
#include "dorediz/Views/Common/AgentDot.h"

#include <QAccessibleWidget>
#include <QPainter>

#include <cmath>
#include <utility>

#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Common/AnimationFrames.h"
#include "dorediz/Views/Motion.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::views {

namespace {

constexpr int pulseMs = 2200;
constexpr int breatheMs = 1600;
constexpr double ringWidth = 2;
constexpr double ringStartOpacity = 0.45;
constexpr double breatheLow = 0.35;

// Breathing eases in and out over each 1.6 s half, down then back up: one loop of the
// animation runs 0 → 1 → 0 with the curve applied to each half.
qreal breatheCurve(qreal progress) {
    // A custom easing type takes a plain function that can't capture anything, so the curve is
    // kept in a static.
    static const QEasingCurve half = Motion::easeInOut();
    // The second half mirrors the first: progress 0.25 and 0.75 both look up the curve at 0.5, and
    // 0.5 reaches its end.
    return progress < 0.5 ? half.valueForProgress(2 * progress) : half.valueForProgress(2 - 2 * progress);
}

class HiddenDot final : public QAccessibleWidget {
  public:
    explicit HiddenDot(QWidget* widget) : QAccessibleWidget(widget, QAccessible::NoRole) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.invisible = true;
        return s;
    }
};

// Qt offers each installed factory a class name; returning null for other classes lets it go on
// looking for their interfaces.
QAccessibleInterface* hiddenDots(const QString& key, QObject* object) {
    if (key == QLatin1String(AgentDot::staticMetaObject.className()) && object && object->isWidgetType()) {
        return new HiddenDot(static_cast<QWidget*>(object));
    }
    return nullptr;
}

}  // namespace

AgentDot::Frame AgentDot::frameFor(Mode mode, bool increaseContrast, std::optional<double> progress) {
    Frame f;
    f.colour = mode == Mode::idle ? Theme::shade(Theme::Shade::dimGrey, increaseContrast) : Theme::brand();
    // Without progress the defaults stand: an opaque dot and no ring.
    if (!progress) {
        return f;
    }
    // Halfway through, the pending ring is at opacity 0.225 and scale 1.6; it fades to nothing as
    // it reaches 2.2. A thinking dot at 0.5 has opacity 0.675, and at 1 its lowest, 0.35.
    if (mode == Mode::pending) {
        f.ringOpacity = ringStartOpacity * (1 - *progress);
        f.ringScale = 1 + (ringScale - 1) * *progress;
    } else if (mode == Mode::thinking) {
        f.dotOpacity = 1 - (1 - breatheLow) * *progress;
    }
    return f;
}

AgentDot::AgentDot(Mode mode, QWidget* parent) : QWidget(parent), mode_(mode) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QString());
    pulse_.setStartValue(0.0);
    pulse_.setEndValue(1.0);
    pulse_.setDuration(pulseMs);
    pulse_.setEasingCurve(Motion::easeOut());
    pulse_.setLoopCount(-1);
    breathe_.setStartValue(0.0);
    breathe_.setEndValue(1.0);
    // One loop holds both the way down and the way back up, hence twice the duration of a half.
    breathe_.setDuration(2 * breatheMs);
    QEasingCurve breathing;
    breathing.setCustomType(breatheCurve);
    breathe_.setEasingCurve(breathing);
    breathe_.setLoopCount(-1);
    // The static initialiser runs once per process, so creating more dots doesn't install the
    // factory again.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(hiddenDots);
        return true;
    }();
    (void)factoryInstalled;
    repaintEvery(pulse_, this, idleAnimationFrameMs);
    repaintEvery(breathe_, this, idleAnimationFrameMs);
    connect(&Accessibility::shared(), &Accessibility::changed, this, [this] { restart(); });
    setFixedSize(sizeHint());
}

QSize AgentDot::sizeHint() const {
    // The ring at full scale is 17.6 px across and its stroke adds 1 px on each side: 19.6,
    // rounded up to 20.
    const int side = static_cast<int>(std::ceil(diameter * ringScale + ringWidth));
    return {side, side};
}

void AgentDot::setMode(Mode mode) {
    if (mode != mode_) {
        mode_ = mode;
        restart();
    }
}

QVariantAnimation* AgentDot::animation() {
    // The cast only gives back the write access this non-const object already had, as both
    // animations are its members.
    return const_cast<QVariantAnimation*>(std::as_const(*this).animation());
}

AgentDot::Frame AgentDot::frame() const {
    const QVariantAnimation* running = animation();
    return frameFor(mode_, Accessibility::shared().increaseContrast(),
                    running ? std::optional(running->currentValue().toDouble()) : std::nullopt);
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
    // A mode set while hidden starts nothing here; showEvent() calls again once the widget is
    // visible.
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
    // A hidden dot would otherwise keep the animation timer ticking for nothing.
    pulse_.stop();
    breathe_.stop();
}

void AgentDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    const Frame f = frame();
    painter.setOpacity(f.dotOpacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(f.colour);
    painter.drawEllipse(centre, diameter / 2.0, diameter / 2.0);
    if (f.ringOpacity > 0) {
        const double radius = diameter / 2.0 * f.ringScale;
        painter.setOpacity(f.ringOpacity);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(f.colour, ringWidth));
        painter.drawEllipse(centre, radius, radius);
    }
}

}  // namespace dorediz::views
