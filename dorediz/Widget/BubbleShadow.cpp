#include "dorediz/Widget/BubbleShadow.h"

#include <QPainter>
#include <QPainterPathStroker>

namespace dorediz::widget {

void BubbleShadow::paint(QPainter& painter, const QPainterPath& shape, double opacity) {
    if (opacity <= 0) {
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QPainterPath moved = shape.translated(0, offset);
    // Rings of growing width, fainter outwards, approximate a blur of the given radius.
    QPainterPathStroker stroker;
    stroker.setJoinStyle(Qt::RoundJoin);
    for (int grow = radius; grow >= 1; grow -= 2) {
        stroker.setWidth(2.0 * grow);
        const double weight = 1.0 - static_cast<double>(grow - 1) / radius;
        painter.setBrush(QColor::fromRgbF(0, 0, 0, static_cast<float>(opacity * weight * 0.35)));
        painter.drawPath(stroker.createStroke(moved));
    }
    painter.setBrush(QColor::fromRgbF(0, 0, 0, static_cast<float>(opacity)));
    painter.drawPath(moved);
    painter.restore();
}

}  // namespace dorediz::widget
