#pragma once

#include <QRectF>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>

#include "dorediz/Model/GuideScene.h"

namespace dorediz::surfaces {

// The ring the spotlight panel draws around a target lying `pad` in from the panel's edges:
// a rounded ring 8 points outside the target, numbered with a badge for a guide step, dashed
// for a mirror setting. A step's ring breathes (glow and scale) unless reduce motion is on.
// `solidGlow` draws the glow as a solid band, for a shaped window without a compositor.
class SpotlightRing : public QWidget {
  public:
    static constexpr double pad = 26;

    SpotlightRing(model::GuideRing ring, bool solidGlow, QWidget* parent = nullptr);

    model::GuideRing ring() const { return ring_; }
    // The ring's rectangle in the widget (pad − 8 in from every edge).
    QRectF ringRect() const;
    // The badge's text ("1" for step 0), none for a mirror ring.
    std::optional<QString> badgeText() const;
    QRectF badgeRect() const;
    bool pulsing() const;
    // Where ring and badge paint: the window's shape without a compositor.
    QRegion paintedRegion() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    model::GuideRing ring_;
    bool solidGlow_;
    double pulse_ = 0;  // 0 still, 1 fully breathed in
    QVariantAnimation* animation_ = nullptr;
};

}  // namespace dorediz::surfaces
