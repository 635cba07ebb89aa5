/*
 * Computes a critically damped spring and plays it as a Qt animation whose length depends on the
 * distance to travel. SpringAnimation gets its duration from springDuration and its values from
 * springProgress, so both must use the same response time.
 */
#include "dorediz/Views/Motion.h"

#include "dorediz/Views/Accessibility.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace dorediz::views {

double Motion::springProgress(double seconds, double responseSeconds) {
    // The lower limit avoids dividing by zero for a zero response.
    const double omega = 2 * std::numbers::pi / std::max(responseSeconds, 1e-3);
    const double x = omega * std::max(seconds, 0.0);
    return 1 - (1 + x) * std::exp(-x);
}

double Motion::springDuration(double distance, double responseSeconds) {
    distance = std::abs(distance);
    if (distance <= 0.5) {
        return 0;
    }
    // The remainder falls monotonically; step until it is within half a pixel (bounded).
    double t = 0;
    const double step = responseSeconds / 120;
    // A 100 px move with a 0.5 s response stops at about 0.59 s. The cap of ten responses bounds
    // the loop.
    while (t < responseSeconds * 10 && (1 - springProgress(t, responseSeconds)) * distance > 0.5) {
        t += step;
    }
    return t;
}

void Motion::run(QVariantAnimation* animation) {
    if (Accessibility::shared().reduceMotion()) {
        animation->setCurrentTime(animation->totalDuration());
        if (animation->state() != QAbstractAnimation::Stopped) {
            animation->stop();
        }
        // setCurrentTime on a stopped animation updates the value; the end state is set.
        animation->setCurrentTime(animation->totalDuration());
        // An animation that never ran does not report its end by itself, so handlers waiting for
        // it are told here.
        Q_EMIT animation->finished();
        return;
    }
    animation->start();
}

SpringAnimation::SpringAnimation(double responseSeconds, double distance, QObject* parent)
    : QVariantAnimation(parent),
      response_(responseSeconds),
      seconds_(Motion::springDuration(distance, responseSeconds)) {
    setDuration(static_cast<int>(std::ceil(seconds_ * 1000)));
}

QVariant SpringAnimation::interpolated(const QVariant& from, const QVariant& to,
                                       qreal progress) const {
    // At the end the formula is still up to half a pixel short, so full progress gives exactly the
    // end value.
    const double p = progress >= 1 ? 1 : Motion::springProgress(progress * seconds_, response_);
    return QVariantAnimation::interpolated(from, to, p);
}

}  // namespace dorediz::views
