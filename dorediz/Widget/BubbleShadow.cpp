/*
 * Draws a soft shadow into an offscreen picture and stamps that picture below the shape. The
 * picture is redrawn when the shape, the opacity or the device pixel ratio differs from the last
 * call; otherwise it is reused as it is.
 */
#include "dorediz/Widget/BubbleShadow.h"

#include <QPainter>
#include <QPainterPathStroker>

#include <cmath>

namespace dorediz::widget {

void BubbleShadow::paint(QPainter& painter, const QPainterPath& shape, double opacity) {
    if (opacity <= 0 || shape.isEmpty()) {
        return;
    }
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1;
    // With the default spread 10 and drop 4, a 100 by 40 shape gives an area of 120 by 64, or 240
    // by 128 pixels at ratio 2.
    const QRectF area = shape.boundingRect().adjusted(-spread_, -spread_, spread_, spread_ + drop_);
    if (shape != shape_ || opacity != opacity_ || picture_.isNull() || picture_.devicePixelRatio() != ratio) {
        const QSize pixels(static_cast<int>(std::ceil(area.width() * ratio)),
                           static_cast<int>(std::ceil(area.height() * ratio)));
        picture_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        picture_.setDevicePixelRatio(ratio);
        picture_.fill(Qt::transparent);
        QPainter p(&picture_);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QPainterPath moved = shape.translated(-area.left(), drop_ - area.top());
        // Rings of growing width, fainter outwards, approximate a blur of the given radius.
        QPainterPathStroker stroker;
        stroker.setJoinStyle(Qt::RoundJoin);
        // A stroke is centred on the outline, so a width of 2 * grow reaches grow pixels outwards.
        // Spread 10 draws 10, 8, 6, 4, 2 with weights 0.1 to 0.9.
        for (int grow = spread_; grow >= 1; grow -= 2) {
            stroker.setWidth(2.0 * grow);
            const double weight = 1.0 - static_cast<double>(grow - 1) / spread_;
            p.setBrush(QColor::fromRgbF(0, 0, 0, static_cast<float>(opacity * weight * 0.35)));
            p.drawPath(stroker.createStroke(moved));
        }
        p.setBrush(QColor::fromRgbF(0, 0, 0, static_cast<float>(opacity)));
        p.drawPath(moved);
        shape_ = shape;
        opacity_ = opacity;
    }
    painter.drawImage(area.topLeft(), picture_);
}

}  // namespace dorediz::widget
