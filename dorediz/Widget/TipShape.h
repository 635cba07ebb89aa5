#pragma once

// The outline of the speech bubbles beside the folded pill: a rounded body with a small
// triangular nub on its right edge pointing at the pill.

#include <QPainterPath>
#include <QRectF>

namespace dorediz::widget {

struct TipShape {
    qreal radius = 14;
    qreal nubY = 21;  // the nub's centre below the top: the pill's middle line
    qreal nub = 5;
    qreal nubHalf = 6;

    // The corner radius used in a rectangle of height `h`: a low bubble or a nub near the top
    // would otherwise overlap its corners.
    qreal cornerRadius(qreal h) const;
    QPainterPath path(const QRectF& rect) const;
};

}  // namespace dorediz::widget
