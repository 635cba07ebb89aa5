#pragma once

// The three growing rings around the pill when it is first shown and when a call starts.
// Each frame reads the time from the app's clock, so the rings follow `startedAt` whatever
// the frame rate; nothing is drawn under reduce motion.

#include <QWidget>

#include <optional>

#include "platform/system/Clock.h"

class QVariantAnimation;

namespace dorediz::widget {

class PillPulse final : public QWidget {
  public:
    static constexpr double period = 1.2;
    static constexpr int count = 3;
    static constexpr double growth = 14;
    static constexpr double width = 2;

    struct Ring {
        double grow = 0;  // px outside the pill's outline
        double opacity = 0;
        friend bool operator==(const Ring&, const Ring&) = default;
    };
    // The ring `seconds` after the start; none before it and after the third.
    static std::optional<Ring> ring(double seconds);

    explicit PillPulse(platform::Clock& clock, QWidget* parent = nullptr);

    void setStartedAt(std::optional<platform::Clock::WallTime> startedAt);
    // The pill's capsule in this widget's coordinates; the rings grow out of it.
    void setPill(const QRectF& pill);
    // The ring drawn now, none when nothing is.
    std::optional<Ring> ringNow() const;
    // Paints the ring for now; for the pill and the benchmark.
    void paintRing(class QPainter& painter) const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void follow();

    platform::Clock& clock_;
    std::optional<platform::Clock::WallTime> startedAt_;
    QRectF pill_;
    QVariantAnimation* frames_;
};

}  // namespace dorediz::widget
