#pragma once

#include <QPainterPath>
#include <QRectF>

namespace dorediz::views {

// A rounded rectangle with continuous corners: each corner eases out of the straight edge
// (a superellipse-like curve reaching 1.28 × radius along each edge) instead of Qt's circular
// arc. A capsule is the same path with radius = half the height.
QPainterPath continuousRoundedRect(const QRectF& rect, qreal radius);

}  // namespace dorediz::views
