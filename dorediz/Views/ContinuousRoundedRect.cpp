#include "dorediz/Views/ContinuousRoundedRect.h"

#include <algorithm>

namespace dorediz::views {

QPainterPath continuousRoundedRect(const QRectF& rect, qreal radius) {
    QPainterPath path;
    if (rect.isEmpty()) {
        return path;
    }
    const qreal limit = std::min(rect.width(), rect.height()) / 2;
    radius = std::clamp(radius, qreal(0), limit);
    if (radius <= 0) {
        path.addRect(rect);
        return path;
    }
    // The corner starts further along the edge than a circular arc would, then bends with two
    // cubic segments; near a capsule the reach shrinks to the radius so edges stay straight.
    const qreal reach = std::min(radius * 1.28, limit);
    const qreal l = rect.left(), t = rect.top(), r = rect.right(), b = rect.bottom();
    // One corner drawn from the point on the incoming edge to the point on the outgoing one,
    // with `c` the corner and `in`/`out` the unit directions along the two edges.
    auto corner = [&](QPointF c, QPointF in, QPointF out) {
        const QPointF start = c - in * reach;
        const QPointF end = c + out * reach;
        if (path.elementCount() == 0) {
            path.moveTo(start);
        } else {
            path.lineTo(start);
        }
        path.cubicTo(c - in * (reach * 0.36), c + out * (reach * 0.36), end);
    };
    corner({r, t}, {1, 0}, {0, 1});
    corner({r, b}, {0, 1}, {-1, 0});
    corner({l, b}, {-1, 0}, {0, -1});
    corner({l, t}, {0, -1}, {1, 0});
    path.closeSubpath();
    return path;
}

}  // namespace dorediz::views
