#include "dorediz/Widget/TipShape.h"

#include <algorithm>

namespace dorediz::widget {

qreal TipShape::cornerRadius(qreal h) const {
    return std::max<qreal>(0, std::min({radius, h / 2, nubY - nubHalf}));
}

QPainterPath TipShape::path(const QRectF& rect) const {
    const qreal w = rect.width();
    const qreal h = rect.height();
    const qreal r = cornerRadius(h);
    const qreal body = w - nub;
    QPainterPath p;
    p.moveTo(r, 0);
    p.lineTo(body - r, 0);
    p.arcTo(QRectF(body - 2 * r, 0, 2 * r, 2 * r), 90, -90);
    p.lineTo(body, nubY - nubHalf);
    p.lineTo(w, nubY);
    p.lineTo(body, nubY + nubHalf);
    p.lineTo(body, h - r);
    p.arcTo(QRectF(body - 2 * r, h - 2 * r, 2 * r, 2 * r), 0, -90);
    p.lineTo(r, h);
    p.arcTo(QRectF(0, h - 2 * r, 2 * r, 2 * r), 270, -90);
    p.lineTo(0, r);
    p.arcTo(QRectF(0, 0, 2 * r, 2 * r), 180, -90);
    p.closeSubpath();
    p.translate(rect.topLeft());
    return p;
}

}  // namespace dorediz::widget
