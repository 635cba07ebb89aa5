#pragma once

#include <QEasingCurve>
#include <QVariantAnimation>

namespace dorediz::views {

// The app's animation curves. Every animation starts through `run`, which skips it (setting
// its end state at once) while reduce motion is on.
struct Motion {
    static QEasingCurve easeOut() { return QEasingCurve(QEasingCurve::OutCubic); }
    static QEasingCurve easeInOut() { return QEasingCurve(QEasingCurve::InOutCubic); }

    // A critically damped spring (damping fraction 1): 1 − (1 + ωt)·e^(−ωt), ω = 2π / response.
    static double springProgress(double seconds, double responseSeconds);
    // Seconds until a spring moving `distance` pixels is within 0.5 px of its end.
    static double springDuration(double distance, double responseSeconds);

    // Starts `animation`, or ends it at once while reduce motion is on.
    static void run(QVariantAnimation* animation);
};

// A QVariantAnimation that follows a critically damped spring; its duration is the time to
// settle within 0.5 px of the end for the given distance.
class SpringAnimation final : public QVariantAnimation {
  public:
    SpringAnimation(double responseSeconds, double distance, QObject* parent = nullptr);

  protected:
    QVariant interpolated(const QVariant& from, const QVariant& to, qreal progress) const override;

  private:
    double response_;
    double seconds_;
};

}  // namespace dorediz::views
